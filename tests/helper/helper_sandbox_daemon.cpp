// SPDX-License-Identifier: GPL-3.0-or-later
// The installed set-user-id helper with the daemon: Debian's real fetchmail
// started and stopped, and a compiled stand-in for stop, wake and the pid
// files of other users.
#include "helper_sandbox.h"

#include <gtest/gtest.h>

using namespace helpertest;

namespace {

// ---------------------------------------------------------------- the real daemon

bool daemonRunning()
{
    for (const std::string &pid : filesIn("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmd = readFile("/proc/" + pid + "/cmdline").value_or("");
        if (cmd.find("fetchmail") != std::string::npos
            && readFile("/proc/" + pid + "/stat").value_or("").find(" Z ") == std::string::npos)
            return true;
    }
    return false;
}

bool waitFor(bool wanted)
{
    for (int i = 0; i < 100; ++i) {
        if (daemonRunning() == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(Helper, StartsAndStopsTheRealDaemon)
{
    ASSERT_TRUE(readFile(kRealDaemon)) << "Debian's fetchmail is not installed";
    writeFile("/usr/bin/fetchmail", *readFile(kRealDaemon), 0755);
    // The daemon's own syslog lines come to our socket too; it polls a
    // loopback port where nothing listens (the sandbox has no other network).
    const std::string rc = "#Created by Corvane Gateway\nset syslog\nset postmaster \"postmaster\"\nset daemon 300\n\n"
                           "poll 127.0.0.1 proto POP3 service 1\n\tuser \"a\" with pass \"b\" to * here \n\n";
    // Like the generated startup script, whose network check would fail in
    // the sandbox: HOME is assigned, not exported.  Put there by root.
    const std::string script = "#!/bin/sh\n\n. /etc/corvaneconfig\n\nif\n"
                               "[ \"${MAILGATEWAY:=-NO-}\" = \"-YES-\" ]; then\n"
                               "    HOME=/private/var/root/\n    /usr/bin/fetchmail \n\nfi\n";
    ASSERT_EQ(helper({"--writerc", rc}).exitCode(), 0);
    writeFile(kScript, script, 0755);

    // The helper returns although the daemon goes on: the daemon let go of
    // the output pipe it inherited.
    const RunResult start = helper({"--start", kFolder});
    EXPECT_FALSE(start.timedOut);
    EXPECT_EQ(start.exitCode(), 0) << start.err;
    EXPECT_TRUE(waitFor(true)) << "no daemon after --start: " << start.err;

    const RunResult stop = helper({"--stop"});
    EXPECT_EQ(stop.exitCode(), 0) << stop.err;
    EXPECT_NE(stop.err.find("killed"), std::string::npos) << stop.err;
    EXPECT_FALSE(daemonRunning()) << "the daemon survived --stop";
    EXPECT_EQ(readFile(kSwitch), kNo);
}

// A stop straight after a start finds the daemon: the start returns only
// once the daemon, which forks away from the script, has written its pid file.
TEST_F(Helper, StopRightAfterStartFindsTheRealDaemon)
{
    ASSERT_TRUE(readFile(kRealDaemon)) << "Debian's fetchmail is not installed";
    writeFile("/usr/bin/fetchmail", *readFile(kRealDaemon), 0755);
    const std::string rc = "#Created by Corvane Gateway\nset syslog\nset postmaster \"postmaster\"\nset daemon 300\n\n"
                           "poll 127.0.0.1 proto POP3 service 1\n\tuser \"a\" with pass \"b\" to * here \n\n";
    const std::string script = "#!/bin/sh\n\n. /etc/corvaneconfig\n\nif\n"
                               "[ \"${MAILGATEWAY:=-NO-}\" = \"-YES-\" ]; then\n"
                               "    HOME=/private/var/root/\n    /usr/bin/fetchmail \n\nfi\n";
    ASSERT_EQ(helper({"--writerc", rc}).exitCode(), 0);
    writeFile(kScript, script, 0755);
    for (int round = 0; round < 10; ++round) {
        syslog_->drain(); // a full log socket would block the daemon's and the helper's log lines
        const RunResult start = helper({"--start", kFolder});
        ASSERT_EQ(start.exitCode(), 0) << "round " << round << ": " << start.err;
        EXPECT_FALSE(readFile(kPidFile).value_or("").empty()) << "round " << round << ": no pid file after --start";
        const RunResult stop = helper({"--stop"});
        EXPECT_EQ(stop.exitCode(), 0) << "round " << round << ": " << stop.err;
        ASSERT_FALSE(daemonRunning()) << "round " << round << ": the daemon survived --stop";
    }
}

// The compiled stand-in daemon (standin_daemon.cpp) in the daemon's place:
// /proc/PID/exe of its daemon is /usr/bin/fetchmail, as with the real one.
void putStandInDaemon()
{
    writeFile("/usr/bin/fetchmail", readFile(STANDIN_DAEMON).value(), 0755);
}

// Waits until the pid file names a process (the stand-in daemon is settled).
bool daemonSettled()
{
    for (int i = 0; i < 300; ++i) {
        if (!readFile("/var/run/fetchmail.pid").value_or("").empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Helper, StopWaitsUntilTheDaemonHasLeft)
{
    putStandInDaemon();
    const std::string script = "#!/bin/sh\n. /etc/corvaneconfig\n"
                               "[ \"$MAILGATEWAY\" = -YES- ] && /usr/bin/fetchmail\n";
    writeFile(kScript, script, 0755);
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    // The daemon is settled once its pid file names it (as with fetchmail,
    // whose --quit finds the daemon through that file).
    ASSERT_TRUE(daemonSettled());
    ASSERT_TRUE(waitFor(true));

    // Stop, then start at once, as saving while the daemon runs does.
    const RunResult stop = helper({"--stop"});
    EXPECT_EQ(stop.exitCode(), 0) << stop.err;
    EXPECT_FALSE(daemonRunning()) << "--stop returned while the daemon was still leaving";
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    // The old daemon removed its pid file on leaving, so a pid file now names
    // the new one; a start that had only woken the old one would leave none.
    EXPECT_TRUE(daemonSettled() && waitFor(true)) << "the start woke the departing daemon and none runs now";
    EXPECT_FALSE(readFile("/run/corvane-woken"));
    syslog_->drain();
    EXPECT_EQ(helper({"--stop"}).exitCode(), 0);
}

// Pid files that do not name the daemon, planted by the listed command:
// another live process's id (copied from /run/corvane-pid), a FIFO, a link.
struct ForeignPidFile {
    const char *what;
    std::vector<std::string> plant;
    const char *said; // what the helper says of it
};
std::vector<ForeignPidFile> foreignPidFiles()
{
    return {
        {"another process", {"/bin/cp", "/run/corvane-pid", kPidFile}, "is not /usr/bin/fetchmail"},
        {"a FIFO", {"/usr/bin/mkfifo", kPidFile}, "it is not a regular file"},
        {"a symbolic link", {"/bin/ln", "-s", "/run/corvane-pid", kPidFile}, "it is not a regular file"},
    };
}

TEST_F(Helper, StopActsOnlyOnTheDaemon)
{
    // A pid file that outlived the daemon and names another process: that
    // process is left alone, the quit command is not run (it would signal
    // that process), and the stale file goes.
    putStandInDaemon();
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Also a FIFO or a symbolic link at the pid file: the quit command
    // would wait on the one and follow the other.
    writeFile("/run/corvane-pid", std::to_string(other) + "\n", 0644);
    for (const ForeignPidFile &c : foreignPidFiles()) {
        removeTree(kPidFile);
        ASSERT_EQ(run(c.plant).exitCode(), 0) << c.what;
        RunOptions o;
        o.timeoutSeconds = 10;
        const RunResult r = helper({"--stop"}, o);
        EXPECT_EQ(r.exitCode(), 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("does not name the daemon: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("killed"), std::string::npos) << c.what << ": the quit command ran: " << r.out;
        EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << c.what << ": the other process was ended";
        EXPECT_FALSE(readFile(kPidFile)) << c.what;
        struct stat st { };
        EXPECT_NE(lstat(kPidFile.c_str(), &st), 0) << c.what << ": the stale file stayed";
        EXPECT_EQ(readFile(kSwitch), kNo);
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(Helper, StopThatLeavesTheDaemonRunningFails)
{
    // A daemon that ignores the quit signal: after the wait the stop says
    // so and fails.
    putStandInDaemon();
    writeFile("/run/corvane-stubborn", "", 0644);
    const std::string script = "#!/bin/sh\n/usr/bin/fetchmail\n";
    writeFile(kScript, script, 0755);
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    ASSERT_TRUE(daemonSettled());
    const pid_t daemon = std::stoi(readFile(kPidFile).value());
    RunOptions o;
    o.timeoutSeconds = 60;
    const RunResult r = helper({"--stop"}, o);
    EXPECT_EQ(r.exitCode(), kExitDaemonStayed) << r.err;
    EXPECT_NE(r.err.find("the daemon has not ended yet"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(kSwitch), kNo);
    kill(daemon, SIGKILL);
    removeTree("/run/corvane-stubborn");
    removeTree(kPidFile);
}

TEST_F(Helper, WakeSignalsOnlyTheRunningDaemon)
{
    putStandInDaemon();
    removeTree("/run/corvane-woken");
    removeTree(kPidFile);
    const RunResult none = helper({"--wake"});
    EXPECT_EQ(none.exitCode(), kExitNoDaemon) << none.err;
    EXPECT_NE(none.err.find("no fetchmail daemon is running"), std::string::npos) << none.err;

    const std::string script = "#!/bin/sh\n/usr/bin/fetchmail\n";
    writeFile(kScript, script, 0755);
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    ASSERT_TRUE(daemonSettled());
    const std::string daemonPid = readFile(kPidFile).value();
    syslog_->drain();
    const RunResult woken = helper({"--wake", "ignored"});
    EXPECT_EQ(woken.exitCode(), 0) << woken.err;
    EXPECT_EQ(logOf(woken), (std::vector<std::string> {"waking fetchmail"}));
    std::optional<std::string> note;
    for (int i = 0; i < 100 && !(note = readFile("/run/corvane-woken")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(note, "usr1\n") << "the daemon was not sent its wake-up signal";
    EXPECT_TRUE(daemonRunning()) << "the wake ended the daemon";
    EXPECT_EQ(readFile(kPidFile), daemonPid);
    EXPECT_EQ(readFile(kSwitch), kYes) << "a wake does not touch the switch file";

    // A pid file that does not name the daemon: nothing is signalled, and
    // the file is left for the stop to clear.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
        _exit(127);
    }
    writeFile("/run/corvane-pid", std::to_string(other) + "\n", 0644);
    for (const ForeignPidFile &c : foreignPidFiles()) {
        removeTree(kPidFile);
        ASSERT_EQ(run(c.plant).exitCode(), 0) << c.what;
        RunOptions o;
        o.timeoutSeconds = 10;
        const RunResult r = helper({"--wake"}, o);
        EXPECT_EQ(r.exitCode(), kExitNoDaemon) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << c.what << ": the other process was signalled";
        struct stat st { };
        EXPECT_EQ(lstat(kPidFile.c_str(), &st), 0) << c.what << ": the wake removed the pid file";
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    removeTree(kPidFile);
    writeFile(kPidFile, daemonPid, 0644);
    EXPECT_EQ(helper({"--stop"}).exitCode(), 0);
    removeTree("/run/corvane-woken");
}

} // namespace
