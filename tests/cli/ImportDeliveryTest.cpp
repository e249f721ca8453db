// SPDX-License-Identifier: GPL-3.0-or-later
// A typical personal run-control file imported into a fresh gateway: the
// generated text, run by the real daemon against the sandbox's Dovecot and
// SMTP sink, delivers the mailbox owner's mail to that local user.
#include "RunControlGenerator.h"
#include "RunControlImport.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "mailfixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace corvane::e2e;
using namespace std::chrono_literals;

namespace {

class ImportDelivery : public WithMailServers<> { };

TEST_F(ImportDelivery, APersonalFileDeliversToItsOwner)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file is named like a personal run-control file. "is alice here" delivers to the local
    // user alice, and "keep" leaves the fetched messages on the server for the last check to
    // count.
    const QString path = dir.filePath(QStringLiteral(".fetchmailrc"));
    QFile rc(path);
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write(QStringLiteral("poll %1 proto pop3 user alice password \"%2\" is alice here keep\n")
                 .arg(QString::fromStdString(servers().host()), QString::fromStdString(servers().password("alice")))
                 .toUtf8());
    rc.close();
    // Restricts the file to its owner because it holds a password; fetchmail refuses a run-control
    // file that others can read.
    rc.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    const RunControlImport::Result imported = RunControlImport::importFile(path);
    ASSERT_TRUE(imported.ok) << imported.error.toStdString();
    // Planned against an empty list of existing accounts, so the single poll line comes back as
    // exactly one added record. Its "is alice here" must pick local-user delivery rather than the
    // postmaster.
    const RunControlImport::Plan plan =
        RunControlImport::plan(imported, {}, QStringLiteral("postmaster"), int(kDefaultTimerIndex));
    ASSERT_EQ(plan.added.size(), 1);
    EXPECT_EQ(plan.added.first().toMap().value(accountkey::kDelivery).toString(), accountkey::kDeliveryLocalUser);

    // The generator gets the plan's added list as its accounts, so the daemon runs exactly the
    // records the import produced.
    const RunControlResult generated = generateFetchmailRC(
        {{settingskey::kPostmaster, QStringLiteral("postmaster")}, {settingskey::kVerbose, qint64(1)},
            {settingskey::kTimer, qint64(kDefaultTimerIndex)}, {settingskey::kAccounts, plan.added}});
    ASSERT_TRUE(generated.ok) << generated.error.toStdString();
    // On a non-zero exit, the message shows both the daemon's output and the text it was given.
    const ProcessResult r = collectOnce(generated.text.toStdString(), {"-v"});
    EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << generated.text.toStdString();

    // Waits up to 20 seconds for as many sink messages as were seeded for alice.
    const std::vector<SinkMessage> got = waitForSinkMessages(servers().sinkDir(), seeded("alice").size(), 20s);
    ASSERT_EQ(got.size(), seeded("alice").size()) << r.output;
    for (const SinkMessage &m : got) {
        // rfind with position 0 is a prefix test, so a recipient such as "<postmaster@…>" fails
        // it.
        ASSERT_EQ(m.rcpts.size(), 1u) << m.path;
        EXPECT_EQ(m.rcpts.front().rfind("<alice@", 0), 0u)
            << "the local user alice, not the postmaster: " << m.rcpts.front();
    }
    EXPECT_EQ(maildirMessages(servers().maildir("alice")).size(), seeded("alice").size()) << "keep";
}

} // namespace

int main(int argc, char **argv)
{
    // The application object exists for the whole run, before any test uses Qt's file and process
    // classes.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
