// SPDX-License-Identifier: GPL-3.0-or-later
// What the account checks refuse among the delivery and fetch options, with
// the message both front ends show, and what they store.
#include "AccountRecords.h"
#include "AccountValidation.h"
#include "ApplyRules.h"
#include "SettingsKeys.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

AccountFields base()
{
    AccountFields f;
    f.name = QStringLiteral("Joe");
    f.server = QStringLiteral("pop.example.com");
    f.user = QStringLiteral("joe");
    f.plainPassword = QStringLiteral("x");
    return f;
}

} // namespace

// Each case changes base in one respect, and accountRecord must refuse it. The case list pins the
// edges of each rule. A leading hyphen is refused like a space. Port 25, given implicitly or as
// localhost/25, is refused for LMTP. A key path that starts under /etc/ssl/private/ but climbs out
// with .. is refused. -1 is refused next to another antispam code. Idle is refused with two
// space-separated folders.
TEST(AccountOptions, RefusedWithTheFieldNamed)
{
    const struct {
        std::function<void(AccountFields &)> set;
        // The fragment is matched with contains after fromUtf8, so the curly quotes compare as
        // characters.
        const char *said; // a part of the message
    } cases[] = {
        {[](AccountFields &f) { f.delivery = Delivery::LocalUser; }, "\u201CLocal user\u201D must not be empty"},
        {[](AccountFields &f) {
             f.delivery = Delivery::LocalUser;
             f.localUser = QStringLiteral("joe smith");
         },
            "\u201CLocal user\u201D must be a user name"},
        {[](AccountFields &f) {
             f.delivery = Delivery::Lmtp;
             f.localUser = QStringLiteral("-joe");
         },
            "\u201CLocal user\u201D must be a user name"},
        {[](AccountFields &f) {
             f.delivery = Delivery::Program;
             f.localUser = QStringLiteral("joe");
             f.mda = QStringLiteral("/bin/sh");
         },
            "\u201CDelivery program\u201D must be one of procmail, maildrop, dovecot-lda, dovecot-deliver"},
        {[](AccountFields &f) {
             f.delivery = Delivery::Lmtp;
             f.localUser = QStringLiteral("joe");
         },
            "\u201CSMTP host\u201D must name the LMTP server"},
        {[](AccountFields &f) {
             f.delivery = Delivery::Lmtp;
             f.localUser = QStringLiteral("joe");
             f.smtphost = QStringLiteral("localhost"); // port 25: the daemon refuses it for LMTP
         },
            "\u201CSMTP host\u201D must name the LMTP server"},
        {[](AccountFields &f) {
             f.delivery = Delivery::Lmtp;
             f.localUser = QStringLiteral("joe");
             f.smtphost = QStringLiteral("localhost/25");
         },
            "\u201CSMTP host\u201D must name the LMTP server"},
        {[](AccountFields &f) { f.smtpName = QStringLiteral("joe"); }, "\u201CSMTP name\u201D must be empty or a full"},
        {[](AccountFields &f) { f.smtpAddress = QStringLiteral("a b"); }, "\u201CSMTP address\u201D must be empty"},
        {[](AccountFields &f) { f.timeout = QStringLiteral("0"); }, "\u201CTimeout\u201D must be empty"},
        {[](AccountFields &f) { f.fetchLimit = QStringLiteral("-5"); }, "\u201CFetch limit\u201D must be empty"},
        {[](AccountFields &f) { f.sizeLimit = QStringLiteral("1000000000"); }, "\u201CSize limit\u201D must be empty"},
        {[](AccountFields &f) { f.sslCertPath = QStringLiteral("certs"); },
            "\u201CCertificate directory\u201D must be an absolute path"},
        {[](AccountFields &f) { f.sslCert = QStringLiteral("/home/joe/c.pem"); },
            "\u201CClient certificate\u201D must lie under /etc/ssl/, /etc/fetchmail/"},
        {[](AccountFields &f) { f.sslKey = QStringLiteral("/etc/ssl/certs/k.pem"); },
            "\u201CClient key\u201D must lie under /etc/ssl/private/ or /etc/fetchmail/"},
        {[](AccountFields &f) { f.sslKey = QStringLiteral("/etc/ssl/private/../../shadow"); },
            "\u201CClient key\u201D must name its place plainly"},
        {[](AccountFields &f) { f.sslProto = QStringLiteral("TLS2"); }, "\u201CTLS protocol\u201D must be empty"},
        {[](AccountFields &f) { f.antispam = QStringLiteral("571 abc"); }, "\u201CAntispam codes\u201D must hold"},
        {[](AccountFields &f) { f.antispam = QStringLiteral("-1 550"); }, "\u201CAntispam codes\u201D must hold"},
        {[](AccountFields &f) { f.folders = QStringLiteral("INBOX\nmda"); }, "\u201CFolders\u201D holds a line break"},
        {[](AccountFields &f) {
             f.idle = true;
             f.folders = QStringLiteral("INBOX Archive");
         },
            "idle)\u201D works with one folder only"},
    };
    for (const auto &c : cases) {
        AccountFields f = base();
        c.set(f);
        QString problem;
        // accountRecord signals refusal with an empty optional and leaves the reason in problem.
        EXPECT_FALSE(accountRecord(f, &problem)) << c.said;
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.said))) << problem.toStdString();
    }
}

TEST(AccountOptions, StoredAsTheGeneratorReadsThem)
{
    // Every value set here must be accepted, and the test checks how it is normalised. A socket
    // path counts as an LMTP host. The local user and the timeout are trimmed. The TLS protocol is
    // stored in upper case. The timeout is stored as the number 60. keep together with fetchAll
    // becomes kKeepFetchAll = 1. -1 alone is a valid antispam list.
    AccountFields f = base();
    f.delivery = Delivery::Lmtp;
    f.localUser = QStringLiteral(" joe ");
    f.smtphost = QStringLiteral("/var/run/dovecot/lmtp");
    f.sslProto = QStringLiteral("tls1.3+");
    f.timeout = QStringLiteral(" 60 ");
    f.keep = f.fetchAll = true;
    f.antispam = QStringLiteral("-1");
    QString problem;
    const std::optional<QVariantMap> r = accountRecord(f, &problem);
    ASSERT_TRUE(r) << problem.toStdString();
    EXPECT_EQ(r->value(accountkey::kDelivery), accountkey::kDeliveryLmtp);
    EXPECT_EQ(r->value(accountkey::kLocalUser), QStringLiteral("joe"));
    EXPECT_EQ(r->value(accountkey::kSslProto), QStringLiteral("TLS1.3+"));
    EXPECT_EQ(r->value(accountkey::kTimeout).toLongLong(), 60);
    EXPECT_EQ(r->value(accountkey::kKeepFetchAll).toLongLong(), 1);
    // And back: the sheet shows what was stored.
    const AccountFields back = gateway::fieldsFromRecord(*r);
    EXPECT_EQ(back.delivery, Delivery::Lmtp);
    EXPECT_EQ(back.sslProto, std::optional<QString>(QStringLiteral("TLS1.3+")));
    EXPECT_EQ(back.timeout, QStringLiteral("60"));
    EXPECT_TRUE(back.keep && back.fetchAll);
    // An older record with both flags was always written as keep alone: it
    // reads back as what the daemon does, not as fetching all.
    QVariantMap older = *r;
    // Removing only kKeepFetchAll leaves the rest of the record identical, so the result depends
    // on that key alone.
    older.remove(accountkey::kKeepFetchAll);
    const AccountFields olderBack = gateway::fieldsFromRecord(older);
    EXPECT_TRUE(olderBack.keep);
    EXPECT_FALSE(olderBack.fetchAll);

    // The empty protocol (no STARTTLS) is kept, unlike an unset one.
    f.sslProto = QString();
    EXPECT_EQ(accountRecord(f, &problem)->value(accountkey::kSslProto), QString());
    f.sslProto.reset();
    EXPECT_FALSE(accountRecord(f, &problem)->contains(accountkey::kSslProto));
    // A sorting account stores none of the new keys: its record is the one
    // it always had, the thirteen keys and the envelope header named, as
    // every new account's is.
    const QVariantMap sorting = *accountRecord(base(), &problem);
    // The exact count catches any key that is added to the default record.
    EXPECT_EQ(sorting.size(), 14);
    EXPECT_EQ(sorting.value(accountkey::kEnvelopeNamed).toInt(), 1);
}

TEST(AccountOptions, LocalUserWarning)
{
    // No warning for a user that exists (root is taken to be present on the test machine) or for
    // an empty name. An empty name is refused elsewhere when delivery needs it.
    EXPECT_EQ(localUserWarning(QStringLiteral("root")), QString());
    EXPECT_EQ(localUserWarning(QString()), QString());
    const QString warning = localUserWarning(QStringLiteral("nosuchuser-corvane"));
    EXPECT_TRUE(warning.contains(QStringLiteral("no user \u201Cnosuchuser-corvane\u201D on this machine")))
        << warning.toStdString();
    // A warning only: the account is still accepted.
    AccountFields f = base();
    f.delivery = Delivery::LocalUser;
    f.localUser = QStringLiteral("nosuchuser-corvane");
    QString problem;
    // The same unknown name that triggers the warning still yields a record.
    EXPECT_TRUE(accountRecord(f, &problem)) << problem.toStdString();
}

TEST(ApplyRules, NameTheAccountsApplyRefuses)
{
    // problem is shared by every accountRecord call inside storeOf.
    QString problem;
    AccountFields single = base();
    single.delivery = Delivery::LocalUser;
    single.localUser = QStringLiteral("joe");
    // Without a name or password, nameless is still accepted by accountRecord, since storeOf
    // dereferences the result. Only applyProblems refuses it. The messages then call it by user
    // and server.
    AccountFields nameless = base();
    nameless.name.clear();
    nameless.plainPassword.clear();
    AccountFields idle = single;
    idle.name = QStringLiteral("Idler");
    idle.idle = true;
    // Builds a whole store: the postmaster plus the records of the given accounts, in order.
    const auto storeOf = [&](const QString &postmaster, const QList<AccountFields> &fields) {
        QVariantList list;
        for (const AccountFields &f : fields)
            list.append(*accountRecord(f, &problem));
        return QVariantMap {{settingskey::kPostmaster, postmaster}, {settingskey::kAccounts, list}};
    };
    const struct {
        QVariantMap store;
        QStringList said; // one part of each problem, in order
    } cases[] = {
        {storeOf(QString(), {base()}), {"postmaster is empty, but \u201CJoe\u201D sorts mail"}},
        {storeOf(QString(), {single}), {}},
        {storeOf(QStringLiteral("postmaster"), {base(), single}), {}},
        {storeOf(QString(), {single, nameless}),
            {"but \u201Cjoe at pop.example.com\u201D sorts", "\u201Cjoe at pop.example.com\u201D has no password"}},
        {storeOf(QStringLiteral("pm"), {idle}), {}},
        {storeOf(QStringLiteral("pm"), {idle, single}), {"\u201CIdler\u201D waits for new mail (idle)"}},
    };
    for (const auto &c : cases) {
        const QStringList problems = applyProblems(c.store);
        // ASSERT rather than EXPECT, so a wrong count stops the test before said is indexed out of
        // range.
        ASSERT_EQ(problems.size(), c.said.size()) << problems.join('\n').toStdString();
        // Matching is position by position, so the order of the problems matters as well as their
        // text.
        for (qsizetype i = 0; i < problems.size(); ++i)
            EXPECT_TRUE(problems[i].contains(c.said[i])) << problems[i].toStdString();
    }
}
