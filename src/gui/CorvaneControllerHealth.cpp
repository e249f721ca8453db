// SPDX-License-Identifier: GPL-3.0-or-later
// Account health in the window: the Last check and Status columns, the summary, notifications and Check Now.
#include "CorvaneController.h"

#include "AccountHealth.h"
#include "AccountHealthJournal.h"
#include "AccountTableModel.h"
#include "Alerts.h"
#include "AppliedStamp.h"
#include "CorvaneController_p.h"
#include "DesktopNotifier.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTableView>

#include <algorithm>

using namespace controllerdetail;

void CorvaneController::setUpAccountHealth()
{
    healthSummaryField = mainUi->healthSummaryField;
    checkNowBut = mainUi->checkNowBut;
    accountHealth = new AccountHealth(this);
    desktopNotifier = new DesktopNotifier(this);
    // The account health takes the daemon's word from the journal, which
    // proves who sent a line; without one, from the followed mail log, where
    // any local user can write a line that looks like the daemon's.
    if (HealthJournal::available())
        healthJournal = new HealthJournal(accountHealth, this);
    else
        connect(logTask, &MailLogFollower::textRead, accountHealth,
            [this](const QString &text) { accountHealth->feed(text); });
    connect(accountHealth, &AccountHealth::changed, this, [this] { showAccountHealth(gatewayRunningShown); });
    connect(accountHealth, &AccountHealth::accountFailing, this,
        [this](const QStringList &names, AccountHealth::Status status, const QString &line) {
            announceFailingAccount(names, int(status), line);
        });
    connect(checkNowBut, &QPushButton::clicked, this, [this] { checkNow(); });
    // Room for the two columns: the list takes the larger share of the
    // width beside the general settings.
    QHeaderView *header = accList->horizontalHeader();
    const QFontMetrics metrics(accList->font());
    // The column's title (longer in some languages) must fit as well.
    const QString lastCheckTitle =
        accList->model()->headerData(AccountTableModel::LastCheckColumn, Qt::Horizontal).toString();
    header->resizeSection(AccountTableModel::LastCheckColumn,
        std::max(metrics.horizontalAdvance(QStringLiteral("59 min ago xx")),
            header->fontMetrics().horizontalAdvance(lastCheckTitle + QStringLiteral("xxxx"))));
    fitAccountColumns();
    mainUi->settingsLayout->setStretch(0, 3);
    mainUi->settingsLayout->setStretch(1, 2);
    healthSummaryField->setAccessibleName(tr("Accounts summary"));
}

void CorvaneController::fitAccountColumns()
{
    // The names take two fifths of what the Last check column leaves (room
    // for a short name where half allows it), the statuses the rest: a
    // wider window widens both.
    QHeaderView *header = accList->horizontalHeader();
    const int minimum = QFontMetrics(accList->font()).horizontalAdvance(QStringLiteral("Account name xx"));
    const int available = accList->viewport()->width() - header->sectionSize(AccountTableModel::LastCheckColumn);
    header->resizeSection(AccountTableModel::NameColumn, std::max(std::min(minimum, available / 2), available * 2 / 5));
}

void CorvaneController::followLogWithHealth()
{
    // The lines the log starts with are history: they set the statuses but
    // raise no notification.
    accountHealth->setAnnounceFrom(QDateTime::currentDateTime());
    if (healthJournal) {
        healthJournal->catchUp();
        healthJournal->follow();
    }
    // The mail log, shown in the view (and read by the health without a
    // journal): its last 100 lines, then every new one.
    logTask->follow();
}

bool CorvaneController::isFollowingLog() const
{
    return logTask->isFollowing();
}

void CorvaneController::updateHealthAccounts()
{
    // The table is reloaded right after; only the summary is shown here.
    accountHealth->setAccounts(AccountHealth::accountsFromRecords(accountList()));
    showHealthSummary();
}

void CorvaneController::showHealthSummary()
{
    QString summary = accountHealth->summaryText(gatewayRunningShown);
    // Settings stored (here or by the command line) but not yet written for
    // the daemon.
    if (gateway::AppliedStamp(operations->location().appliedStamp)
            .compare(datastorage.getStorageDictionary(), &appliedMemo)
        == gateway::AppliedStamp::State::NotApplied)
        summary += tr("; changes not applied");
    if (healthSummaryField->text() != summary) {
        healthSummaryField->setText(summary);
        healthSummaryField->setAccessibleDescription(summary);
    }
}

void CorvaneController::showAccountHealth(bool gatewayRunning)
{
    gatewayRunningShown = gatewayRunning;
    checkNowBut->setEnabled(gatewayRunning);
    showHealthSummary();
    // Also moves "2 min ago" on.
    accountModel->healthChanged();
}

QVariant CorvaneController::healthData(int row, Health column, int role) const
{
    if (row < 0 || row >= accountHealth->accountCount())
        return {};
    const AccountHealth::AccountStatus state = accountHealth->status(row);
    if (column == Health::LastCheck) {
        const QString when = AccountHealth::lastCheckText(state.lastCheck, QDateTime::currentDateTime());
        switch (role) {
        case Qt::DisplayRole:
            return when;
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return state.lastCheck.isValid() ? QLocale().toString(state.lastCheck.toLocalTime(), QLocale::LongFormat)
                                             : tr("The mail log shows no poll of this account yet.");
        case Qt::AccessibleTextRole:
            return state.lastCheck.isValid() ? tr("Last check %1").arg(when) : tr("Not checked yet");
        }
        return {};
    }
    const bool off = !gatewayRunningShown;
    const bool failing = !off && AccountHealth::isFailing(state.status);
    const bool working =
        !off && (state.status == AccountHealth::Status::Ok || state.status == AccountHealth::Status::NoMail);
    const QString text = off ? tr("off") : accountHealth->statusText(row);
    switch (role) {
    case Qt::DisplayRole:
        return text;
    case Qt::DecorationRole:
        // The text says it all; the icon and colour only make a failure
        // stand out.
        if (failing)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        if (working)
            return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
        return {};
    case Qt::ForegroundRole:
        if (failing)
            return QColor(0xb0, 0x00, 0x20);
        return {};
    case Qt::AccessibleTextRole:
        return failing ? tr("Status: failing, %1").arg(text) : tr("Status: %1").arg(text);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        QStringList lines;
        if (off)
            lines << tr("The gateway is stopped: no account is collected.");
        else if (failing && state.status == AccountHealth::Status::SignInNeeded)
            // The provider's error text, or that there is no sign-in yet.
            lines << (state.errorLine == QLatin1String("no sign-in yet") || state.errorLine.isEmpty()
                    ? tr("No sign-in yet: sign in in the account's sheet (Edit).")
                    : tr("Sign in again in the account's sheet (Edit). The provider said: %1").arg(state.errorLine));
        else if (failing && !state.errorLine.isEmpty())
            lines << tr("The daemon said: %1").arg(state.errorLine);
        else if (state.status == AccountHealth::Status::NotChecked)
            lines << tr("The mail log shows no poll of this account yet.");
        else
            lines << text;
        if (!state.sharedWith.isEmpty())
            lines << tr("Same server and user as %1: the daemon polls them as one mailbox, so they "
                        "share this status.")
                         .arg(state.sharedWith.join(QStringLiteral(", ")));
        return lines.join(QLatin1Char('\n'));
    }
    }
    return {};
}

void CorvaneController::announceFailingAccount(const QStringList &names, int status, const QString &errorLine)
{
    const QString reason = AccountHealth::statusText(AccountHealth::Status(status));
    QString body = QStringLiteral("%1: %2").arg(names.join(QStringLiteral(", ")), reason);
    if (!errorLine.isEmpty())
        body += QLatin1Char('\n') + errorLine;
    if (AccountHealth::Status(status) == AccountHealth::Status::SignInNeeded)
        body += QLatin1Char('\n') + tr("Open the account in Corvane Gateway and sign in again.");
    desktopNotifier->notify(
        names.join(QLatin1Char('\n')), tr("Mail account failing: %1").arg(names.join(QStringLiteral(", "))), body);
}

void CorvaneController::checkNow()
{
    if (operations->isRunning() || !fetchmailRunning())
        return;
    Operation operation(this);
    // The output goes to the log view; the status line is left as it is.
    checkNowBut->setEnabled(false);
    const HelperRun run = operations->runWake();
    showAccountHealth(fetchmailRunning());
    if (run.succeeded())
        return;
    alerts::critical(tr("Accounts Not Checked"),
        tr("The fetchmail daemon could not be woken to check the accounts now: "
           "%1.\n\nThe helper said:\n\n%2")
            .arg(howItEnded(run), quotedOutput(run.output)),
        tr("OK"));
}
