// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The daemon's `--configdump` output: a literal assigned to `fetchmailrc`
// (strings in single or double quotes with backslash escapes, integers,
// TRUE/FALSE/None, lists, tuples and dictionaries, comments from '#' to the
// end of the line). Its text comes from a file someone else may have
// written; the reader takes it as data only.
namespace configdump {

// The dictionary assigned to `fetchmailrc` as Qt values: dictionaries
// QVariantMap, lists and tuples QVariantList, strings QString, numbers
// qint64, TRUE/FALSE qint64 1/0, None an invalid QVariant. nullopt with
// *error on a syntax error. highBytesLost: the dumped file held bytes above
// 127, which the daemon dumps unreliably; every "\0x" in a string then marks
// it as lost instead of being read as a control character.
std::optional<QVariantMap> parseDump(const QByteArray &dump, QString *error, bool highBytesLost = false);

} // namespace configdump
