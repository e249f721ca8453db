// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupScriptGenerator.h"

// Builds the startup script text, with or without the verbose flag.
QString generateStartupScript(bool verbose)
{
    // Converts the std::string from corvane::startupScriptText into a QString.
    return QString::fromStdString(corvane::startupScriptText(verbose));
}
