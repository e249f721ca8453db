// SPDX-License-Identifier: GPL-3.0-or-later
// The commands, one function each; main picks one by name.
#pragma once

#include "CliArguments.h"
#include "CliSettings.h"

namespace cli {

// The account commands (AccountCommands.cpp).
int cmdList(const Arguments &a, Session &s);
int cmdShow(const Arguments &a, Session &s);
int cmdAdd(const Arguments &a, Session &s);
int cmdEdit(const Arguments &a, Session &s);
int cmdRename(const Arguments &a, Session &s);
int cmdDelete(const Arguments &a, Session &s);
int cmdSet(const Arguments &a, Session &s);
int cmdTest(const Arguments &a, Session &s);

// The gateway commands (GatewayCommands.cpp).
int cmdStatus(const Arguments &a, Session &s);
int cmdApply(const Arguments &a, Session &s);
int cmdStartStop(const Arguments &a, bool start);
int cmdCheckNow(const Arguments &a);

// The import of a run-control file (ImportCommand.cpp).
int cmdImport(const Arguments &a, Session &s);

// An OAuth2 account's sign-in at its provider (SignInCommand.cpp).
int cmdSignIn(const Arguments &a, Session &s);

// The shell completion script (Completion.cpp).
int cmdCompletion(const Arguments &a);

// The whole configuration as one document (SyncCommands.cpp).
int cmdExport(const Arguments &a, Session &s);
int cmdSync(const Arguments &a, Session &s);

// Shared by the commands that hand files to the daemon (GatewayCommands.cpp):
// the helper, installed first when missing, and its output on the terminal.
bool helperReady(int *code);
void echoToTerminal(gateway::GatewayOperations &ops);

} // namespace cli
