// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The whole configuration as one versioned document (JSON or YAML) for
// configuration management: written from a store, read back, and compared
// with a store to find what a sync would change. Accounts are matched by
// name, and every account passes the account sheet's checks.

#include "AccountRecords.h"
#include "GatewayResult.h"
#include "SettingsStore.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace gateway {

inline constexpr const char *kConfigFormatName = "corvane-gateway";
inline constexpr int kConfigFormatVersion = 1;

enum class ConfigSyntax { Json, Yaml };

// The store as a document; passwords only when `withPasswords`.
QByteArray exportConfiguration(const SettingsStore &store, ConfigSyntax syntax, bool withPasswords);

// "5m", "1h", "24h" for a position of kTimerSecs.
QString intervalText(int position);
// The position of kTimerSecs for "1h", "15m", "3600" or "1 hour"; -1 otherwise.
int intervalPosition(const QString &text);

struct ConfigAccount {
    AccountFields fields;
    bool passwordGiven = false;
    bool clientSecretGiven = false; // the OAuth2 client secret, which goes with the passwords
};

// A document read: what is absent stays as it is.
struct Configuration {
    std::optional<QString> postmaster;
    std::optional<bool> verbose;
    std::optional<bool> bounceMail;
    std::optional<int> timerIndex;
    std::optional<QList<ConfigAccount>> accounts;
};

// Reads a document in JSON or YAML. Refuses another format or version,
// unknown keys (naming them), values of the wrong kind and accounts the
// sheet would refuse; *error says which.
std::optional<Configuration> parseConfiguration(const QByteArray &text, QString *error);

// Reads "name: password" lines (blank lines and lines starting with # are
// skipped). *error names the first line that is not of that form.
std::optional<QMap<QString, QString>> parsePasswordLines(const QByteArray &text, QString *error);
// Reads a password file: a regular file (no link) owned by `owner` that
// neither group nor others may read or write, then its lines.
std::optional<QMap<QString, QString>> readPasswordFile(const QString &path, uid_t owner, QString *error);

// What a sync makes of `current`: the new store dictionary and the
// differences, one line each, never holding a password. Passwords come from
// the document, else from `passwords`, else stay as stored. Fails
// (Outcome::Invalid) when an account is refused or `passwords` names an
// account the document does not have.
struct SyncPlan {
    QVariantMap store;
    QStringList differences;
    bool changed() const { return !differences.isEmpty(); }
};
Result planSync(
    const SettingsStore &current, const Configuration &config, const QMap<QString, QString> &passwords, SyncPlan *plan);

} // namespace gateway
