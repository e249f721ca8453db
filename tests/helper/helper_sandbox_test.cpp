// The installed set-user-id helper, run as the test users inside the sandbox
// (its files are the real absolute paths /etc/corvaneconfig,
// /private/var/root/.fetchmailrc and /Library/StartupItems/...).
#include "corvanehelper.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace corvane::test;

const std::string kSwitch = "/etc/corvaneconfig";
const std::string kRoot = "/private/var/root";
const std::string kRC = "/private/var/root/.fetchmailrc";
const std::string kFolder = "/Library/StartupItems/CorvaneGateway";
const std::string kScript = kFolder + "/CorvaneGateway";
const std::string kRecord = "/run/corvane-record";
const std::string kVictim = "/etc/corvane-victim";
const std::string kRealDaemon = "/run/corvane-real-fetchmail";

const std::string kYes = "MAILGATEWAY=-YES-\n";
const std::string kNo = "MAILGATEWAY=-NO-\n";
const std::string kLongOld = "MAILGATEWAY=-SOMETHING-LONGER-THAN-BEFORE-\n# and a comment\n";

// A startup script that records who ran it, how, and with what.
const std::string kRecordingScript =
    "#!/bin/sh\n"
    // what the standard descriptors are, as device numbers (1:3 is /dev/null)
    "fds=$(for fd in 0 1 2; do echo \"fd$fd=$(stat -L -c %t:%T /proc/$$/fd/$fd 2>&1)\"; done)\n"
    "{\n"
    "    echo \"uid=$(id -u) euid=$(id -u) gid=$(id -g) groups=$(id -G)\"\n"
    "    echo \"argc=$#\"\n"
    "    echo \"zero=$0\"\n"
    "    echo \"cwd=$(pwd)\"\n"
    "    echo \"$fds\"\n"
    "    env | sort | sed 's/^/env=/'\n"
    "} > " + kRecord + "\n"
    "echo script-output\n";

// An environment a hostile caller might hand over.
const std::vector<std::string> kHostileEnv = {
    "PATH=/tmp/evil:/usr/bin:/bin", "HOME=/tmp/evil", "ENV=/tmp/evil/rc", "IFS=/",
    "BASH_ENV=/tmp/evil/rc", "LANG=C", "CORVANE_SANDBOX=1",
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> withPrefix(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines(text))
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l.substr(prefix.size()));
    return out;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..")
                out.push_back(n);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Helper : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!inSandbox())
            return;
        installHelper();
        // Keep Debian's daemon before the tests put stand-ins in its place.
        if (auto real = readFile("/usr/bin/fetchmail"))
            writeFile(kRealDaemon, *real, 0755);
    }

    void SetUp() override
    {
        if (!inSandbox())
            GTEST_SKIP() << "needs tests/sandbox/sandbox (writes /etc, /private and /Library as root)";
        removeTree(kSwitch);
        removeTree(kRecord);
        removeTree(kVictim);
        removeTree(kRoot);
        removeTree("/Library/StartupItems");
        removeTree("/tmp/x");
        makeDirs(kRoot, 0700);
        makeDirs(kFolder, 0755);
        writeFile(kScript, kRecordingScript, 0755);
        writeFetchmailStandIn(kRecord);
        syslog_ = std::make_unique<SyslogCapture>();
    }

    RunResult helper(std::vector<std::string> args, RunOptions o = {})
    {
        if (o.user.empty() && !asRoot_)
            o.user = "corvadmin";
        args.insert(args.begin(), kInstalledHelper);
        RunResult r = run(args, o);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    // The helper's own log lines; every one must carry the identity, the
    // process id and LOG_USER|LOG_INFO.
    std::vector<std::string> logOf(const RunResult& r)
    {
        std::vector<std::string> out;
        for (const SyslogMessage& m : syslog_->messages()) {
            if (m.pid != r.pid)
                continue;
            EXPECT_EQ(m.priority, 14) << m.text;
            EXPECT_EQ(m.ident, "corvanegateway") << m.text;
            out.push_back(m.text);
        }
        return out;
    }

    std::unique_ptr<SyslogCapture> syslog_;
    bool asRoot_ = false;
};

// ---------------------------------------------------------------- command line

TEST_F(Helper, InvalidCommandLinesSayNopeAndTouchNothing)
{
    writeFile(kSwitch, kLongOld, 0644);
    const std::vector<std::vector<std::string>> invalid = {
        {}, {"--start"}, {"--writerc"}, {"--writerc", "a", "b"}, {"--writess", kFolder},
        {"--writess", kFolder, "t", "u"}, {"--START", kFolder}, {"start", kFolder}, {"--stopp"}, {""},
    };
    for (const char* user : {"corvadmin", "corvuser"}) {
        for (const auto& args : invalid) {
            RunOptions o;
            o.user = user;
            const RunResult r = helper(args, o);
            std::string shown = user;
            for (const auto& a : args)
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
    for (const char* user : {"corvadmin", "corvuser"}) {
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
    writeFile(kSwitch, kLongOld, 0640);
    // A script that lost its execute bit still runs: it is given to /bin/sh.
    chmod(kScript.c_str(), 0644);
    RunOptions o;
    o.env = kHostileEnv;
    const RunResult r = helper({"--start", kFolder, "ignored"}, o);

    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.out, "script-output\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(kSwitch), kYes);
    EXPECT_EQ(statOf(kSwitch).st_mode & 07777, 0640u) << "an existing switch file keeps its mode";

    const std::string rec = readFile(kRecord).value_or("");
    EXPECT_EQ(withPrefix(rec, "uid=").at(0), "0 euid=0 gid=0 groups=0");
    EXPECT_EQ(withPrefix(rec, "argc="), std::vector<std::string>{"0"});
    EXPECT_EQ(withPrefix(rec, "zero="), std::vector<std::string>{kScript});
    EXPECT_EQ(withPrefix(rec, "cwd="), std::vector<std::string>{"/"});
    // PWD is the shell's own addition.
    EXPECT_EQ(withPrefix(rec, "env="),
              (std::vector<std::string>{"HOME=/private/var/root/", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PWD=/"}));
    EXPECT_EQ(logOf(r), (std::vector<std::string>{"updating /etc/corvaneconfig", "starting fetchmail"}));
}

TEST_F(Helper, StopSwitchesOffAndRunsTheQuitCommand)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{"--stop"}, {"--stop", "extra", "args"}}) {
        removeTree(kRecord);
        writeFile(kSwitch, kLongOld, 0644);
        RunOptions o;
        o.env = kHostileEnv;
        const RunResult r = helper(args, o);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(readFile(kSwitch), kNo);
        const std::string rec = readFile(kRecord).value_or("");
        EXPECT_EQ(withPrefix(rec, "uid="), std::vector<std::string>{"0"});
        EXPECT_EQ(withPrefix(rec, "arg="), std::vector<std::string>{"--quit"});
        EXPECT_EQ(withPrefix(rec, "env="),
                  (std::vector<std::string>{"HOME=/private/var/root/", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PWD=/"}));
        EXPECT_EQ(logOf(r), (std::vector<std::string>{"updating /etc/corvaneconfig", "stopping fetchmail"}));
    }
}

TEST_F(Helper, RootMayUseItToo)
{
    asRoot_ = true;
    const RunResult r = helper({"--stop"});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(readFile(kSwitch), kNo);
}

TEST_F(Helper, ScriptWaitStatusIsTheResult)
{
    // The result is the wait status as system() gives it; the exit status
    // keeps its low 8 bits, so an exit code of the script shows as 0 and
    // only a signal shows through.
    writeFile(kScript, "#!/bin/sh\nkill -TERM $$\n", 0755);
    const RunResult r = helper({"--start", kFolder});
    EXPECT_EQ(r.exitCode(), SIGTERM);
    EXPECT_EQ(readFile(kSwitch), kYes) << "the switch stays on when the script fails";
}

// ---------------------------------------------------------------- file writers

TEST_F(Helper, WriteRCIsByteExact)
{
    std::string allBytes;
    for (int c = 1; c < 256; ++c)
        allBytes += static_cast<char>(c);
    const std::vector<std::string> texts = {
        "",
        "set daemon 300\npoll x", // no final line feed
        "set postmaster \"p\"\npoll 'a b' $(id) `id` ; rm -rf /\n\n\n",
        allBytes,
        std::string(100000, 'x') + "\n",
    };
    for (const std::string& text : texts) {
        const RunResult r = helper({"--writerc", text});
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(kRC), text) << "length " << text.size();
        EXPECT_EQ(logOf(r), std::vector<std::string>{"writing config file"});
    }
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"}) << "no temporary file left";
}

TEST_F(Helper, WriteSSIsByteExact)
{
    const std::string text = "#!/bin/sh\n\n. /etc/rc.common\n    /usr/bin/fetchmail ";
    const RunResult r = helper({"--writess", kFolder, text});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(readFile(kScript), text);
    EXPECT_EQ(logOf(r), std::vector<std::string>{"writing startup file"});
    EXPECT_EQ(filesIn(kFolder), std::vector<std::string>{"CorvaneGateway"});
}

TEST_F(Helper, RewriteKeepsOwnerAndMode)
{
    // An executable script stays executable, a file of another owner keeps
    // that owner.
    writeFile(kScript, "old script that is longer than the new one\n", 0750);
    writeFile(kRC, "old rc\n", 0600);
    RunOptions tight;
    tight.umask = 077;
    RunOptions open;
    open.umask = 0;
    const RunResult ss = helper({"--writess", kFolder, "new\n"}, tight);
    const RunResult rc = helper({"--writerc", "new rc\n"}, open);
    EXPECT_EQ(ss.exitCode(), 0);
    EXPECT_EQ(rc.exitCode(), 0);
    EXPECT_EQ(statOf(kScript).st_mode & 07777, 0750u);
    EXPECT_EQ(statOf(kRC).st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(kScript), "new\n");

    // Owned by a test user: the rewrite hands the file back to that user.
    run({"/bin/chown", "corvuser:corvuser", kScript});
    const struct stat before = statOf(kScript);
    ASSERT_NE(before.st_uid, 0u);
    EXPECT_EQ(helper({"--writess", kFolder, "again\n"}).exitCode(), 0);
    const struct stat after = statOf(kScript);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0750u);
}

TEST_F(Helper, NewFilesGetTheCreationBitsLessTheMask)
{
    struct Case {
        std::vector<std::string> args;
        std::string path;
        mode_t umask;
        mode_t mode;
    };
    const Case cases[] = {
        {{"--writerc", "x"}, kRC, 022, 0710},
        {{"--writerc", "x"}, kRC, 077, 0700},
        {{"--writess", kFolder, "x"}, kScript, 0, 0664},
        {{"--writess", kFolder, "x"}, kScript, 027, 0640},
        {{"--stop"}, kSwitch, 022, 0644},
        {{"--stop"}, kSwitch, 002, 0664},
    };
    for (const Case& c : cases) {
        removeTree(c.path);
        RunOptions o;
        o.umask = c.umask;
        const RunResult r = helper(c.args, o);
        EXPECT_EQ(r.exitCode(), 0) << c.path << " " << r.err;
        const struct stat st = statOf(c.path);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path << " umask " << std::oct << c.umask;
        EXPECT_EQ(st.st_uid, 0u) << c.path;
    }
}

TEST_F(Helper, MissingFolderFailsWithFour)
{
    removeTree(kRoot);
    const RunResult r = helper({"--writerc", "x"});
    EXPECT_EQ(r.exitCode(), kWriteFailOpen);
    EXPECT_NE(r.err.find("/private/var/root/.fetchmailrc"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- mended faults

TEST_F(Helper, NonAdministratorIsRefusedAndNothingIsTouched)
{
    writeFile(kSwitch, kLongOld, 0644);
    writeFile(kRC, "old rc\n", 0600);
    const std::vector<std::vector<std::string>> valid = {
        {"--start", kFolder}, {"--stop"}, {"--writerc", "preconnect \"id\"\n"}, {"--writess", kFolder, "evil\n"},
    };
    for (const auto& args : valid) {
        RunOptions o;
        o.user = "corvuser";
        const RunResult r = helper(args, o);
        EXPECT_EQ(r.exitCode(), kExitRefused) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("corvanehelper: refused: ", 0), 0u) << r.err;
        const auto log = logOf(r);
        ASSERT_EQ(log.size(), 1u) << args[0];
        EXPECT_EQ(log[0].rfind("refused: ", 0), 0u) << log[0];
    }
    EXPECT_EQ(readFile(kSwitch), kLongOld);
    EXPECT_EQ(readFile(kRC), "old rc\n");
    EXPECT_EQ(readFile(kScript), kRecordingScript);
    EXPECT_FALSE(readFile(kRecord)) << "neither the script nor the quit command may have run";
}

TEST_F(Helper, ForeignFoldersAreRefused)
{
    // A folder of the caller's own, holding a script of the caller's own.
    makeDirs("/tmp/x", 0777);
    writeFile("/tmp/x/CorvaneGateway", "#!/bin/sh\ntouch " + kVictim + "\n", 0777);
    writeFile(kSwitch, kLongOld, 0644);
    for (const std::string& folder :
         {std::string("/tmp/x"), kFolder + "/", kFolder + "/../CorvaneGateway", std::string("/Library/StartupItems"),
          std::string("")}) {
        for (const auto& args : std::vector<std::vector<std::string>>{{"--start", folder}, {"--writess", folder, "t"}}) {
            const RunResult r = helper(args);
            EXPECT_EQ(r.exitCode(), kExitRefused) << args[0] << " '" << folder << "'";
            EXPECT_EQ(r.err.rfind("corvanehelper: refused: ", 0), 0u) << r.err;
            EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
            EXPECT_EQ(logOf(r).size(), 1u);
        }
    }
    EXPECT_FALSE(readFile(kVictim)) << "the caller's script ran as root";
    EXPECT_EQ(readFile(kSwitch), kLongOld);
    EXPECT_EQ(readFile("/tmp/x/CorvaneGateway"), "#!/bin/sh\ntouch " + kVictim + "\n");
    EXPECT_EQ(readFile(kScript), kRecordingScript);
}

TEST_F(Helper, SymbolicLinksAreNotFollowed)
{
    writeFile(kVictim, "victim\n", 0644);
    for (const auto& [path, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kRC, {"--writerc", "owned\n"}}, {kScript, {"--writess", kFolder, "owned\n"}}}) {
        removeTree(path);
        ASSERT_EQ(symlink(kVictim.c_str(), path.c_str()), 0);
        const RunResult r = helper(args);
        EXPECT_EQ(r.exitCode(), kWriteFailOpen) << path;
        EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
        EXPECT_TRUE(S_ISLNK(statOf(path).st_mode)) << path;
    }
    EXPECT_EQ(readFile(kVictim), "victim\n");
}

TEST_F(Helper, SwitchFileFailureIsReportedAndTheCommandStillRuns)
{
    writeFile(kVictim, "victim\n", 0644);
    ASSERT_EQ(symlink(kVictim.c_str(), kSwitch.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string ran; // what the run command leaves in the record
        std::string logged;
    };
    for (const Case& c : {Case{{"--start", kFolder}, "zero=" + kScript, "starting fetchmail"},
                          Case{{"--stop"}, "arg=--quit", "stopping fetchmail"}}) {
        removeTree(kRecord);
        const RunResult r = helper(c.args);
        EXPECT_NE(r.exitCode(), 0) << c.args[0];
        EXPECT_NE(r.err.find("error updating /etc/corvaneconfig\n"), std::string::npos) << r.err;
        EXPECT_NE(readFile(kRecord).value_or("").find(c.ran), std::string::npos) << c.args[0] << " did not run";
        EXPECT_EQ(logOf(r), (std::vector<std::string>{"updating /etc/corvaneconfig", "error updating /etc/corvaneconfig",
                                                      c.logged}));
    }
    EXPECT_EQ(readFile(kVictim), "victim\n");
    EXPECT_TRUE(S_ISLNK(statOf(kSwitch).st_mode));
}

TEST_F(Helper, FailedWriteLeavesTheOldFileIntact)
{
    // A full file system: root's folder on a 64 KiB tmpfs, a text larger than that.
    ASSERT_EQ(run({"/bin/mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "small", kRoot}).exitCode(), 0);
    writeFile(kRC, "old rc\n", 0600);
    const RunResult r = helper({"--writerc", std::string(120000, 'y')});
    EXPECT_EQ(r.exitCode(), kWriteFailWrite);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(kRC), "old rc\n");
    EXPECT_EQ(statOf(kRC).st_mode & 07777, 0600u);
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"}) << "temporary file left behind";
    run({"/bin/umount", kRoot});
}

TEST_F(Helper, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    // Run by root the helper is not in the C library's secure mode, so its
    // own check is all there is: each closed descriptor becomes /dev/null
    // (1:3).  Run set-user-id by an administrator, the C library has
    // already put /dev/full (1:7) on a closed standard input before main.
    // Either way none of them may be a file the helper opened.
    struct Case {
        bool root;
        std::vector<std::string> devices;
    };
    for (const Case& c : {Case{true, {"1:3", "1:3", "1:3"}}, Case{false, {"1:7", "1:3", "1:3"}}}) {
        removeTree(kRecord);
        asRoot_ = c.root;
        RunOptions o;
        o.closeFds = {0, 1, 2};
        const RunResult r = helper({"--start", kFolder}, o);
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(readFile(kSwitch), kYes);
        const std::string rec = readFile(kRecord).value_or("");
        for (int fd = 0; fd < 3; ++fd)
            EXPECT_EQ(withPrefix(rec, "fd" + std::to_string(fd) + "="), std::vector<std::string>{c.devices[fd]})
                << "descriptor " << fd << (c.root ? " as root" : " as corvadmin");
    }
}

TEST_F(Helper, WithoutSetUserIdItDoesNothing)
{
    // Installed without its set-user-id bit, setuid(0) fails; that is
    // reported and no action runs with the caller's own rights.
    const std::string plain = "/run/corvanehelper-plain";
    writeFile(plain, *readFile(kInstalledHelper), 0755);
    writeFile(kSwitch, kLongOld, 0666);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--start", kFolder}, {"--stop"}, {"--writess", kFolder, "x"}}) {
        RunOptions o;
        o.user = "corvadmin";
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), plain);
        const RunResult r = run(argv, o);
        EXPECT_EQ(r.exitCode(), kExitNoRoot) << args[0];
        EXPECT_NE(r.err.find("cannot become root"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(kSwitch), kLongOld);
    EXPECT_FALSE(readFile(kRecord));
    EXPECT_EQ(readFile(kScript), kRecordingScript);
}

// ---------------------------------------------------------------- the real daemon

bool daemonRunning()
{
    for (const std::string& pid : filesIn("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmd = readFile("/proc/" + pid + "/cmdline").value_or("");
        if (cmd.find("fetchmail") != std::string::npos && readFile("/proc/" + pid + "/stat").value_or("").find(" Z ") == std::string::npos)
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
    const std::string rc = "set daemon 300\nset syslog\nset postmaster \"postmaster\"\n"
                           "poll 127.0.0.1 protocol pop3 port 1 user \"a\" there with password \"b\" "
                           "is \"postmaster\" here\n";
    // Like the generated startup script: HOME is assigned, not exported.
    const std::string script = "#!/bin/sh\n\n. /etc/corvaneconfig\n\nif\n"
                               "[ \"${MAILGATEWAY:=-NO-}\" = \"-YES-\" ]; then\n"
                               "    HOME=/private/var/root/\n    /usr/bin/fetchmail \n\nfi\n";
    ASSERT_EQ(helper({"--writerc", rc}).exitCode(), 0);
    ASSERT_EQ(helper({"--writess", kFolder, script}).exitCode(), 0);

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

// A stand-in daemon that behaves as fetchmail does where it matters here:
// it keeps its process id in /var/run/fetchmail.pid, "--quit" only signals
// it, a second start while it is still there merely wakes it, and it takes
// a moment to leave after the signal (as the real daemon does while it logs
// out of its servers).
const std::string kSlowDaemon =
    "#!/bin/sh\n"
    "pidfile=/var/run/fetchmail.pid\n"
    "running() { [ -s $pidfile ] && kill -0 \"$(head -n1 $pidfile)\" 2>/dev/null; }\n"
    "if [ \"$1\" = --quit ]; then running && kill -TERM \"$(head -n1 $pidfile)\"; exit 0; fi\n"
    "if running; then echo woke >> /run/corvane-woken; exit 0; fi\n"
    "setsid sh -c 'trap \"sleep 0.7; rm -f /var/run/fetchmail.pid; exit 0\" TERM\n"
    "echo $$ > /var/run/fetchmail.pid\n"
    "while :; do sleep 0.05 & wait $!; done' fetchmail-daemon </dev/null >/dev/null 2>&1 &\n"
    "exit 0\n";

TEST_F(Helper, StopWaitsUntilTheDaemonHasLeft)
{
    writeFile("/usr/bin/fetchmail", kSlowDaemon, 0755);
    const std::string script = "#!/bin/sh\n. /etc/corvaneconfig\n"
                               "[ \"$MAILGATEWAY\" = -YES- ] && /usr/bin/fetchmail\n";
    ASSERT_EQ(helper({"--writess", kFolder, script}).exitCode(), 0);
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    // The daemon is settled once its pid file names it (as with fetchmail,
    // whose --quit finds the daemon through that file).
    for (int i = 0; i < 200 && readFile("/var/run/fetchmail.pid").value_or("").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waitFor(true));

    // Stop, then start at once, as saving while the daemon runs does.
    const RunResult stop = helper({"--stop"});
    EXPECT_EQ(stop.exitCode(), 0) << stop.err;
    EXPECT_FALSE(daemonRunning()) << "--stop returned while the daemon was still leaving";
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(daemonRunning()) << "the start woke the departing daemon and none runs now";
    EXPECT_FALSE(readFile("/run/corvane-woken"));
    syslog_->drain();
    EXPECT_EQ(helper({"--stop"}).exitCode(), 0);
}

} // namespace
