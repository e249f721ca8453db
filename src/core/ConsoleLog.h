// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The application's console log: one line on standard error with the date,
// time, program name and process id, then the message.
void consoleLog(const QString &message);
