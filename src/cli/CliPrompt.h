// SPDX-License-Identifier: GPL-3.0-or-later
// Reading from the administrator: a password without echo or from standard
// input, and a yes/no question.
#pragma once

#include <QString>

namespace cli {

// Prints the prompt on standard error and reads one line without echo on a
// terminal; *ok is false at the end of the input.
QString readLineNoEcho(const QString &prompt, bool *ok);
// All of standard input, less one closing line end.
QString readPasswordStdin();
// Asks "question [y/N]" on a terminal; without one, only --yes confirms.
// When not confirmed, the failure is reported and *code holds its status.
bool confirmed(const QString &question, bool yes, int *code);

} // namespace cli
