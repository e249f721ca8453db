// The main window and its account sheet, made offscreen without the
// controller's start-up work (no helper, no files), for the Security group
// and Test Account tests.
#pragma once

#include "AppDriver.h"
#include "CorvaneController.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>

namespace tlstest {

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<CorvaneController>(&apptest::application());
        win = controller->mainWindow();
        sheet = controller->accountSheet();
        win->show();
    }
    void TearDown() override { controller.reset(); }

    template <typename T> T *w(const char *name)
    {
        T *found = win->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit *field(const char *name) { return w<QLineEdit>(name); }
    QCheckBox *box(const char *name) { return w<QCheckBox>(name); }
    QVariantMap &dict() { return controller->store().getStorageDictionary(); }
    QVariantList accounts() { return dict().value("accounts").toList(); }
    void setAccounts(const QVariantList &list)
    {
        dict().insert("accounts", list);
        controller->reloadAccounts();
    }
    void select(int row) { w<QTableView>("accList")->selectRow(row); }
    void confirmSheet() { w<QPushButton>("accOKBut")->click(); }
    // Add, with the fields a usable account needs.
    void openNew(const QString &server, const QString &user = QStringLiteral("ann"))
    {
        w<QPushButton>("accAddBut")->click();
        ASSERT_TRUE(sheet->isVisible());
        field("accSettingName")->setText(server);
        field("accSettingServer")->setText(server);
        field("accSettingUser")->setText(user);
    }

    std::unique_ptr<CorvaneController> controller;
    QMainWindow *win = nullptr;
    QDialog *sheet = nullptr;
};

} // namespace tlstest
