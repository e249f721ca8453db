// SPDX-License-Identifier: GPL-3.0-or-later
// Appends a synthetic mail log to the window's log view the way the log
// follower delivers it (4 KiB chunks, one per pass of the event loop) and
// reports the total time, the longest gap between two passes of the event
// loop while it ran, and the process's resident memory with the empty
// window and afterwards. The view keeps only its newest lines, so the memory
// after a window left open for weeks is that of the empty window plus those.
#include "Application.h"
#include "CorvaneController.h"
#include "MailLogView.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

// CPU time this thread has used, in nanoseconds: a pass of the event loop
// that took long on the clock but not in CPU time was the machine's doing
// (other programs ran), not the view's.
static qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

static std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
}

int main(int argc, char *argv[])
{
    // app_log_view_bench [MiB] [--hidden]: with --hidden the window is not
    // shown, so the figures are those of appending alone, without the
    // repaint that a shown window does after every chunk.
    qint64 mib = 200;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--hidden")
            hidden = true;
        else
            mib = std::atoll(argv[i]);
    }
    Application app(argc, argv);
    CorvaneController controller(&app);
    auto *logView = controller.mainWindow()->findChild<MailLogView *>(QStringLiteral("mailLogTextField"));
    if (!hidden)
        controller.mainWindow()->show();

    // One chunk of log lines, varied a little so that no two lines match.
    QString line =
        QStringLiteral("Dec 12 10:00:00 mx postfix/smtpd[1234]: 4F2A1C0E1B: client=mail.example.org[192.0.2.10], "
                       "sasl_method=PLAIN, sasl_username=ann@example.org n=");
    const qint64 chunkBytes = 4096;
    const qint64 total = mib * 1024 * 1024;
    QString chunk;
    int serial = 0;
    while (chunk.size() < chunkBytes)
        chunk += line + QString::number(serial++) + QLatin1Char('\n');
    chunk.truncate(int(chunkBytes)); // chunks end in mid-line, as they do

    // The empty window, drawn and settled.
    QTimer::singleShot(300, &app, [&app] { app.exit(0); });
    app.exec();
    const long rssBefore = residentKiB();
    qint64 sent = 0;
    int stallsOver50ms = 0;
    qint64 longestPassCpuNs = 0;
    qint64 cpuAtLastPass = threadCpuNs();
    qint64 longestStallNs = 0;
    QElapsedTimer clock, sinceLastPass;
    clock.start();
    sinceLastPass.start();
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 stall = sinceLastPass.nsecsElapsed();
        longestStallNs = std::max(longestStallNs, stall);
        const qint64 cpuNow = threadCpuNs();
        longestPassCpuNs = std::max(longestPassCpuNs, cpuNow - cpuAtLastPass);
        if (stall > 50000000)
            ++stallsOver50ms;
        if (sent >= total) {
            feeder.stop();
            app.exit(0);
            return;
        }
        logView->appendOutput(chunk);
        sent += chunk.size();
        sinceLastPass.restart();
        cpuAtLastPass = threadCpuNs();
    });
    feeder.start();
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const long rssAfter = residentKiB();

    std::printf("log view (%s): appended %lld MiB in %lld chunks of %lld bytes, %d lines kept\n",
        hidden ? "window hidden" : "window shown", mib, total / chunkBytes, chunkBytes, MailLogView::kMaxLines);
    std::printf("  total time          %.2f s (%.1f MiB/s)\n", seconds, double(mib) / seconds);
    std::printf("  longest stall       %.1f ms (target at most 50 ms; %d passes over 50 ms)\n", longestStallNs / 1e6,
        stallsOver50ms);
    std::printf("  longest pass in CPU time of the view's thread %.1f ms\n", longestPassCpuNs / 1e6);
    std::printf("  load average at the end %s", loadAverage().c_str());
    std::printf("  resident memory     %.1f MiB with the empty window, %.1f MiB after: %.1f MiB more "
                "(target at most 64 MiB)\n",
        rssBefore / 1024.0, rssAfter / 1024.0, (rssAfter - rssBefore) / 1024.0);
    return 0;
}
