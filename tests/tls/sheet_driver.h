// SPDX-License-Identifier: GPL-3.0-or-later
// The window fixture with the accessors the Security group and Test Account
// tests use.
#pragma once

#include "WindowFixture.h"

#include <QCheckBox>
#include <QLineEdit>

namespace tlstest {

class SheetTest : public apptest::WindowFixture {
protected:
    QLineEdit *field(const char *name) { return w<QLineEdit>(name); }
    QCheckBox *box(const char *name) { return w<QCheckBox>(name); }
    // Add, with the fields a usable account needs.
    void openNew(const QString &server, const QString &user = QStringLiteral("ann"))
    {
        w<QPushButton>("accAddBut")->click();
        ASSERT_TRUE(sheet->isVisible());
        field("accSettingName")->setText(server);
        field("accSettingServer")->setText(server);
        field("accSettingUser")->setText(user);
    }
};

} // namespace tlstest
