// SPDX-License-Identifier: GPL-3.0-or-later
// A test fixture holding the main window and its account sheet, made
// offscreen without the controller's start-up work (no helper, no files),
// with small accessors for the widgets and the settings store.
#pragma once

#include "AccountSheet.h"
#include "Alerts.h"
#include "AppDriver.h"
#include "CorvaneController.h"

#include <QDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>

namespace apptest {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<CorvaneController>(&application());
        win = controller->mainWindow();
        sheet = controller->accountEditor();
        win->show();
    }
    void TearDown() override
    {
        // An answer no alert took would answer the next test's first alert.
        EXPECT_EQ(alerts::dropNextAnswers(), 0) << "answers set for alerts that never came";
        controller.reset();
        alerts::takeAnswered();
    }

    template <typename T>
    T *w(const char *name)
    {
        T *found = win->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QVariantMap &dict() { return controller->store().getStorageDictionary(); }
    QVariantList accounts() { return dict().value("accounts").toList(); }
    // The store holds `list` as the saved settings, and the window shows it.
    void setAccounts(const QVariantList &list)
    {
        dict().insert("accounts", list);
        controller->showSettings();
    }
    void select(int row) { w<QTableView>("accList")->selectRow(row); }
    void confirmSheet() { w<QPushButton>("accOKBut")->click(); }

    std::unique_ptr<CorvaneController> controller;
    QMainWindow *win = nullptr;
    AccountSheet *sheet = nullptr;
};

} // namespace apptest
