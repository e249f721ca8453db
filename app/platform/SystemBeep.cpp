/*
 * Sounds the beep only when a QApplication exists, but always emits beeped() on the shared
 * instance.
 */
#include "platform/SystemBeep.h"

#include <QApplication>

SystemBeep *SystemBeep::instance()
{
    static SystemBeep shared;
    return &shared;
}

void SystemBeep::beep()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::beep();
    emit instance()->beeped();
}
