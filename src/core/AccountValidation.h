// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The checks an account's fields pass before the account reaches the store:
// the account sheet's and the command line's alike. Pure functions of the
// text typed; no window needed.

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

// Names the first field of an account sheet's input that the daemon could
// not use; empty when all is well. `plainPassword` is the password as typed.
struct AccountInput {
    QString name, server, user, plainPassword, qvirtual, envelope, domains, smtphost;
};
QString accountInputProblem(const AccountInput &input);
// A password typed for a new or changed account: empty is refused, with the
// message of any other empty field.
QString passwordMissingProblem(const QString &plainPassword);

// Checks the account sheet's security fields as typed: the port (empty or 0
// for the protocol's default, else 1 to 65535) and the certificate
// fingerprint (empty, or MD5 as 16 colon-separated hex pairs). Answers the
// message naming the field, or an empty text with *port and *fingerprint
// set to what is stored (the fingerprint in upper case).
QString accountSecurityProblem(
    const QString &portText, const QString &fingerprintText, qint64 *port, QString *fingerprint);

// The implicit-TLS port the daemon uses for a protocol (index into
// kTagProtocolVals); empty for POP2, which has none. AUTO tries IMAP first.
QString tlsPortForProtocol(int protocol);

// For a certificate the account test refused: the fingerprint the daemon
// printed, and the field that pins it; empty when none was printed.
QString certificatePinHint(const QString &transcript);
// That fingerprint alone ("5A:35:...", upper case); empty when none was printed.
QString certificateFingerprint(const QString &transcript);

// True when the text holds a control character or a line or paragraph
// separator: none of them fits in a one-line field or a run-control file.
bool holdsControlCharacter(const QString &text);

// How an account's mail is delivered (the record's "delivery" key).
enum class Delivery {
    SortByRecipient, // to * here: the default, and every older record
    LocalUser,       // is NAME here, over SMTP to the SMTP host
    Lmtp,            // is NAME here, over LMTP to the SMTP host (a socket or host/port)
    Program,         // is NAME here, through a delivery program of the allowlist
};

// An account as typed (the sheet's fields, or the command line's options).
struct AccountFields {
    QString name, server, user, plainPassword;
    bool qmail = false;
    QString qvirtual;
    bool defaultEnvelope = true;
    QString envelope = QStringLiteral("Received:");
    QString domains, smtphost;
    bool keep = false, fetchAll = false;
    int protocol = 0;
    bool ssl = false;
    QString port, fingerprint; // as typed: empty for the defaults
    // The record names the standard envelope header in the run-control file:
    // every new account does, whichever front end made it; a stored record
    // without the key keeps the file it always had until it is edited.
    bool namesStandardEnvelope = true;

    // Delivery.
    Delivery delivery = Delivery::SortByRecipient;
    QString localUser;             // NAME of is NAME here (every choice but sorting)
    QString mda;                   // the delivery program's id (Delivery::Program)
    QString smtpName, smtpAddress; // empty: not written

    // Fetch options; empty text or false: not written (the daemon's default).
    QString folders; // IMAP folders, separated by commas or white space
    bool noRewrite = false, idle = false, uidl = false;
    bool sslCertCheck = false;              // keep the CA check next to a pinned fingerprint
    QString timeout, fetchLimit, sizeLimit; // as typed: numbers
    QString sslCertPath, sslCert, sslKey;
    std::optional<QString> sslProto; // nullopt: not written; "" = no STARTTLS
    QString antispam;                // SMTP answer codes, separated by commas or white space

    // OAuth2 sign-in: the provider's id ("microsoft", "google", "generic"),
    // empty for a password account, which is every older record. The
    // endpoints and the scope are the generic provider's only.
    QString oauthProvider, oauthClientId, oauthClientSecret, oauthAuthorizationUrl, oauthTokenUrl, oauthDeviceUrl,
        oauthScope;
};

// Checks the OAuth2 fields (the sheet's messages); empty when all is well or
// the account uses a password. accountRecord calls it.
QString accountOAuthProblem(const AccountFields &fields);

// Checks the delivery and fetch options (the sheet's messages); empty when
// all is well. accountRecord calls it.
QString accountOptionsProblem(const AccountFields &fields);

// The daemon's spelling of a TLS protocol typed in any case ("" for no
// STARTTLS); nullopt for a word the daemon does not know.
std::optional<QString> canonicalTlsProtocol(const QString &text);

// A warning, not a refusal: the local user is not a user of this machine
// (the server that receives the mail may be another). Empty when it is, or
// when the name is empty.
QString localUserWarning(const QString &name);

// Checks the fields with the sheet's messages and builds the record: the
// thirteen keys (the password scrambled), plus envelopenamed, ssl, port and
// sslfingerprint only where they differ from the defaults, so that an
// account without them keeps the record (and the file) it always had.
// nullopt with *problem naming the first unusable field otherwise.
std::optional<QVariantMap> accountRecord(const AccountFields &fields, QString *problem);
