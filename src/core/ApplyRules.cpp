// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApplyRules.h"
#include "SettingsKeys.h"

#include "SettingsStore.h"

#include <QVariantList>

namespace {

// "Joe", or "joe at pop.example.com" for an account without a name.
QString accountName(const QVariantMap &record)
{
    // A named account shows as its name in curly quotes; one with an empty or absent name falls
    // back to user and server, so an account with user "joe" on "pop.example.com" reads “joe at
    // pop.example.com”.
    const QString name = record.value(accountkey::kName).toString();
    if (!name.isEmpty())
        return QStringLiteral("\u201C%1\u201D").arg(name);
    return QStringLiteral("\u201C%1 at %2\u201D")
        .arg(record.value(accountkey::kUser).toString(), record.value(accountkey::kServer).toString());
}

QString names(const QStringList &accounts)
{
    return accounts.join(QLatin1String(", "));
}

} // namespace

QStringList applyProblems(const QVariantMap &datastorage)
{
    // A store without an accounts key yields an empty list. The loop then collects nothing, so
    // only problems that need named accounts are skipped.
    const QVariantList accounts = datastorage.value(settingskey::kAccounts).toList();
    QStringList sorting, withoutPassword, idling;
    for (const QVariant &a : accounts) {
        const QVariantMap record = a.toMap();
        // An absent or empty delivery key is the sort-by-recipient default, which every record
        // written before the key existed also means.
        if (record.value(accountkey::kDelivery).toString().isEmpty())
            sorting.append(accountName(record));
        QString password = record.value(accountkey::kPass).toString();
        // An OAuth2 account signs in with a token, not a password.
        if (obsficateString(password) && password.isEmpty() && record.value(accountkey::kOAuth).toString().isEmpty())
            withoutPassword.append(accountName(record));
        if (record.value(accountkey::kIdle).toBool())
            idling.append(accountName(record));
    }
    QStringList problems;
    // The postmaster is required only when at least one account sorts. With an empty postmaster
    // and every account delivering to a local user, no problem is raised.
    if (datastorage.value(settingskey::kPostmaster).toString().isEmpty() && !sorting.isEmpty())
        problems.append(QStringLiteral("The postmaster is empty, but %1 %2 mail by recipient: mail that matches no "
                                       "local user would be lost or bounced. Type a postmaster (\u201Cpostmaster\u201D "
                                       "is the address every mail server accepts), or deliver %3 mail to a local "
                                       "user.")
                            .arg(names(sorting), sorting.size() == 1 ? QStringLiteral("sorts") : QStringLiteral("sort"),
                                sorting.size() == 1 ? QStringLiteral("its") : QStringLiteral("their")));
    if (!withoutPassword.isEmpty())
        problems.append(QStringLiteral("%1 %2 no password: the daemon would log in with an empty one. Type the "
                                       "password of each.")
                            .arg(names(withoutPassword),
                                withoutPassword.size() == 1 ? QStringLiteral("has") : QStringLiteral("have")));
    // A sole account may idle. Two accounts of which one idles raise the problem, and it names
    // only the one that idles.
    if (!idling.isEmpty() && accounts.size() > 1)
        problems.append(QStringLiteral("%1 %2 for new mail (idle), which the daemon can do for a sole account only: "
                                       "it would stall the polls of the other accounts. Turn idle off, or keep "
                                       "only that account.")
                            .arg(names(idling), idling.size() == 1 ? QStringLiteral("waits") : QStringLiteral("wait")));
    // The problems always come in the same order: postmaster, then passwords, then idle.
    return problems;
}
