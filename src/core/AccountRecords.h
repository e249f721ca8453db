// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccountValidation.h"
#include "GatewayResult.h"
#include "SettingsStore.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace gateway {

// Account records as the account sheet builds them. `plainPassword` is the
// password as typed; the record holds it scrambled.
// An account as typed: AccountFields of AccountValidation.h.
using ::AccountFields;

// The fields of a stored record (its password unscrambled).
AccountFields fieldsFromRecord(const QVariantMap &record);
// Checks the fields with the sheet's messages and builds the record
// (accountRecord); answers Outcome::Invalid with the message otherwise.
Result recordFromFields(const AccountFields &fields, QVariantMap *record);

// Protocol index for a name of kTagProtocolVals (any case), or -1.
int protocolIndex(const QString &name);

// The account list of a store, and the index of the one record named
// `name`: -1 when there is none, -2 when several carry that name.
QVariantList accounts(const SettingsStore &store);
int findAccount(const SettingsStore &store, const QString &name);
// The message that refuses `record` as a second account for one mailbox (the
// same server, in any case, and the same user) among `list`; the entry at
// `self` is the record's own place. Empty when no other account has it.
QString sameMailboxProblem(const QVariantList &list, const QVariantMap &record, qsizetype self = -1);
void setAccounts(SettingsStore &store, const QVariantList &list);

} // namespace gateway
