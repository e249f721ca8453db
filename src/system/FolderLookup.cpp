// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderLookup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace folderlookup {

// Each of the three enum values maps to a fixed absolute path; nothing depends on the user or the
// environment.
QString standardPath(FolderType type)
{
    switch (type) {
    case FolderType::Preferences:
        return QStringLiteral("/Library/Preferences");
    case FolderType::ApplicationSupport:
        return QStringLiteral("/Library/Application Support");
    case FolderType::StartupItems:
        return QStringLiteral("/Library/StartupItems");
    }
    // Reached only by a value outside the enum, which yields an empty path.
    return {};
}

FolderError findFolder(FolderType type, bool createIfMissing, QString *folder)
{
    const QString path = standardPath(type);
    QFileInfo info(path);
    if (!info.exists()) {
        // The startup-items folder is never created here, and the others only on request; both
        // cases answer NotFound.
        if (type == FolderType::StartupItems || !createIfMissing)
            return FolderError::NotFound;
        const QByteArray native = QFile::encodeName(path);
        // EEXIST is not a failure, since the folder may have been made between the exists check
        // and mkdir; the umask still narrows 0775.
        if (::mkdir(native.constData(), 0775) != 0 && errno != EEXIST)
            return (errno == EACCES || errno == EPERM) ? FolderError::AccessDenied : FolderError::CannotCreate;
        // QFileInfo caches what it found, so without refresh the isDir test below would still see
        // the folder as missing.
        info.refresh();
    }
    // A plain file at the path counts as NotFound; it is neither replaced nor reported as an
    // access problem.
    if (!info.isDir())
        return FolderError::NotFound;
    if (folder)
        *folder = info.canonicalFilePath();
    return FolderError::None;
}

bool folderPathToAscii(const QString &folder, QString *ascii)
{
    const QByteArray bytes = QFile::encodeName(folder);
    // For example, a 1024-byte path fails here, and so does an empty path.
    if (bytes.isEmpty() || bytes.size() > 1023)
        return false;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) > 0x7f || c == '\0')
            return false;
    }
    if (ascii)
        *ascii = QString::fromLatin1(bytes);
    return true;
}

QString bundlePath()
{
    // applicationDirPath is the bundle's Contents/bin, so two levels up is the bundle:
    // /opt/X/Contents/bin gives /opt/X.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
}

} // namespace folderlookup
