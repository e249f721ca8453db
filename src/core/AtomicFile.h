// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Files that a crash leaves either as they were or as they were meant to
// be: the bytes go into a temporary file in the same folder, are synced,
// and only then take the file's name; the folder is synced after that, so
// the new name survives a power cut too.
namespace atomicfile {

enum class Replace {
    Allowed, // an existing file is replaced; it keeps its mode
    Never,   // an existing file (or anything else at the path) is an error
};

// Writes `bytes` to `path`. A new file gets `newMode` (less the umask). The
// final component is never followed when it is a symbolic link: it is
// replaced (Replace::Allowed) or refused (Replace::Never). Answers false with
// a message naming the path in `error`; the temporary file is then gone.
bool write(const QString &path, const QByteArray &bytes, mode_t newMode, Replace replace, QString *error);

// Syncs the folder that holds `path`, making a rename into it durable. Some
// file systems cannot sync a folder; that is not an error.
void syncFolderOf(const QString &path);

} // namespace atomicfile
