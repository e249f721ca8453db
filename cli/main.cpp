// corvane-gateway-cli: the gateway's settings, start and stop from a shell.
#include "AccountTester.h"
#include "CorvaneController.h"
#include "GatewayOperations.h"
#include "RunControlImport.h"
#include "SettingsStore.h"
#include "platform/FolderLookup.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaEnum>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace gateway;

namespace {

// Exit statuses (documented in the manual page).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,      // the action failed
    kExitUsage = 2,       // bad usage
    kExitInvalid = 3,     // input refused, with the account sheet's message
    kExitNotAllowed = 4,  // refused for want of rights
    kExitConflict = 5,    // the preferences file changed since it was read
    kExitDeclined = 6,    // not confirmed
};

// Printed to stdout for --help, -h or help when given as the first argument. The exit statuses it
// lists are the ExitCode values.
const char kUsage[] =
    "usage: corvane-gateway-cli [--json] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  status                       gateway on/off, the daemon, the accounts\n"
    "  list                         the accounts\n"
    "  show NAME                    one account's settings\n"
    "  add NAME --server S --user U [--protocol P] [ACCOUNT OPTIONS]\n"
    "  edit NAME [ACCOUNT OPTIONS]\n"
    "  rename OLD NEW\n"
    "  delete NAME [--yes]\n"
    "  set postmaster TEXT | set verbose on|off | set interval TIME\n"
    "  apply                        write the daemon's files (restarts a running daemon)\n"
    "  start | stop                 switch the gateway on or off\n"
    "  check-now                    have the running daemon poll every account now\n"
    "  test NAME                    check the account against its server\n"
    "  import FILE [--yes]          add the accounts of an existing run-control file\n"
    "\n"
    "Account options:\n"
    "  --server HOST  --user NAME  --protocol auto|imap|apop|pop3|pop2\n"
    "  --keep | --fetch-all | --no-keep   leave mail on the server / fetch all / neither\n"
    "  --smtp-host HOSTS  --domains DOMAINS\n"
    "  --qvirtual PREFIX | --no-qmail     qmail virtual domain (envelope Delivered-To:)\n"
    "  --envelope HEADER | --default-envelope\n"
    "  --ssl | --no-ssl  --port N  --fingerprint MD5\n"
    "  --password-stdin   read the password from standard input\n"
    "  --ask-password     (edit) prompt for a new password\n"
    "Passwords are never taken on the command line; add prompts for one on a terminal.\n"
    "\n"
    "TIME for set interval: 5m 15m 30m 1h 2h 4h 8h 12h 24h, or the seconds.\n"
    "Exit status: 0 done, 1 failed, 2 bad usage, 3 input refused, 4 not authorized,\n"
    "5 preferences changed meanwhile, 6 not confirmed.\n";

// Set in main from --json before any command runs. It switches fail, done and printJson output to
// JSON, and it makes confirmed and takePassword-free paths never prompt, and operations skip the
// echo.
bool jsonOutput = false;

// Converts to the locale's encoding and flushes at once, so stdout and stderr text appear in the
// order they were written even when both go to one terminal.
void printOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printErr(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void printJson(const QJsonObject &object)
{
    printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
}

// Maps a Result outcome to the exit statuses. The return after the switch catches any value
// outside the five named outcomes.
int exitFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done: return kExitOk;
    case Outcome::Invalid: return kExitInvalid;
    case Outcome::NotAllowed: return kExitNotAllowed;
    case Outcome::Conflict: return kExitConflict;
    case Outcome::Failed: return kExitFailed;
    }
    return kExitFailed;
}

// Gives the short error word for JSON output; any code not listed, kExitOk included, reads "ok".
const char *codeName(int code)
{
    switch (code) {
    case kExitFailed: return "failed";
    case kExitUsage: return "usage";
    case kExitInvalid: return "invalid";
    case kExitNotAllowed: return "not-authorized";
    case kExitConflict: return "conflict";
    case kExitDeclined: return "declined";
    default: return "ok";
    }
}

// Reports a failure and answers its exit code.
int fail(int code, const QString &message)
{
    // In JSON mode the failure goes to stdout as an object with ok false, the error word and the
    // message; otherwise a prefixed line goes to stderr, with a pointer to --help for usage
    // errors.
    if (jsonOutput) {
        printJson({{QStringLiteral("ok"), false},
                   {QStringLiteral("error"), QString::fromLatin1(codeName(code))},
                   {QStringLiteral("message"), message}});
    } else {
        printErr(QStringLiteral("corvane-gateway-cli: %1\n").arg(message));
        if (code == kExitUsage)
            printErr(QStringLiteral("Try 'corvane-gateway-cli --help'.\n"));
    }
    return code;
}

int failWith(const Result &result)
{
    return fail(exitFor(result.outcome), result.message);
}

// Reports success: `text` for people, `object` (plus "ok": true) for scripts.
int done(const QString &text, QJsonObject object = {})
{
    // In JSON mode "ok": true is added to the object, and the human text is not printed. An empty
    // text prints nothing, and a missing final line end is added.
    if (jsonOutput) {
        object.insert(QStringLiteral("ok"), true);
        printJson(object);
    } else if (!text.isEmpty()) {
        printOut(text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// Reading from the administrator

QString readLineNoEcho(const QString &prompt, bool *ok)
{
    *ok = false;
    // The prompt goes to stderr so that stdout carries only the command's output.
    printErr(prompt);
    termios saved {};
    // tcgetattr succeeds only when standard input is a terminal. Piped input is read as it is,
    // with no echo change and no extra line end.
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Clears ECHO so the typed password does not show. TCSAFLUSH also drops any input typed
        // before the prompt.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (terminal) {
        // Restores the saved settings before returning. Since the Enter key was not echoed, a line
        // end is written so later output starts on a new line.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        printErr(QStringLiteral("\n"));
    }
    *ok = got;
    return QString::fromLocal8Bit(line.c_str());
}

QString readPasswordStdin()
{
    // Reads standard input to its end, so a password may hold any characters except a trailing
    // line end.
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // One line end closes the password; it is not part of it.
    if (!all.empty() && all.back() == '\n')
        all.pop_back();
    // Removes at most one "\n" and then one "\r": "pw\r\n" gives "pw", while "pw\n\n" gives
    // "pw\n".
    if (!all.empty() && all.back() == '\r')
        all.pop_back();
    return QString::fromLocal8Bit(all.c_str(), qsizetype(all.size()));
}

// Asks "question [y/N]" on a terminal; without one, only --yes confirms.
bool confirmed(const QString &question, bool yes, int *code)
{
    if (yes)
        return true;
    // In JSON mode, or without a terminal on standard input, the command never prompts; the
    // refusal exits with status 6 and includes the question.
    if (!isatty(STDIN_FILENO) || jsonOutput) {
        *code = fail(kExitDeclined, QStringLiteral("%1 Not confirmed: give --yes to confirm without a terminal.")
                                        .arg(question));
        return false;
    }
    printErr(question + QStringLiteral(" [y/N] "));
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y", "Y" and "yes" confirm; "YES", an empty line or end of input decline with status 6.
    if (answer == "y" || answer == "Y" || answer == "yes") {
        return true;
    }
    *code = fail(kExitDeclined, QStringLiteral("Nothing was changed."));
    return false;
}

// ---------------------------------------------------------------------------
// Arguments

struct Arguments {
    // Arguments not starting with "--", the lone "-", and everything after "--", in their order.
    QStringList positional;
    // Keyed by option name, so a value option given twice keeps its last value.
    QMap<QString, QString> values;  // options with a value
    QStringList flags;              // options without one
    // Compares against the full option name with its two dashes, for example has("--keep").
    bool has(const char *flag) const { return flags.contains(QLatin1String(flag)); }
};

const QStringList &valueOptions()
{
    // The options that take a value, either as the next argument or after "=" in the same
    // argument.
    static const QStringList options{
        QStringLiteral("--server"),   QStringLiteral("--user"),    QStringLiteral("--protocol"),
        QStringLiteral("--smtp-host"), QStringLiteral("--domains"), QStringLiteral("--qvirtual"),
        QStringLiteral("--envelope"), QStringLiteral("--port"),    QStringLiteral("--fingerprint"),
    };
    return options;
}

const QStringList &flagOptions()
{
    // The options that take no value. Which commands accept each is checked in main, not here.
    static const QStringList options{
        QStringLiteral("--keep"),        QStringLiteral("--fetch-all"),        QStringLiteral("--no-keep"),
        QStringLiteral("--no-qmail"),    QStringLiteral("--default-envelope"), QStringLiteral("--ssl"),
        QStringLiteral("--no-ssl"),      QStringLiteral("--password-stdin"),   QStringLiteral("--ask-password"),
        QStringLiteral("--yes"),
    };
    return options;
}

// Splits the arguments after the command; *error names what is wrong.
bool parseArguments(const QStringList &args, Arguments *out, QString *error)
{
    bool onlyPositional = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // "-" and anything without a leading "--" are positional, as is everything once "--" has
        // been seen.
        if (onlyPositional || !a.startsWith(QLatin1String("--")) || a == QLatin1String("-")) {
            out->positional.append(a);
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        QString name = a;
        QString value;
        bool inlineValue = false;
        // Splits "--port=995" into name "--port" and value "995". With no "=", the whole argument
        // is the name.
        if (const qsizetype eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        // Refuses --password and --pass in both forms, "--pass X" and "--pass=X", before they
        // could be taken as an unknown option.
        if (name == QLatin1String("--password") || name == QLatin1String("--pass")) {
            *error = QStringLiteral("passwords are never taken on the command line: use --password-stdin, or "
                                    "answer the prompt on a terminal");
            return false;
        }
        if (valueOptions().contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(name);
                    return false;
                }
                // Takes the next argument as the value even if it starts with "--", so "--user
                // --keep" sets the user to "--keep".
                value = args.at(++i);
            }
            out->values.insert(name, value);
        } else if (flagOptions().contains(name) && !inlineValue) {
            out->flags.append(name);
        } else {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
    }
    return true;
}

// Applies the account options to `f` with the account sheet's couplings;
// *error names a contradiction.
bool applyAccountOptions(const Arguments &a, AccountFields *f, QString *error)
{
    // Lookup helpers over the value options; value() gives an empty string when the option was not
    // given.
    const auto value = [&a](const char *name) { return a.values.value(QLatin1String(name)); };
    const auto given = [&a](const char *name) { return a.values.contains(QLatin1String(name)); };
    // All the contradiction checks come first, so a refused call leaves *f untouched.
    if (int(a.has("--keep")) + int(a.has("--fetch-all")) + int(a.has("--no-keep")) > 1) {
        *error = QStringLiteral("--keep, --fetch-all and --no-keep exclude each other");
        return false;
    }
    if (given("--qvirtual") && a.has("--no-qmail")) {
        *error = QStringLiteral("--qvirtual and --no-qmail exclude each other");
        return false;
    }
    if (given("--envelope") && a.has("--default-envelope")) {
        *error = QStringLiteral("--envelope and --default-envelope exclude each other");
        return false;
    }
    if (a.has("--ssl") && a.has("--no-ssl")) {
        *error = QStringLiteral("--ssl and --no-ssl exclude each other");
        return false;
    }
    if (given("--server"))
        f->server = value("--server");
    if (given("--user"))
        f->user = value("--user");
    if (given("--protocol")) {
        f->protocol = protocolIndex(value("--protocol"));
        if (f->protocol < 0) {
            *error = QStringLiteral("unknown protocol \"%1\": auto, imap, apop, pop3 or pop2").arg(value("--protocol"));
            return false;
        }
    }
    // The three keep options set both fields together; giving none keeps the account's current
    // pair.
    if (a.has("--keep")) {
        f->keep = true;
        f->fetchAll = false;
    } else if (a.has("--fetch-all")) {
        f->keep = false;
        f->fetchAll = true;
    } else if (a.has("--no-keep")) {
        f->keep = false;
        f->fetchAll = false;
    }
    if (given("--smtp-host"))
        f->smtphost = value("--smtp-host");
    if (given("--domains"))
        f->domains = value("--domains");
    // The qmail box fixes the envelope header at "Delivered-To:"; unticking
    // it goes back to the standard header.
    if (given("--qvirtual")) {
        f->qmail = true;
        f->qvirtual = value("--qvirtual");
    } else if (a.has("--no-qmail") && f->qmail) {
        f->qmail = false;
        f->defaultEnvelope = true;
        f->envelope = QStringLiteral("Received:");
    }
    // Runs after the qmail switch, so "--no-qmail --envelope X-Original-To:" first clears qmail,
    // then takes X-Original-To: as the header. With qmail still on, any envelope option is
    // refused.
    if (f->qmail) {
        if (given("--envelope") || a.has("--default-envelope")) {
            *error = QStringLiteral("the envelope header of a qmail virtual domain is always Delivered-To:; give "
                                    "--no-qmail first");
            return false;
        }
        f->defaultEnvelope = false;
        f->envelope = QStringLiteral("Delivered-To:");
    } else if (given("--envelope")) {
        f->defaultEnvelope = false;
        f->envelope = value("--envelope");
    } else if (a.has("--default-envelope")) {
        f->defaultEnvelope = true;
        f->envelope = QStringLiteral("Received:");
    }
    if (a.has("--ssl"))
        f->ssl = true;
    else if (a.has("--no-ssl"))
        f->ssl = false;
    // The port stays a string here; recordFromFields decides whether it is valid.
    if (given("--port"))
        f->port = value("--port");
    if (given("--fingerprint"))
        f->fingerprint = value("--fingerprint");
    return true;
}

// ---------------------------------------------------------------------------
// Presenting settings

QString protocolName(const QVariantMap &record)
{
    // Reads the stored protocol index and names it from kTagProtocolVals; an index outside the
    // table shows as "?".
    const qint64 p = record.value(QStringLiteral("protocol")).toLongLong();
    return p >= 0 && p < qint64(kTagProtocolVals.size()) ? QString::fromLatin1(kTagProtocolVals[size_t(p)])
                                                          : QStringLiteral("?");
}

QJsonObject accountJson(const QVariantMap &record)
{
    // Goes through fieldsFromRecord so the output shows the values the account sheet would show,
    // not the raw stored keys.
    const AccountFields f = fieldsFromRecord(record);
    return {
        {QStringLiteral("name"), f.name},
        {QStringLiteral("server"), f.server},
        {QStringLiteral("user"), f.user},
        {QStringLiteral("passwordSet"), !f.plainPassword.isEmpty()},
        {QStringLiteral("protocol"), protocolName(record)},
        {QStringLiteral("keep"), f.keep},
        {QStringLiteral("fetchAll"), f.fetchAll},
        {QStringLiteral("qmail"), f.qmail},
        {QStringLiteral("qvirtual"), f.qvirtual},
        {QStringLiteral("defaultEnvelope"), f.defaultEnvelope},
        {QStringLiteral("envelope"), f.envelope},
        {QStringLiteral("domains"), f.domains},
        {QStringLiteral("smtpHost"), f.smtphost},
        {QStringLiteral("ssl"), f.ssl},
        {QStringLiteral("port"), f.port.isEmpty() ? QJsonValue() : QJsonValue(f.port.toInt())},
        {QStringLiteral("fingerprint"), f.fingerprint},
    };
}

QString accountText(const QVariantMap &record)
{
    const AccountFields f = fieldsFromRecord(record);
    const auto yes = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
    QString out;
    const auto line = [&out](const char *label, const QString &value) {
        // Pads each label to 18 characters so the values line up in one column.
        out += QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label).leftJustified(18), value);
    };
    line("Account name:", f.name);
    line("Server:", f.server);
    line("User name:", f.user);
    // As in JSON, the password's text is never printed.
    line("Password:", f.plainPassword.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("(set)"));
    line("Protocol:", protocolName(record));
    line("Leave on server:", yes(f.keep));
    line("Fetch all:", yes(f.fetchAll));
    line("qmail domain:", f.qmail ? QStringLiteral("yes, prefix \"%1\"").arg(f.qvirtual) : yes(false));
    line("Envelope header:", f.defaultEnvelope ? QStringLiteral("standard (%1)").arg(f.envelope) : f.envelope);
    line("Local domains:", f.domains);
    line("SMTP host:", f.smtphost);
    line("SSL/TLS:", yes(f.ssl));
    line("Port:", f.port.isEmpty() ? QStringLiteral("protocol default") : f.port);
    line("Fingerprint:", f.fingerprint.isEmpty() ? QStringLiteral("none") : f.fingerprint);
    return out;
}

int timerIndexOf(const SettingsStore &store)
{
    // Reads the stored timer index; a missing, negative or too-large value gives index 3.
    const qint64 t = store.getStorageDictionary().value(QStringLiteral("timer")).toLongLong();
    return t >= 0 && t < qint64(kTimerSecs.size()) ? int(t) : 3;
}

// The index of kTimerSecs for "1h", "5m", "3600" or "1 hour"; -1 otherwise.
int parseInterval(const QString &text)
{
    // Case and surrounding spaces are ignored, so " 1H " matches like "1h".
    const QString t = text.trimmed().toLower();
    for (int i = 0; i < int(kTimerSecs.size()); ++i) {
        const int secs = kTimerSecs[size_t(i)];
        // The short form is in minutes below an hour and in whole hours from an hour up: an entry
        // of 900 seconds matches "15m", "900" or its lowercased title.
        const QString shortForm = secs < 3600 ? QStringLiteral("%1m").arg(secs / 60) : QStringLiteral("%1h").arg(secs / 3600);
        if (t == shortForm || t == QString::number(secs) || t == intervalTitle(i).toLower())
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Commands

struct Session {
    // Loads into and saves from the store. The Result it gives decides the exit status, including
    // the conflict status when the file changed in between.
    PreferencesFile prefs;
    SettingsStore store;
};

// Loads the preferences; on failure answers the exit code in *code.
bool load(Session &s, int *code)
{
    // On failure the message and exit status come from the Result, through failWith.
    const Result r = s.prefs.load(s.store);
    if (!r.ok()) {
        *code = failWith(r);
        return false;
    }
    return true;
}

int save(Session &s, const QString &text, const QJsonObject &object = {})
{
    // The message asks for apply, since saving alone only changes the preferences, not the
    // daemon's files.
    const Result r = s.prefs.save(s.store);
    if (!r.ok())
        return failWith(r);
    return done(text + QStringLiteral("\nRun \"corvane-gateway-cli apply\" to hand the change to the daemon."), object);
}

int accountIndex(const Session &s, const QString &name, int *code)
{
    // findAccount gives -1 for no match and -2 for a name shared by several accounts; each gets
    // its own message with status 1. The negative index is returned so callers stop.
    const int index = findAccount(s.store, name);
    if (index == -1)
        *code = fail(kExitFailed, QStringLiteral("There is no account named \"%1\".").arg(name));
    else if (index == -2)
        *code = fail(kExitFailed, QStringLiteral("Several accounts are named \"%1\"; give them different names in "
                                                 "the window first.")
                                      .arg(name));
    return index;
}

int cmdStatus(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("status takes no arguments"));
    // Asks GatewayOperations for the daemon's pid and the switch state without helperReady, so
    // status never installs anything.
    GatewayOperations ops;
    const int pid = ops.daemonPid();
    const QString gatewaySwitch = GatewayOperations::switchState();
    QJsonArray list;
    QString text = QStringLiteral("Gateway:  %1\nDaemon:   %2\n")
                       .arg(gatewaySwitch == QLatin1String("unset") ? QStringLiteral("never started") : gatewaySwitch,
                            pid ? QStringLiteral("running (pid %1)").arg(pid) : QStringLiteral("not running"));
    text += QStringLiteral("Interval: %1\n").arg(intervalTitle(timerIndexOf(s.store)));
    const QVariantList records = accounts(s.store);
    // The last checks come back per account, in the order of the records.
    const QList<std::optional<AccountCheck>> checks = AccountCheckSource().lastChecks(records);
    text += records.isEmpty() ? QStringLiteral("No accounts.\n") : QStringLiteral("Accounts:\n");
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QVariantMap r = records.at(i).toMap();
        // QList::value gives an empty optional for an index past the end, so an account without a
        // check result prints no health line.
        const std::optional<AccountCheck> &h = checks.value(i);
        // An account counts as checked only when it has a non-empty lastCheck; otherwise only its
        // outcome text, if any, is shown.
        const bool checked = h && !h->lastCheck.isEmpty();
        QJsonObject o{{QStringLiteral("name"), r.value(QStringLiteral("name")).toString()},
                      {QStringLiteral("server"), r.value(QStringLiteral("server")).toString()},
                      {QStringLiteral("protocol"), protocolName(r)},
                      {QStringLiteral("lastCheck"), checked ? QJsonValue(h->lastCheck) : QJsonValue()},
                      {QStringLiteral("outcome"), h ? QJsonValue(h->outcome) : QJsonValue()},
                      {QStringLiteral("failing"), h ? QJsonValue(h->failing) : QJsonValue()},
                      {QStringLiteral("error"), h && h->failing ? QJsonValue(h->detail) : QJsonValue()}};
        list.append(o);
        QString health;
        if (checked)
            health = QStringLiteral("  last check %1: %2").arg(h->lastCheck, h->outcome);
        else if (h)
            health = QStringLiteral("  %1").arg(h->outcome);
        if (h && h->failing && !h->detail.isEmpty())
            health += QStringLiteral("\n      %1").arg(h->detail);
        text += QStringLiteral("  %1  (%2 %3)%4\n")
                    .arg(r.value(QStringLiteral("name")).toString(), protocolName(r),
                         r.value(QStringLiteral("server")).toString(), health);
    }
    // The interval is reported in seconds through kTimerSecs, not as the stored index.
    return done(text, {{QStringLiteral("gateway"), gatewaySwitch},
                       {QStringLiteral("running"), pid != 0},
                       {QStringLiteral("pid"), pid ? QJsonValue(pid) : QJsonValue()},
                       {QStringLiteral("interval"), kTimerSecs[size_t(timerIndexOf(s.store))]},
                       {QStringLiteral("accounts"), list}});
}

int cmdList(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("list takes no arguments"));
    QString text;
    QJsonArray list;
    // One tab-separated line per account: name, protocol, then user@server.
    for (const QVariant &v : accounts(s.store)) {
        const QVariantMap r = v.toMap();
        list.append(accountJson(r));
        text += QStringLiteral("%1\t%2\t%3@%4\n")
                    .arg(r.value(QStringLiteral("name")).toString(), protocolName(r),
                         r.value(QStringLiteral("user")).toString(), r.value(QStringLiteral("server")).toString());
    }
    const QVariantMap &d = s.store.getStorageDictionary();
    return done(text, {{QStringLiteral("accounts"), list},
                       {QStringLiteral("postmaster"), d.value(QStringLiteral("postmaster")).toString()},
                       {QStringLiteral("verbose"), d.value(QStringLiteral("verbose")).toBool()},
                       {QStringLiteral("interval"), kTimerSecs[size_t(timerIndexOf(s.store))]}});
}

int cmdShow(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("show takes one account name"));
    int code = 0;
    // accountIndex has already reported the failure when i is negative, so only its code is
    // returned.
    const int i = accountIndex(s, a.positional.first(), &code);
    if (i < 0)
        return code;
    const QVariantMap r = accounts(s.store).at(i).toMap();
    return done(accountText(r), {{QStringLiteral("account"), accountJson(r)}});
}

// The password for add/edit: standard input, a prompt, or (edit) unchanged.
bool takePassword(const Arguments &a, bool required, const QString &name, AccountFields *f, int *code)
{
    // --password-stdin is used as given, even an empty one, and it skips the prompt.
    if (a.has("--password-stdin")) {
        f->plainPassword = readPasswordStdin();
        return true;
    }
    // An edit without --ask-password keeps the password the fields already hold.
    if (!required && !a.has("--ask-password"))
        return true;
    // Without a terminal there is nothing to prompt on, so the missing password is a usage error
    // with status 2.
    if (!isatty(STDIN_FILENO)) {
        *code = fail(kExitUsage, QStringLiteral("no password: give it on standard input with --password-stdin "
                                                "(passwords are never taken on the command line)"));
        return false;
    }
    bool ok = false;
    // The password is asked for only once, with no repeat to confirm it.
    const QString first = readLineNoEcho(QStringLiteral("Password for %1: ").arg(name), &ok);
    if (!ok) {
        *code = fail(kExitDeclined, QStringLiteral("No password was typed; nothing was changed."));
        return false;
    }
    f->plainPassword = first;
    return true;
}

int cmdAdd(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1 || a.positional.first().isEmpty())
        return fail(kExitUsage, QStringLiteral("add takes one account name"));
    // add always prompts by itself when it has no --password-stdin, so --ask-password is refused
    // as redundant.
    if (a.has("--ask-password"))
        return fail(kExitUsage, QStringLiteral("add prompts for the password on a terminal by itself"));
    const QString name = a.positional.first();
    AccountFields f;
    f.name = name;
    QString error;
    if (!applyAccountOptions(a, &f, &error))
        return fail(kExitUsage, error);
    int code = 0;
    // Any match, a single one or several, means the name is taken.
    if (findAccount(s.store, name) != -1)
        return fail(kExitInvalid, QStringLiteral("An account named \"%1\" exists already.").arg(name));
    // The fields are checked before a password is asked for.
    QVariantMap record;
    // Checking the fields first means a bad server or port is reported before the administrator
    // types a password.
    Result checked = recordFromFields(f, &record);
    if (!checked.ok())
        return failWith(checked);
    if (!takePassword(a, true, name, &f, &code))
        return code;
    // Checked again with the password, since the first record was built without it; this second
    // record is the one stored.
    checked = recordFromFields(f, &record);
    if (!checked.ok())
        return failWith(checked);
    QVariantList list = accounts(s.store);
    list.append(record);
    setAccounts(s.store, list);
    return save(s, QStringLiteral("Added the account \"%1\".").arg(name),
                {{QStringLiteral("account"), accountJson(record)}});
}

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
    // Starts from the stored account, so options that are not given keep their current values.
    AccountFields f = fieldsFromRecord(list.at(i).toMap());
    QString error;
    if (!applyAccountOptions(a, &f, &error))
        return fail(kExitUsage, error);
    // Passes the stored name for the prompt; edit cannot change the name, which rename does.
    if (!takePassword(a, false, f.name, &f, &code))
        return code;
    QVariantMap record;
    const Result checked = recordFromFields(f, &record);
    if (!checked.ok())
        return failWith(checked);
    list[i] = record;
    setAccounts(s.store, list);
    return save(s, QStringLiteral("Changed the account \"%1\".").arg(f.name),
                {{QStringLiteral("account"), accountJson(record)}});
}

int cmdRename(const Arguments &a, Session &s)
{
    if (a.positional.size() != 2 || a.positional.at(1).isEmpty())
        return fail(kExitUsage, QStringLiteral("rename takes the old and the new name"));
    int code = 0;
    const int i = accountIndex(s, a.positional.first(), &code);
    if (i < 0)
        return code;
    const QString newName = a.positional.at(1);
    // A new name equal to the old one also counts as taken, so it is refused.
    if (findAccount(s.store, newName) != -1)
        return fail(kExitInvalid, QStringLiteral("An account named \"%1\" exists already.").arg(newName));
    AccountFields f = fieldsFromRecord(accounts(s.store).at(i).toMap());
    f.name = newName;
    QVariantMap checkedRecord;
    // The renamed fields go through recordFromFields only to check the new name; that record is
    // not stored.
    const Result checked = recordFromFields(f, &checkedRecord);
    if (!checked.ok())
        return failWith(checked);
    // Like renaming in the table: only the name changes.
    QVariantList list = accounts(s.store);
    // Only "name" is replaced in the stored record, so its other keys stay exactly as they were
    // and are not rebuilt from the fields.
    QVariantMap record = list.at(i).toMap();
    record.insert(QStringLiteral("name"), newName);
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
    // The account is looked up before asking, so a wrong name fails without a question.
    if (!confirmed(QStringLiteral("Are you sure you want to delete the account named \"%1\"?").arg(name),
                   a.has("--yes"), &code))
        return code;
    QVariantList list = accounts(s.store);
    list.removeAt(i);
    setAccounts(s.store, list);
    return save(s, QStringLiteral("Deleted the account \"%1\".").arg(name));
}

int cmdSet(const Arguments &a, Session &s)
{
    if (a.positional.size() != 2)
        return fail(kExitUsage, QStringLiteral("set takes a setting (postmaster, verbose or interval) and a value"));
    const QString what = a.positional.at(0);
    const QString value = a.positional.at(1);
    QVariantMap &d = s.store.getStorageDictionary();
    if (what == QLatin1String("postmaster")) {
        // Refuses every character in the Other_Control category, such as a line break or a tab,
        // anywhere in the value.
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control)
                return fail(kExitInvalid, QStringLiteral("The field \u201CPostmaster\u201D holds a line break or "
                                                         "another control character."));
        }
        d.insert(QStringLiteral("postmaster"), value);
    } else if (what == QLatin1String("verbose")) {
        static const QStringList on{QStringLiteral("on"), QStringLiteral("yes"), QStringLiteral("1"),
                                    QStringLiteral("true")};
        static const QStringList off{QStringLiteral("off"), QStringLiteral("no"), QStringLiteral("0"),
                                     QStringLiteral("false")};
        // Accepts on/off, yes/no, 1/0 and true/false in any case, and stores 1 or 0.
        if (!on.contains(value.toLower()) && !off.contains(value.toLower()))
            return fail(kExitUsage, QStringLiteral("verbose is on or off"));
        d.insert(QStringLiteral("verbose"), qint64(on.contains(value.toLower()) ? 1 : 0));
    } else if (what == QLatin1String("interval")) {
        const int index = parseInterval(value);
        if (index < 0)
            return fail(kExitUsage, QStringLiteral("the interval is one of 5m 15m 30m 1h 2h 4h 8h 12h 24h"));
        // Stores the index into kTimerSecs, not the seconds, matching timerIndexOf.
        d.insert(QStringLiteral("timer"), qint64(index));
    } else {
        return fail(kExitUsage, QStringLiteral("unknown setting \"%1\": postmaster, verbose or interval").arg(what));
    }
    return save(s, QStringLiteral("Set %1.").arg(what));
}

// In text mode, what the helper and the daemon print goes to stderr as it comes. In JSON mode it
// is not echoed and shows only in a failure's message.
GatewayOperations operations()
{
    GatewayOperations ops;
    // What the helper and the daemon say goes to the terminal as it comes;
    // scripts find it in the failure's message.
    if (!jsonOutput)
        ops.setOutputEcho([](const QString &text) { printErr(text); });
    return ops;
}

// Installs the helper first when it is missing (administrator rights asked
// for through polkit).
bool helperReady(int *code)
{
    QString problem;
    // When the helper is missing, `problem` says why, and the text is printed ahead of the install
    // notice.
    if (helperInstalled({}, &problem))
        return true;
    if (!jsonOutput)
        printErr(problem + QStringLiteral(" Installing it (administrator rights are needed)...\n"));
    // Installs from the application's bundle path; a refused or failed install ends the command
    // with the install's own outcome.
    const Result installed = installHelper(folderlookup::bundlePath());
    if (!installed.ok()) {
        *code = failWith(installed);
        return false;
    }
    return true;
}

int cmdApply(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("apply takes no arguments"));
    int code = 0;
    if (!helperReady(&code))
        return code;
    GatewayOperations ops = operations();
    // Writes the daemon's files from the preferences loaded at start, and restarts a running
    // daemon.
    const Result r = ops.apply(s.store);
    if (!r.ok())
        return failWith(r);
    return done(QStringLiteral("The daemon's run-control file and the startup script were written."));
}

int cmdStartStop(const Arguments &a, bool start)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("%1 takes no arguments").arg(start ? "start" : "stop"));
    int code = 0;
    if (!helperReady(&code))
        return code;
    GatewayOperations ops = operations();
    const Result r = start ? ops.start() : ops.stop();
    if (!r.ok())
        return failWith(r);
    // Asks for the pid after the action, so the message shows the daemon's state as it now is.
    const int pid = ops.daemonPid();
    return done(pid ? QStringLiteral("The gateway is on (daemon pid %1).").arg(pid) : QStringLiteral("The gateway is off."),
                {{QStringLiteral("running"), pid != 0}, {QStringLiteral("pid"), pid ? QJsonValue(pid) : QJsonValue()}});
}

int cmdCheckNow(const Arguments &a)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("check-now takes no arguments"));
    int code = 0;
    if (!helperReady(&code))
        return code;
    GatewayOperations ops = operations();
    // Only asks the running daemon to poll now; the results are read later with status.
    const Result r = ops.wake();
    if (!r.ok())
        return failWith(r);
    return done(QStringLiteral("The daemon is polling every account now; see status for the outcome."),
                {{QStringLiteral("woken"), true}});
}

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
    // The local event loop runs until the tester emits finished.
    QObject::connect(&tester, &AccountTester::finished, &loop, &QEventLoop::quit);
    if (!jsonOutput)
        printErr(QStringLiteral("Checking \"%1\"...\n").arg(a.positional.first()));
    // When start fails, the loop is never entered, and the failure is reported at once with the
    // tester's outcome line.
    if (!tester.start(accounts(s.store).at(i).toMap(),
                      s.store.getStorageDictionary().value(QStringLiteral("postmaster")).toString()))
        return fail(kExitFailed, tester.outcomeLine());
    loop.exec();
    // Only the Mail and NoMail outcomes mean the server was reached and the login worked; any
    // other outcome exits with status 1.
    const bool reached = tester.outcome() == AccountTester::Outcome::Mail
                         || tester.outcome() == AccountTester::Outcome::NoMail;
    // The outcome's enum key name, looked up through QMetaEnum, is used as the JSON value.
    const QString outcome = QString::fromLatin1(QMetaEnum::fromType<AccountTester::Outcome>().valueToKey(
        int(tester.outcome())));
    if (!reached)
        return fail(kExitFailed, QStringLiteral("%1: %2").arg(a.positional.first(), tester.outcomeLine()));
    return done(QStringLiteral("%1: %2").arg(a.positional.first(), tester.outcomeLine()),
                {{QStringLiteral("outcome"), outcome}, {QStringLiteral("line"), tester.outcomeLine()}});
}

int cmdImport(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("import takes one run-control file"));
    int code = 0;
    // A file that cannot be read or parsed ends the command before the store is touched.
    const RunControlImport::Result imported = RunControlImport::importFile(a.positional.first());
    if (!imported.ok)
        return fail(kExitFailed, imported.error);

    // Names stay unique: a taken one gets " (2)", " (3)", ...
    QVariantList list = accounts(s.store);
    QVariantList added;
    QStringList taken;
    for (const QVariant &v : list)
        taken.append(v.toMap().value(QStringLiteral("name")).toString());
    for (QVariant v : imported.accounts) {
        QVariantMap r = v.toMap();
        const QString base = r.value(QStringLiteral("name")).toString();
        QString name = base;
        // Both existing names and earlier imports count as taken: with "Home" and "Home (2)"
        // present, a third "Home" becomes "Home (3)".
        for (int n = 2; taken.contains(name); ++n)
            name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        r.insert(QStringLiteral("name"), name);
        taken.append(name);
        added.append(r);
    }

    QString plan;
    QJsonArray addedJson;
    plan += added.isEmpty() ? QStringLiteral("No accounts to add.\n") : QStringLiteral("Accounts to add:\n");
    for (const QVariant &v : added) {
        const QVariantMap r = v.toMap();
        addedJson.append(accountJson(r));
        plan += QStringLiteral("  %1  (%2 %3)\n").arg(r.value(QStringLiteral("name")).toString(), protocolName(r),
                                                      r.value(QStringLiteral("server")).toString());
    }
    QVariantMap &d = s.store.getStorageDictionary();
    QJsonObject general;
    // The postmaster and interval appear in the plan and in "general" only when they differ from
    // the current values.
    if (imported.postmaster && *imported.postmaster != d.value(QStringLiteral("postmaster")).toString()) {
        plan += QStringLiteral("Postmaster: %1\n").arg(*imported.postmaster);
        general.insert(QStringLiteral("postmaster"), *imported.postmaster);
    }
    if (imported.timerIndex && *imported.timerIndex != timerIndexOf(s.store)) {
        plan += QStringLiteral("Interval: %1\n").arg(intervalTitle(*imported.timerIndex));
        general.insert(QStringLiteral("interval"), kTimerSecs[size_t(*imported.timerIndex)]);
    }
    // Settings the gateway cannot hold are listed but never stored.
    if (!imported.unmapped.isEmpty()) {
        plan += QStringLiteral("Not imported (the gateway has no setting for these):\n");
        for (const QString &line : imported.unmapped)
            plan += QStringLiteral("  %1\n").arg(line);
    }
    const QJsonObject planJson{{QStringLiteral("accounts"), addedJson},
                               {QStringLiteral("general"), general},
                               {QStringLiteral("unmapped"), QJsonArray::fromStringList(imported.unmapped)}};
    // The plan is printed before any question, so the administrator sees what confirming will
    // change.
    if (!jsonOutput)
        printOut(plan);
    // With no accounts and no general change, the command succeeds without asking, even if some
    // lines were not mapped.
    if (added.isEmpty() && general.isEmpty())
        return done(QStringLiteral("Nothing to import."), planJson);
    if (jsonOutput && !a.has("--yes")) {
        // Scripts see the plan, and confirm it with --yes.
        QJsonObject declined = planJson;
        declined.insert(QStringLiteral("ok"), false);
        declined.insert(QStringLiteral("error"), QString::fromLatin1(codeName(kExitDeclined)));
        declined.insert(QStringLiteral("message"), QStringLiteral("Not imported: give --yes to confirm."));
        printJson(declined);
        return kExitDeclined;
    }
    // Asks on a terminal; without one, only --yes goes on, and declining exits with status 6.
    if (!confirmed(QStringLiteral("Import this?"), a.has("--yes"), &code))
        return code;

    list += added;
    setAccounts(s.store, list);
    // Writes the postmaster and interval whenever the file had them; values equal to the current
    // ones change nothing.
    if (imported.postmaster)
        d.insert(QStringLiteral("postmaster"), *imported.postmaster);
    if (imported.timerIndex)
        d.insert(QStringLiteral("timer"), qint64(*imported.timerIndex));
    return save(s, QStringLiteral("Imported %1 account(s).").arg(added.size()), planJson);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-gateway-cli"));

    QStringList args = QCoreApplication::arguments().mid(1);
    // --json is taken out wherever it stands, before the command is read, so "list --json" and
    // "--json list" act alike.
    if (args.removeAll(QStringLiteral("--json")) > 0)
        jsonOutput = true;
    if (args.isEmpty())
        return fail(kExitUsage, QStringLiteral("no command given"));
    // Help is recognised only in first place; after a command, "--help" is an unknown option.
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        printOut(QString::fromLatin1(kUsage));
        return kExitOk;
    }
    const QString command = args.takeFirst();
    Arguments parsed;
    QString error;
    if (!parseArguments(args, &parsed, &error))
        return fail(kExitUsage, error);

    // Options belong to the commands that take them.
    const bool accountCommand = command == QLatin1String("add") || command == QLatin1String("edit");
    const bool confirmCommand = command == QLatin1String("delete") || command == QLatin1String("import");
    // --yes belongs only to delete and import, and every other flag only to add and edit; for
    // example "delete NAME --keep" is a usage error.
    for (const QString &flag : std::as_const(parsed.flags)) {
        if (flag == QLatin1String("--yes") ? !confirmCommand : !accountCommand)
            return fail(kExitUsage, QStringLiteral("%1 does not take %2").arg(command, flag));
    }
    // Value options belong only to add and edit; the first one, in key order, is named in the
    // error.
    if (!parsed.values.isEmpty() && !accountCommand)
        return fail(kExitUsage, QStringLiteral("%1 does not take %2").arg(command, parsed.values.firstKey()));

    using Handler = int (*)(const Arguments &, Session &);
    struct Command {
        const char *name;
        Handler handler;
        // start, stop and check-now do not read the preferences, so they work even when the file
        // cannot be loaded; their Session stays unloaded.
        bool readsPreferences;
    };
    static const Command commands[] = {
        {"status", cmdStatus, true},
        {"list", cmdList, true},
        {"show", cmdShow, true},
        {"add", cmdAdd, true},
        {"edit", cmdEdit, true},
        {"rename", cmdRename, true},
        {"delete", cmdDelete, true},
        {"set", cmdSet, true},
        {"apply", cmdApply, true},
        {"start", [](const Arguments &a, Session &) { return cmdStartStop(a, true); }, false},
        {"stop", [](const Arguments &a, Session &) { return cmdStartStop(a, false); }, false},
        {"check-now", [](const Arguments &a, Session &) { return cmdCheckNow(a); }, false},
        {"test", cmdTest, true},
        {"import", cmdImport, true},
    };
    for (const Command &c : commands) {
        if (command != QLatin1String(c.name))
            continue;
        Session session;
        int code = 0;
        // A failed load ends the command with load's status before the handler runs.
        if (c.readsPreferences && !load(session, &code))
            return code;
        return c.handler(parsed, session);
    }
    // Reached only when the name matches no entry in the table.
    return fail(kExitUsage, QStringLiteral("unknown command \"%1\"").arg(command));
}
