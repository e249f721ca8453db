#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Property-list files (XML, and binary on reading) as Qt values: dictionaries
// are QVariantMap, arrays QVariantList, strings QString, integers qint64,
// booleans bool, reals double, data QByteArray, dates QDateTime.
namespace plistio {

// Reads a property-list file whose top element is a dictionary.
std::optional<QVariantMap> readDictionary(const QString &path, QString *error = nullptr);

// Writes `dict` as an XML property list, replacing the file atomically
// (temporary file in the same folder, synced, renamed). The file gets `mode`
// and the group of its folder; where that group cannot be given, the group
// bits are dropped, so the file is never open to more than was asked. An
// existing file's owner is kept where the process may set it. Answers false
// with *error on any failure, leaving the old file intact.
bool writeDictionaryAtomically(const QString &path, const QVariantMap &dict, int mode = 0600,
                               QString *error = nullptr);

} // namespace plistio
