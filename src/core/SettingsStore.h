// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>
#include <sys/types.h>

// The interval slider's position for a new installation: 1 hour.
inline constexpr unsigned kDefaultTimerIndex = 3;
// Poll intervals in seconds, indexed by the interval slider's position.
inline constexpr std::array<int, 9> kTimerSecs {300, 900, 1800, 3600, 7200, 14400, 28800, 43200, 86400};
// The words for the interval slider's positions ("5 minutes", …, "24 hours"); empty outside.
QString intervalTitle(int position);

// Protocol keywords, indexed by the protocol pop-up's position.
inline constexpr std::array<const char *, 5> kTagProtocolVals {"AUTO", "IMAP", "APOP", "POP3", "POP2"};

// Scrambles (or unscrambles) a password in place: every byte of its ISO 8859-1
// form exclusive-ORed with 1, at most 255 bytes, a byte that becomes 0 ending
// the string. Answers false, leaving `text` unchanged, when the text holds a
// character outside ISO 8859-1 or is longer than 255 bytes.
bool obsficateString(QString &text);

// The settings store: postmaster, verbose, timer and the accounts list, kept
// exactly as loaded from (and written to) the preferences file.
class SettingsStore {
public:
    // The store itself (not a copy).
    QVariantMap &getStorageDictionary() { return datastorage; }
    const QVariantMap &getStorageDictionary() const { return datastorage; }

    // Loads the preferences file. Answers true when the file was read as a
    // dictionary (which then becomes the store; out-of-range timer/protocol
    // values are clamped with a console line); otherwise fills the defaults
    // from the given values and an empty accounts list and answers false.
    // A file that exists but cannot be read or is no property-list
    // dictionary is remembered as unusable (see unusableFileProblem): it is
    // never saved over by this store.
    bool loadPrefs(const QString &prefsPlistPath, const QString &defaultPostmaster, bool defaultVerbose,
        unsigned defaultTimerIndex);
    // The same for a file read already: its bytes (nullopt when it does not
    // exist, or could not be read: then readError says why).
    bool loadPrefsFrom(const QString &prefsPlistPath, const std::optional<QByteArray> &bytes, const QString &readError,
        const QString &defaultPostmaster, bool defaultVerbose, unsigned defaultTimerIndex);

    // Why the file last given to loadPrefs exists but could not be used, in
    // a few words ("Permission denied", "it is not a property list"); empty
    // when it was read or did not exist.
    const QString &unusableFileProblem() const { return unusableProblem; }

    // Writes the whole store to the file atomically, mode 0660 with the
    // folder's group (the administrators share the file; others may not
    // read it). Refuses the file that loadPrefs found unusable. On failure
    // answers false and sets *error. A new file belongs to `newFileOwner`
    // (-1: this process's user) where the process may give it away; an
    // existing one keeps its owner. `written` receives the bytes written.
    bool savePrefs(const QString &prefsPlistPath, QString *error = nullptr, uid_t newFileOwner = uid_t(-1),
        QByteArray *written = nullptr) const;

private:
    QVariantMap datastorage;
    QString unusablePath;
    QString unusableProblem;
};
