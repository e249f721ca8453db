// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds a mail log shaped like a gateway's (the daemon's lines as captured
// from the real daemon, between an SMTP server's lines) through the account
// health recogniser, and through the window's log view the way the log
// follower delivers it (4 KiB chunks, one per pass of the event loop) with
// health tracking off and on.
#include "AccountHealth.h"
#include "Application.h"
#include "CorvaneController.h"
#include "MailLogView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const QList<AccountHealth::Account> kAccounts = {
    {"Alice POP3", "mail.test", "alice", "POP3"},
    {"Bob IMAP", "mail.test", "bob", "IMAP"},
    {"Carol wrong password", "mail.test", "carol", "POP3"},
    {"Dave closed port", "mail.test", "dave", "IMAP"},
    {"Erin no such host", "nosuch.test", "erin", "IMAP"},
    {"Alice untrusted", "other.test", "alice", "POP3"},
    {"Bob untrusted TLS", "other.test", "bob", "POP3"},
    {"Carol alias", "alias.test", "carol", "POP3"},
    {"Alice SMTP down", "alias.test", "alice", "IMAP"},
    {"Carol port 25", "mail.test", "carol", "POP3"},
};

// Chunks of 4 KiB that end in mid-line, as the follower delivers them: three
// SMTP server lines for every daemon line, the daemon's lines in the order
// it wrote them.
QStringList makeChunks(int count, qint64 chunkBytes, double &daemonShare)
{
    QFile fixture(QStringLiteral(CORVANE_SOURCE_DIR "/tests/health/fixtures/fetchmail-mail.log"));
    if (!fixture.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "health_bench: cannot read %s\n", qPrintable(fixture.fileName()));
        std::exit(1);
    }
    QStringList daemon;
    for (const QString &line : QString::fromUtf8(fixture.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(QLatin1String(" fetchmail[")))
            daemon << line;
    }
    const char *smtp[] = {
        "postfix/smtpd[2211]: connect from mx%1.example.org[192.0.2.%2]",
        "postfix/cleanup[2214]: 4F2A1C0E%1: message-id=<%2.20261212@example.org>",
        "postfix/qmgr[812]: 4F2A1C0E%1: from=<list-%2@example.org>, size=48%2, nrcpt=1 (queue active)",
        "postfix/smtp[2216]: 4F2A1C0E%1: to=<ann@office.example>, relay=127.0.0.1[127.0.0.1]:10025, delay=0.1%2, "
        "delays=0.02/0/0.01/0.07, dsn=2.0.0, status=sent (250 2.0.0 Ok: queued as 9B1%2)",
        "postfix/smtpd[2211]: disconnect from mx%1.example.org[192.0.2.%2] ehlo=1 mail=1 rcpt=1 data=1 quit=1 "
        "commands=5",
    };
    QString text;
    qint64 daemonChars = 0;
    int serial = 0;
    size_t d = 0;
    while (text.size() < count * chunkBytes) {
        for (int i = 0; i < 3; ++i, ++serial) {
            text += QStringLiteral("2026-12-12T22:07:%1.%2+00:00 gw ")
                        .arg(serial % 60, 2, 10, QLatin1Char('0'))
                        .arg(serial % 1000000, 6, 10, QLatin1Char('0'));
            text += QString::fromLatin1(smtp[serial % 5]).arg(serial % 977).arg(serial % 251) + QLatin1Char('\n');
        }
        const QString &line = daemon[d++ % daemon.size()];
        text += line + QLatin1Char('\n');
        daemonChars += line.size() + 1;
    }
    daemonShare = double(daemonChars) / double(text.size());
    QStringList chunks;
    for (int i = 0; i < count; ++i)
        chunks << text.mid(i * chunkBytes, chunkBytes);
    return chunks;
}

struct Run {
    double seconds = 0;
    double recogniserSeconds = 0; // of that, inside AccountHealth::feed
    double longestStallMs = 0;
    // The longest pass in this thread's CPU time: a pass long on the clock
    // but short in CPU time was the machine's doing (other programs ran).
    double longestPassCpuMs = 0;
    int passesOver50Ms = 0;
};

qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Run throughLogView(Application &app, bool hidden, bool tracking, const QStringList &chunks, qint64 total)
{
    CorvaneController controller(&app);
    auto *logView = controller.mainWindow()->findChild<MailLogView *>(QStringLiteral("mailLogTextField"));
    if (!hidden)
        controller.mainWindow()->show();
    AccountHealth health;
    health.setAccounts(kAccounts);
    qint64 sent = 0, longestStallNs = 0, recogniserNs = 0, longestCpuNs = 0, cpuAtLastPass = threadCpuNs();
    int next = 0, over50 = 0;
    QElapsedTimer clock, sinceLastPass;
    clock.start();
    sinceLastPass.start();
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // The first pass also waits for the window's first layout and paint.
        if (next > 0) {
            const qint64 stall = sinceLastPass.nsecsElapsed();
            longestStallNs = std::max(longestStallNs, stall);
            longestCpuNs = std::max(longestCpuNs, threadCpuNs() - cpuAtLastPass);
            over50 += stall > 50000000;
        }
        if (sent >= total) {
            feeder.stop();
            app.exit(0);
            return;
        }
        const QString &chunk = chunks[next++ % chunks.size()];
        logView->appendOutput(chunk);
        if (tracking) {
            QElapsedTimer inside;
            inside.start();
            health.feed(chunk);
            recogniserNs += inside.nsecsElapsed();
        }
        sent += chunk.size();
        sinceLastPass.restart();
        cpuAtLastPass = threadCpuNs();
    });
    feeder.start();
    app.exec();
    return {clock.nsecsElapsed() / 1e9, recogniserNs / 1e9, longestStallNs / 1e6, longestCpuNs / 1e6, over50};
}

} // namespace

int main(int argc, char *argv[])
{
    qint64 mib = 50;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--hidden")
            hidden = true;
        else
            mib = std::atoll(argv[i]);
    }
    Application app(argc, argv);
    const qint64 chunkBytes = 4096;
    const qint64 total = mib * 1024 * 1024;
    double daemonShare = 0;
    const QStringList chunks = makeChunks(1024, chunkBytes, daemonShare);

    // The recogniser alone.
    AccountHealth health;
    health.setAccounts(kAccounts);
    QElapsedTimer clock;
    clock.start();
    for (qint64 sent = 0, i = 0; sent < total; sent += chunkBytes, ++i)
        health.feed(chunks[int(i % chunks.size())]);
    const double alone = clock.nsecsElapsed() / 1e9;

    // Off, on, on, off: each figure is the mean of one early and one late
    // run, so that what the process has already done weighs on both alike.
    Run off, on;
    for (bool tracking : {false, true, true, false}) {
        const Run r = throughLogView(app, hidden, tracking, chunks, total);
        Run &sum = tracking ? on : off;
        sum.seconds += r.seconds / 2;
        sum.recogniserSeconds += r.recogniserSeconds / 2;
        sum.longestStallMs = std::max(sum.longestStallMs, r.longestStallMs);
        sum.longestPassCpuMs = std::max(sum.longestPassCpuMs, r.longestPassCpuMs);
        sum.passesOver50Ms += r.passesOver50Ms;
    }

    std::printf("account health: %lld MiB of mail log (%.0f%% daemon lines) in %lld-byte chunks, window %s\n", mib,
        daemonShare * 100, chunkBytes, hidden ? "hidden" : "shown");
    std::printf("  recogniser alone           %6.2f s (%.0f MiB/s)\n", alone, double(mib) / alone);
    std::printf("  log view, tracking off     %6.2f s, longest stall %.1f ms (%d passes over 50 ms), longest pass "
                "in CPU time %.1f ms\n",
        off.seconds, off.longestStallMs, off.passesOver50Ms, off.longestPassCpuMs);
    std::printf("  log view, tracking on      %6.2f s, longest stall %.1f ms (%d passes over 50 ms), longest pass "
                "in CPU time %.1f ms (%.2f s of it recognising)\n",
        on.seconds, on.longestStallMs, on.passesOver50Ms, on.longestPassCpuMs, on.recogniserSeconds);
    std::printf(
        "  on / off                   %6.2fx (goal: at most 1.20x, no stall above 50 ms)\n", on.seconds / off.seconds);
    std::printf("  statuses at the end        %s\n", qPrintable(health.summaryText()));
    return 0;
}
