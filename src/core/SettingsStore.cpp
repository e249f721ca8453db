// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsStore.h"
#include "SettingsKeys.h"

#include "ConsoleLog.h"
#include "PlistIO.h"

#include <QCoreApplication>
#include <QFile>
#include <QVariantList>

#include <cstring>
#include <sys/stat.h>

// Fails and leaves text unchanged for any character above 0xff, or for a Latin-1 form longer than
// 255 bytes, so the buffer always keeps a terminating zero. Otherwise it flips the lowest bit of
// each byte: "ab" becomes "`c". Running it twice gives back any text that held neither byte 0 nor
// byte 1.
bool obsficateString(QString &text)
{
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() > 0xff)
            return false;
    }
    const QByteArray latin1 = text.toLatin1();
    if (latin1.size() > 255)
        return false;

    // A zero-terminated buffer whose length is measured again before every
    // step: a byte 1 turns into 0 and ends the string there.
    char buffer[256] = {};
    std::memcpy(buffer, latin1.constData(), size_t(latin1.size()));
    for (size_t i = 0; i < std::strlen(buffer); ++i)
        buffer[i] = char(buffer[i] ^ 1);
    // fromLatin1 reads the buffer up to its first zero, so the bytes after a truncation are
    // dropped.
    text = QString::fromLatin1(buffer);
    return true;
}

namespace {

// Brings an integer-valued key back into [0, last]. Only numbers are clamped;
// anything else is kept as it was read.
void clampIndex(QVariantMap &map, const QString &key, qint64 last, const QString &where)
{
    const auto it = map.find(key);
    if (it == map.end())
        return;
    bool isNumber = false;
    const qint64 value = it.value().toLongLong(&isNumber);
    // toLongLong also accepts numeric text. An out-of-range "12" is clamped and stored as an
    // integer, an in-range "3" stays text, and non-numeric values are kept.
    if (!isNumber || (value >= 0 && value <= last))
        return;
    // With nine timer entries, last is 8: a timer of 12 becomes 8, and -3 becomes 0.
    const qint64 clamped = value < 0 ? 0 : last;
    consoleLog(QStringLiteral("%1: %2 %3 is out of range, using %4")
                   .arg(where, key, QString::number(value), QString::number(clamped)));
    it.value() = QVariant(clamped);
}

} // namespace

bool SettingsStore::loadPrefs(
    const QString &prefsPlistPath, const QString &defaultPostmaster, bool defaultVerbose, unsigned defaultTimerIndex)
{
    std::optional<QByteArray> bytes;
    QString readError;
    QFile file(prefsPlistPath);
    struct stat st { };
    // lstat decides whether the file exists. When it does not, bytes stays empty and readError
    // stays blank, which loadPrefsFrom treats as a first start.
    if (::lstat(QFile::encodeName(prefsPlistPath).constData(), &st) == 0) {
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // A failed open or a read error drops any partial bytes and passes the device's error text
        // on instead.
        if (!bytes || file.error() != QFileDevice::NoError) {
            bytes.reset();
            readError = file.errorString();
        }
    }
    return loadPrefsFrom(prefsPlistPath, bytes, readError, defaultPostmaster, defaultVerbose, defaultTimerIndex);
}

bool SettingsStore::loadPrefsFrom(const QString &prefsPlistPath, const std::optional<QByteArray> &bytes,
    const QString &readError, const QString &defaultPostmaster, bool defaultVerbose, unsigned defaultTimerIndex)
{
    // Cleared on every load, so a later successful load lifts savePrefs' refusal to write over the
    // path.
    unusablePath.clear();
    unusableProblem.clear();
    QString error = readError.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(prefsPlistPath, readError);
    std::optional<QVariantMap> loaded;
    if (bytes)
        loaded = plistio::parseDictionary(*bytes, prefsPlistPath, &error);
    if (!loaded) {
        // A missing file is a first start; anything else is a file that
        // holds someone's settings we cannot see.
        if (bytes || !readError.isEmpty()) {
            unusablePath = prefsPlistPath;
            const QString prefix = prefsPlistPath + QStringLiteral(": ");
            // Strips the "path: " prefix when the error carries it, so the problem reads on its
            // own after the path in savePrefs' message.
            unusableProblem = error.startsWith(prefix) ? error.mid(prefix.size()) : error;
            consoleLog(QStringLiteral("preferences not loaded: %1").arg(error));
        }
        // A first start and an unusable file both leave the store holding defaults and return
        // false; only unusablePath tells them apart.
        datastorage.clear();
        datastorage.insert(settingskey::kPostmaster, defaultPostmaster);
        datastorage.insert(settingskey::kVerbose, qint64(defaultVerbose ? 1 : 0));
        datastorage.insert(settingskey::kTimer, qint64(defaultTimerIndex));
        datastorage.insert(settingskey::kAccounts, QVariantList());
        return false;
    }

    datastorage = std::move(*loaded);
    clampIndex(datastorage, QStringLiteral("timer"), qint64(kTimerSecs.size()) - 1, QStringLiteral("preferences"));
    const auto accounts = datastorage.find(settingskey::kAccounts);
    if (accounts != datastorage.end() && accounts.value().typeId() == QMetaType::QVariantList) {
        QVariantList list = accounts.value().toList();
        bool changed = false;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).typeId() != QMetaType::QVariantMap)
                continue;
            QVariantMap record = list.at(i).toMap();
            const QVariant before = record.value(accountkey::kProtocol);
            clampIndex(record, QStringLiteral("protocol"), qint64(kTagProtocolVals.size()) - 1,
                QStringLiteral("account %1 (%2)")
                    .arg(QString::number(i + 1), record.value(accountkey::kName).toString()));
            // The list is written back only when some record's protocol changed, so an in-range
            // store keeps its accounts as read.
            if (record.value(accountkey::kProtocol) != before) {
                list[i] = record;
                changed = true;
            }
        }
        if (changed)
            accounts.value() = list;
    }
    return true;
}

bool SettingsStore::savePrefs(
    const QString &prefsPlistPath, QString *error, uid_t newFileOwner, QByteArray *written) const
{
    // Refuses only the exact path that could not be read; saving to any other path goes ahead.
    if (!unusablePath.isEmpty() && unusablePath == prefsPlistPath) {
        if (error)
            *error = QStringLiteral("%1 could not be read when Corvane Gateway started (%2), so it is left as "
                                    "it is and nothing is saved over it.")
                         .arg(prefsPlistPath, unusableProblem);
        return false;
    }
    return plistio::writeDictionaryAtomically(prefsPlistPath, datastorage, 0660, error, newFileOwner, written);
}

QString intervalTitle(int position)
{
    // Translated where the window installs a translator; the command line
    // reads and prints them as they stand.
    static const char *const titles[] = {QT_TRANSLATE_NOOP("Interval", "5 minutes"),
        QT_TRANSLATE_NOOP("Interval", "15 minutes"), QT_TRANSLATE_NOOP("Interval", "30 minutes"),
        QT_TRANSLATE_NOOP("Interval", "1 hour"), QT_TRANSLATE_NOOP("Interval", "2 hours"),
        QT_TRANSLATE_NOOP("Interval", "4 hours"), QT_TRANSLATE_NOOP("Interval", "8 hours"),
        QT_TRANSLATE_NOOP("Interval", "12 hours"), QT_TRANSLATE_NOOP("Interval", "24 hours")};
    // Keeps the titles and kTimerSecs the same length, so each timer index clamped in
    // loadPrefsFrom has a title.
    static_assert(std::size(titles) == kTimerSecs.size());
    if (position < 0 || position >= int(std::size(titles)))
        return {};
    // QT_TRANSLATE_NOOP only marks the strings; translate looks them up at run time and returns
    // the English text when no translator is installed.
    return QCoreApplication::translate("Interval", titles[position]);
}
