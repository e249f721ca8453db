#pragma once

#include <QObject>

// The system beep. Every beep is also announced through beeped(), so that
// whoever cares (a test, an accessibility aid) can tell that one sounded.
class SystemBeep : public QObject {
    Q_OBJECT
public:
    static SystemBeep *instance();
    static void beep();
signals:
    void beeped();
};
