#pragma once

#include <QString>

// The one table of this platform's program paths. The application names the
// programs it runs by their classic paths (/usr/sbin/chown, /bin/chmod, ...);
// platformPath() gives the path where each lives on this system. Paths the
// table does not know are returned unchanged.
namespace ProgramPaths {

QString platformPath(const QString &path);

// Programs of the authorization layer.
inline constexpr char kPkexec[] = "/usr/bin/pkexec";
inline constexpr char kPkcheck[] = "/usr/bin/pkcheck";

} // namespace ProgramPaths
