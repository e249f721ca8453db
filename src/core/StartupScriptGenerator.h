#pragma once

#include <QString>

// The boot-time startup script template; "<verbose>" occurs once.
extern const char kStartupScript[];
extern const char kTagStartupVerbose[];

// The startup script with "<verbose>" replaced by "-v" or by nothing.
QString generateStartupScript(bool verbose);
