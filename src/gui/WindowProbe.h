// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// A probe for long unattended runs, off unless CORVANE_WINDOW_PROBE names a
// file. Once a second it replaces that file with what the window shows (the
// status line, the account health summary, every row of the account table,
// whether Apply is enabled) and the longest stall of the event loop so far,
// measured by a 20 ms timer. A line "apply" in the file named by the same
// path plus ".cmd" presses Apply (the file is emptied).
void installWindowProbe(QWidget *window);
