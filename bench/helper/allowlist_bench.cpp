// SPDX-License-Identifier: GPL-3.0-or-later
// The helper's check of a run-control text (runControlRefusal) on a 1 MiB
// text made by the application's generator, as bench_helper_generate_rc
// makes it; reports nanoseconds per byte of text.
#include "GeneratedRunControl.h"
#include "RunControlAllowlist.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_RunControlRefusal(benchmark::State &state)
{
    static const std::string text = generatedRunControlText(1 << 20).toStdString();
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
