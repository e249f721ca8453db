// SPDX-License-Identifier: GPL-3.0-or-later
// The commands and their options: the one list that the usage text, the
// parser, the dispatcher and the completion scripts are all made from.
// A new command is a row here (and its function in CliCommands.h).
#include "CliArguments.h"
#include "CliCommands.h"

namespace cli {

// Built by a lambda because the delivery and OAuth options have to be appended after the account's
// own. Callers get a reference to the one static vector.
const std::vector<Option> &accountOptions()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // call at the same time.
    static const std::vector<Option> options = [] {
        std::vector<Option> o {
            {"--server", "HOST", "the mail server"},
            {"--user", "NAME", "the user name of the mailbox"},
            {"--protocol", "auto|imap|apop|pop3|pop2", "the protocol; auto when not given"},
            {"--keep", nullptr, "leave mail on the server (with --fetch-all: both)"},
            {"--fetch-all", nullptr, "fetch all messages, also those seen before"},
            {"--no-keep", nullptr, "neither: collect new mail and delete it on the server"},
            {"--smtp-host", "HOSTS", "where collected mail is delivered"},
            {"--domains", "DOMAINS", "the local domains"},
            {"--qvirtual", "PREFIX", "qmail virtual domain (envelope Delivered-To:)"},
            {"--no-qmail", nullptr, "no qmail virtual domain"},
            {"--envelope", "HEADER", "the header with the envelope address"},
            {"--default-envelope", nullptr, "the standard envelope header (Received:)"},
            {"--ssl", nullptr, "implicit TLS from the first byte"},
            {"--no-ssl", nullptr, "no implicit TLS"},
            {"--port", "N", "the server's port; empty or 0 for the protocol's"},
            {"--fingerprint", "MD5", "pin the server certificate; empty to remove the pin"},
            {"--password-stdin", nullptr, "read the password from standard input"},
            {"--ask-password", nullptr, "(edit) prompt for a new password"},
        };
        // The order built here is the order in which both completion scripts list the options.
        o.insert(o.end(), deliveryOptions().begin(), deliveryOptions().end());
        o.insert(o.end(), oauthOptions().begin(), oauthOptions().end());
        return o;
    }();
    return options;
}

// Options that stand before the command. Both completion scripts offer them next to the command
// names.
const std::vector<Option> &programOptions()
{
    static const std::vector<Option> options {
        {"--json", nullptr, "print the result as one JSON object"},
        {"--help", nullptr, "this summary (also -h)"},
        {"--version", nullptr, "the version and the licence"},
    };
    return options;
}

// The table is built on the first call. Building it calls accountOptions(), whose own static is
// made first.
const std::vector<Command> &commands()
{
    // One --yes row, shared by the delete and import rows.
    static const Option yes {"--yes", nullptr, "do not ask for confirmation"};
    // Export's options. The FILE hint of --output has no choices, so bash completion offers
    // nothing after it.
    static const std::vector<Option> exportOptions {
        {"--yaml", nullptr, "YAML instead of JSON"},
        {"--with-passwords", nullptr, "include the passwords (only with --output)"},
        {"--output", "FILE", "write to a new file (mode 0600) instead of standard output"},
    };
    static const std::vector<Option> syncOptions {
        {"--check", nullptr, "only print the differences; change nothing"},
        {"--password-file", "FILE", "passwords as name: password lines (a file of mode 0600)"},
    };
    // Each row gives the name, usage line, help line, options, a hint for the first argument, the
    // handler and a flag. The hint is either FILE, meaning file name completion, or the words
    // completion offers. Handlers with other signatures are wrapped in capture-less lambdas of the
    // common (const Arguments &, Session &) shape. The flag is false exactly for the four rows
    // whose handler ignores the Session.
    static const std::vector<Command> table {
        {"status", "", "gateway on/off, the daemon, the accounts", {}, nullptr, cmdStatus, true},
        {"list", "", "the accounts", {}, nullptr, cmdList, true},
        {"show", "NAME", "one account's settings", {}, nullptr, cmdShow, true},
        {"add", "NAME --server S --user U [--protocol P] [ACCOUNT OPTIONS]", "add an account", accountOptions(),
            nullptr, cmdAdd, true},
        {"edit", "NAME [ACCOUNT OPTIONS]", "change an account's settings", accountOptions(), nullptr, cmdEdit, true},
        {"rename", "OLD NEW", "give an account another name", {}, nullptr, cmdRename, true},
        {"delete", "NAME [--yes]", "delete an account", {yes}, nullptr, cmdDelete, true},
        {"set", "postmaster TEXT | set verbose on|off | set interval TIME | set bouncemail on|off",
            "the general settings", {}, "postmaster verbose interval bouncemail", cmdSet, true},
        {"apply", "", "write the daemon's files (restarts a running daemon)", {}, nullptr, cmdApply, true},
        {"start", "", "switch the gateway on", {}, nullptr,
            [](const Arguments &a, Session &) { return cmdStartStop(a, true); }, false},
        {"stop", "", "switch the gateway off", {}, nullptr,
            [](const Arguments &a, Session &) { return cmdStartStop(a, false); }, false},
        {"check-now", "", "have the running daemon poll every account now", {}, nullptr,
            [](const Arguments &a, Session &) { return cmdCheckNow(a); }, false},
        {"test", "NAME", "check the account against its server", {}, nullptr, cmdTest, true},
        {"signin", "NAME [--browser]", "sign an OAuth2 account in at its provider (Microsoft 365, Gmail)",
            {{"--browser", nullptr, "sign in with a browser on this desktop instead of a code"}}, nullptr, cmdSignIn,
            true},
        {"import", "FILE [--yes]", "add the accounts of an existing run-control file", {yes}, "FILE", cmdImport, true},
        {"export", "[--yaml] [--with-passwords --output FILE]", "the whole configuration", exportOptions, nullptr,
            cmdExport, true},
        {"sync", "FILE [--check] [--password-file F]", "make the gateway match a configuration (exit 7: changed)",
            syncOptions, "FILE", cmdSync, true},
        {"completion", "bash|zsh", "print the shell's completion script", {}, "bash zsh",
            [](const Arguments &a, Session &) { return cmdCompletion(a); }, false},
    };
    // The table lives until the program ends, so references into it stay valid.
    return table;
}

} // namespace cli
