// SPDX-License-Identifier: GPL-3.0-or-later
// tls_account_check: runs one AccountTester check and prints its result, so
// that tests can run it as an ordinary user. Arguments are record fields,
// key=value (pass= takes the plain password); numbers stay numbers.
// Prints "outcome=<name>", "line=<outcome line>", "---", then the transcript.
#include "AccountTester.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QMetaEnum>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QVariantMap record {{"name", "check"}, {"qmailflag", 0}, {"qvirtual", ""}, {"envelopeflag", 1},
        {"envelope", "Received:"}, {"domains", ""}, {"keepflag", 1}, {"fetchallflag", 0}, {"smtphost", ""},
        {"protocol", 3}};
    for (const QString &arg : app.arguments().mid(1)) {
        const QString key = arg.section(QLatin1Char('='), 0, 0);
        QString value = arg.section(QLatin1Char('='), 1);
        bool number = false;
        const qint64 n = value.toLongLong(&number);
        if (key == QLatin1String("pass"))
            obsficateString(value);
        record.insert(key, number && key != QLatin1String("pass") ? QVariant(n) : QVariant(value));
    }
    AccountTester tester;
    QObject::connect(&tester, &AccountTester::finished, &app, &QCoreApplication::quit);
    if (tester.start(record, QString()))
        app.exec();
    const char *name = QMetaEnum::fromType<AccountTester::Outcome>().valueToKey(int(tester.outcome()));
    std::printf(
        "outcome=%s\nline=%s\n---\n%s", name, qPrintable(tester.outcomeLine()), qPrintable(tester.transcript()));
    return 0;
}
