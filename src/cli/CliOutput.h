// SPDX-License-Identifier: GPL-3.0-or-later
// What every command reports: exit statuses, and the output for people or,
// with --json, for scripts.
#pragma once

#include "GatewayOperations.h"

#include <QJsonObject>
#include <QString>

namespace cli {

// Exit statuses (documented in the manual page).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,          // the action failed
    kExitUsage = 2,           // bad usage
    kExitInvalid = 3,         // input refused, with the account sheet's message
    kExitNotAllowed = 4,      // refused for want of rights
    kExitConflict = 5,        // the preferences file changed since it was read
    kExitDeclined = 6,        // not confirmed
    kExitChanged = 7,         // sync: done, and something changed (or would, with --check)
    kExitAccountsFailing = 8, // status: reported, and an account is failing
    kExitInterrupted = 130,   // signin: cancelled with Ctrl-C (128 + SIGINT), nothing stored
};

// Set by --json: results and failures go to standard output as JSON objects.
extern bool jsonOutput;

void printOut(const QString &text);
void printErr(const QString &text);
void printJson(const QJsonObject &object);

// The exit status for an operation's outcome, and its name in JSON output.
int exitFor(gateway::Outcome outcome);
const char *codeName(int code);

// Reports a failure and answers its exit code.
int fail(int code, const QString &message);
int failWith(const gateway::Result &result);

// What the window says to someone outside the administrators' group, with
// its title, for the account running this.
QString administratorsOnlyText();

// Reports success: `text` for people, `object` (plus "ok": true) for scripts.
int done(const QString &text, QJsonObject object = {});

} // namespace cli
