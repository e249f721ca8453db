// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The application's console log: one line on standard error with the date,
// time, program name and process id, then the message.
void consoleLog(const QString &message);
// The same line for the system log (syslog, facility user, informational,
// under the program's name and process id) rather than the terminal: for
// diagnostic lines that say nothing the user of a terminal needs.
void systemLog(const QString &message);
