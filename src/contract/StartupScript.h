// SPDX-License-Identifier: GPL-3.0-or-later
// The boot-time startup script: its one template and the texts made from it.
// The application writes these texts; the helper writes nothing else, since
// root runs the script at boot.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The template; kStartupScriptVerboseTag occurs in it once.
extern const char kStartupScriptTemplate[];
extern const char kStartupScriptVerboseTag[];

// The script with the tag replaced by "-v" (verbose) or by nothing (quiet).
std::string startupScriptText(bool verbose);

// True when text is byte for byte one of the two scripts above.
bool isStartupScriptText(std::string_view text);

} // namespace corvane
