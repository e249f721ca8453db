// SPDX-License-Identifier: GPL-3.0-or-later
// Time to generate the run-control text for many accounts; growth should be
// linear (10,000 accounts about ten times 1,000).
#include "RunControlGenerator.h"
#include "SettingsStore.h"

#include <benchmark/benchmark.h>

#include <QVariantList>

namespace {

QVariantMap storeWith(int count)
{
    QVariantList accounts;
    accounts.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString pass = QStringLiteral("secret \"%1\"").arg(i);
        obsficateString(pass);
        accounts.append(QVariantMap {{"name", QStringLiteral("Account %1").arg(i)},
            {"server", QStringLiteral("pop%1.example.org").arg(i)}, {"protocol", qint64(i % 5)},
            {"qmailflag", qint64(i % 2)}, {"qvirtual", "vdom"}, {"envelopeflag", qint64(i % 3 == 0 ? 0 : 1)},
            {"envelope", "Delivered-To:"}, {"domains", "office example.org"},
            {"user", QStringLiteral("user %1").arg(i)}, {"pass", pass}, {"keepflag", qint64(i % 2)},
            {"fetchallflag", qint64(1)}, {"smtphost", "relayhost"}});
    }
    return {{"postmaster", "postmaster"}, {"verbose", qint64(0)}, {"timer", qint64(3)}, {"accounts", accounts}};
}

void BM_GenerateRunControl(benchmark::State &state)
{
    const QVariantMap store = storeWith(int(state.range(0)));
    for (auto _ : state) {
        RunControlResult r = generateFetchmailRC(store);
        benchmark::DoNotOptimize(r.text.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GenerateRunControl)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
