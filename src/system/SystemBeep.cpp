// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemBeep.h"

SystemBeep *SystemBeep::instance()
{
    static SystemBeep shared;
    return &shared;
}

void SystemBeep::beep()
{
    // Emitted on the shared instance, so one connection hears every beep.
    emit instance()->beeped();
}
