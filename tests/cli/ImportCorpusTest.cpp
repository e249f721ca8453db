// SPDX-License-Identifier: GPL-3.0-or-later
// Run-control files as administrators write them, imported and generated
// again: the daemon's own dump of the original and of the generated file
// must agree per account, except where the import's plan says otherwise.
#include "AccountValidation.h"
#include "RunControlGenerator.h"
#include "RunControlImport.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>

#include <set>

namespace {

// Its --configdump output is the reference both run-control files are compared through.
const QString kFetchmail = QStringLiteral("/usr/bin/fetchmail");
// The trailing slash lets names be appended directly, as kCorpus + "netrc".
const QString kCorpus = QStringLiteral(CORVANE_SOURCE_DIR "/tests/cli/import-corpus/");

using Difference = RunControlImport::Difference;

// fetchmail checks the permissions of its run-control and .netrc files, hence owner-only access.
// ASSERT_TRUE here returns from this helper only, not from the calling test.
void writePrivate(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// A missing corpus file records a failure but still returns empty data, so the case carries on.
QByteArray readCorpus(const QString &name)
{
    QFile f(kCorpus + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

// The daemon's dump of `text`, parsed; run with HOME `home` (where the
// ~/.netrc lies) as the importer runs it.
QVariantMap dumpOf(const QByteArray &text, const QString &home, const QString &label)
{
    // The label keeps the original's and the generated text's dumps in separate files under one
    // home.
    const QString path = home + QStringLiteral("/dump-") + label;
    writePrivate(path, text);
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME decides which .netrc the daemon reads; LC_ALL=C keeps its messages untranslated;
    // without FETCHMAILHOME the daemon's own files fall back to HOME.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("FETCHMAILHOME"));
    daemon.setProcessEnvironment(env);
    daemon.start(kFetchmail, {QStringLiteral("--configdump"), QStringLiteral("-f"), path});
    // Output is read even after the 30-second wait runs out; a partial dump then fails to parse
    // and is reported with stderr and the input.
    daemon.waitForFinished(30000);
    const QByteArray out = daemon.readAllStandardOutput();
    QString error;
    const std::optional<QVariantMap> dump = RunControlImport::parseDumpLiteral(out, &error);
    EXPECT_TRUE(dump) << label.toStdString() << ": " << error.toStdString() << "\n"
                      << daemon.readAllStandardError().toStdString() << "\n"
                      << text.toStdString();
    // An empty map on failure lets the comparison still run and list what is missing.
    return dump.value_or(QVariantMap());
}

// Comparing as JSON values makes an int 1 and a qint64 1 equal and compares lists and maps element
// by element; an absent value becomes null on both sides.
bool same(const QVariant &a, const QVariant &b)
{
    return QJsonValue::fromVariant(a) == QJsonValue::fromVariant(b);
}

// An absent key prints as None; lists and maps print as compact JSON.
QString display(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("None");
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap)
        return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
    return v.toString();
}

// Compares the two dumps and returns every difference the plan does not
// list, as "where: option: original -> generated".
QStringList unlistedDifferences(
    const QVariantMap &original, const QVariantMap &generated, const QList<Difference> &listed, bool postmasterMatters)
{
    // A difference is excused when a plan entry names one of the given accounts and, unless option
    // is empty, lists that option; an empty option excuses the whole account.
    const auto isListed = [&listed](const QStringList &accounts, const QString &option) {
        for (const Difference &d : listed) {
            if (accounts.contains(d.account) && (option.isEmpty() || d.options.contains(option)))
                return true;
        }
        return false;
    };
    QStringList out;
    const auto compare = [&](const QVariantMap &a, const QVariantMap &b, const QStringList &accounts,
                             const std::set<QString> &skipped) {
        // The union of both key sets means a key present on one side only is still reported, with
        // None for the missing value.
        QStringList keys = a.keys() + b.keys();
        keys.removeDuplicates();
        for (const QString &key : keys) {
            if (skipped.count(key) || same(a.value(key), b.value(key)) || isListed(accounts, key))
                continue;
            // accounts.last() names the place: the account for server and user options, the empty
            // string for general ones.
            out.append(QStringLiteral("%1: %2: %3 -> %4")
                           .arg(accounts.last(), key, display(a.value(key)), display(b.value(key))));
        }
    };
    // Servers are compared account by account below; syslog is never compared, postmaster only
    // when postmasterMatters is set.
    std::set<QString> generalSkipped {QStringLiteral("servers"), QStringLiteral("syslog")};
    if (!postmasterMatters)
        generalSkipped.insert(QStringLiteral("postmaster"));
    // {QString()} as the account list means only plan entries with an empty account excuse general
    // differences.
    compare(original, generated, {QString()}, generalSkipped);

    // Accounts by server and user name.
    QMap<QString, std::pair<QVariantMap, QVariantMap>> made;
    for (const QVariant &s : generated.value(QStringLiteral("servers")).toList()) {
        for (const QVariant &u : s.toMap().value(QStringLiteral("users")).toList()) {
            const QString name = u.toMap().value(QStringLiteral("remote")).toString() + QStringLiteral(" at ")
                + s.toMap().value(QStringLiteral("pollname")).toString();
            made.insert(name, {s.toMap(), u.toMap()});
        }
    }
    for (const QVariant &s : original.value(QStringLiteral("servers")).toList()) {
        QVariantMap server = s.toMap();
        const QString pollname = server.value(QStringLiteral("pollname")).toString();
        for (const QVariant &u : server.value(QStringLiteral("users")).toList()) {
            const QVariantMap user = u.toMap();
            const QString name = user.value(QStringLiteral("remote")).toString() + QStringLiteral(" at ") + pollname;
            if (!made.contains(name)) {
                // A dropped account is excused if the plan lists its server or the account itself,
                // with any option.
                if (!isListed({pollname, name}, {}))
                    out.append(name + QStringLiteral(": not imported, and not listed"));
                continue;
            }
            // The daemon uses the envelope, qvirtual and local domains only
            // to sort by recipient, and no SMTP host with a delivery program.
            const QVariantList names = user.value(QStringLiteral("localnames")).toList();
            // One string local name other than "*", such as ["joe"], means all mail goes to one
            // user, so the sorting options below are not compared.
            const bool singleDrop = names.size() == 1 && names.first().typeId() == QMetaType::QString
                && names.first().toString() != QLatin1String("*");
            // users is skipped at server level because each user is compared on its own.
            std::set<QString> serverSkipped {QStringLiteral("users")};
            if (singleDrop)
                serverSkipped.insert({QStringLiteral("envelope"), QStringLiteral("envskip"), QStringLiteral("qvirtual"),
                    QStringLiteral("localdomains")});
            std::set<QString> userSkipped;
            const auto &[madeServer, madeUser] = made.value(name);
            // Only when the original has a delivery program that the generated account repeats is
            // smtphunt left out.
            if (user.value(QStringLiteral("mda")).isValid()
                && same(user.value(QStringLiteral("mda")), madeUser.value(QStringLiteral("mda"))))
                userSkipped.insert(QStringLiteral("smtphunt"));
            // Both comparisons pass {pollname, name}, so a plan entry for either the server or the
            // account excuses a difference.
            compare(server, madeServer, {pollname, name}, serverSkipped);
            compare(user, madeUser, {pollname, name}, userSkipped);
        }
    }
    return out;
}

struct Case {
    const char *file;
    // The number of accounts plan.added must hold for this file.
    int accounts;
    QStringList shown;    // each in the plan as the administrator reads it
    QStringList notShown; // none of these in it
};

// The corpus: every option real files use, alone and together.
const Case kCases[] = {
    {"personal-pop3", 1, {"joe at pop.example.com", "everything to the local user joe (over SMTP to localhost)"},
        {"stripcr", "not kept"}},
    {"no-is-clause", 1, {"jdoe at pop.example.net", "no \"set daemon\""}, {"s3cr3t"}},
    {"defaults-several-users", 3,
        {"alice at imap.example.org", "bob at imap.example.org", "carol@example.net at mail.example.net"},
        {"set daemon"}},
    {"procmail", 3,
        {"through \"/usr/bin/procmail -d %T\"", "the daemon logged to fetchmail.log (a relative path",
            "instead of through the program \"/usr/bin/procmail\"", "does not exist, ignoring logfile option",
            "the delivery program \"procmail -d '%T'\" is written as \"/usr/bin/procmail -d %T\"",
            "ann at pop2.isp.example: carriage returns will be stripped"},
        {"stripcr = "}},
    {"dovecot", 3,
        {"over LMTP to /var/run/dovecot/lmtp", "through \"/usr/lib/dovecot/deliver -d %T\"",
            "over LMTP to localhost/24", "the daemon logged to /var/log/fetchmail.log"},
        {}},
    {"imap-options", 1, {"the folder \"Sent Items\" is not fetched", "sslkey \"/home/joe/.ssl/joe.key\""}, {}},
    {"idle", 1, {}, {"idle"}},
    {"tls-pins", 4,
        {"the server's certificate will be checked against the certificate authorities",
            "u2 at b.example.com: the pinned fingerprint is written in upper case"},
        {}},
    {"multidrop", 2,
        {"sorted by recipient", "the file delivers only to the local names joe, ann",
            "multidrop for pop.example.org requires envelope option"},
        {}},
    {"limits", 2, {"/var/lib/fetchmail/.fetchids", "(joe at pop.example.com) will fetch every message on it once more"},
        {}},
    {"netrc", 2,
        {"joe at pop.example.com: the password is taken from ~/.netrc",
            "nopass at imap.example.com: no password, neither in the file nor in ~/.netrc"},
        {"from-netrc"}},
    {"templates", 1,
        {"${MAIL_USER} at mail.example.com: the user name holds what looks like a template variable",
            "the password holds what looks like a template variable"},
        {"${MAIL_PASSWORD}"}},
    {"esmtp-server", 1, {"esmtppassword = (hidden)", "via = \"192.0.2.10\"", "flush = 1"}, {"relay-secret"}},
};

TEST(ImportCorpusTest, EveryDifferenceTheDaemonSeesIsInThePlan)
{
    if (!QFileInfo(kFetchmail).isExecutable())
        GTEST_SKIP() << "needs " << kFetchmail.toStdString() << " (Debian package fetchmail)";
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        // A fresh home per case keeps one case's .netrc, dumps and original file from reaching the
        // next.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        writePrivate(home.filePath(QStringLiteral(".netrc")), readCorpus(QStringLiteral("netrc")));
        // Sets HOME for this process, which the importer sees; dumpOf sets HOME on its own child
        // separately.
        qputenv("HOME", QFile::encodeName(home.path()));
        const QByteArray text = readCorpus(QLatin1String(c.file) + QStringLiteral(".fetchmailrc"));
        const QString path = home.filePath(QStringLiteral("original.fetchmailrc"));
        writePrivate(path, text);

        const RunControlImport::Result imported = RunControlImport::importFile(path, kFetchmail);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString();
        // A fresh gateway: postmaster "postmaster", the default interval.
        const RunControlImport::Plan plan =
            RunControlImport::plan(imported, {}, QStringLiteral("postmaster"), int(kDefaultTimerIndex));
        // plan.added holds one map per account.
        ASSERT_EQ(plan.added.size(), c.accounts);

        QString shown;
        QVariantList accounts;
        bool sorting = false;
        for (const QVariant &v : plan.added) {
            // Copied because a password may be added below.
            QVariantMap r = v.toMap();
            shown += r.value(accountkey::kName).toString() + QStringLiteral(": ") + RunControlImport::deliverySummary(r)
                + QLatin1Char('\n');
            // The administrator gives the passwords the plan asks for.
            if (plan.needPassword.contains(r.value(accountkey::kName).toString())) {
                // Only accounts named in needPassword get a password, passed through
                // obsficateString before going into the account map.
                QString pass = QStringLiteral("given later");
                obsficateString(pass);
                r.insert(accountkey::kPass, pass);
            }
            // One account without a delivery key, or no-bounce mail seen on import, makes
            // postmaster differences count.
            sorting = sorting || !r.contains(accountkey::kDelivery);
            accounts.append(r);
        }
        // shown gathers the summaries, difference lines and daemon warnings that the corpus
        // strings are searched in.
        for (const Difference &d : plan.differences)
            shown += d.line() + QLatin1Char('\n');
        shown += imported.daemonWarnings.join(QLatin1Char('\n'));
        for (const QString &s : c.shown)
            EXPECT_TRUE(shown.contains(s)) << s.toStdString() << "\nnot in the plan:\n" << shown.toStdString();
        for (const QString &s : c.notShown)
            EXPECT_FALSE(shown.contains(s)) << s.toStdString() << "\nin the plan:\n" << shown.toStdString();

        // Postmaster and timer come from the plan when it sets them, otherwise "postmaster" and
        // the default index; verbose is 0.
        QVariantMap store {{settingskey::kPostmaster, plan.postmaster.value_or(QStringLiteral("postmaster"))},
            {settingskey::kVerbose, qint64(0)},
            {settingskey::kTimer, qint64(plan.timerIndex.value_or(int(kDefaultTimerIndex)))},
            {settingskey::kAccounts, accounts}};
        // The no-bounce setting is written only when the plan asks for it.
        if (plan.noBounceMail)
            store.insert(settingskey::kNoBounceMail, qint64(1));
        const RunControlResult generated = generateFetchmailRC(store);
        ASSERT_TRUE(generated.ok) << generated.error.toStdString();

        // Both dumps use the same home, so ~/.netrc passwords resolve the same way for each.
        const QVariantMap before = dumpOf(text, home.path(), QStringLiteral("original"));
        const QVariantMap after = dumpOf(generated.text.toUtf8(), home.path(), QStringLiteral("generated"));
        const QStringList unlisted =
            unlistedDifferences(before, after, plan.differences, sorting || imported.noBounceMail);
        EXPECT_TRUE(unlisted.isEmpty()) << "differences the plan does not list:\n"
                                        << unlisted.join(QLatin1Char('\n')).toStdString() << "\nplan:\n"
                                        << shown.toStdString() << "\ngenerated:\n"
                                        << generated.text.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The application object exists before any test runs and lives until RUN_ALL_TESTS returns.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
