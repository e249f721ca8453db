// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the table of commands and their options, the usage text
// made from it, the options after the command, and the account options
// applied to an account's fields.
#pragma once

#include "GatewayOperations.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace cli {

struct Session;

struct Arguments {
    QStringList positional;
    QMap<QString, QString> values; // options with a value
    QStringList flags;             // options without one
    bool has(const char *flag) const { return flags.contains(QLatin1String(flag)); }
};

struct Option {
    const char *name;  // "--server"
    const char *value; // what it takes ("HOST"; "a|b|c" lists the choices); nullptr for a flag
    const char *help;  // one line
};

struct Command {
    const char *name;
    const char *arguments; // shown after the name in the usage
    const char *help;      // one line
    std::vector<Option> options;
    // What completes the first argument: words separated by blanks, "FILE"
    // for a file name, nullptr for nothing.
    const char *firstArgument;
    int (*handler)(const Arguments &, Session &);
    bool readsPreferences;

    const Option *option(const QString &name) const;
};

// Every command, in the order of the usage text (CommandTable.cpp).
const std::vector<Command> &commands();
const Command *findCommand(const QString &name);
// The options add and edit take, shown as a group of their own.
const std::vector<Option> &accountOptions();
// The options given before the command: --json, --help, --version.
const std::vector<Option> &programOptions();

// The --help text.
QString usage();

// Splits the arguments after the command; *error names what is wrong.
bool parseArguments(const QStringList &args, Arguments *out, QString *error);

// The whole command line after the program's name, read without running
// anything: --json, --help or --version, the command and its options, each
// option one the command takes.
struct CommandLine {
    enum class Request { Run, Help, Version };
    Request request = Request::Run;
    bool json = false;
    const Command *command = nullptr; // with Request::Run
    Arguments arguments;
};
// False with *error for bad usage (exit status 2); out->json is set either way.
bool parseCommandLine(QStringList args, CommandLine *out, QString *error);

// Applies the account options to `f` with the account sheet's couplings;
// *error names a contradiction.
bool applyAccountOptions(const Arguments &a, gateway::AccountFields *f, QString *error);

// The delivery and fetch options (DeliveryOptions.cpp): their rows of the
// account options, applied to `f`, and as show prints them.
const std::vector<Option> &deliveryOptions();
bool applyDeliveryOptions(const Arguments &a, gateway::AccountFields *f, QString *error);
void addDeliveryJson(const gateway::AccountFields &f, QJsonObject *json);
QString deliveryText(const gateway::AccountFields &f);
// The OAuth2 sign-in options (OAuthOptions.cpp), likewise. readsClientSecret:
// whether they read the client secret from standard input.
const std::vector<Option> &oauthOptions();
bool applyOAuthOptions(const Arguments &a, gateway::AccountFields *f, QString *error);
bool readsClientSecret(const Arguments &a);
void addOAuthJson(const gateway::AccountFields &f, QJsonObject *json);
QString oauthText(const gateway::AccountFields &f);
// Prints a warning when the local user of an account delivering to one is
// not a user of this machine (the account is stored all the same).
void warnOfLocalUser(const gateway::AccountFields &f);

// The completion script for `shell` ("bash" or "zsh"), empty for another
// (Completion.cpp).
QString completionScript(const QString &shell);

} // namespace cli
