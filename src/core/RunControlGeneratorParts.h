// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The generator's pieces shared by RunControlGenerator.cpp and
// RunControlOptions.cpp; no other file includes this.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <string_view>

namespace rcgen {

// The text between a quoted string's double quotes.
QString escapeQuoted(const QString &value);
// A value as a bare word when the daemon reads it back unchanged, else quoted.
QString word(const QString &value);
// Items separated by white space or commas, each as a word; empty for none.
QString wordList(const QString &value);
QString describeAccount(qsizetype index, const QVariantMap &record);
bool holdsNul(const QString &value);

inline std::string_view utf8View(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

// The keys of a record, found in one pass over it: the record's keys are in
// order, and so are these, so each is compared once or twice instead of
// looked up (a record with every option has some thirty-five keys, and the
// generator reads most of them).
enum Option {
    kOptAntispam,
    kOptDelivery,
    kOptDomains,
    kOptEnvelope,
    kOptEnvelopeFlag,
    kOptEnvelopeNamed,
    kOptFetchAllFlag,
    kOptFetchLimit,
    kOptFolders,
    kOptIdle,
    kOptKeepFetchAll,
    kOptKeepFlag,
    kOptLimit,
    kOptLocalUser,
    kOptMda,
    kOptName,
    kOptNoRewrite,
    kOptPass,
    kOptPort,
    kOptProtocol,
    kOptQmailFlag,
    kOptQvirtual,
    kOptServer,
    kOptSmtpAddress,
    kOptSmtpHost,
    kOptSmtpName,
    kOptSsl,
    kOptSslCert,
    kOptSslCertCheck,
    kOptSslCertPath,
    kOptSslFingerprint,
    kOptSslKey,
    kOptSslProto,
    kOptTimeout,
    kOptUidl,
    kOptUser,
    kOptionCount
};
class OptionValues {
public:
    explicit OptionValues(const QVariantMap &record);
    bool has(Option o) const { return values[o] != nullptr; }
    QString text(Option o) const { return values[o] ? values[o]->toString() : QString(); }
    bool on(Option o) const { return values[o] && values[o]->toBool(); }
    const QVariant *value(Option o) const { return values[o]; }
    // No delivery key: the account sorts by recipient (to * here).
    bool sorting() const { return text(kOptDelivery).isEmpty(); }
    // Whether any delivery or fetch option is set.
    bool any() const { return found; }

private:
    std::array<const QVariant *, kOptionCount> values {};
    bool found = false;
};

// The lines the options add to an account's entry; each only where its key
// is set, so that an older record keeps its text. Empty error when all is
// well; otherwise it names the field, to be followed by the account.
struct AccountOptions {
    QString pollOptions; // server options, on the poll line
    QString transport;   // TLS options, after ssl and the fingerprint
    QString extra;       // the other user options, on a line of their own
    QString error;
};
AccountOptions accountOptions(const OptionValues &options);

// The user line and the delivery line of an account delivering everything
// to one local user (is NAME here): over SMTP, over LMTP or through a
// delivery program. Sets *error (to be followed by the account) otherwise.
QString singleDropLines(const OptionValues &options, const QString &user, const QString &password,
    const QString &keepText, const QString &smtpWords, QString *error);

} // namespace rcgen
