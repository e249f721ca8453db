// SPDX-License-Identifier: GPL-3.0-or-later
// Streams N MiB (default 200) of text from a child through TaskWrapper into
// a receiver that only counts what it gets, and compares the rate with
// the same producer piped through cat into /dev/null.
//
//   taskwrapper_bench [MiB] [rounds]

#include "TaskWrapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A log-like ASCII line repeated, cut to exactly `bytes`.
QString producer(qint64 bytes)
{
    // yes repeats the quoted line without end, and head -c cuts the stream at exactly `bytes`.
    // Because the line is ASCII, the characters the receiver counts should equal the bytes.
    return QStringLiteral("yes 'Mar  1 12:00:00 gateway fetchmail[4242]: 3 messages for user at pop.example.org' "
                          "| head -c %1")
        .arg(bytes);
}

// Reads the clock right after startProcess(true) returns, so the figure covers only what happens
// inside that call. `finished` shows whether processFinished arrived during it.
double secondsTaskWrapper(qint64 bytes, qint64 *received, qint64 *chunks)
{
    TaskWrapper wrapper({"/bin/sh", "-c", producer(bytes)});
    qint64 characters = 0;
    qint64 outputChunks = 0;
    bool finished = false;
    QObject::connect(&wrapper, &TaskWrapper::outputReceived, [&](const QString &output) {
        // Counts QString characters, which match bytes here only because the producer's text is
        // ASCII; main compares the count with `bytes`.
        characters += output.size();
        ++outputChunks;
    });
    QObject::connect(&wrapper, &TaskWrapper::processFinished, [&] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    wrapper.startProcess(true);
    const double seconds = clock.nsecsElapsed() / 1e9;
    *received = characters;
    *chunks = outputChunks;
    if (!finished)
        std::fprintf(stderr, "warning: no processFinished\n");
    return seconds;
}

double secondsCat(qint64 bytes)
{
    QElapsedTimer clock;
    clock.start();
    // QProcess::execute waits for the shell to exit, so the elapsed time covers the whole pipe.
    QProcess::execute("/bin/sh", {"-c", producer(bytes) + " | cat > /dev/null"});
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // MiB from the argument, but the rates are in decimal MB: 200 MiB is 209715200 bytes, or 209.7
    // MB.
    const qint64 bytes = mib * 1024 * 1024;
    const double mb = bytes / 1e6;

    // Starting both bests at 1e9 seconds lets the first round's times replace them through
    // std::min.
    double bestWrapper = 1e9, bestCat = 1e9;
    for (int round = 0; round < rounds; ++round) {
        qint64 received = 0, chunks = 0;
        const double w = secondsTaskWrapper(bytes, &received, &chunks);
        const double c = secondsCat(bytes);
        std::printf("round %d: TaskWrapper %.3f s (%lld chars in %lld chunks), cat %.3f s\n", round + 1, w,
            static_cast<long long>(received), static_cast<long long>(chunks), c);
        if (received != bytes)
            std::printf("  MISMATCH: expected %lld characters\n", static_cast<long long>(bytes));
        bestWrapper = std::min(bestWrapper, w);
        bestCat = std::min(bestCat, c);
    }
    std::printf("%lld MiB, best of %d rounds\n", static_cast<long long>(mib), rounds);
    std::printf("TaskWrapper -> counting receiver:   %8.1f MB/s\n", mb / bestWrapper);
    std::printf("cat > /dev/null (same producer):    %8.1f MB/s\n", mb / bestCat);
    // The two mb factors cancel, leaving bestCat / bestWrapper; a value of 0.5 means TaskWrapper
    // runs at half the rate of cat.
    std::printf("ratio TaskWrapper / cat:            %8.2f\n", (mb / bestWrapper) / (mb / bestCat));
    return 0;
}
