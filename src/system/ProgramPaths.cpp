#include "ProgramPaths.h"

#include <QLatin1StringView>

namespace {

struct PathEntry {
    QLatin1StringView classic;
    QLatin1StringView here;
};

// Debian keeps chown in /bin (merged with /usr/bin); the others stay where
// the application expects them.
constexpr PathEntry kProgramPaths[] = {
    {QLatin1StringView("/usr/sbin/chown"), QLatin1StringView("/bin/chown")},
    {QLatin1StringView("/bin/chmod"), QLatin1StringView("/bin/chmod")},
    {QLatin1StringView("/bin/mkdir"), QLatin1StringView("/bin/mkdir")},
    {QLatin1StringView("/bin/cp"), QLatin1StringView("/bin/cp")},
    {QLatin1StringView("/bin/kill"), QLatin1StringView("/bin/kill")},
};

} // namespace

QString ProgramPaths::platformPath(const QString &path)
{
    for (const PathEntry &entry : kProgramPaths) {
        if (path == entry.classic)
            return QString(entry.here);
    }
    return path;
}
