// SPDX-License-Identifier: GPL-3.0-or-later
// The account table model on its own, over a plain account list: Qt's model
// checker watches every change (accounts added, removed, renamed in place,
// their health moving on), and the cells read what the list answers, with
// tooltips that quote the daemon always shown as plain text.
#include "AccountListSource.h"
#include "AccountTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringList>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// An account list in memory: names, and for each row the two health texts.
class FakeAccounts : public AccountListSource {
public:
    struct Account {
        QString name;
        QString lastCheck;
        QString status;
    };
    QList<Account> accounts;
    int renames = 0;

    int accountCount() const override { return int(accounts.size()); }
    QString accountName(int row) const override { return valid(row) ? accounts[row].name : QString(); }
    QVariant healthData(int row, Health column, int role) const override
    {
        if (!valid(row))
            return {};
        const QString &text = column == Health::LastCheck ? accounts[row].lastCheck : accounts[row].status;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return text;
        }
        return {};
    }
    void renameAccount(int row, const QString &name) override
    {
        ASSERT_TRUE(valid(row));
        accounts[row].name = name;
        ++renames;
    }

private:
    bool valid(int row) const { return row >= 0 && row < accounts.size(); }
};

// Qt's model checker, its complaints collected as test failures.
class CheckedModel {
public:
    explicit CheckedModel(FakeAccounts *source)
        : model(source)
    {
        complaints().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                complaints() << text;
        });
        tester =
            std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~CheckedModel()
    {
        tester.reset();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(complaints().isEmpty()) << complaints().join(QLatin1Char('\n')).toStdString();
    }
    static QStringList &complaints()
    {
        static QStringList list;
        return list;
    }

    AccountTableModel model;

private:
    std::unique_ptr<QAbstractItemModelTester> tester;
    QtMessageHandler previous = nullptr;
};

std::string cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.index(row, column).data(role).toString().toStdString();
}

TEST(AccountModel, FollowsTheListAsAccountsComeAndGo)
{
    FakeAccounts source;
    CheckedModel checked(&source);
    AccountTableModel &model = checked.model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(AccountTableModel::NameColumn, Qt::Horizontal, Qt::DisplayRole).toString(), "Account");
    EXPECT_EQ(
        model.headerData(AccountTableModel::LastCheckColumn, Qt::Horizontal, Qt::DisplayRole).toString(), "Last check");
    EXPECT_EQ(model.headerData(AccountTableModel::StatusColumn, Qt::Horizontal, Qt::DisplayRole).toString(), "Status");

    // Each change to the list, then the model told to ask again.
    source.accounts = {{"ann", "2 min ago", "OK"}, {"bob", "never", "not checked"}};
    model.reloadData();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(model, 1, AccountTableModel::NameColumn), "bob");
    EXPECT_EQ(cell(model, 1, AccountTableModel::LastCheckColumn), "never");
    EXPECT_EQ(cell(model, 1, AccountTableModel::StatusColumn), "not checked");

    source.accounts.append({"cy", "1 min ago", "wrong password"});
    model.reloadData();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(cell(model, 2, AccountTableModel::StatusColumn), "wrong password");

    source.accounts.removeFirst();
    model.reloadData();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(model, 0, AccountTableModel::NameColumn), "bob");

    source.accounts.clear();
    model.reloadData();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(AccountModel, RenamesInPlaceOnlyTheNameColumn)
{
    FakeAccounts source;
    source.accounts = {{"ann", "", "off"}, {"bob", "", "off"}};
    CheckedModel checked(&source);
    AccountTableModel &model = checked.model;
    model.reloadData();

    const QModelIndex name = model.index(1, AccountTableModel::NameColumn);
    EXPECT_TRUE(model.flags(name) & Qt::ItemIsEditable);
    EXPECT_EQ(name.data(Qt::EditRole).toString(), "bob");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(model.setData(name, QStringLiteral("robert"), Qt::EditRole));
    EXPECT_EQ(source.accounts[1].name, "robert");
    EXPECT_EQ(cell(model, 1, AccountTableModel::NameColumn), "robert");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), name);

    // The health columns and roles other than editing are not names.
    for (int column : {AccountTableModel::LastCheckColumn, AccountTableModel::StatusColumn}) {
        const QModelIndex health = model.index(0, column);
        EXPECT_FALSE(model.flags(health) & Qt::ItemIsEditable);
        EXPECT_FALSE(model.setData(health, QStringLiteral("x"), Qt::EditRole));
    }
    EXPECT_FALSE(model.setData(model.index(0, AccountTableModel::NameColumn), QStringLiteral("x"), Qt::ToolTipRole));
    EXPECT_EQ(source.renames, 1);
    EXPECT_EQ(source.accounts[0].name, "ann");
}

TEST(AccountModel, HealthChangesRepaintTheHealthColumnsOfEveryRow)
{
    FakeAccounts source;
    CheckedModel checked(&source);
    AccountTableModel &model = checked.model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // An empty list has no cell to repaint.
    model.healthChanged();
    EXPECT_EQ(changed.size(), 0);

    source.accounts = {{"ann", "never", "not checked"}, {"bob", "never", "not checked"}};
    model.reloadData();
    source.accounts[1].lastCheck = QStringLiteral("just now");
    source.accounts[1].status = QStringLiteral("connection refused");
    model.healthChanged();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, AccountTableModel::LastCheckColumn));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(1, AccountTableModel::StatusColumn));
    EXPECT_EQ(cell(model, 1, AccountTableModel::LastCheckColumn), "just now");
    EXPECT_EQ(cell(model, 1, AccountTableModel::StatusColumn), "connection refused");
}

// The daemon quotes mail servers, and Qt renders a tooltip that looks like
// markup as rich text: a tooltip is always escaped; what a screen reader is
// given stays the plain text.
TEST(AccountModel, TooltipsQuotingTheDaemonAreShownAsPlainText)
{
    FakeAccounts source;
    const QString said = QStringLiteral("The daemon said: <img src=x> & <b>bold</b>");
    source.accounts = {{"ann <i>x</i>", "never", said}};
    CheckedModel checked(&source);
    AccountTableModel &model = checked.model;
    model.reloadData();

    const QString tip = model.index(0, AccountTableModel::StatusColumn).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;img src=x&gt; &amp; &lt;b&gt;bold&lt;/b&gt;"))) << tip.toStdString();
    EXPECT_EQ(model.index(0, AccountTableModel::StatusColumn).data(Qt::AccessibleDescriptionRole).toString(), said);
    EXPECT_EQ(model.index(0, AccountTableModel::StatusColumn).data(Qt::DisplayRole).toString(), said);
    // The name's tooltip (the whole name, where the column cuts it off) is
    // plain text too.
    const QString nameTip = model.index(0, AccountTableModel::NameColumn).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(nameTip.contains(QStringLiteral("ann &lt;i&gt;x&lt;/i&gt;"))) << nameTip.toStdString();
}

} // namespace
