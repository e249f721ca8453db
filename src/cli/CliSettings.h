// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences as the commands see them: loading and saving them, finding
// an account by name, and presenting settings to people and scripts.
#pragma once

#include "GatewayOperations.h"
#include "SettingsStore.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace cli {

struct Session {
    gateway::PreferencesFile prefs;
    SettingsStore store;
};

// Loads the preferences; on failure answers the exit code in *code.
bool load(Session &s, int *code);
// Saves the preferences and reports `text` with the hint to apply.
int save(Session &s, const QString &text, const QJsonObject &object = {});
// The index of the account named `name`; below 0 when there is none or
// several, with the failure reported and its status in *code.
int accountIndex(const Session &s, const QString &name, int *code);

QString protocolName(const QVariantMap &record);
QJsonObject accountJson(const QVariantMap &record);
QString accountText(const QVariantMap &record);
// The index of kTimerSecs the preferences hold (1 hour when out of range).
int timerIndexOf(const SettingsStore &store);
// The index of kTimerSecs for "1h", "5m", "3600" or "1 hour"; -1 otherwise.
int parseInterval(const QString &text);

} // namespace cli
