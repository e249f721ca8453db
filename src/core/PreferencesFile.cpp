// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreferencesFile.h"
#include "SettingsKeys.h"

#include "InvokingUser.h"

#include <QFile>
#include <QFileInfo>

namespace gateway {

namespace {

// The bytes of a file, nullopt when it does not exist; *error is set (and
// nullopt answered) when it exists but cannot be read.
std::optional<QByteArray> fileBytes(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

PreferencesFile::PreferencesFile(QString path)
    : filePath(std::move(path))
{ }

Result PreferencesFile::load(SettingsStore &store)
{
    // Read once: the bytes parsed are the bytes stamped, so a file replaced
    // meanwhile is noticed at the next save.
    QString error;
    const std::optional<QByteArray> bytes = fileBytes(filePath, &error);
    const bool parsed =
        store.loadPrefsFrom(filePath, bytes, error, settingskey::kDefaultPostmaster, false, kDefaultTimerIndex);
    if (!error.isEmpty())
        return Result::fail(
            Outcome::NotAllowed, QStringLiteral("The preferences file %1 cannot be read: %2").arg(filePath, error));
    if (bytes && !parsed)
        return Result::fail(Outcome::Failed,
            QStringLiteral("The preferences file %1 is not a preferences file: %2: %3")
                .arg(filePath, filePath, store.unusableFileProblem()));
    seen = bytes;
    loaded = true;
    return Result::done();
}

bool PreferencesFile::existed() const
{
    return loaded && seen.has_value();
}

bool PreferencesFile::changedSinceLoad() const
{
    QString error;
    const std::optional<QByteArray> now = fileBytes(filePath, &error);
    return !loaded || !error.isEmpty() || now != seen;
}

Result PreferencesFile::save(const SettingsStore &store)
{
    if (changedSinceLoad())
        return Result::fail(Outcome::Conflict,
            QStringLiteral("The preferences file %1 was changed by another program (the window?) "
                           "since it was read. Nothing was written; run the command again to work "
                           "on the current settings.")
                .arg(filePath));

    // A new file belongs to the administrator a sudo run acts for, so their
    // window can read it; an existing one keeps its owner. Both are given
    // on the temporary file before it replaces the old one: nothing is
    // changed by path afterwards, where a link could stand by then.
    const std::optional<corvane::InvokingUser> caller = corvane::sudoInvokingUser();
    QString error;
    QByteArray written;
    if (!store.savePrefs(filePath, &error, caller ? caller->uid : uid_t(-1), &written)) {
        const Outcome outcome =
            QFileInfo(QFileInfo(filePath).path()).isWritable() ? Outcome::Failed : Outcome::NotAllowed;
        return Result::fail(outcome, QStringLiteral("The settings could not be saved: %1").arg(error));
    }
    seen = written;
    return Result::done();
}

} // namespace gateway
