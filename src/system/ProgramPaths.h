// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The programs of the authorization layer, where Debian keeps them.
namespace ProgramPaths {

inline constexpr char kPkexec[] = "/usr/bin/pkexec";
inline constexpr char kPkcheck[] = "/usr/bin/pkcheck";

} // namespace ProgramPaths
