// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliPrompt.h"
#include "CliOutput.h"

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace cli {

// Echo is switched off only when standard input is a terminal. Piped input is read as it comes,
// and the terminal settings saved first are put back before returning.
QString readLineNoEcho(const QString &prompt, bool *ok)
{
    *ok = false;
    printErr(prompt);
    termios saved {};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (terminal) {
        // The newline typed at the end was not echoed, so one is printed here to keep the next
        // output off the prompt's line.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        printErr(QStringLiteral("\n"));
    }
    *ok = got;
    return QString::fromLocal8Bit(line.c_str());
}

QString readPasswordStdin()
{
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // One line end closes the password; it is not part of it.
    if (!all.empty() && all.back() == '\n')
        all.pop_back();
    // A \r from a CRLF ending can only go once the \n is gone. So "pw\r\n" gives "pw", while
    // "pw\n\n" loses just one \n and keeps the other.
    if (!all.empty() && all.back() == '\r')
        all.pop_back();
    return QString::fromLocal8Bit(all.c_str(), qsizetype(all.size()));
}

bool confirmed(const QString &question, bool yes, int *code)
{
    if (yes)
        return true;
    if (!isatty(STDIN_FILENO) || jsonOutput) {
        *code = fail(
            kExitDeclined, QStringLiteral("%1 Not confirmed: give --yes to confirm without a terminal.").arg(question));
        return false;
    }
    printErr(question + QStringLiteral(" [y/N] "));
    std::string answer;
    std::getline(std::cin, answer);
    // Any other answer counts as no, including an empty line or the end of input.
    if (answer == "y" || answer == "Y" || answer == "yes") {
        return true;
    }
    *code = fail(kExitDeclined, QStringLiteral("Nothing was changed."));
    return false;
}

} // namespace cli
