// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the parts of the run-control import.
#pragma once

#include "RunControlImport.h"

namespace importdetail {

using Difference = RunControlImport::Difference;

// A value of the dump as the plan shows it: strings quoted, lists joined,
// None as "none"; a secret (password, esmtppassword) masked.
QString shown(const QString &option, const QVariant &v);

// True where the dump shows the daemon's default for `option`, i.e. the
// file did not set it.
bool atDefault(const QString &option, const QVariant &v);

// Lists every option of `entry` that is neither `handled` nor at its
// default as a difference of `account` ("option = value").
void listUnmapped(const QVariantMap &entry, const QStringList &handled, const QString &account, QList<Difference> *out);

// A text from the file as one line of plain text: control characters and
// line separators written as escapes.
QString printable(const QString &text);

// An account as the plan names it: "joe at mail.example.com".
QString accountName(const QString &remote, const QString &pollname);

// The delivery and fetch options of one user entry mapped onto `record`
// (which holds the server's part already); what does not map, or maps to
// something that behaves differently, is added to `differences`.
void mapUserOptions(const QVariantMap &server, const QVariantMap &user, const QString &runningUser, QVariantMap *record,
    QStringList *handled, QList<Difference> *differences);

} // namespace importdetail
