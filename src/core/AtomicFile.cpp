// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomicfile {

namespace {

QString errnoText(int err)
{
    // The message comes from strerror in the local 8-bit encoding, for the errno the caller saved.
    return QString::fromLocal8Bit(std::strerror(err));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // A single write may take fewer bytes than asked. The loop resumes at the offset reached and
    // retries after EINTR.
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure, so the loop cannot spin without making progress.
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

} // namespace

void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // A folder that cannot be opened, or an fsync that fails on it, is silently ignored.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool write(const QString &path, const QByteArray &bytes, mode_t newMode, Replace replace, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QFileInfo info(path);
    struct stat old { };
    // lstat describes a symbolic link itself, not its target. A link is not a regular file, so it
    // never lends its mode and is simply replaced by the rename.
    const bool exists = ::lstat(target.constData(), &old) == 0;
    if (exists && replace == Replace::Never) {
        *error = QStringLiteral("%1 cannot be created: %2").arg(path, errnoText(EEXIST));
        return false;
    }
    // Only the permission bits are kept. For example, newMode 0666 under umask 022 gives 0644 for
    // a new file.
    mode_t mode = newMode & 07777;
    // An existing regular file keeps its own permission bits, whatever newMode says.
    if (exists && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and immediately restored.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    // The temporary file sits beside the target as ".name.XXXXXX", so the later rename or link
    // stays within one file system.
    QByteArray tempName =
        QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC); // mode 0600 until the bytes are in
    if (fd < 0) {
        *error = QStringLiteral("%1 cannot be created: %2").arg(path, errnoText(errno));
        return false;
    }
    const char *step = nullptr;
    if (!writeAll(fd, bytes))
        step = "written";
    else if (::fchmod(fd, mode) != 0)
        step = "given its mode";
    else if (::fsync(fd) != 0)
        step = "synced";
    // errno is saved before close can overwrite it. A close failure is reported only when no
    // earlier step had already failed.
    int err = errno;
    if (::close(fd) != 0 && !step) {
        step = "closed";
        err = errno;
    }
    if (!step) {
        // link() never replaces what stands at the path; rename() always does.
        const int placed = replace == Replace::Never ? ::link(tempName.constData(), target.constData())
                                                     : ::rename(tempName.constData(), target.constData());
        if (placed != 0) {
            step = "put in place";
            err = errno;
        } else if (replace == Replace::Never) {
            ::unlink(tempName.constData());
        }
    }
    // On any failure the temporary file is unlinked, and the message names the step, for example
    // "could not be synced".
    if (step) {
        ::unlink(tempName.constData());
        *error = QStringLiteral("%1 could not be %2: %3").arg(path, QLatin1String(step), errnoText(err));
        return false;
    }
    // The folder is synced only after success, so the new name itself survives a crash.
    syncFolderOf(path);
    return true;
}

} // namespace atomicfile
