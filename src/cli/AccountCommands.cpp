// SPDX-License-Identifier: GPL-3.0-or-later
// The account commands: list, show, add, edit, rename, delete, set and test.
#include "AccountTester.h"
#include "CliCommands.h"
#include "CliOutput.h"
#include "CliPrompt.h"
#include "SettingsKeys.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QMetaEnum>
#include <QRegularExpression>

#include <unistd.h>

using namespace gateway;

namespace cli {

// Each stored account is walked once to fill both outputs: a tab-separated line of name, protocol
// and user@server for people, and a JSON array for scripts. done() then prints only one of them,
// depending on --json.
int cmdList(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("list takes no arguments"));
    QString text;
    QJsonArray list;
    for (const QVariant &v : accounts(s.store)) {
        const QVariantMap r = v.toMap();
        list.append(accountJson(r));
        text += QStringLiteral("%1\t%2\t%3@%4\n")
                    .arg(r.value(accountkey::kName).toString(), protocolName(r), r.value(accountkey::kUser).toString(),
                        r.value(accountkey::kServer).toString());
    }
    const QVariantMap &d = s.store.getStorageDictionary();
    // The JSON reports bounce mail as the inverse of the stored "no bounce" key, so a missing key
    // reads as true. The interval is given in seconds, looked up in kTimerSecs at the index
    // timerIndexOf answers for the store.
    return done(text,
        {{QStringLiteral("accounts"), list},
            {QStringLiteral("postmaster"), d.value(settingskey::kPostmaster).toString()},
            {QStringLiteral("verbose"), d.value(settingskey::kVerbose).toBool()},
            {QStringLiteral("bouncemail"), !d.value(settingskey::kNoBounceMail).toBool()},
            {QStringLiteral("interval"), kTimerSecs[size_t(timerIndexOf(s.store))]}});
}

// accountIndex resolves the name; a negative index means no account was found, and `code` then
// holds the exit status to return.
int cmdShow(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("show takes one account name"));
    int code = 0;
    const int i = accountIndex(s, a.positional.first(), &code);
    if (i < 0)
        return code;
    const QVariantMap r = accounts(s.store).at(i).toMap();
    return done(accountText(r), {{QStringLiteral("account"), accountJson(r)}});
}

namespace {

// `text` as one word for a POSIX shell.
QString shellQuoted(const QString &text)
{
    // The pattern lists the characters a POSIX shell takes literally in an unquoted word, and such
    // text is returned as it is. Anything else, including the empty string, is wrapped in single
    // quotes, and each quote inside is written as '\'' (close, escaped quote, reopen). For
    // example, it's becomes 'it'\''s'.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9@%+=:,./_-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The password for add/edit: standard input, a prompt, or (edit) unchanged.
bool takePassword(const Arguments &a, bool required, const QString &name, AccountFields *f, int *code)
{
    // --password-stdin takes precedence over the prompt in both add and edit. The text read must
    // pass passwordMissingProblem, or the call fails with kExitInvalid.
    if (a.has("--password-stdin")) {
        f->plainPassword = readPasswordStdin();
        const QString missing = passwordMissingProblem(f->plainPassword);
        if (!missing.isEmpty()) {
            *code = fail(kExitInvalid, missing);
            return false;
        }
        return true;
    }
    // When a password is optional (edit, or an OAuth2 account in add), it is only asked for with
    // --ask-password. Otherwise the fields keep the password they already hold.
    if (!required && !a.has("--ask-password"))
        return true;
    // Prompting needs a terminal. Piped input without --password-stdin is a usage error rather
    // than a read that could wait forever.
    if (!isatty(STDIN_FILENO)) {
        *code = fail(kExitUsage,
            QStringLiteral("no password: give it on standard input with --password-stdin "
                           "(passwords are never taken on the command line)"));
        return false;
    }
    bool ok = false;
    const QString first = readLineNoEcho(QStringLiteral("Password for %1: ").arg(name), &ok);
    // ok is false when no line was typed; that counts as declined, and `f` is left unchanged.
    if (!ok) {
        *code = fail(kExitDeclined, QStringLiteral("No password was typed; nothing was changed."));
        return false;
    }
    f->plainPassword = first;
    const QString missing = passwordMissingProblem(first);
    if (!missing.isEmpty()) {
        *code = fail(kExitInvalid, missing);
        return false;
    }
    return true;
}

} // namespace

// The name must be a single, non-empty word. --ask-password is refused because add prompts by
// itself whenever a password is required.
int cmdAdd(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1 || a.positional.first().isEmpty())
        return fail(kExitUsage, QStringLiteral("add takes one account name"));
    if (a.has("--ask-password"))
        return fail(kExitUsage, QStringLiteral("add prompts for the password on a terminal by itself"));
    const QString name = a.positional.first();
    AccountFields f;
    f.name = name;
    QString error;
    if (!applyAccountOptions(a, &f, &error))
        return fail(kExitUsage, error);
    int code = 0;
    // A duplicate name is refused before any record is built or any password is asked for.
    if (findAccount(s.store, name) != -1)
        return fail(kExitInvalid, QStringLiteral("An account named \"%1\" exists already.").arg(name));
    // The fields are checked before a password is asked for.
    QVariantMap record;
    // The record is built twice. This first pass, with no password yet, catches field errors and a
    // clash with another account's mailbox before the user is prompted. The second pass, after
    // takePassword, includes the password.
    Result checked = recordFromFields(f, &record);
    if (!checked.ok())
        return failWith(checked);
    const QString twice = sameMailboxProblem(accounts(s.store), record);
    if (!twice.isEmpty())
        return fail(kExitInvalid, twice);
    // An account that signs in with OAuth2 needs no password.
    if (!takePassword(a, f.oauthProvider.isEmpty(), name, &f, &code))
        return code;
    // The rebuild includes f.plainPassword. Its result replaces the record from the first pass.
    checked = recordFromFields(f, &record);
    if (!checked.ok())
        return failWith(checked);
    warnOfLocalUser(f);
    // The new record goes at the end of the list. setAccounts writes the list back to the store,
    // and save persists it and reports.
    QVariantList list = accounts(s.store);
    list.append(record);
    setAccounts(s.store, list);
    return save(
        s, QStringLiteral("Added the account \"%1\".").arg(name), {{QStringLiteral("account"), accountJson(record)}});
}

// The stored record is turned into fields, and only the options actually given override them.
// Giving both password options at once is refused here; add refuses --ask-password on its own.
int cmdEdit(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("edit takes one account name"));
    if (a.has("--password-stdin") && a.has("--ask-password"))
        return fail(kExitUsage, QStringLiteral("--password-stdin and --ask-password exclude each other"));
    int code = 0;
    const int i = accountIndex(s, a.positional.first(), &code);
    if (i < 0)
        return code;
    QVariantList list = accounts(s.store);
    AccountFields f = fieldsFromRecord(list.at(i).toMap());
    // An edited record names its envelope header like every new one.
    f.namesStandardEnvelope = true;
    QString error;
    if (!applyAccountOptions(a, &f, &error))
        return fail(kExitUsage, error);
    // The password is optional here, so without a password option the stored one is kept.
    if (!takePassword(a, false, f.name, &f, &code))
        return code;
    QVariantMap record;
    const Result checked = recordFromFields(f, &record);
    if (!checked.ok())
        return failWith(checked);
    // The clash check is handed the index of the account being replaced.
    const QString twice = sameMailboxProblem(list, record, i);
    if (!twice.isEmpty())
        return fail(kExitInvalid, twice);
    warnOfLocalUser(f);
    // The account is replaced in place, so the order of the list is kept.
    list[i] = record;
    setAccounts(s.store, list);
    return save(s, QStringLiteral("Changed the account \"%1\".").arg(f.name),
        {{QStringLiteral("account"), accountJson(record)}});
}

// Renaming an account to its own name is refused as "exists already", because findAccount then
// finds the account itself.
int cmdRename(const Arguments &a, Session &s)
{
    if (a.positional.size() != 2 || a.positional.at(1).isEmpty())
        return fail(kExitUsage, QStringLiteral("rename takes the old and the new name"));
    int code = 0;
    const int i = accountIndex(s, a.positional.first(), &code);
    if (i < 0)
        return code;
    const QString newName = a.positional.at(1);
    if (findAccount(s.store, newName) != -1)
        return fail(kExitInvalid, QStringLiteral("An account named \"%1\" exists already.").arg(newName));
    // The fields carrying the new name go through recordFromFields only to validate them;
    // checkedRecord is discarded afterwards.
    AccountFields f = fieldsFromRecord(accounts(s.store).at(i).toMap());
    f.name = newName;
    QVariantMap checkedRecord;
    const Result checked = recordFromFields(f, &checkedRecord);
    if (!checked.ok())
        return failWith(checked);
    // Like renaming in the table: only the name changes.
    QVariantList list = accounts(s.store);
    // The stored map is kept and only its name key is replaced. The rest of the record is
    // therefore written back exactly as stored, not as rebuilt from fields.
    QVariantMap record = list.at(i).toMap();
    record.insert(accountkey::kName, newName);
    list[i] = record;
    setAccounts(s.store, list);
    return save(s, QStringLiteral("Renamed \"%1\" to \"%2\".").arg(a.positional.first(), newName));
}

int cmdDelete(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("delete takes one account name"));
    int code = 0;
    const QString name = a.positional.first();
    const int i = accountIndex(s, name, &code);
    if (i < 0)
        return code;
    // The name is resolved before asking, so an unknown name fails without a prompt. --yes is
    // passed to confirmed(); when it answers false, `code` holds the exit status.
    if (!confirmed(QStringLiteral("Are you sure you want to delete the account named \"%1\"?").arg(name),
            a.has("--yes"), &code))
        return code;
    QVariantList list = accounts(s.store);
    list.removeAt(i);
    setAccounts(s.store, list);
    return save(s, QStringLiteral("Deleted the account \"%1\".").arg(name));
}

// Every branch writes straight into the store's dictionary through the reference. Nothing is
// written before validation passes, and save at the end persists the change.
int cmdSet(const Arguments &a, Session &s)
{
    if (a.positional.size() != 2)
        return fail(kExitUsage,
            QStringLiteral("set takes a setting (postmaster, verbose, interval or bouncemail) and a value"));
    const QString what = a.positional.at(0);
    const QString value = a.positional.at(1);
    QVariantMap &d = s.store.getStorageDictionary();
    if (what == QLatin1String("postmaster")) {
        // Any character in the Unicode Cc category, such as a newline or a tab, is refused, so the
        // postmaster stays a single line.
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control)
                return fail(kExitInvalid,
                    QStringLiteral("The field \u201CPostmaster\u201D holds a line break or "
                                   "another control character."));
        }
        d.insert(settingskey::kPostmaster, value);
    } else if (what == QLatin1String("verbose") || what == QLatin1String("bouncemail")) {
        static const QStringList on {
            QStringLiteral("on"), QStringLiteral("yes"), QStringLiteral("1"), QStringLiteral("true")};
        static const QStringList off {
            QStringLiteral("off"), QStringLiteral("no"), QStringLiteral("0"), QStringLiteral("false")};
        // Values are compared in lowercase, so "ON" and "Yes" are accepted too.
        if (!on.contains(value.toLower()) && !off.contains(value.toLower()))
            return fail(kExitUsage, QStringLiteral("%1 is on or off").arg(what));
        const bool set = on.contains(value.toLower());
        if (what == QLatin1String("verbose"))
            d.insert(settingskey::kVerbose, qint64(set ? 1 : 0));
        else if (set) // bouncing is the daemon's default: the key only says "no"
            d.remove(settingskey::kNoBounceMail);
        else
            d.insert(settingskey::kNoBounceMail, qint64(1));
    } else if (what == QLatin1String("interval")) {
        // The stored value is the index that parseInterval answers, not seconds. cmdList turns it
        // back into seconds through kTimerSecs.
        const int index = parseInterval(value);
        if (index < 0)
            return fail(kExitUsage, QStringLiteral("the interval is one of 5m 15m 30m 1h 2h 4h 8h 12h 24h"));
        d.insert(settingskey::kTimer, qint64(index));
    } else {
        return fail(kExitUsage,
            QStringLiteral("unknown setting \"%1\": postmaster, verbose, interval or bouncemail").arg(what));
    }
    // For example, "set verbose on" reports "Set verbose.".
    return save(s, QStringLiteral("Set %1.").arg(what));
}

// The test runs synchronously: a local QEventLoop spins until the tester's finished signal quits
// it.
int cmdTest(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("test takes one account name"));
    int code = 0;
    const int i = accountIndex(s, a.positional.first(), &code);
    if (i < 0)
        return code;
    AccountTester tester;
    QEventLoop loop;
    QObject::connect(&tester, &AccountTester::finished, &loop, &QEventLoop::quit);
    // In JSON mode nothing but the final object is printed.
    if (!jsonOutput)
        printErr(QStringLiteral("Checking \"%1\"...\n").arg(a.positional.first()));
    // A false start means the test never began, and outcomeLine says why.
    if (!tester.start(
            accounts(s.store).at(i).toMap(), s.store.getStorageDictionary().value(settingskey::kPostmaster).toString()))
        return fail(kExitFailed, tester.outcomeLine());
    loop.exec();
    // Only Mail and NoMail count as reaching the account; every other outcome exits with
    // kExitFailed.
    const bool reached =
        tester.outcome() == AccountTester::Outcome::Mail || tester.outcome() == AccountTester::Outcome::NoMail;
    // The JSON "outcome" is the enumerator's name as QMetaEnum gives it, for example "NoMail".
    const QString outcome =
        QString::fromLatin1(QMetaEnum::fromType<AccountTester::Outcome>().valueToKey(int(tester.outcome())));
    if (!reached) {
        QString message = QStringLiteral("%1: %2").arg(a.positional.first(), tester.outcomeLine());
        // A certificate the daemon does not trust can be pinned: its
        // fingerprint, and the command that pins it.
        const QString fingerprint = certificateFingerprint(tester.transcript());
        // The pinning hint is added only for a certificate error whose fingerprint was found in
        // the transcript. The account name is shell-quoted so the command can be pasted as it is.
        if (tester.outcome() == AccountTester::Outcome::CertificateError && !fingerprint.isEmpty())
            message += QStringLiteral("\nThe server's certificate fingerprint is %1. If you trust this server, pin "
                                      "it with:\n  corvane-gateway-cli edit %2 --fingerprint %1")
                           .arg(fingerprint, shellQuoted(a.positional.first()));
        return fail(kExitFailed, message);
    }
    return done(QStringLiteral("%1: %2").arg(a.positional.first(), tester.outcomeLine()),
        {{QStringLiteral("outcome"), outcome}, {QStringLiteral("line"), tester.outcomeLine()}});
}

} // namespace cli
