// SPDX-License-Identifier: GPL-3.0-or-later
// The account list: selection, rename in place, Add, Edit and Delete through the account sheet.
#include "CorvaneController.h"
#include "SettingsKeys.h"

#include "AccountRecords.h"
#include "AccountSheet.h"
#include "AccountTableModel.h"
#include "Alerts.h"
#include "ConsoleLog.h"
#include "CorvaneController_p.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

using namespace controllerdetail;

// Every reader in this file indexes rows into this list, which is a copy of the stored one. A
// store without the accounts key gives an empty list, so the count is 0 and every row check fails.
QVariantList CorvaneController::accountList() const
{
    return datastorage.getStorageDictionary().value(settingskey::kAccounts).toList();
}

// Returns -1 when there is no selection model or no valid range. For a selection of rows 2 to 4 it
// returns 2. The current index is not used, so a focused but unselected row counts as no
// selection.
int CorvaneController::selectedRow() const
{
    const QItemSelectionModel *selection = accList->selectionModel();
    if (!selection)
        return -1;
    // The first selected range's top row, read from the selection itself.
    const QItemSelection ranges = selection->selection();
    for (const QItemSelectionRange &range : ranges) {
        if (range.isValid())
            return range.top();
    }
    return -1;
}

// Clearing the current index with NoUpdate leaves the already empty selection alone. Afterwards
// selectedRow() returns -1, which modifyAccount reads as an account to append.
void CorvaneController::deselectAll()
{
    accList->clearSelection();
    if (accList->selectionModel())
        accList->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void CorvaneController::reloadAccounts()
{
    // The table keeps its selected row across a reload while that row still
    // exists.
    const int row = selectedRow();
    // The health list is updated before the model reloads, because healthData bounds its rows by
    // accountHealth's count and the table must see statuses for the new list.
    updateHealthAccounts();
    accountModel->reloadData();
    // The row index is kept, not the record. After deleting row 1 of three, the old row 2 becomes
    // row 1 and is selected. After deleting the last row, nothing is selected and Edit and Delete
    // are disabled.
    if (row >= 0 && row < accountModel->rowCount())
        accList->selectRow(row);
    adjustEditButtons();
}

// Edit and Delete act on selectedRow(), so they are enabled only while a row is selected.
void CorvaneController::adjustEditButtons()
{
    const bool selected = selectedRow() >= 0;
    accEditBut->setEnabled(selected);
    accDelBut->setEnabled(selected);
}

int CorvaneController::accountCount() const
{
    return int(accountList().size());
}

QString CorvaneController::accountName(int row) const
{
    const QVariantList accounts = accountList();
    // A row outside the list is logged and shown as an empty name, not read.
    if (row < 0 || row >= accounts.size()) {
        consoleLog(QStringLiteral("account table asked for row %1 of %2").arg(row).arg(accounts.size()));
        return {};
    }
    return accounts.at(row).toMap().value(accountkey::kName).toString();
}

// Stores a name typed into the table cell. Because the list is a copy, the record and then the
// whole list are written back into the dictionary, and only a real change marks the settings
// dirty.
void CorvaneController::renameAccount(int row, const QString &name)
{
    QVariantMap &dict = datastorage.getStorageDictionary();
    QVariantList accounts = dict.value(settingskey::kAccounts).toList();
    if (row < 0 || row >= accounts.size()) {
        consoleLog(QStringLiteral("account table edited row %1 of %2").arg(row).arg(accounts.size()));
        return;
    }
    QVariantMap record = accounts.at(row).toMap();
    // An editor opened and left without a change stores nothing.
    if (record.value(accountkey::kName).toString() == name)
        return;
    record.insert(accountkey::kName, name);
    accounts[row] = record;
    // Changing the local copy alone would leave the store untouched.
    dict.insert(settingskey::kAccounts, accounts);
    makeDirty();
}

void CorvaneController::displayAccount(AccountAction action)
{
    // Only one sheet can be open, so a second Add, Edit or Delete request is dropped while one is
    // showing.
    if (accountSheet->isOpen())
        return;
    switch (action) {
    case AccountAction::Add:
        // With no selection, modifyAccount appends the new record instead of overwriting the row
        // that was selected.
        deselectAll();
        accountSheet->fillForNewAccount();
        accountSheet->setOtherAccounts(!accountList().isEmpty());
        accountSheet->adjustControls();
        accountSheet->setPostmaster(accSettingPostmaster->text());
        accountSheet->openAccountSheet();
        break;
    case AccountAction::Edit: {
        const int row = selectedRow();
        const QVariantList accounts = accountList();
        if (row < 0 || row >= accounts.size())
            return;
        accountSheet->fillFromRecord(accounts.at(row).toMap());
        // The edited account is in the list itself, so there are other accounts only when the list
        // holds more than one.
        accountSheet->setOtherAccounts(accounts.size() > 1);
        accountSheet->adjustControls();
        accountSheet->setPostmaster(accSettingPostmaster->text());
        accountSheet->openAccountSheet();
        break;
    }
    case AccountAction::Delete: {
        const int row = selectedRow();
        const QVariantList accounts = accountList();
        if (row < 0 || row >= accounts.size())
            return;
        const QString question = tr("Are you sure you want to delete the account named \"%1\"?")
                                     .arg(accounts.at(row).toMap().value(accountkey::kName).toString());
        QMessageBox *panel = alerts::create(
            alerts::Icon::Question, question, QString(), tr("Delete"), alerts::cancelTitle(), QString(), window);
        alerts::setCaption(panel, tr("Delete Account"));
        // Delete is the Default reply, so making Cancel the default button keeps Enter from
        // deleting.
        alerts::setDefault(panel, alerts::Reply::Alternate);
        // The row is taken now, and the answer arrives later through the callback.
        alerts::open(panel, window, [this, row](alerts::Reply reply) { deleteQuestionAnswered(reply, row); });
        break;
    }
    }
}

void CorvaneController::deleteQuestionAnswered(alerts::Reply reply, int row)
{
    if (reply != alerts::Reply::Default)
        return;
    QVariantMap &dict = datastorage.getStorageDictionary();
    QVariantList accounts = dict.value(settingskey::kAccounts).toList();
    // The list is read again and the row checked again, because the stored list may have changed
    // while the question was open.
    if (row < 0 || row >= accounts.size())
        return;
    accounts.removeAt(row);
    dict.insert(settingskey::kAccounts, accounts);
    reloadAccounts();
    makeDirty();
}

// An empty optional stores nothing.
void CorvaneController::modifyAccount(const std::optional<QVariantMap> &record)
{
    const int returnCode = 0;
    consoleLog(QStringLiteral("returnCode: %1").arg(returnCode));

    if (record) {
        QVariantMap &dict = datastorage.getStorageDictionary();
        // A store without an account list gets one with this account in it.
        QVariantList accounts = dict.value(settingskey::kAccounts).toList();
        // The row is -1 after Add, because Add cleared the selection, so the record is appended.
        // After Edit, the row is the edited account, which is replaced in place.
        const int row = selectedRow();
        // A second account for one mailbox is refused; the sheet opens again
        // with everything as typed.
        const QString twice = gateway::sameMailboxProblem(accounts, *record, row);
        if (!twice.isEmpty()) {
            QMessageBox *panel = alerts::create(
                alerts::Icon::Warning, tr("Mailbox Already Collected"), twice, QString(), QString(), QString(), window);
            // The lambda keeps its own copy of the typed record, and it reopens the sheet whatever
            // button closed the warning.
            const QVariantMap typed = *record;
            alerts::open(panel, window, [this, typed](alerts::Reply) {
                accountSheet->fillFromRecord(typed);
                accountSheet->adjustControls();
                accountSheet->setPostmaster(accSettingPostmaster->text());
                accountSheet->openAccountSheet();
            });
            return;
        }
        // A row past the end of the list is also treated as a new account.
        if (row < 0 || row >= accounts.size())
            accounts.append(*record);
        else
            accounts[row] = *record;
        dict.insert(settingskey::kAccounts, accounts);
        reloadAccounts();
        makeDirty();
    }
}

// Returns an empty string on success, otherwise a message for the sign-in. It refuses while
// another helper run is in progress, and it holds an Operation for the call.
QString CorvaneController::storeRefreshToken(const QString &accountId, const QString &refreshToken)
{
    if (operations->isRunning())
        return tr("another helper run is in progress; sign in again once it has ended");
    Operation operation(this);
    const gateway::Result stored = operations->storeRefreshToken(accountId, refreshToken);
    return stored.ok() ? QString() : stored.message;
}
