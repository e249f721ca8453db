// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Turns an existing run-control file into account records and the general
// settings. The file is read by the daemon's own parser: `fetchmail
// --configdump` prints every value it parsed as a literal dictionary, and
// parseConfigDump() maps that dump. What has no place in an account record
// or the general settings is listed in `unmapped`, one line each.
class RunControlImport {
public:
    struct Result {
        bool ok = false;
        QString error;        // why nothing could be read, or was imported
        bool invalid = false; // an account failed the account sheet's checks
        std::optional<QString> postmaster;
        std::optional<int> timerIndex; // index into kTimerSecs
        QVariantList accounts;         // records as the account sheet stores them
        QStringList unmapped;          // "server/user: option = value (why)"
    };

    // What an import changes in settings that hold `existingAccounts`, the
    // postmaster `postmaster` and the interval `timerIndex`: the accounts to
    // add, each named uniquely (a taken name gets " (2)", " (3)", ...), and
    // the general settings that differ. Both front ends show it before
    // anything is stored.
    // An account whose mailbox (server and user) an existing account or an
    // earlier one of the file collects already is not added: `skipped` says
    // so, one message each.
    struct Plan {
        QVariantList added;
        QStringList skipped;
        std::optional<QString> postmaster;
        std::optional<int> timerIndex;
        bool isEmpty() const { return added.isEmpty() && !postmaster && !timerIndex; }
    };
    static Plan plan(
        const Result &imported, const QVariantList &existingAccounts, const QString &postmaster, int timerIndex);

    // Maps the dump's text. `runningUser` is the account the daemon ran as:
    // it puts that name first among the local names of every user entry.
    // Every account must pass the account sheet's checks (accountRecord):
    // the first that does not refuses the whole import (`invalid`, with a
    // message naming the account and the field). Values from the file in
    // `unmapped` have their control characters written as escapes.
    static Result parseConfigDump(const QByteArray &dump, const QString &runningUser);

    // Runs the daemon's parser on `path` (through a private copy, since the
    // daemon reads only run-control files that belong to whoever runs it)
    // and maps its dump. Run as root through sudo, the file is read and the
    // parser run with the rights of the user sudo ran it for.
    static Result importFile(const QString &path, const QString &fetchmail = QStringLiteral("/usr/bin/fetchmail"));

    // The literal of the dump as Qt values: dictionaries QVariantMap, lists
    // and tuples QVariantList, strings QString, numbers qint64, TRUE/FALSE
    // qint64 1/0, None an invalid QVariant. nullopt with *error on a syntax
    // error.
    static std::optional<QVariantMap> parseDumpLiteral(const QByteArray &dump, QString *error);
};
