// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// The machine's running processes, read from /proc in this process; nothing
// is started to ask.
namespace ProcessTable {

// Process id of the first process (lowest id) whose program is exactly
// `name`, or 0 when none runs. The program is the first word of the command
// line without its folder: "/usr/bin/fetchmail -d 300" is "fetchmail", and
// neither "fetchmail-helper", "/usr/lib/fetchmail/x" nor "vi fetchmail.conf"
// is. Kernel threads and processes that have exited but not yet been reaped
// have no command line and are never found.
//
// With `likely`, a process id an earlier call answered, that process is
// looked at first and is the answer while it still runs the program; only
// otherwise is the whole table read. With several running, the one found
// first stays the answer until it ends.
int firstPidOf(const QByteArray &name, int likely = 0);

// True when process `pid` runs the program `name` (as firstPidOf compares).
bool runs(int pid, const QByteArray &name);

} // namespace ProcessTable
