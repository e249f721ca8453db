// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliSettings.h"
#include "Administrators.h"
#include "CliArguments.h"
#include "CliOutput.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

using namespace gateway;

namespace cli {

bool load(Session &s, int *code)
{
    // Reads the preferences file into s.store; on success *code is left untouched.
    const Result r = s.prefs.load(s.store);
    if (!r.ok()) {
        // Someone outside the administrators' group hears why, in the
        // window's words, not which file they may not read.
        *code = r.outcome == Outcome::NotAllowed && !corvane::callerIsAdministrator()
            ? fail(kExitNotAllowed, administratorsOnlyText())
            : failWith(r);
        return false;
    }
    return true;
}

int save(Session &s, const QString &text, const QJsonObject &object)
{
    // Writes s.store back through s.prefs. The returned int is the exit status from failWith or
    // done, so a command can return it directly.
    const Result r = s.prefs.save(s.store);
    if (!r.ok())
        return failWith(r);
    return done(text + QStringLiteral("\nRun \"corvane-gateway-cli apply\" to hand the change to the daemon."), object);
}

int accountIndex(const Session &s, const QString &name, int *code)
{
    // findAccount answers -1 when no account has the name and -2 when several do, and both are
    // reported here. Any other value passes through as the index, with *code left as it was.
    const int index = findAccount(s.store, name);
    if (index == -1)
        *code = fail(kExitFailed, QStringLiteral("There is no account named \"%1\".").arg(name));
    else if (index == -2)
        *code = fail(kExitFailed,
            QStringLiteral("Several accounts are named \"%1\"; give them different names in "
                           "the window first.")
                .arg(name));
    return index;
}

QString protocolName(const QVariantMap &record)
{
    // The protocol is stored as an index into kTagProtocolVals. A missing key reads as 0 and so
    // gives the first name, while a negative or too large number shows as "?".
    const qint64 p = record.value(accountkey::kProtocol).toLongLong();
    return p >= 0 && p < qint64(kTagProtocolVals.size()) ? QString::fromLatin1(kTagProtocolVals[size_t(p)])
                                                         : QStringLiteral("?");
}

QJsonObject accountJson(const QVariantMap &record)
{
    const AccountFields f = fieldsFromRecord(record);
    // The password appears only as passwordSet, which says whether it is non-empty. The port
    // becomes null when empty and otherwise its integer value, so non-numeric text reads as 0.
    QJsonObject json {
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
    addDeliveryJson(f, &json);
    addOAuthJson(f, &json);
    return json;
}

QString accountText(const QVariantMap &record)
{
    const AccountFields f = fieldsFromRecord(record);
    const auto yes = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
    QString out;
    // Labels are padded to 18 characters so the values start in one column. deliveryText uses the
    // same layout, which lets its lines be appended below.
    const auto line = [&out](const char *label, const QString &value) {
        out += QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label).leftJustified(18), value);
    };
    line("Account name:", f.name);
    line("Server:", f.server);
    line("User name:", f.user);
    line("Password:", f.plainPassword.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("(set)"));
    line("Protocol:", protocolName(record));
    line("Leave on server:", yes(f.keep));
    line("Fetch all:", yes(f.fetchAll));
    // With qmail off the line reads "no"; with it on, the virtual prefix is shown.
    line("qmail domain:", f.qmail ? QStringLiteral("yes, prefix \"%1\"").arg(f.qvirtual) : yes(false));
    line("Envelope header:", f.defaultEnvelope ? QStringLiteral("standard (%1)").arg(f.envelope) : f.envelope);
    line("Local domains:", f.domains);
    line("SMTP host:", f.smtphost);
    line("SSL/TLS:", yes(f.ssl));
    line("Port:", f.port.isEmpty() ? QStringLiteral("protocol default") : f.port);
    line("Fingerprint:", f.fingerprint.isEmpty() ? QStringLiteral("none") : f.fingerprint);
    return out + deliveryText(f) + oauthText(f);
}

int timerIndexOf(const SettingsStore &store)
{
    // A missing timer key reads as 0, which is index 0. A stored number outside kTimerSecs falls
    // back to index 3.
    const qint64 t = store.getStorageDictionary().value(settingskey::kTimer).toLongLong();
    return t >= 0 && t < qint64(kTimerSecs.size()) ? int(t) : 3;
}

int parseInterval(const QString &text)
{
    // Matching ignores case and surrounding spaces.
    const QString t = text.trimmed().toLower();
    for (int i = 0; i < int(kTimerSecs.size()); ++i) {
        const int secs = kTimerSecs[size_t(i)];
        // Intervals under an hour are written in minutes and the rest in whole hours, so 300
        // seconds matches "5m" and 7200 matches "2h".
        const QString shortForm =
            secs < 3600 ? QStringLiteral("%1m").arg(secs / 60) : QStringLiteral("%1h").arg(secs / 3600);
        // The first interval whose short form, second count or lowercased title equals the text
        // wins.
        if (t == shortForm || t == QString::number(secs) || t == intervalTitle(i).toLower())
            return i;
    }
    return -1;
}

} // namespace cli
