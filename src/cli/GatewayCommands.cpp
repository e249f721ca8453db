// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway commands: status, apply, start, stop and check-now.
#include "Administrators.h"
#include "AppliedStamp.h"
#include "CliCommands.h"
#include "CliOutput.h"
#include "FolderLookup.h"
#include "MailLogFollower.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QJsonArray>

#include <pwd.h>
#include <unistd.h>

using namespace gateway;

namespace cli {

// What the helper and the daemon say goes to the terminal as it comes;
// scripts find it in the failure's message.
void echoToTerminal(GatewayOperations &ops)
{
    // The echo is set only for text output; with JSON output nothing from the helper or the daemon
    // is printed as it arrives, so standard output carries nothing but the final report.
    if (!jsonOutput)
        ops.setOutputEcho([](const QString &text) { printErr(text); });
}

// Installs the helper first when it is missing (administrator rights asked
// for through polkit). Only administrators get that far: the helper would
// refuse anyone else.
bool helperReady(int *code)
{
    // The administrator test runs before any probe or install of the helper, so an account outside
    // the group gets kExitNotAllowed without ever being asked for administrator rights.
    if (!corvane::callerIsAdministrator()) {
        // getpwuid returns null when the uid has no passwd entry; the message then names the
        // numeric uid instead of an account name.
        const passwd *pw = getpwuid(getuid());
        *code = fail(kExitNotAllowed,
            QStringLiteral("Only root and members of the group %1 may change the gateway; your account, %2, "
                           "is not one.")
                .arg(QString::fromLatin1(corvane::kAdminGroup),
                    pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(getuid())));
        // On false, *code already holds the exit status, and every caller returns it unchanged.
        return false;
    }
    QString problem;
    // When the helper is usable nothing is printed; otherwise problem holds the reason, which then
    // opens the notice about installing it.
    if (helperInstalled({}, &problem))
        return true;
    if (!jsonOutput)
        printErr(problem + QStringLiteral(" Installing it (administrator rights are needed)...\n"));
    // The helper is installed from the bundle path that folderlookup finds; a failed install
    // becomes this command's exit status through failWith.
    const Result installed = installHelper(folderlookup::bundlePath());
    if (!installed.ok()) {
        *code = failWith(installed);
        return false;
    }
    return true;
}

// Builds one report in two forms, text lines and a JSON object, from the daemon pid, the gateway
// switch, the timer setting, the applied stamp and each account's last check; both forms go to
// done.
int cmdStatus(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("status takes no arguments"));
    GatewayOperations ops;
    // A pid of zero means no daemon runs; every later pid test here depends on that.
    const int pid = ops.daemonPid();
    const QString gatewaySwitch = GatewayOperations::switchState();
    QJsonArray list;
    QString text = QStringLiteral("Gateway:  %1\nDaemon:   %2\n")
                       .arg(gatewaySwitch == QLatin1String("unset") ? QStringLiteral("never started") : gatewaySwitch,
                           pid ? QStringLiteral("running (pid %1)").arg(pid) : QStringLiteral("not running"));
    text += QStringLiteral("Interval: %1\n").arg(intervalTitle(timerIndexOf(s.store)));
    // The stamp is compared with the current settings dictionary: NotApplied adds a warning line,
    // and Unknown adds nothing to the text and gives a null "applied" in JSON.
    const AppliedStamp::State applied = AppliedStamp().compare(s.store.getStorageDictionary());
    if (applied == AppliedStamp::State::NotApplied)
        text += QStringLiteral("Settings: changes not applied (corvane-gateway-cli apply writes them)\n");
    const QVariantList records = accounts(s.store);
    // The result is indexed like records, so index i pairs each account with its own optional
    // check.
    const QList<std::optional<AccountCheck>> checks = AccountCheckSource().lastChecks(records);
    // No account has an entry when neither the journal nor the log could be read.
    const bool unreadable = !records.isEmpty() && !checks.value(0);
    const QString hint = unreadable ? unreadableLogHint(QString::fromLatin1(corvane::kMailLogPath)) : QString();
    bool failing = false;
    text += records.isEmpty() ? QStringLiteral("No accounts.\n") : QStringLiteral("Accounts:\n");
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QVariantMap r = records.at(i).toMap();
        const std::optional<AccountCheck> &h = checks.value(i);
        // An entry can exist without a last-check time; the text then shows the outcome alone and
        // JSON gives a null lastCheck.
        const bool checked = h && !h->lastCheck.isEmpty();
        QJsonObject o {{QStringLiteral("name"), r.value(accountkey::kName).toString()},
            {QStringLiteral("server"), r.value(accountkey::kServer).toString()},
            {QStringLiteral("protocol"), protocolName(r)},
            {QStringLiteral("lastCheck"), checked ? QJsonValue(h->lastCheck) : QJsonValue()},
            {QStringLiteral("outcome"), h ? QJsonValue(h->outcome) : QJsonValue()},
            {QStringLiteral("failing"), h ? QJsonValue(h->failing) : QJsonValue()},
            {QStringLiteral("error"), h && h->failing ? QJsonValue(h->detail) : QJsonValue()}};
        list.append(o);
        // A single failing account is enough to change the exit status at the end.
        failing = failing || (h && h->failing);
        QString health;
        if (checked)
            health = QStringLiteral("  last check %1: %2").arg(h->lastCheck, h->outcome);
        else if (h)
            health = QStringLiteral("  %1").arg(h->outcome);
        // A failing account's detail goes on its own indented line below the account's line.
        if (h && h->failing && !h->detail.isEmpty())
            health += QStringLiteral("\n      %1").arg(h->detail);
        // Each account line reads name, then protocol and server in parentheses, then the health
        // text built above.
        text += QStringLiteral("  %1  (%2 %3)%4\n")
                    .arg(r.value(accountkey::kName).toString(), protocolName(r),
                        r.value(accountkey::kServer).toString(), health);
    }
    if (unreadable)
        text += hint + QLatin1Char('\n');
    const QJsonObject object {{QStringLiteral("gateway"), gatewaySwitch}, {QStringLiteral("running"), pid != 0},
        {QStringLiteral("pid"), pid ? QJsonValue(pid) : QJsonValue()},
        {QStringLiteral("interval"), kTimerSecs[size_t(timerIndexOf(s.store))]},
        {QStringLiteral("applied"),
            applied == AppliedStamp::State::Unknown ? QJsonValue()
                                                    : QJsonValue(applied == AppliedStamp::State::Applied)},
        {QStringLiteral("logHint"), unreadable ? QJsonValue(hint) : QJsonValue()}, {QStringLiteral("accounts"), list}};
    if (!failing)
        return done(text, object);
    // Monitoring tells a failing account by the exit status; the report is
    // the same.
    done(text, object);
    // The status done returns is discarded, so a report that was printed still ends with
    // kExitAccountsFailing.
    return kExitAccountsFailing;
}

// The helper must be ready first; ops.apply then writes the daemon's files from the stored
// settings, and nothing is saved to the settings here.
int cmdApply(const Arguments &a, Session &s)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("apply takes no arguments"));
    int code = 0;
    if (!helperReady(&code))
        return code;
    GatewayOperations ops;
    echoToTerminal(ops);
    const Result r = ops.apply(s.store);
    if (!r.ok())
        return failWith(r);
    return done(QStringLiteral("The daemon's run-control file and the startup script were written."));
}

// Serves both start and stop; the daemon pid is read again after the switch, so the reply gives
// the state found at that moment, not the one asked for.
int cmdStartStop(const Arguments &a, bool start)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("%1 takes no arguments").arg(start ? "start" : "stop"));
    int code = 0;
    if (!helperReady(&code))
        return code;
    GatewayOperations ops;
    echoToTerminal(ops);
    const Result r = start ? ops.start() : ops.stop();
    if (!r.ok())
        return failWith(r);
    const int pid = ops.daemonPid();
    return done(
        pid ? QStringLiteral("The gateway is on (daemon pid %1).").arg(pid) : QStringLiteral("The gateway is off."),
        {{QStringLiteral("running"), pid != 0}, {QStringLiteral("pid"), pid ? QJsonValue(pid) : QJsonValue()}});
}

// wake only asks the running daemon to poll; the command returns without waiting for any outcome.
int cmdCheckNow(const Arguments &a)
{
    if (!a.positional.isEmpty())
        return fail(kExitUsage, QStringLiteral("check-now takes no arguments"));
    int code = 0;
    if (!helperReady(&code))
        return code;
    GatewayOperations ops;
    echoToTerminal(ops);
    const Result r = ops.wake();
    if (!r.ok())
        return failWith(r);
    return done(QStringLiteral("The daemon is polling every account now; see status for the outcome."),
        {{QStringLiteral("woken"), true}});
}

} // namespace cli
