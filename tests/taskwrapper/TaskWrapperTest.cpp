// SPDX-License-Identifier: GPL-3.0-or-later
#include "TaskWrapper.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace {

// QProcess needs an application object with an event dispatcher.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "taskwrapper_test";
        static char *argv[] = {arg0, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app.reset(); }

private:
    std::unique_ptr<QCoreApplication> app;
};
[[maybe_unused]] ::testing::Environment *const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Records the signals of the wrappers it listens to; consecutive output
// chunks count as one "output" event, their text is concatenated.
class Recorder {
public:
    std::vector<std::string> events;
    QString output;
    int chunks = 0;
    std::function<void()> onOutput;
    std::function<void()> onFinished;

    void listen(TaskWrapper &wrapper)
    {
        QObject::connect(&wrapper, &TaskWrapper::outputReceived, [this](const QString &text) { appendOutput(text); });
        QObject::connect(&wrapper, &TaskWrapper::processStarted, [this] { processStarted(); });
        QObject::connect(&wrapper, &TaskWrapper::processFinished, [this] { processFinished(); });
    }
    void appendOutput(const QString &text)
    {
        ++chunks;
        output += text;
        if (events.empty() || events.back() != "output")
            events.push_back("output");
        if (onOutput)
            onOutput();
    }
    void processStarted() { events.push_back("started"); }
    void processFinished()
    {
        events.push_back("finished");
        if (onFinished)
            onFinished();
    }
    int count(const std::string &event) const { return int(std::count(events.begin(), events.end(), event)); }
};

QStringList sh(const QString &script)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Lets queued events run for a moment, so that late calls would show.
void settle()
{
    waitUntil([] { return false; }, 150);
}

// True once pid is gone and reaped (no zombie left either).
bool processGone(pid_t pid)
{
    return waitUntil([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; }, 5000);
}

const std::vector<std::string> kStartOutputFinish {"started", "output", "finished"};
const std::vector<std::string> kStartFinish {"started", "finished"};

} // namespace

// A flagged run: processStarted, all output, one processFinished, and
// startProcess returns only once the child has exited (so its last output is
// already there).
TEST(TaskWrapper, FlaggedRunDeliversEverythingBeforeReturning)
{
    QString interleaved;
    for (int i = 0; i < 40; ++i)
        interleaved += QStringLiteral("o%1e%1").arg(i);
    const struct {
        const char *name;
        QString script;
        QString expected;
    } cases[] = {
        {"late output", "printf a; sleep 0.3; printf b", "ab"},
        {"no output", "exit 3", ""},
        {"stdout and stderr interleaved", "i=0; while [ $i -lt 40 ]; do printf o$i; printf e$i >&2; i=$((i+1)); done",
            interleaved},
        {"more than a pipe buffer", "head -c 300000 /dev/zero | tr '\\000' x", QString(300000, u'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        auto wrapper = std::make_unique<TaskWrapper>(sh(c.script));
        rec.listen(*wrapper);
        wrapper->startProcess(true);
        EXPECT_EQ(rec.output, c.expected);
        EXPECT_EQ(rec.events, c.expected.isEmpty() ? kStartFinish : kStartOutputFinish);
        settle();
        wrapper.reset();
        EXPECT_EQ(rec.events, c.expected.isEmpty() ? kStartFinish : kStartOutputFinish);
    }
}

// The run ends when the child exits, even though a background grandchild
// (like a daemon that keeps its inherited output) still holds the pipe.
TEST(TaskWrapper, FlaggedRunEndsWhenChildExitsDespiteInheritedPipe)
{
    Recorder rec;
    TaskWrapper wrapper(sh("sleep 30 & echo $!"));
    rec.listen(wrapper);
    wrapper.startProcess(true);
    EXPECT_EQ(rec.events, kStartOutputFinish);
    const pid_t grandchild = rec.output.trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the pipe's other holder should still be running";
    ::kill(grandchild, SIGKILL);
}

// No shell, no arguments beyond the path; environment and working directory
// are the application's.
TEST(TaskWrapper, ChildInheritsEnvironmentAndWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    qputenv("CORVANE_TASKWRAPPER_PROBE", "probe value");

    const struct {
        QStringList arguments;
        QString expected;
    } cases[] = {
        {{"/bin/pwd"}, QDir::currentPath() + "\n"},
        {sh("printf %s \"$CORVANE_TASKWRAPPER_PROBE\""), "probe value"},
        {{"/bin/echo", "one arg with spaces", "$HOME"}, "one arg with spaces $HOME\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Recorder rec;
        TaskWrapper wrapper(c.arguments);
        rec.listen(wrapper);
        wrapper.startProcess(true);
        EXPECT_EQ(rec.output, c.expected);
    }
    QDir::setCurrent(oldCwd);
    qunsetenv("CORVANE_TASKWRAPPER_PROBE");
}

// UTF-8 across chunk boundaries, invalid bytes, a truncated end, a BOM.
// Where a case has two parts, the child writes the second only once the first
// has arrived as a chunk of its own: it waits for the file GATE, which the
// first output makes.
TEST(TaskWrapper, DecodesUtf8AcrossChunks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString gate = dir.filePath("gate");
    const struct {
        const char *name;
        QString script;
        QString expected;
        int minChunks;
    } cases[] = {
        // The euro sign E2 82 AC, split between the two parts.
        {"split character", "printf 'a\\342\\202'; GATE; printf '\\254\\n'", QStringLiteral("a\u20AC\n"), 2},
        {"invalid byte", "printf 'a\\377b'; GATE; printf c", QStringLiteral("a\uFFFDbc"), 2},
        {"ends inside a character", "printf 'x\\342\\202'", QStringLiteral("x\uFFFD"), 1},
        {"byte order mark kept", "printf '\\357\\273\\277z'", QStringLiteral("\uFEFFz"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(gate);
        Recorder rec;
        rec.onOutput = [&] { QFile(gate).open(QIODevice::WriteOnly); };
        QString script = c.script;
        // (Given up after 10 s, so that a wrapper that never passes the first
        // part on fails the count instead of hanging.)
        script.replace("GATE", "i=0; until [ -e '" + gate + "' ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i+1)); done");
        TaskWrapper wrapper(sh(script));
        rec.listen(wrapper);
        wrapper.startProcess(true);
        EXPECT_EQ(rec.output, c.expected);
        EXPECT_GE(rec.chunks, c.minChunks);
        EXPECT_EQ(rec.count("finished"), 1);
    }
}

// While a flagged run waits, the caller's timers and deferred calls run, and
// a receiver may call back into the wrapper from its slots.
TEST(TaskWrapper, EventLoopServedWhileFlaggedRunWaits)
{
    Recorder rec;
    TaskWrapper wrapper(sh("printf tick; sleep 0.5"));
    rec.listen(wrapper);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    bool deferredRan = false;
    QTimer::singleShot(0, [&] { deferredRan = true; });
    // A processFinished handler that stops the wrapper again.
    rec.onFinished = [&] { wrapper.stopProcess(); };
    wrapper.startProcess(true);
    EXPECT_TRUE(deferredRan);
    EXPECT_GT(ticks, 2);
    EXPECT_EQ(rec.events, kStartOutputFinish);
}

// stopProcess while the child runs: processFinished at once (before the
// child is gone), only once however often it is called, and the child is
// terminated so the waiting startProcess returns.
TEST(TaskWrapper, StopProcessTwiceFinishesOnceAndTerminates)
{
    Recorder rec;
    auto wrapper = std::make_unique<TaskWrapper>(sh("echo $$; exec sleep 30"));
    rec.listen(*wrapper);
    pid_t pid = 0;
    bool childAliveAtFinish = false;
    rec.onOutput = [&] {
        if (pid != 0)
            return;
        pid = rec.output.trimmed().toInt();
        QTimer::singleShot(0, [&] {
            wrapper->stopProcess();
            wrapper->stopProcess();
        });
    };
    rec.onFinished = [&] { childAliveAtFinish = pid > 0 && ::kill(pid, 0) == 0; };
    wrapper->startProcess(true);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(childAliveAtFinish);
    EXPECT_TRUE(processGone(pid));
    wrapper->stopProcess();
    wrapper.reset();
    EXPECT_EQ(rec.events, kStartOutputFinish);
}

// The log follower: an unflagged run returns at once, and releasing it ends
// the child (even one that ignores SIGTERM) with no signal at all.
TEST(TaskWrapper, ReleasingUnflaggedRunnerEndsChildSilently)
{
    const struct {
        const char *name;
        QString script;
    } cases[] = {
        {"follower", "echo $$; exec tail -f /dev/null"},
        {"ignores SIGTERM", "trap '' TERM; echo $$; while :; do sleep 0.1; done"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        auto wrapper = std::make_unique<TaskWrapper>(sh(c.script));
        rec.listen(*wrapper);
        wrapper->startProcess(false);
        EXPECT_TRUE(rec.events.empty());
        ASSERT_TRUE(waitUntil([&] { return rec.output.endsWith('\n'); }));
        const pid_t pid = rec.output.trimmed().toInt();
        ASSERT_GT(pid, 0);
        wrapper.reset();
        EXPECT_TRUE(processGone(pid));
        settle();
        EXPECT_EQ(rec.events, std::vector<std::string> {"output"});
    }
}

// Handlers must not release a wrapper inside its startProcess; if one does
// anyway, the destructor still finishes the run and startProcess returns
// without touching the freed wrapper (the sanitizer build checks that).
TEST(TaskWrapper, ReleaseDuringFlaggedWaitFinishesFromDestructor)
{
    Recorder rec;
    auto wrapper = std::make_unique<TaskWrapper>(sh("echo $$; exec sleep 30"));
    rec.listen(*wrapper);
    TaskWrapper *const raw = wrapper.get();
    pid_t pid = 0;
    rec.onOutput = [&] {
        pid = rec.output.trimmed().toInt();
        QTimer::singleShot(0, [&] { wrapper.reset(); });
    };
    raw->startProcess(true);
    EXPECT_EQ(wrapper, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(rec.events, kStartOutputFinish);
}

// A receiver may release the wrapper from inside any of its slots, whatever
// the wrapper was emitting: nothing more is heard but the processFinished of
// a flagged run, and startProcess returns (the sanitizer build checks that
// no freed member is touched).
TEST(TaskWrapper, ReleaseFromInsideASlot)
{
    const struct {
        const char *name;
        QStringList arguments;
        bool flagged;
        const char *releaseOn;
        std::vector<std::string> expected;
    } cases[] = {
        {"unflagged, on output", sh("echo hi; exec sleep 30"), false, "output", {"output"}},
        {"unflagged, on the trailing U+FFFD", sh("printf 'x\\342'"), false, "replacement", {"output"}},
        {"unflagged, on the launch failure", {"/nonexistent/corvane-program"}, false, "output", {"output"}},
        {"flagged, on start", sh("echo hi"), true, "started", kStartFinish},
        {"flagged, on output", sh("echo hi; exec sleep 30"), true, "output", kStartOutputFinish},
        {"flagged, on finish", sh("echo hi"), true, "finished", kStartOutputFinish},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        auto wrapper = std::make_unique<TaskWrapper>(c.arguments);
        const std::string releaseOn = c.releaseOn;
        const auto release = [&](const std::string &event) {
            if (event == releaseOn)
                wrapper.reset();
        };
        rec.listen(*wrapper);
        QObject::connect(wrapper.get(), &TaskWrapper::processStarted, [&] { release("started"); });
        rec.onOutput = [&] { release(rec.output.endsWith(QChar::ReplacementCharacter) ? "replacement" : "output"); };
        rec.onFinished = [&] { release("finished"); };
        TaskWrapper *const raw = wrapper.get();
        raw->startProcess(c.flagged);
        EXPECT_TRUE(waitUntil([&] { return wrapper == nullptr; }));
        settle();
        EXPECT_EQ(rec.events, c.expected);
    }
}

// A wrapper never started sends nothing; once stopped it starts nothing.
TEST(TaskWrapper, NeverStartedOrStoppedWrapperStaysSilent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("ran");
    {
        Recorder rec;
        {
            TaskWrapper wrapper(sh("touch " + marker));
            rec.listen(wrapper);
        }
        {
            TaskWrapper wrapper(sh("touch " + marker));
            rec.listen(wrapper);
            wrapper.stopProcess();
            wrapper.startProcess(true);
        }
        settle();
        EXPECT_TRUE(rec.events.empty());
    }
    EXPECT_FALSE(QFile::exists(marker));
}

// A program that cannot be launched: one line naming it and the reason, then
// (flagged) processFinished, and the flagged startProcess returns.
TEST(TaskWrapper, LaunchFailureIsReportedAndFinishes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notExecutable = dir.filePath("script");
    {
        QFile f(notExecutable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho hi\n");
    }
    const struct {
        QString program;
        bool flagged;
    } cases[] = {
        {"/nonexistent/corvane-program", true},
        {notExecutable, true},
        {"/nonexistent/corvane-program", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program.toStdString() + (c.flagged ? " flagged" : " unflagged"));
        Recorder rec;
        auto wrapper = std::make_unique<TaskWrapper>(QStringList {c.program, "arg"});
        rec.listen(*wrapper);
        wrapper->startProcess(c.flagged);
        if (c.flagged)
            EXPECT_EQ(rec.events, kStartOutputFinish);
        else
            EXPECT_TRUE(waitUntil([&] { return !rec.output.isEmpty(); }));
        EXPECT_TRUE(rec.output.contains(c.program)) << rec.output.toStdString();
        EXPECT_EQ(rec.output.count('\n'), 1);
        EXPECT_TRUE(rec.output.endsWith('\n'));
        EXPECT_GT(rec.output.size(), c.program.size() + 20) << "no reason given";
        settle();
        wrapper.reset();
        EXPECT_EQ(rec.events, c.flagged ? kStartOutputFinish : std::vector<std::string> {"output"});
        std::printf("  reported: %s", qPrintable(rec.output));
    }
}

// Bytes given for standard input reach the child whole (more than a pipe
// buffer, NULs included) followed by end of file, and the exit status the
// receivers can read in processFinished is the child's own.
TEST(TaskWrapper, StandardInputAndExitStatus)
{
    QByteArray input(3 * 1024 * 1024, '\0');
    for (int i = 0; i < input.size(); ++i)
        input[i] = char(i * 7 + i / 4096);
    const struct {
        const char *name;
        QStringList argv;
        QByteArray input;
        bool giveInput;
        int expectedStatus;
        QString expectedOutput;
    } cases[] = {
        {"3 MiB through the pipe", sh("cksum; exit 5"), input, true, 5, {}},
        {"empty input is end of file at once", sh("wc -c; exit 0"), {}, true, 0, "0\n"},
        {"child ignores its input", sh("exit 0"), input, true, 0, {}},
        {"killed by a signal", sh("kill -9 $$"), {}, false, -1, {}},
        {"not launched", {"/nonexistent/corvane-program"}, {}, false, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        auto wrapper = std::make_unique<TaskWrapper>(c.argv);
        rec.listen(*wrapper);
        int statusSeenInFinished = -2;
        rec.onFinished = [&] { statusSeenInFinished = wrapper->exitStatus(); };
        if (c.giveInput)
            wrapper->setStandardInput(c.input);
        wrapper->startProcess(true);
        EXPECT_EQ(wrapper->exitStatus(), c.expectedStatus);
        EXPECT_EQ(statusSeenInFinished, c.expectedStatus);
        EXPECT_EQ(wrapper->exitedNormally(), c.expectedStatus >= 0);
        if (c.input.size() > 0 && c.expectedStatus == 5) {
            // cksum of the same bytes, computed by the same program.
            QProcess ref;
            ref.start("/usr/bin/cksum", {});
            ref.write(c.input);
            ref.closeWriteChannel();
            ASSERT_TRUE(ref.waitForFinished(10000));
            EXPECT_EQ(rec.output.toUtf8(), ref.readAll());
        } else if (!c.expectedOutput.isEmpty()) {
            EXPECT_EQ(rec.output.trimmed(), c.expectedOutput.trimmed());
        }
    }
}
