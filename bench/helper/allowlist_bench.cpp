// SPDX-License-Identifier: GPL-3.0-or-later
// The helper's check of a run-control text (runControlRefusal) on a 1 MiB
// text made by the application's generator, as bench_helper_generate_rc
// makes it; reports nanoseconds per byte of text.
#include "RunControlAllowlist.h"
#include "RunControlGenerator.h"
#include "SettingsStore.h"

#include <benchmark/benchmark.h>

#include <QVariantList>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// At least `size` bytes of generated text (the same accounts as
// generate_rc.cpp), generated once.
std::string generatedText(long long size)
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
    return bytes.toStdString();
}

void BM_RunControlRefusal(benchmark::State &state)
{
    static const std::string text = generatedText(1 << 20);
    if (!corvane::runControlRefusal(text).empty()) {
        state.SkipWithError("the check refuses the generated text");
        return;
    }
    for (auto _ : state) {
        std::string refusal = corvane::runControlRefusal(text);
        benchmark::DoNotOptimize(refusal.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // Nanoseconds per byte, from the CPU time of all iterations (an inverted
    // rate, which the report prints with an "s" after it: "ns/byte=1.3s" is
    // 1.3 ns a byte).
    state.counters["ns/byte"] = benchmark::Counter(
        double(text.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_RunControlRefusal)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace
