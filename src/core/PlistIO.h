// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <sys/types.h>

// Property-list files (XML, and binary on reading) as Qt values: dictionaries
// are QVariantMap, arrays QVariantList, strings QString, integers qint64,
// booleans bool, reals double, data QByteArray, dates QDateTime.
namespace plistio {

// Reads a property-list file whose top element is a dictionary.
std::optional<QVariantMap> readDictionary(const QString &path, QString *error = nullptr);
// The same for the bytes of such a file, already read; `path` names it in
// the error.
std::optional<QVariantMap> parseDictionary(const QByteArray &bytes, const QString &path, QString *error = nullptr);

// Writes `dict` as an XML property list, replacing the file atomically
// (temporary file in the same folder, synced, renamed). The file gets `mode`
// and the group of its folder; where that group cannot be given, the group
// bits are dropped, so the file is never open to more than was asked. An
// existing file's owner is kept where the process may set it; a new file
// belongs to `newFileOwner` (-1: the process's effective user) where it may.
// Owner, group and mode are set on the temporary file's descriptor before
// the rename, and the path is not used afterwards: whatever stands at the
// path meanwhile (a link to another file, say) is replaced, never followed.
// `written`, when given, receives the bytes written. Answers false with
// *error on any failure, leaving the old file intact.
bool writeDictionaryAtomically(const QString &path, const QVariantMap &dict, int mode = 0600, QString *error = nullptr,
    uid_t newFileOwner = uid_t(-1), QByteArray *written = nullptr);

} // namespace plistio
