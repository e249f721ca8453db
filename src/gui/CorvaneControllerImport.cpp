// SPDX-License-Identifier: GPL-3.0-or-later
// File > Import: the accounts and general settings of an existing run-control
// file, read by the daemon's own parser, shown as a plan and added to the
// window's settings once confirmed (Apply then saves them as usual).
#include "CorvaneController.h"
#include "SettingsKeys.h"

#include "Alerts.h"
#include "CorvaneController_p.h"
#include "IntervalSlider.h"
#include "RunControlImport.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>

using namespace controllerdetail;

// DontResolveSymlinks passes the chosen path itself, which the plan text shows. A cancelled dialog
// gives an empty path and nothing happens.
void CorvaneController::importRunControl()
{
    const QString path = QFileDialog::getOpenFileName(window, tr("Import Run-Control File"), QDir::homePath(),
        tr("Run-control files (.fetchmailrc *fetchmailrc*);;All files (*)"), nullptr, QFileDialog::DontResolveSymlinks);
    if (!path.isEmpty())
        importRunControlFile(path);
}

void CorvaneController::importRunControlFile(const QString &path)
{
    // A file the parser rejects shows its error, and the settings stay as they were.
    const RunControlImport::Result imported = RunControlImport::importFile(path);
    if (!imported.ok) {
        alerts::critical(tr("Run-Control File Not Imported"), imported.error, tr("OK"));
        return;
    }
    // The plan gets the window's current accounts, postmaster, timer index and no-bounce flag, so
    // it can weigh the file against them.
    const RunControlImport::Plan plan = RunControlImport::plan(imported, accountList(), accSettingPostmaster->text(),
        int(timerIndex), datastorage.getStorageDictionary().value(settingskey::kNoBounceMail).toBool());

    QString text = tr("From %1:\n\n").arg(path);
    if (plan.added.isEmpty())
        text += tr("No accounts to add.\n");
    else
        text += tr("Accounts to add:\n");
    for (const QVariant &v : plan.added) {
        const QVariantMap r = v.toMap();
        text += tr("    %1 (%2 on %3): %4\n")
                    .arg(r.value(accountkey::kName).toString(), r.value(accountkey::kUser).toString(),
                        r.value(accountkey::kServer).toString(), RunControlImport::deliverySummary(r));
    }
    if (plan.postmaster)
        text += tr("Postmaster: %1\n").arg(*plan.postmaster);
    if (plan.timerIndex)
        text += tr("Poll interval: %1\n").arg(intervalTitle(*plan.timerIndex));
    if (!plan.skipped.isEmpty()) {
        text += tr("\nNot imported:\n");
        for (const QString &line : plan.skipped)
            text += QStringLiteral("    %1\n").arg(line);
    }
    if (plan.noBounceMail)
        text += tr("No bounce mail: undeliverable mail goes to the postmaster, not back to its sender\n");
    if (!plan.differences.isEmpty()) {
        text += tr("\nWhat will be different, and what to know before Apply:\n");
        for (const RunControlImport::Difference &difference : plan.differences)
            text += QStringLiteral("    %1\n").arg(difference.line());
    }
    if (!imported.daemonWarnings.isEmpty()) {
        text += tr("\nThe daemon's warnings about the file:\n");
        for (const QString &line : imported.daemonWarnings)
            text += QStringLiteral("    %1\n").arg(line);
    }
    // When there is nothing to add or change, the same text is shown with only OK, so the skipped
    // lines and warnings still reach the user.
    if (plan.isEmpty()) {
        alerts::information(tr("Nothing to Import"), text, tr("OK"));
        return;
    }
    text += tr("\nThe accounts are added to the list; Apply saves them.");
    QMessageBox *question = alerts::create(alerts::Icon::Question, tr("Import These Settings?"), text, tr("Import"),
        alerts::cancelTitle(), QString(), window);
    question->setObjectName(QStringLiteral("importQuestion"));
    // The plan is captured by value, because the reply arrives after this method has returned.
    alerts::open(question, window, [this, plan](alerts::Reply reply) {
        if (reply != alerts::Reply::Default)
            return;
        QVariantMap &dict = datastorage.getStorageDictionary();
        // Imported accounts go after the existing ones in file order. Existing records are not
        // changed.
        dict.insert(settingskey::kAccounts, accountList() + plan.added);
        reloadAccounts();
        if (plan.postmaster)
            accSettingPostmaster->setText(*plan.postmaster);
        if (plan.timerIndex)
            accTimerSlider->setDoubleValue(*plan.timerIndex);
        // The flag is only ever set here, so an import can turn no-bounce mail on but never off.
        if (plan.noBounceMail)
            dict.insert(settingskey::kNoBounceMail, qint64(1));
        adjustTimer();
        // Nothing is saved yet. The dirty mark leaves saving to Apply.
        makeDirty();
    });
}
