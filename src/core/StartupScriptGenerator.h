// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StartupScript.h"

#include <QString>

// The boot-time startup script template; "<verbose>" occurs once. The helper
// accepts only the two texts made from it.
inline constexpr const char *kStartupScript = corvane::kStartupScriptTemplate;
inline constexpr const char *kTagStartupVerbose = corvane::kStartupScriptVerboseTag;

// The startup script with "<verbose>" replaced by "-v" or by nothing.
QString generateStartupScript(bool verbose);
