// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariantMap>

// The daemon's run-control text for a settings store.
struct RunControlResult {
    bool ok = false;
    QString text;  // the complete file text when ok
    QString error; // names the account and the field when !ok
};

RunControlResult generateFetchmailRC(const QVariantMap &datastorage);

// True for the one server name that the daemon's parser turns into the
// defaults entry for all accounts, even as a quoted string.
inline bool isDefaultsEntryName(const QString &server)
{
    return server == QLatin1String("defaults");
}
