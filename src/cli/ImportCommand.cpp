// SPDX-License-Identifier: GPL-3.0-or-later
// The import: the accounts and general settings of an existing run-control
// file, shown as a plan and added once confirmed.
#include "CliCommands.h"
#include "CliOutput.h"
#include "CliPrompt.h"
#include "RunControlImport.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QJsonArray>

using namespace gateway;

namespace cli {

// Parses the file, has RunControlImport compare it with the stored accounts and general settings,
// prints the plan, and only after confirmation merges the additions into the store and saves it.
int cmdImport(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("import takes one run-control file"));
    int code = 0;
    const RunControlImport::Result imported = RunControlImport::importFile(a.positional.first());
    // An invalid file (read but not accepted) exits with kExitInvalid; every other failure exits
    // with kExitFailed.
    if (!imported.ok)
        return fail(imported.invalid ? kExitInvalid : kExitFailed, imported.error);

    QVariantList list = accounts(s.store);
    // d is a reference into the store, so the inserts below change the store in place; only save
    // at the end writes it out.
    QVariantMap &d = s.store.getStorageDictionary();
    const RunControlImport::Plan planned =
        RunControlImport::plan(imported, list, d.value(settingskey::kPostmaster).toString(), timerIndexOf(s.store),
            d.value(settingskey::kNoBounceMail).toBool());
    const QVariantList &added = planned.added;

    QString plan;
    QJsonArray addedJson;
    plan += added.isEmpty() ? QStringLiteral("No accounts to add.\n") : QStringLiteral("Accounts to add:\n");
    for (const QVariant &v : added) {
        const QVariantMap r = v.toMap();
        addedJson.append(accountJson(r));
        plan += QStringLiteral("  %1  (%2 %3): %4\n")
                    .arg(r.value(accountkey::kName).toString(), protocolName(r),
                        r.value(accountkey::kServer).toString(), RunControlImport::deliverySummary(r));
    }
    // general holds only the general settings the plan sets; an empty general together with no
    // accounts means there is nothing to import.
    QJsonObject general;
    if (planned.postmaster) {
        plan += QStringLiteral("Postmaster: %1\n").arg(*planned.postmaster);
        general.insert(settingskey::kPostmaster, *planned.postmaster);
    }
    if (planned.timerIndex) {
        plan += QStringLiteral("Interval: %1\n").arg(intervalTitle(*planned.timerIndex));
        // The JSON interval is given in seconds through kTimerSecs, while the text line uses the
        // title.
        general.insert(QStringLiteral("interval"), kTimerSecs[size_t(*planned.timerIndex)]);
    }
    if (planned.noBounceMail) {
        plan += QStringLiteral("No bounce mail: undeliverable mail goes to the postmaster, not back to its sender\n");
        general.insert(settingskey::kNoBounceMail, true);
    }
    if (!planned.skipped.isEmpty()) {
        plan += QStringLiteral("Not imported:\n");
        for (const QString &line : planned.skipped)
            plan += QStringLiteral("  %1\n").arg(line);
    }
    QStringList lines;
    QJsonArray differencesJson;
    // Each difference becomes one text line, reused as the JSON "unmapped" list, and one
    // structured object with its account, options and text.
    for (const RunControlImport::Difference &difference : planned.differences) {
        lines.append(difference.line());
        differencesJson.append(QJsonObject {{QStringLiteral("account"), difference.account},
            {QStringLiteral("options"), QJsonArray::fromStringList(difference.options)},
            {QStringLiteral("text"), difference.text}});
    }
    if (!lines.isEmpty()) {
        plan += QStringLiteral("What will be different, and what to know before Apply:\n");
        for (const QString &line : lines)
            plan += QStringLiteral("  %1\n").arg(line);
    }
    if (!imported.daemonWarnings.isEmpty()) {
        plan += QStringLiteral("The daemon's warnings about the file:\n");
        for (const QString &line : imported.daemonWarnings)
            plan += QStringLiteral("  %1\n").arg(line);
    }
    const QJsonObject planJson {{QStringLiteral("accounts"), addedJson}, {QStringLiteral("general"), general},
        {QStringLiteral("unmapped"), QJsonArray::fromStringList(lines)},
        {QStringLiteral("differences"), differencesJson},
        {QStringLiteral("needPassword"), QJsonArray::fromStringList(planned.needPassword)},
        {QStringLiteral("warnings"), QJsonArray::fromStringList(imported.daemonWarnings)},
        {QStringLiteral("skipped"), QJsonArray::fromStringList(planned.skipped)}};
    // With JSON output the plan is not printed as text; it is carried in planJson instead.
    if (!jsonOutput)
        printOut(plan);
    if (added.isEmpty() && general.isEmpty())
        return done(QStringLiteral("Nothing to import."), planJson);
    // Without --yes, a script gets the whole plan plus ok false and the declined code's name, and
    // the store is left untouched.
    if (jsonOutput && !a.has("--yes")) {
        // Scripts see the plan, and confirm it with --yes.
        QJsonObject declined = planJson;
        declined.insert(QStringLiteral("ok"), false);
        declined.insert(QStringLiteral("error"), QString::fromLatin1(codeName(kExitDeclined)));
        declined.insert(QStringLiteral("message"), QStringLiteral("Not imported: give --yes to confirm."));
        printJson(declined);
        return kExitDeclined;
    }
    // confirmed passes at once when --yes is given; when it declines, it sets code, which is
    // returned unchanged.
    if (!confirmed(QStringLiteral("Import this?"), a.has("--yes"), &code))
        return code;

    // Added accounts are appended after the existing ones, so the existing order is kept.
    list += added;
    setAccounts(s.store, list);
    if (imported.postmaster)
        d.insert(settingskey::kPostmaster, *imported.postmaster);
    if (imported.timerIndex)
        d.insert(settingskey::kTimer, qint64(*imported.timerIndex));
    // The bounce flag is stored as the integer 1, and the import never clears it.
    if (planned.noBounceMail)
        d.insert(settingskey::kNoBounceMail, qint64(1));
    // The count covers accounts only: an import that changes only general settings reports
    // "Imported 0 account(s)."
    return save(s, QStringLiteral("Imported %1 account(s).").arg(added.size()), planJson);
}

} // namespace cli
