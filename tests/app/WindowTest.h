// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests share: the fixture (a window without the machine)
// and a stored account record as the settings file holds it.
#pragma once

#include "SettingsStore.h"
#include "WindowFixture.h"

#include <QVariantMap>

namespace apptest {

// A record with the thirteen keys, the password scrambled as stored.
inline QVariantMap account(
    const QString &name, const QString &server, const QString &plainPass = QStringLiteral("secret"))
{
    QString pass = plainPass;
    obsficateString(pass);
    return QVariantMap {{"name", name}, {"server", server}, {"user", "u-" + name}, {"pass", pass}, {"qmailflag", 0},
        {"qvirtual", ""}, {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", "example.org"},
        {"smtphost", "localhost"}, {"keepflag", 0}, {"fetchallflag", 0}, {"protocol", 3}};
}

} // namespace apptest

class WindowTest : public apptest::WindowFixture { };
