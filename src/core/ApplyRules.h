// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QVariantMap>

// What Apply refuses in a settings store although each account is well
// formed on its own: every front end asks before handing the store to the
// daemon. Each problem names the accounts concerned; empty when all is
// well.
//  - an account that sorts by recipient while the postmaster is empty: the
//    mail that matches no local name would be lost or bounced;
//  - an account without a password: the daemon would log in with an empty
//    one;
//  - an account that waits for new mail (idle) beside other accounts: the
//    daemon idles on one account only, and would stall the others' polls.
QStringList applyProblems(const QVariantMap &datastorage);
