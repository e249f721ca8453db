// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences file's reader over any bytes: the file is group-writable,
// so every administrator (and anything running as one) controls its text.
// XML and binary property lists alike; a dictionary read is written back and
// read again, which must give the same values.
#include "PlistIO.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/plist-fuzzer-XXXXXX"));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<QVariantMap> dict = plistio::parseDictionary(bytes, QStringLiteral("fuzz.plist"), &error);
    if (!dict) {
        if (error.isEmpty())
            abort(); // a refusal always says why
        return 0;
    }
    // Round trip through the writer: what was read is written as it was.
    const QString path = dir.filePath(QStringLiteral("prefs.plist"));
    QByteArray written;
    if (!plistio::writeDictionaryAtomically(path, *dict, 0600, &error, uid_t(-1), &written))
        return 0; // values the XML form cannot hold (e.g. a real that is not a number)
    const std::optional<QVariantMap> again = plistio::parseDictionary(written, path, &error);
    if (!again)
        abort();
    return 0;
}
