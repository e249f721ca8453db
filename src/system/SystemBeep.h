// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// The system beep, asked for by services below the window. A beep is
// announced through beeped(); the window sounds it (Application connects it
// to QApplication::beep), and whoever else cares (a test, an accessibility
// aid) can tell that one sounded.
class SystemBeep : public QObject {
    Q_OBJECT
public:
    static SystemBeep *instance();
    static void beep();
signals:
    void beeped();
};
