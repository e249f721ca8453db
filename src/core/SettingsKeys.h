// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The keys of the settings store and of an account record, as the
// preferences file holds them; named once, for every reader and writer.
namespace settingskey {

// The store.
inline const QString kPostmaster = QStringLiteral("postmaster");
inline const QString kVerbose = QStringLiteral("verbose");
inline const QString kTimer = QStringLiteral("timer");
inline const QString kAccounts = QStringLiteral("accounts");

} // namespace settingskey

namespace accountkey {

// The thirteen keys every record has.
inline const QString kName = QStringLiteral("name");
inline const QString kServer = QStringLiteral("server");
inline const QString kUser = QStringLiteral("user");
inline const QString kPass = QStringLiteral("pass");
inline const QString kQmailFlag = QStringLiteral("qmailflag");
inline const QString kQvirtual = QStringLiteral("qvirtual");
inline const QString kEnvelopeFlag = QStringLiteral("envelopeflag");
inline const QString kEnvelope = QStringLiteral("envelope");
inline const QString kDomains = QStringLiteral("domains");
inline const QString kSmtpHost = QStringLiteral("smtphost");
inline const QString kKeepFlag = QStringLiteral("keepflag");
inline const QString kFetchAllFlag = QStringLiteral("fetchallflag");
inline const QString kProtocol = QStringLiteral("protocol");
// Written only where they differ from the defaults.
inline const QString kEnvelopeNamed = QStringLiteral("envelopenamed");
inline const QString kSsl = QStringLiteral("ssl");
inline const QString kPort = QStringLiteral("port");
inline const QString kSslFingerprint = QStringLiteral("sslfingerprint");

} // namespace accountkey
