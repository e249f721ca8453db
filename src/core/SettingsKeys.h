// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The keys of the settings store and of an account record, as the
// preferences file holds them; named once, for every reader and writer.
namespace settingskey {

// The store.
inline const QString kPostmaster = QStringLiteral("postmaster");
// A fresh install's postmaster: the address every mail server must accept
// (RFC 5321, 4.5.1).
inline const QString kDefaultPostmaster = QStringLiteral("postmaster");
inline const QString kVerbose = QStringLiteral("verbose");
inline const QString kTimer = QStringLiteral("timer");
inline const QString kAccounts = QStringLiteral("accounts");
// Written only when set: the daemon keeps undeliverable mail instead of
// bouncing it to the sender ("set no bouncemail").
inline const QString kNoBounceMail = QStringLiteral("nobouncemail");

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

// Delivery: absent for sorting by recipient (to * here); otherwise
// kDeliveryLocalUser, kDeliveryLmtp or kDeliveryProgram, each delivering
// everything to the local user kLocalUser (is NAME here).
inline const QString kDelivery = QStringLiteral("delivery");
inline const QString kDeliveryLocalUser = QStringLiteral("user");
inline const QString kDeliveryLmtp = QStringLiteral("lmtp");
inline const QString kDeliveryProgram = QStringLiteral("mda");
inline const QString kLocalUser = QStringLiteral("localuser");
// The delivery program's id in the allowlist of programs (kDeliveryProgram).
inline const QString kMda = QStringLiteral("mda");
// SMTP: the full recipient address (smtpname) and the domain appended to
// local names (smtpaddress).
inline const QString kSmtpName = QStringLiteral("smtpname");
inline const QString kSmtpAddress = QStringLiteral("smtpaddress");

// Fetch options, each written only when set.
inline const QString kFolders = QStringLiteral("folders");
inline const QString kNoRewrite = QStringLiteral("norewrite");
inline const QString kTimeout = QStringLiteral("timeout");
inline const QString kSslCertPath = QStringLiteral("sslcertpath");
inline const QString kSslCert = QStringLiteral("sslcert");
inline const QString kSslKey = QStringLiteral("sslkey");
// Present (possibly empty: no STARTTLS) only when set.
inline const QString kSslProto = QStringLiteral("sslproto");
// With a pinned fingerprint: keep the certificate authority check too.
inline const QString kSslCertCheck = QStringLiteral("sslcertck");
inline const QString kFetchLimit = QStringLiteral("fetchlimit");
inline const QString kSizeLimit = QStringLiteral("limit");
inline const QString kIdle = QStringLiteral("idle");
inline const QString kAntispam = QStringLiteral("antispam");
inline const QString kUidl = QStringLiteral("uidl");
// Both keep and fetchall written: set with keepflag and fetchallflag, which
// alone (older records) write keep only.
inline const QString kKeepFetchAll = QStringLiteral("keepfetchall");

// OAuth2 sign-in, each written only when set. kOAuth names the provider
// (kOAuthMicrosoft, kOAuthGoogle or kOAuthGeneric); absent: a password
// account. The client secret is scrambled like the password. The endpoints
// and the scope are stored for the generic provider only: a preset's come
// from OAuthProviders.
inline const QString kOAuth = QStringLiteral("oauth");
inline const QString kOAuthMicrosoft = QStringLiteral("microsoft");
inline const QString kOAuthGoogle = QStringLiteral("google");
inline const QString kOAuthGeneric = QStringLiteral("generic");
inline const QString kOAuthClientId = QStringLiteral("oauthclientid");
inline const QString kOAuthClientSecret = QStringLiteral("oauthclientsecret");
inline const QString kOAuthAuthorizationUrl = QStringLiteral("oauthauthurl");
inline const QString kOAuthTokenUrl = QStringLiteral("oauthtokenurl");
inline const QString kOAuthDeviceUrl = QStringLiteral("oauthdeviceurl");
inline const QString kOAuthScope = QStringLiteral("oauthscope");

} // namespace accountkey
