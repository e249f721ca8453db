// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the account sheet offers for delivery: the delivery programs, the TLS
// protocol words and the check of a local user's name.
//
// ADAPTER: these stand in for the allowlist of delivery programs and TLS
// protocols in src/contract and the local-user check in src/core until
// those are on this branch; the sheet then takes its lists from there and
// this file goes.

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <pwd.h>

namespace deliverychoices {

struct Program {
    QString id, command;
};

inline QList<Program> programs()
{
    return {
        {QStringLiteral("procmail"), QStringLiteral("/usr/bin/procmail -d %T")},
        {QStringLiteral("maildrop"), QStringLiteral("/usr/bin/maildrop -d %T")},
        {QStringLiteral("dovecot-lda"), QStringLiteral("/usr/lib/dovecot/dovecot-lda -d %T")},
        {QStringLiteral("dovecot-deliver"), QStringLiteral("/usr/lib/dovecot/deliver -d %T")},
    };
}

// "" turns STARTTLS off.
inline QStringList tlsProtocols()
{
    return {QString(), QStringLiteral("auto"), QStringLiteral("SSL23"), QStringLiteral("SSL3"), QStringLiteral("SSL3+"),
        QStringLiteral("TLS1"), QStringLiteral("TLS1+"), QStringLiteral("TLS1.1"), QStringLiteral("TLS1.1+"),
        QStringLiteral("TLS1.2"), QStringLiteral("TLS1.2+"), QStringLiteral("TLS1.3"), QStringLiteral("TLS1.3+")};
}

// A warning, never a refusal: the SMTP host may be another machine, with
// users of its own.
inline QString localUserWarning(const QString &user)
{
    if (user.isEmpty() || ::getpwnam(user.toLocal8Bit().constData()))
        return {};
    return QStringLiteral("There is no user \u201C%1\u201D on this machine. The mail is delivered only if "
                          "the SMTP host knows that user.")
        .arg(user);
}

} // namespace deliverychoices
