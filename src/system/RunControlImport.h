// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Turns an existing run-control file into account records and the general
// settings. The file is read by the daemon's own parser: `fetchmail
// --configdump` prints every value it parsed as a literal dictionary, and
// parseConfigDump() maps that dump. Whatever will behave differently once
// the gateway runs the accounts is listed as a Difference, in words an
// administrator understands, before anything is stored.
class RunControlImport {
public:
    // One thing that will behave differently, or that the administrator
    // must know before Apply.
    struct Difference {
        QString account;     // the account's readable name; empty for the general settings
        QStringList options; // the daemon's names of the options it is about (as the dump names them)
        QString text;        // what changes, in an administrator's words
        QString line() const { return account.isEmpty() ? text : account + QStringLiteral(": ") + text; }
    };

    struct Result {
        bool ok = false;
        QString error;        // why nothing could be read, or was imported
        bool invalid = false; // an account failed the account sheet's checks
        std::optional<QString> postmaster;
        std::optional<int> timerIndex; // index into kTimerSecs
        bool noBounceMail = false;     // the file says "set no bouncemail"
        QString daemonPostmaster;      // who the daemon sent the postmaster's mail to
        QVariantList accounts;         // records as the account sheet stores them
        QList<Difference> differences;
        QStringList needPassword;   // names of the accounts that have none
        QStringList daemonWarnings; // what the daemon's parser said about the file
        QStringList lines() const;  // the differences, one line each
    };

    // What an import changes in settings that hold `existingAccounts`, the
    // postmaster `postmaster`, the interval `timerIndex` and no-bouncemail
    // `noBounceMail`: the accounts to add, each named uniquely (a taken name
    // gets " (2)", " (3)", ...), the general settings that differ, and what
    // the current settings make different. Both front ends show it before
    // anything is stored.
    // An account whose mailbox (server and user) an existing account or an
    // earlier one of the file collects already is not added: `skipped` says
    // so, one message each.
    struct Plan {
        QVariantList added;
        QStringList skipped;
        std::optional<QString> postmaster;
        std::optional<int> timerIndex;
        std::optional<bool> noBounceMail; // set: "set no bouncemail" is taken on
        QList<Difference> differences;    // the import's, and those the current settings add
        QStringList needPassword;         // the added accounts that have no password
        bool isEmpty() const { return added.isEmpty() && !postmaster && !timerIndex && !noBounceMail; }
    };
    static Plan plan(const Result &imported, const QVariantList &existingAccounts, const QString &postmaster,
        int timerIndex, bool noBounceMail = false);

    // How a record delivers, for the plan: "to the local user joe",
    // "sorted by recipient", ...
    static QString deliverySummary(const QVariantMap &record);

    // Maps the dump's text. `runningUser` is the account the daemon ran as:
    // the daemon delivers to it where the file names no local user, and
    // lists it first among the local names of every user entry.
    // Every account must pass the account sheet's checks (accountRecord):
    // the first that does not refuses the whole import (`invalid`, with a
    // message naming the account and the field). Values from the file in
    // the differences have their control characters written as escapes,
    // and secrets are masked. highBytesLost: the file held bytes above 127,
    // which the daemon's dump shows unreliably (see configdump::parseDump).
    static Result parseConfigDump(const QByteArray &dump, const QString &runningUser, bool highBytesLost = false);

    // Runs the daemon's parser on `path` (through a private copy, since the
    // daemon reads only run-control files that belong to whoever runs it)
    // and maps its dump. Run as root through sudo, the file is read and the
    // parser run with the rights of the user sudo ran it for. That user's
    // ~/.netrc supplies missing passwords, as it does for the daemon.
    static Result importFile(const QString &path, const QString &fetchmail = QStringLiteral("/usr/bin/fetchmail"));

    // The literal of the dump as Qt values: dictionaries QVariantMap, lists
    // and tuples QVariantList, strings QString, numbers qint64, TRUE/FALSE
    // qint64 1/0, None an invalid QVariant. nullopt with *error on a syntax
    // error.
    static std::optional<QVariantMap> parseDumpLiteral(
        const QByteArray &dump, QString *error, bool highBytesLost = false);
};
