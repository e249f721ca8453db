// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the gateway's operations answer, for the window and the command line
// alike.
namespace gateway {

// How an operation ended, in classes the command line maps onto exit codes.
enum class Outcome {
    Done,
    Invalid,    // the input was refused (a field's message says why)
    NotAllowed, // refused for want of rights (a file or the helper said no)
    Conflict,   // the preferences file changed since it was read
    Failed,     // anything else went wrong
};

struct Result {
    Outcome outcome = Outcome::Done;
    QString message;
    bool ok() const { return outcome == Outcome::Done; }
    static Result done() { return {}; }
    static Result fail(Outcome outcome, const QString &message) { return {outcome, message}; }
};

} // namespace gateway
