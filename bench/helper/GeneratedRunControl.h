// SPDX-License-Identifier: GPL-3.0-or-later
// A run-control text of at least `size` bytes, made by the application's
// generator: accounts of every protocol with ports, TLS, lists and quoted
// values, as an administrator's store would hold them. Shared by the
// helper's benchmarks so that both measure the same text.
#pragma once

#include "RunControlGenerator.h"
#include "SettingsStore.h"

#include <QByteArray>
#include <QVariantList>

#include <cstdio>
#include <cstdlib>

inline QByteArray generatedRunControlText(long long size)
{
    QVariantList accounts;
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i) {
        for (int k = 0; k < 64; ++k, ++i) {
            QString pass = QStringLiteral("p\u00e4ss \"%1\"").arg(i * 7919);
            obsficateString(pass);
            accounts.append(QVariantMap {{"name", QStringLiteral("Account %1").arg(i)},
                {"server", QStringLiteral("mail%1.example.org").arg(i)}, {"protocol", i % 5}, {"qmailflag", i % 3 == 0},
                {"qvirtual", "vdom-"}, {"envelopeflag", i % 4 != 0}, {"envelope", "Delivered-To:"},
                {"envelopenamed", 1}, {"domains", "example.org, example.net"},
                {"user", QStringLiteral("user %1").arg(i)}, {"pass", pass}, {"keepflag", i % 2}, {"fetchallflag", 1},
                {"smtphost", "localhost relay"}, {"ssl", i % 2}, {"port", i % 2 ? 995 : 0},
                {"sslfingerprint", i % 7 == 0 ? "AB:CD:EF" : ""}});
        }
        const RunControlResult rc =
            generateFetchmailRC({{"postmaster", "postmaster"}, {"timer", 1}, {"accounts", accounts}});
        if (!rc.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(rc.error));
            std::exit(1);
        }
        bytes = rc.text.toUtf8();
    }
    return bytes;
}
