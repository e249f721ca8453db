// One getPID against `pgrep -x` for the same name, with about 100 and about
// 2,000 processes running. The extra processes are sleep processes this
// benchmark starts; inside the sandbox's PID namespace they are the machine's
// whole process table. Prints, after the usual table, getPID's time as a
// multiple of pgrep's for each process count.
#include "BLAuthentication.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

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
}

void BM_getPID(benchmark::State &state)
{
    populate(int(state.range(0)));
    BLAuthentication auth;
    int found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(found = auth.getPID(QString::fromLatin1(kName)));
    if (found != target)
        state.SkipWithError("getPID did not find the program");
    state.counters["processes"] = processCount();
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
BENCHMARK(BM_pgrep)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual console table, then one ratio line per process count.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = run.benchmark_name();
            const double ms = run.GetAdjustedRealTime();
            const size_t from = name.find('/') + 1;
            const std::string arg = name.substr(from, name.find('/', from) - from);
            (name.rfind("BM_getPID", 0) == 0 ? getpid_ : pgrep_)[arg] = ms;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[arg, ms] : getpid_) {
            const auto anchor = pgrep_.find(arg);
            if (anchor == pgrep_.end() || anchor->second <= 0)
                continue;
            std::printf("~%s processes: getPID %.2f ms, pgrep -x %.2f ms, ratio %.2f\n", arg.c_str(), ms,
                        anchor->second, ms / anchor->second);
        }
    }

private:
    std::map<std::string, double> getpid_, pgrep_;
};

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("CORVANE_SANDBOX"))
        std::fprintf(stderr, "note: not in the sandbox; the host's own processes add to the counts\n");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (pid_t pid : sleepers)
        kill(pid, SIGKILL);
    if (target > 0)
        kill(target, SIGKILL);
    benchmark::Shutdown();
    return 0;
}
