// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProxyFiles.h"

#include "OAuthProxyConfig.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::oauthproxy {

QString ProxyPaths::tokenPath(const QString &id) const
{
    return stateFolder + QLatin1Char('/') + id + QLatin1String(kOAuthTokenSuffix);
}

QString ProxyPaths::secretPath(const QString &id) const
{
    return stateFolder + QLatin1Char('/') + id + QLatin1String(kOAuthSecretSuffix);
}

std::optional<QByteArray> readOneLineFile(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Two bytes beyond maxBytes leave room for CR LF after a full-length line. Example with
    // maxBytes 1024: 1024 bytes plus CR LF are cut back to 1024 and kept; 1025 bytes with no line
    // end stay 1025 and are refused.
    QByteArray text = file.read(maxBytes + 2);
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    // Only one trailing LF and one CR are removed; a line feed still inside means more than one
    // line.
    if (text.isEmpty() || text.size() > maxBytes || text.contains('\n'))
        return std::nullopt;
    return text;
}

bool writeFileAtomically(const QString &path, const QByteArray &text, unsigned mode, QString *problem)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    auto fail = [&](const char *step) {
        if (problem)
            *problem =
                QStringLiteral("%1 %2: %3").arg(QLatin1String(step), path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    };
    // O_NOFOLLOW fails the open when the temporary path is a symbolic link.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return fail("cannot create");
    // fchmod applies the mode even when the temporary file already existed or the umask narrowed
    // it at open.
    bool ok = ::fchmod(fd, mode) == 0;
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes ends the loop as a failure.
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // Syncing before the rename means the final name only ever gets data already on disk.
    ok = ok && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        // errno is kept across unlink so the message names the failure that stopped the write.
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail("cannot write");
    }
    return true;
}

bool constantTimeEquals(const QByteArray &given, const QByteArray &expected)
{
    // A length mismatch is counted up front and the loop still covers all of expected, reading 0
    // past a shorter guess, so the time depends only on the expected length. An empty expected
    // secret never matches.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : 0;
        difference |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return difference == 0 && !expected.isEmpty();
}

std::optional<unsigned> loopbackConnectionOwner(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid ..."
    const QByteArray local = "0100007F:" + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = "0100007F:" + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // After simplified(), field 1 is the local address, 2 the remote and 7 the uid; the header
        // line was skipped above.
        if (fields.size() > 7 && fields[1] == local && fields[2] == remote) {
            bool ok = false;
            const unsigned uid = fields[7].toUInt(&ok);
            if (ok)
                return uid;
        }
    }
    return std::nullopt;
}

} // namespace corvane::oauthproxy
