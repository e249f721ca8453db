// SPDX-License-Identifier: GPL-3.0-or-later
// The password file of a sync: "name: password" lines in a file that only
// its owner may read.
#include "ConfigExport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gateway {

std::optional<QMap<QString, QString>> parsePasswordLines(const QByteArray &text, QString *error)
{
    QMap<QString, QString> out;
    // Splitting on '\n' alone and then chopping a trailing '\r' accepts both Unix and Windows line
    // ends; i + 1 is the line number given in messages.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines.at(i));
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Only a '#' in the very first column marks a comment; an indented '#' line is read like
        // any other line.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Only the first colon splits the line, so a password may itself hold colons; the name is
        // read before the check but kept only when a colon was found.
        const QString name = line.left(colon).trimmed();
        if (colon < 0 || name.isEmpty()) {
            *error = QStringLiteral("Line %1 of the password file is not \"name: password\".").arg(i + 1);
            return std::nullopt;
        }
        // One space after the colon is dropped and the rest is kept verbatim: "alice: a b " gives
        // "a b ", and "alice:  x" gives " x".
        QString password = line.mid(colon + 1);
        if (password.startsWith(QLatin1Char(' ')))
            password.remove(0, 1);
        // A repeated name fails the whole file rather than letting the later line win.
        if (out.contains(name)) {
            *error = QStringLiteral("The password file names \"%1\" twice.").arg(name);
            return std::nullopt;
        }
        out.insert(name, password);
    }
    return out;
}

std::optional<QMap<QString, QString>> readPasswordFile(const QString &path, uid_t owner, QString *error)
{
    const QByteArray native = path.toLocal8Bit();
    // O_NOFOLLOW refuses a symbolic link as the last path part, and O_NONBLOCK keeps a FIFO from
    // blocking the open. Every check below uses this descriptor, so the file checked is the file
    // read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("The password file %1 cannot be read: %2.")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st { };
    QString problem;
    // The checks run in order and keep only the first problem; st_mode & 077 covers every group
    // and other permission bit.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = QStringLiteral("it is not a regular file");
    else if (st.st_uid != owner)
        problem = QStringLiteral("it does not belong to you");
    else if ((st.st_mode & 077) != 0)
        problem = QStringLiteral("others may read or change it (give it mode 0600)");
    QByteArray text;
    char buffer[4096];
    while (problem.isEmpty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = QString::fromLocal8Bit(std::strerror(errno));
        if (n <= 0)
            break;
        text.append(buffer, n);
        // The limit is checked after each append, so up to one 4096-byte read past 1 MiB is held
        // before the loop stops.
        if (text.size() > (1 << 20))
            problem = QStringLiteral("it is larger than a megabyte");
    }
    ::close(fd);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("The password file %1 is refused: %2.").arg(path, problem);
        return std::nullopt;
    }
    return parsePasswordLines(text, error);
}

} // namespace gateway
