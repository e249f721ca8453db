// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ContractPaths.h"
#include "GatewayResult.h"
#include "SettingsStore.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace gateway {

// The preferences file with a stamp of the bytes it held when it was read.
// save() re-reads the file first and refuses (Outcome::Conflict, nothing
// written) when another program changed, created or removed it meanwhile,
// so two front ends working at once never silently undo each other's edits.
class PreferencesFile {
public:
    explicit PreferencesFile(QString path = QString::fromLatin1(corvane::kPrefsPath));

    const QString &path() const { return filePath; }

    // Reads the file, once, into `store` (defaults when there is none:
    // postmaster "postmaster", verbose off, interval kDefaultTimerIndex, no accounts). A
    // file that exists but cannot be read, or is not a preferences file, is
    // an error, and the store (with defaults) marks it unusable: it refuses
    // to save over settings that are merely unreadable.
    Result load(SettingsStore &store);
    // True after a load that found the file.
    bool existed() const;

    // True when the file's bytes differ from those seen by load().
    bool changedSinceLoad() const;

    // Writes the whole store unless changedSinceLoad(); afterwards the new
    // bytes are the stamp. Run as root for an administrator (sudo), the
    // file keeps the owner it had, or gets the administrator as owner when
    // it is new.
    Result save(const SettingsStore &store);

private:
    QString filePath;
    // The file's bytes at load or save; nullopt when it did not exist.
    std::optional<QByteArray> seen;
    bool loaded = false;
};

} // namespace gateway
