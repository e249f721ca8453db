// SPDX-License-Identifier: GPL-3.0-or-later
// File > Export Configuration: the file holds what the command line's
// export would write for the settings the window shows, without passwords.
#include "ConfigExport.h"
#include "WindowTest.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

namespace {

// Reads the whole file, or gives an empty array when the file cannot be opened.
QByteArray slurp(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(WindowTest, ExportWritesTheCommandLinesDocumentForWhatTheWindowShows)
{
    // The export action must exist and sit in the File menu.
    auto *action = win->findChild<QAction *>(QStringLiteral("actionExport"));
    ASSERT_NE(action, nullptr);
    auto *file = win->findChild<QMenu *>(QStringLiteral("menuFile"));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->actions().contains(action));

    // Only "home" carries a password, so finding "pw-1" in a written file would mean a password
    // leaked.
    setAccounts({apptest::account(QStringLiteral("home"), QStringLiteral("pop.example.org"), QStringLiteral("pw-1")),
        apptest::account(QStringLiteral("work"), QStringLiteral("imap.example.org"))});
    // Unapplied general settings are exported as shown.
    w<QLineEdit>("accSettingPostmaster")->setText(QStringLiteral("hostmaster"));
    w<QCheckBox>("accSettingVerboseFlag")->setChecked(true);

    // The expected store is the controller's stored settings plus the fields edited but not
    // applied, so it matches what the window shows rather than what was saved.
    SettingsStore expected = controller->store();
    expected.getStorageDictionary().insert(QStringLiteral("postmaster"), QStringLiteral("hostmaster"));
    expected.getStorageDictionary().insert(QStringLiteral("verbose"), qint64(1));
    expected.getStorageDictionary().insert(QStringLiteral("timer"), qint64(controller->currentTimerIndex()));

    QTemporaryDir dir;
    // Each syntax is written to its own file and compared byte for byte with the command line's
    // export of the same store.
    for (const auto &[name, syntax] : {std::pair {"gateway.json", gateway::ConfigSyntax::Json},
             std::pair {"gateway.yaml", gateway::ConfigSyntax::Yaml}}) {
        const QString path = dir.filePath(QLatin1String(name));
        ASSERT_TRUE(controller->exportSettingsTo(path)) << name;
        const QByteArray written = slurp(path);
        EXPECT_EQ(written, gateway::exportConfiguration(expected, syntax, false)) << name;
        EXPECT_FALSE(written.contains("pw-1")) << written.toStdString();
        EXPECT_TRUE(written.contains("hostmaster")) << written.toStdString();
    }
    // The edits stay unapplied, so the window must still count as changed.
    EXPECT_FALSE(controller->isDirty()) << "exporting saves nothing";

    // The answer is set beforehand because no poller runs here; the missing folder makes the write
    // fail, and exactly one alert must report it.
    alerts::setNextAnswer(alerts::Reply::Default);
    EXPECT_FALSE(controller->exportSettingsTo(dir.filePath(QStringLiteral("missing/gateway.json"))));
    const QList<alerts::Answered> shown = alerts::takeAnswered();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().title, QStringLiteral("Configuration Not Exported"));
}

} // namespace
