// SPDX-License-Identifier: GPL-3.0-or-later
// The installed set-user-id helper, run as the test users inside the sandbox
// (its files are the real absolute paths /etc/corvaneconfig,
// /private/var/root/.fetchmailrc and /Library/StartupItems/...).
// Here: its command line, start and stop, and the files it writes
// (helper_sandbox_faults.cpp: what it refuses; helper_sandbox_daemon.cpp:
// the real daemon).
#include "helper_sandbox.h"

#include <gtest/gtest.h>

using namespace helpertest;

namespace {

// ---------------------------------------------------------------- command line

TEST_F(Helper, InvalidCommandLinesSayNopeAndTouchNothing)
{
    writeFile(kSwitch, kLongOld, 0644);
    const std::vector<std::vector<std::string>> invalid = {
        {},
        {"--start"},
        {"--writerc"},
        {"--writerc", "a", "b"},
        {"--writess", kFolder},
        {"--writess", kFolder, "t", "u"},
        {"--START", kFolder},
        {"start", kFolder},
        {"--stopp"},
        {""},
    };
    for (const char *user : {"corvadmin", "corvuser"}) {
        for (const auto &args : invalid) {
            RunOptions o;
            o.user = user;
            const RunResult r = helper(args, o);
            std::string shown = user;
            for (const auto &a : args)
                shown += " '" + a + "'";
            EXPECT_EQ(r.exitCode(), 1) << shown;
            EXPECT_EQ(r.err, "Nope...\n") << shown;
            EXPECT_EQ(r.out, "") << shown;
            EXPECT_TRUE(logOf(r).empty()) << shown;
        }
    }
    EXPECT_EQ(readFile(kSwitch), kLongOld);
    EXPECT_FALSE(readFile(kRC));
    EXPECT_FALSE(readFile(kRecord)) << "nothing may have been run";
}

TEST_F(Helper, EmptyArgumentVectorIsNoCommand)
{
    // execve(helper, {NULL}, env): the pattern that made other set-user-id
    // programs read past their argument vector into the environment.  The
    // environment here is shaped like a command line.
    for (const char *user : {"corvadmin", "corvuser"}) {
        RunOptions o;
        o.user = user;
        o.emptyArgv = true;
        o.env = {"--writerc", "PATH=/usr/bin:/bin", "owned"};
        const RunResult r = helper({}, o);
        EXPECT_EQ(r.exitCode(), 1) << user;
        EXPECT_EQ(r.err, "Nope...\n") << user;
    }
    EXPECT_FALSE(readFile(kRC));
}

// ---------------------------------------------------------------- start / stop

TEST_F(Helper, StartSwitchesOnAndRunsTheScriptAsRootWithTheFixedEnvironment)
{
    // An old switch file of someone else's, writable by all.
    writeFile(kSwitch, kLongOld, 0666);
    run({"/bin/chown", "corvuser:corvuser", kSwitch});
    // A script that lost its execute bit still runs: it is given to /bin/sh.
    chmod(kScript.c_str(), 0644);
    RunOptions o;
    o.env = kHostileEnv;
    const RunResult r = helper({"--start", kFolder, "ignored"}, o);

    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.out, "script-output\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(kSwitch), kYes);
    const struct stat sw = statOf(kSwitch);
    EXPECT_EQ(sw.st_mode & 07777, 0644u) << "root's boot path sources the switch file";
    EXPECT_EQ(sw.st_uid, 0u);
    EXPECT_EQ(sw.st_gid, 0u);

    const std::string rec = readFile(kRecord).value_or("");
    EXPECT_EQ(withPrefix(rec, "uid=").at(0), "0 euid=0 gid=0 groups=0");
    EXPECT_EQ(withPrefix(rec, "argc="), std::vector<std::string> {"0"});
    EXPECT_EQ(withPrefix(rec, "zero="), std::vector<std::string> {kScript});
    EXPECT_EQ(withPrefix(rec, "cwd="), std::vector<std::string> {"/"});
    // PWD is the shell's own addition.
    EXPECT_EQ(withPrefix(rec, "env="),
        (std::vector<std::string> {"HOME=/private/var/root/", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PWD=/"}));
    EXPECT_EQ(logOf(r), (std::vector<std::string> {"updating /etc/corvaneconfig", "starting fetchmail"}));
}

TEST_F(Helper, StopSwitchesOffAndRunsTheQuitCommand)
{
    for (const auto &args : std::vector<std::vector<std::string>> {{"--stop"}, {"--stop", "extra", "args"}}) {
        removeTree(kRecord);
        writeFile(kSwitch, kLongOld, 0644);
        RunOptions o;
        o.env = kHostileEnv;
        const RunResult r = helper(args, o);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(readFile(kSwitch), kNo);
        const std::string rec = readFile(kRecord).value_or("");
        EXPECT_EQ(withPrefix(rec, "uid="), std::vector<std::string> {"0"});
        EXPECT_EQ(withPrefix(rec, "arg="), std::vector<std::string> {"--quit"});
        EXPECT_EQ(withPrefix(rec, "env="),
            (std::vector<std::string> {"HOME=/private/var/root/", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PWD=/"}));
        EXPECT_EQ(logOf(r), (std::vector<std::string> {"updating /etc/corvaneconfig", "stopping fetchmail"}));
    }
}

TEST_F(Helper, RootMayUseItToo)
{
    asRoot_ = true;
    const RunResult r = helper({"--stop"});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(readFile(kSwitch), kNo);
}

TEST_F(Helper, ScriptExitStatusIsTheResult)
{
    // A failing script is never a success: its exit code, or 128 + the
    // signal that killed it.
    const std::pair<std::string, int> cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 42", 42},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto &[body, status] : cases) {
        writeFile(kScript, "#!/bin/sh\n" + body + "\n", 0755);
        const RunResult r = helper({"--start", kFolder});
        EXPECT_EQ(r.exitCode(), status) << body;
        EXPECT_EQ(readFile(kSwitch), kYes) << "the switch stays on when the script fails";
    }
}

// ---------------------------------------------------------------- file writers

TEST_F(Helper, WriteRCIsByteExact)
{
    // Every byte a quoted string may hold (all but control characters, the
    // quote and the backslash, which the generator escapes).
    std::string allBytes;
    for (int c = 0x20; c < 256; ++c)
        if (c != '"' && c != '\\' && c != 0x7f)
            allBytes += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "",
        kRCText,
        "set daemon 300\npoll x proto AUTO\n\tuser u with pass \"\" to * here", // no final line feed
        "set postmaster \"" + allBytes + "\\\\\\x22\"\n",
        generatedRC(100000),
    };
    for (const std::string &text : texts) {
        const RunResult r = helper({"--writerc", text});
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(kRC), text) << "length " << text.size();
        EXPECT_EQ(logOf(r), std::vector<std::string> {"writing config file"});
    }
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string> {".fetchmailrc"}) << "no temporary file left";
}

TEST_F(Helper, TextsComeByteExactThroughStandardInput)
{
    // "-" reads the text from standard input; nothing of it is on the
    // command line.
    const std::string big = generatedRC(size_t(4) << 20);
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::string text;
        std::string log;
    };
    const Case cases[] = {
        {{"--writerc", "-"}, kRC, big, "writing config file"},
        {{"--writerc", "-"}, kRC, "", "writing config file"},
        {{"--writess", kFolder, "-"}, kScript, kQuiet, "writing startup file"},
        {{"--writess", kFolder, "-"}, kScript, kVerbose, "writing startup file"},
    };
    for (const Case &c : cases) {
        const RunResult r = helperWithInput(c.args, c.text);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string written = readFile(c.path).value_or("<missing>");
        EXPECT_EQ(written.size(), c.text.size()) << c.path;
        EXPECT_TRUE(written == c.text) << c.path << ": the text differs";
        EXPECT_EQ(logOf(r), std::vector<std::string> {c.log});
    }
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string> {".fetchmailrc"}) << "no temporary file left";
}

TEST_F(Helper, OverlongStandardInputWritesNothing)
{
    writeFile(kRC, "old rc\n", 0600);
    const RunResult r =
        helperAfter("head -c " + std::to_string(kMaxTextBytes + 1) + " /dev/zero |", {"--writerc", "-"});
    EXPECT_EQ(r.exitCode(), kExitBadInput);
    EXPECT_NE(r.err.find("longer than " + std::to_string(kMaxTextBytes) + " bytes; nothing written"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(kRC), "old rc\n");
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string> {".fetchmailrc"});
}

TEST_F(Helper, WriteSSIsByteExact)
{
    const RunResult r = helper({"--writess", kFolder, kVerbose});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(readFile(kScript), kVerbose);
    EXPECT_EQ(logOf(r), std::vector<std::string> {"writing startup file"});
    EXPECT_EQ(filesIn(kFolder), std::vector<std::string> {"CorvaneGateway"});
}

TEST_F(Helper, WrittenFilesAreRootsWithOneModeWhateverTheCallerAndTheOldFile)
{
    // Once a missing script was made `-rw-rw-r-- root users` (the caller's
    // umask and primary group) and the run-control file `root corvadmin`
    // 0710; a rewrite kept whatever owner and mode the old file had.  Now
    // each is root:root with its one mode.
    struct Caller {
        const char *what;
        bool root;
        std::string prelude;
    };
    const Caller callers[] = {
        {"corvadmin, umask 000", false, "umask 000"},
        {"corvadmin, umask 077", false, "umask 077"},
        // The caller's primary group is `users`, not its own.
        {"corvadmin in group users, umask 000", true,
            "umask 000; set -- /usr/bin/setpriv --reuid=corvadmin --regid=users --init-groups \"$@\""},
        {"root, umask 000", true, "umask 000"},
    };
    struct Old {
        const char *what;
        std::string owner; // empty: no old file
        mode_t mode;
    };
    const Old olds[] = {{"no old file", "", 0}, {"old file of corvuser, 0777", "corvuser:corvuser", 0777},
        {"old file root:corvadmin 0710", "root:corvadmin", 0710}};
    const struct {
        std::vector<std::string> args;
        std::string path;
        std::string text;
        mode_t mode;
    } files[] = {{{"--writerc", "-"}, kRC, kRCText, 0600}, {{"--writess", kFolder, "-"}, kScript, kQuiet, 0755}};
    for (const Caller &c : callers) {
        for (const Old &old : olds) {
            for (const auto &f : files) {
                const std::string what = f.path + ", " + c.what + ", " + old.what;
                removeTree(f.path);
                if (!old.owner.empty()) {
                    writeFile(f.path, "old\n", old.mode);
                    ASSERT_EQ(run({"/bin/chown", old.owner, f.path}).exitCode(), 0);
                    ASSERT_EQ(chmod(f.path.c_str(), old.mode), 0);
                }
                asRoot_ = c.root;
                writeFile(kInput, f.text, 0644);
                const RunResult r = helperAfter(c.prelude + "\nexec < " + kInput, f.args);
                syslog_->drain(); // a full log socket would hold the next run up
                EXPECT_EQ(r.exitCode(), 0) << what << ": " << r.err;
                EXPECT_EQ(readFile(f.path), f.text) << what;
                const struct stat st = statOf(f.path);
                EXPECT_EQ(st.st_uid, 0u) << what;
                EXPECT_EQ(st.st_gid, 0u) << what;
                EXPECT_EQ(st.st_mode & 07777, f.mode) << what << ": mode " << std::oct << (st.st_mode & 07777);
            }
        }
    }
    // The switch file as before: always root:root 0644.
    for (const mode_t mask : {mode_t(0), mode_t(077)}) {
        removeTree(kSwitch);
        RunOptions o;
        o.umask = mask;
        asRoot_ = false;
        EXPECT_EQ(helper({"--stop"}, o).exitCode(), 0);
        syslog_->drain();
        EXPECT_EQ(statOf(kSwitch).st_mode & 07777, 0644u);
        EXPECT_EQ(statOf(kSwitch).st_gid, 0u);
    }
}

TEST_F(Helper, MissingFolderFailsWithFour)
{
    removeTree(kRoot);
    const RunResult r = helper({"--writerc", kRCText});
    EXPECT_EQ(r.exitCode(), kWriteFailOpen);
    EXPECT_NE(r.err.find("/private/var/root/.fetchmailrc"), std::string::npos) << r.err;
}

} // namespace
