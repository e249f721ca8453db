// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway daemon's query (root's pid file, then the process it names),
// and one getPID by program name against `pgrep -x` for the same name, with about 100 and about
// 2,000 processes running. The extra processes are sleep processes this
// benchmark starts; inside the sandbox's PID namespace they are the machine's
// whole process table. Prints, after the usual table, getPID's time as a
// multiple of pgrep's for each process count, and the longest single getPID
// (what one tick of the status timer holds up the event loop).
#include "BLAuthentication.h"
#include "DaemonIdentity.h"
#include "ProcessTable.h"
#include "ProcessWatch.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char kName[] = "corvbenchd";

std::vector<pid_t> sleepers;
pid_t target = 0;

pid_t spawn(const std::string &path, const char *arg)
{
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>(arg), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

int processCount()
{
    int n = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toInt(&numeric);
        n += numeric;
    }
    return n;
}

// Brings the number of processes to about `wanted`, the named program last.
void populate(int wanted)
{
    if (target > 0) {
        kill(target, SIGKILL);
        waitpid(target, nullptr, 0);
        target = 0;
    }
    while (processCount() + 1 < wanted) {
        const pid_t pid = spawn("/bin/sleep", "100000");
        if (pid <= 0)
            break;
        sleepers.push_back(pid);
    }
    while (processCount() + 1 > wanted && !sleepers.empty()) {
        kill(sleepers.back(), SIGKILL);
        waitpid(sleepers.back(), nullptr, 0);
        sleepers.pop_back();
    }
    const std::string program = std::string("/tmp/") + kName;
    if (!QFile::exists(QString::fromStdString(program)))
        QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(program));
    target = spawn(program, "100000");
    // Its command line is in place a moment after posix_spawn returns.
    usleep(50000);
}

// Queries for `name`, which runs (the program started last) or does not.
// The status timer makes one query on the GUI thread: the longest single
// query is the longest the event loop waits for it.
void queryBench(benchmark::State &state, const char *name, bool running)
{
    populate(int(state.range(0)));
    BLAuthentication auth;
    int found = 0;
    // The first query reads the table; the timer's later ones are timed.
    auth.getPID(QString::fromLatin1(name));
    std::chrono::steady_clock::duration longest {};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(found = auth.getPID(QString::fromLatin1(name)));
        longest = std::max(longest, std::chrono::steady_clock::now() - began);
    }
    if (found != (running ? target : 0))
        state.SkipWithError("getPID answered wrong");
    state.counters["processes"] = processCount();
    state.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest).count();
}

// The gateway on: the daemon runs (what the status timer mostly sees).
void BM_getPID(benchmark::State &state)
{
    queryBench(state, kName, true);
}

// The gateway off: nothing by that name runs, so every query reads the
// whole table.
void BM_getPIDAbsent(benchmark::State &state)
{
    queryBench(state, "corvabsentd", false);
}

// The gateway's daemon as the status timer asks for it: root's pid file and
// one look at the process it names (the benchmark's program stands in for
// fetchmail), or, with the gateway off, no pid file at all.
void daemonBench(benchmark::State &state, bool running)
{
    populate(int(state.range(0)));
    const std::string pidFile = "/run/corvbenchd.pid";
    const std::string program = std::string("/tmp/") + kName;
    if (running) {
        QFile file(QString::fromStdString(pidFile));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QByteArray::number(target) + "\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else {
        QFile::remove(QString::fromStdString(pidFile));
    }
    const corvane::DaemonIdentity daemon {pidFile.c_str(), program.c_str()};
    int found = 0;
    std::chrono::steady_clock::duration longest {};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(found = corvane::rootDaemonPid(daemon, found));
        longest = std::max(longest, std::chrono::steady_clock::now() - began);
    }
    if (found != (running ? target : 0))
        state.SkipWithError("rootDaemonPid answered wrong");
    state.counters["processes"] = processCount();
    state.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest).count();
}

void BM_daemonPid(benchmark::State &state)
{
    daemonBench(state, true);
}

void BM_daemonPidOff(benchmark::State &state)
{
    daemonBench(state, false);
}

void BM_pgrep(benchmark::State &state)
{
    populate(int(state.range(0)));
    const std::string command = std::string("pgrep -x ") + kName;
    int found = 0;
    for (auto _ : state) {
        FILE *pipe = popen(command.c_str(), "r");
        char buffer[64] = {};
        const size_t got = pipe ? fread(buffer, 1, sizeof buffer - 1, pipe) : 0;
        if (pipe)
            pclose(pipe);
        buffer[got] = 0;
        benchmark::DoNotOptimize(found = std::atoi(buffer));
    }
    if (found != target)
        state.SkipWithError("pgrep did not find the program");
    state.counters["processes"] = processCount();
}

BENCHMARK(BM_getPID)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_getPIDAbsent)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_daemonPid)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_daemonPidOff)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pgrep)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual console table, then one ratio line per process count.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = run.benchmark_name();
            const size_t from = name.find('/') + 1;
            const std::string family = name.substr(0, from - 1);
            const std::string arg = name.substr(from, name.find('/', from) - from);
            const auto longest = run.counters.find("longest_ms");
            figures[arg][family] = {
                run.GetAdjustedRealTime(), longest == run.counters.end() ? 0.0 : double(longest->second)};
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (auto &[arg, byFamily] : figures) {
            const double pgrep = byFamily["BM_pgrep"].ms;
            if (pgrep <= 0)
                continue;
            for (const char *family : {"BM_getPID", "BM_getPIDAbsent"}) {
                const Figure &f = byFamily[family];
                std::printf("~%s processes, %-21s getPID %7.3f ms (longest %6.3f ms), pgrep -x %7.2f ms, ratio %.3f\n",
                    arg.c_str(), std::string(family) == "BM_getPID" ? "running:" : "not running (scan):", f.ms,
                    f.longest, pgrep, f.ms / pgrep);
            }
        }
    }

private:
    struct Figure {
        double ms = 0;
        double longest = 0;
    };
    std::map<std::string, std::map<std::string, Figure>> figures;
};

// The status timer's cost to the event loop: a timer asks every 20 ms (the
// window asks every 3 s; more asks give more samples), while a 1 ms
// heartbeat records the longest gap between its beats, for `seconds`.
// InBackground asks through ProcessWatch (the window's way), OnTheLoop
// calls getPID on the event loop's own thread, Nothing shows the machine's
// own noise.
enum class Asking { Nothing, InBackground, OnTheLoop };
double longestStallMs(Asking asking, double seconds)
{
    BLAuthentication auth;
    ProcessWatch watch([](int likely) { return ProcessTable::firstPidOf("corvabsentd", likely); });
    QTimer ask;
    ask.setInterval(20);
    QObject::connect(&ask, &QTimer::timeout, [&] {
        if (asking == Asking::InBackground)
            watch.query();
        else if (asking == Asking::OnTheLoop)
            auth.getPID(QStringLiteral("corvabsentd"));
    });
    QElapsedTimer clock;
    qint64 lastBeat = 0, longest = 0;
    QTimer beat;
    beat.setInterval(1);
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastBeat);
        lastBeat = now;
    });
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    clock.start();
    ask.start();
    beat.start();
    loop.exec();
    return double(longest) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("CORVANE_SANDBOX"))
        std::fprintf(stderr, "note: not in the sandbox; the host's own processes add to the counts\n");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    QCoreApplication app(argc, argv);
    populate(2000);
    const double background = longestStallMs(Asking::InBackground, 5);
    const double onTheLoop = longestStallMs(Asking::OnTheLoop, 5);
    const double nothing = longestStallMs(Asking::Nothing, 5);
    std::printf("~%d processes, daemon not running, status asked every 20 ms for 5 s, longest event-loop stall:\n"
                "  query on a pool thread (the window's way; goal at most 5 ms)  %6.2f ms\n"
                "  query on the event loop's thread                              %6.2f ms\n"
                "  no query at all (the machine's own noise)                     %6.2f ms\n",
        processCount(), background, onTheLoop, nothing);
    for (pid_t pid : sleepers)
        kill(pid, SIGKILL);
    if (target > 0)
        kill(target, SIGKILL);
    benchmark::Shutdown();
    return 0;
}
