// The installed set-user-id helper, run as the test users inside the sandbox
// (its files are the real absolute paths /etc/corvaneconfig,
// /private/var/root/.fetchmailrc and /Library/StartupItems/...).
#include "corvanehelper.h"
#include "testutil.h"

#include "StartupScript.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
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
const std::string kInput = "/run/corvane-input";
const std::string kPidFile = "/var/run/fetchmail.pid";

const std::string kYes = "MAILGATEWAY=-YES-\n";
const std::string kNo = "MAILGATEWAY=-NO-\n";
const std::string kLongOld = "MAILGATEWAY=-SOMETHING-LONGER-THAN-BEFORE-\n# and a comment\n";

// A startup script that records who ran it, how, and with what.
const std::string kRecordingScript =
    "#!/bin/sh\n"
    // what the standard descriptors are, as device numbers (1:3 is /dev/null)
    "fds=$(for fd in 0 1 2; do echo \"fd$fd=$(stat -L -c %t:%T /proc/$$/fd/$fd 2>&1)\"; done)\n"
    // where every open descriptor leads
    "targets=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done | tr '\\n' ' ')\n"
    "{\n"
    "    echo \"umask=$(umask) nice=$(nice) oom=$(cat /proc/$$/oom_score_adj)\"\n"
    "    grep -E '^Max (file size|open files|core file size)' /proc/$$/limits | sed 's/  */ /g; s/^/limit=/'\n"
    "    echo \"targets=$targets\"\n"
    "    echo \"uid=$(id -u) euid=$(id -u) gid=$(id -g) groups=$(id -G)\"\n"
    "    echo \"argc=$#\"\n"
    "    echo \"zero=$0\"\n"
    "    echo \"cwd=$(pwd)\"\n"
    "    echo \"$fds\"\n"
    "    env | sort | sed 's/^/env=/'\n"
    "} > " + kRecord + "\n"
    "echo script-output\n";

// Run-control texts of the generator's statements, and the startup scripts.
const std::string kRCText = "#Created by Corvane Gateway\nset syslog\nset postmaster \"\"\nset daemon 300\n\n"
                            "poll mail.example.org proto POP3\n\tuser u with pass \"s\xe9" "cret\" to * here \n\n";
const std::string kQuiet = corvane::startupScriptText(false);
const std::string kVerbose = corvane::startupScriptText(true);

// The generated form of a text of at least `size` bytes: entries with
// different names and passwords.
std::string generatedRC(size_t size)
{
    std::string text = "#Created by Corvane Gateway\nset syslog\nset postmaster \"pm\"\nset daemon 900\n\n";
    for (size_t i = 0; text.size() < size; ++i)
        text += "poll mail" + std::to_string(i) + ".example.org proto IMAP service 993\n\tlocaldomains example.org\n"
                "\tuser \"u" + std::to_string(i) + "\" with pass \"s3cr\xe9t\\x22" + std::to_string(i * 7919) +
                "\" to * here keep\n\tsmtphost localhost\n\tssl\n\n";
    return text;
}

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

    // Runs the helper from a shell, as the test user, after `prelude` (which
    // may change the process state the helper inherits, or redirect its
    // standard input).
    RunResult helperAfter(const std::string& prelude, std::vector<std::string> args, RunOptions o = {})
    {
        if (o.user.empty() && !asRoot_)
            o.user = "corvadmin";
        args.insert(args.begin(), {"/bin/sh", "-c", prelude + "\nexec \"$@\"", "sh", kInstalledHelper});
        RunResult r = run(args, o);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    // The helper with `input` on its standard input.
    RunResult helperWithInput(const std::vector<std::string>& args, const std::string& input, RunOptions o = {})
    {
        writeFile(kInput, input, 0644);
        return helperAfter("exec < " + kInput, args, o);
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

TEST_F(Helper, ScriptExitStatusIsTheResult)
{
    // A failing script is never a success: its exit code, or 128 + the
    // signal that killed it.
    const std::pair<std::string, int> cases[] = {
        {"exit 0", 0}, {"exit 1", 1}, {"exit 42", 42}, {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& [body, status] : cases) {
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
    for (const std::string& text : texts) {
        const RunResult r = helper({"--writerc", text});
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(kRC), text) << "length " << text.size();
        EXPECT_EQ(logOf(r), std::vector<std::string>{"writing config file"});
    }
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"}) << "no temporary file left";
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
    for (const Case& c : cases) {
        const RunResult r = helperWithInput(c.args, c.text);
        EXPECT_EQ(r.exitCode(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string written = readFile(c.path).value_or("<missing>");
        EXPECT_EQ(written.size(), c.text.size()) << c.path;
        EXPECT_TRUE(written == c.text) << c.path << ": the text differs";
        EXPECT_EQ(logOf(r), std::vector<std::string>{c.log});
    }
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"}) << "no temporary file left";
}

TEST_F(Helper, OverlongStandardInputWritesNothing)
{
    writeFile(kRC, "old rc\n", 0600);
    const RunResult r = helperAfter("head -c " + std::to_string(kMaxTextBytes + 1) + " /dev/zero |", {"--writerc", "-"});
    EXPECT_EQ(r.exitCode(), kExitBadInput);
    EXPECT_NE(r.err.find("longer than " + std::to_string(kMaxTextBytes) + " bytes; nothing written"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(kRC), "old rc\n");
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"});
}

TEST_F(Helper, WriteSSIsByteExact)
{
    const RunResult r = helper({"--writess", kFolder, kVerbose});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(readFile(kScript), kVerbose);
    EXPECT_EQ(logOf(r), std::vector<std::string>{"writing startup file"});
    EXPECT_EQ(filesIn(kFolder), std::vector<std::string>{"CorvaneGateway"});
}

TEST_F(Helper, WrittenFilesAreRootsWithOneModeWhateverTheCallerAndTheOldFile)
{
    // Once a missing script was made `-rw-rw-r-- root users` (the caller's
    // umask and primary group) and the run-control file `root corvadmin`
    // 0710; a rewrite kept whatever owner and mode the old file had.  Now
    // each is root:root with its one mode.
    struct Caller {
        const char* what;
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
        const char* what;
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
    for (const Caller& c : callers) {
        for (const Old& old : olds) {
            for (const auto& f : files) {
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

// ---------------------------------------------------------------- mended faults

TEST_F(Helper, AdministratorCannotHaveRootRunOrWriteWhatItLikes)
{
    // Each of these once gave an administrator a root shell with no
    // password: a boot script that root runs at --start, or run-control
    // options that the daemon, as root, runs or writes through.
    const std::string shell = "cp /bin/bash /tmp/x; chmod 4755 /tmp/x";
    const std::string head = "#Created by Corvane Gateway\nset syslog\nset postmaster \"\"\nset daemon 300\n\n"
                             "poll 127.0.0.1 proto POP3\n";
    const std::string user = "\tuser u with pass \"p\" to * here \n";
    const struct {
        std::vector<std::string> args;
        std::string text;
        std::string said;
    } cases[] = {
        {{"--writerc", "-"}, head + user + "\tmda \"" + shell + "\"\n",
         "refused: the run-control text is not one Corvane Gateway writes: line 8: \"mda\" is not accepted in the "
         "run-control file; nothing written"},
        {{"--writerc", "-"}, head + user + "\tpreconnect \"" + shell + "\"\n", "line 8: \"preconnect\""},
        {{"--writerc", "-"}, head + "\tplugin \"" + shell + "\"\n" + user, "line 7: \"plugin\""},
        {{"--writerc", "-"}, head + user + "\tbsmtp /etc/cron.d/x\n", "line 8: \"bsmtp\""},
        {{"--writerc", "-"}, "set logfile /etc/cron.d/x\n", "line 1: \"logfile\""},
        {{"--writerc", "-"}, head + "\tlocaldomains a postconnect \"" + shell + "\"\n" + user,
         "line 7: \"postconnect\""},
        {{"--writess", kFolder, "-"}, "#!/bin/sh\n" + shell + "\n",
         "refused: the startup script is not one Corvane Gateway writes (only its quiet and its verbose script are); "
         "nothing written"},
        {{"--writess", kFolder, "-"}, kVerbose + shell + "\n", "the startup script is not one"},
        {{"--writess", kFolder, "-"}, kQuiet.substr(0, kQuiet.size() - 1), "the startup script is not one"},
    };
    for (const bool root : {false, true}) {
        asRoot_ = root;
        for (const auto& c : cases) {
            const std::string what = c.args[0] + (root ? " as root: " : " as corvadmin: ") + c.text;
            writeFile(kRC, kRCText, 0600);
            syslog_->drain();
            const RunResult r = helperWithInput(c.args, c.text);
            EXPECT_EQ(r.exitCode(), kExitTextRefused) << what << "\n" << r.err;
            EXPECT_EQ(r.err.rfind("corvanehelper: refused: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << what << "\n" << r.err;
            EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
            const auto log = logOf(r);
            ASSERT_EQ(log.size(), 1u) << what;
            EXPECT_EQ("corvanehelper: " + log[0] + "\n", r.err);
            EXPECT_EQ(readFile(kRC), kRCText) << what;
            EXPECT_EQ(readFile(kScript), kRecordingScript) << what;
            EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"}) << what;
            EXPECT_EQ(filesIn(kFolder), std::vector<std::string>{"CorvaneGateway"}) << what;
        }
    }
    // The text as an argument is checked the same way.
    asRoot_ = false;
    EXPECT_EQ(helper({"--writerc", head + user + "\tmda \"" + shell + "\"\n"}).exitCode(), kExitTextRefused);
    EXPECT_EQ(helper({"--writess", kFolder, "#!/bin/sh\n" + shell + "\n"}).exitCode(), kExitTextRefused);
    EXPECT_EQ(readFile(kScript), kRecordingScript);
    // What --start runs is still root's own script.
    EXPECT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    EXPECT_TRUE(readFile(kRecord));
    EXPECT_FALSE(readFile("/tmp/x")) << "a root shell was made";

    // The texts the application sends are written, from an administrator
    // and from root: the fixture of five kinds of account as generated, and
    // both startup scripts.
    const std::string fixture = readFile(sourcePath("tests/settings/fixtures/legacy-prefs.fetchmailrc")).value();
    for (const bool root : {false, true}) {
        asRoot_ = root;
        EXPECT_EQ(helperWithInput({"--writerc", "-"}, fixture).exitCode(), 0);
        EXPECT_EQ(readFile(kRC), fixture);
        syslog_->drain();
        for (const std::string& script : {kQuiet, kVerbose}) {
            EXPECT_EQ(helperWithInput({"--writess", kFolder, "-"}, script).exitCode(), 0);
            syslog_->drain();
            EXPECT_EQ(readFile(kScript), script);
        }
    }
}

TEST_F(Helper, NonAdministratorIsRefusedAndNothingIsTouched)
{
    writeFile(kSwitch, kLongOld, 0644);
    writeFile(kRC, "old rc\n", 0600);
    const std::vector<std::vector<std::string>> valid = {
        {"--start", kFolder}, {"--stop"}, {"--wake"}, {"--writerc", "preconnect \"id\"\n"},
        {"--writess", kFolder, "evil\n"},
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
             {kRC, {"--writerc", kRCText}}, {kScript, {"--writess", kFolder, kQuiet}}}) {
        removeTree(path);
        ASSERT_EQ(symlink(kVictim.c_str(), path.c_str()), 0);
        const RunResult r = helper(args);
        EXPECT_EQ(r.exitCode(), kWriteFailOpen) << path;
        EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
        EXPECT_TRUE(S_ISLNK(statOf(path).st_mode)) << path;
    }
    EXPECT_EQ(readFile(kVictim), "victim\n");
}

TEST_F(Helper, SwitchFileFailures)
{
    // Not opened (a symbolic link there): reported, and the script or the
    // quit command still runs.  Opened but not written (the rename over a
    // mount point fails): reported, and nothing runs.  Either way the exit
    // status is the failure.
    writeFile(kVictim, "victim\n", 0644);
    writeFile("/run/corvane-mounted", kLongOld, 0644);
    struct Case {
        std::vector<std::string> args;
        bool openFails;
        std::string ran; // what the run command leaves in the record
        std::string logged;
    };
    const Case cases[] = {
        {{"--start", kFolder}, true, "zero=" + kScript, "starting fetchmail"},
        {{"--stop"}, true, "arg=--quit", "stopping fetchmail"},
        {{"--start", kFolder}, false, "", ""},
        {{"--stop"}, false, "", ""},
    };
    for (const Case& c : cases) {
        const std::string what = c.args[0] + (c.openFails ? " (not opened)" : " (not written)");
        removeTree(kRecord);
        removeTree(kSwitch);
        if (c.openFails) {
            ASSERT_EQ(symlink(kVictim.c_str(), kSwitch.c_str()), 0);
        } else {
            writeFile(kSwitch, "", 0644);
            ASSERT_EQ(run({"/bin/mount", "--bind", "/run/corvane-mounted", kSwitch}).exitCode(), 0);
        }
        const RunResult r = helper(c.args);
        if (!c.openFails)
            run({"/bin/umount", kSwitch});
        EXPECT_EQ(r.exitCode(), c.openFails ? kWriteFailOpen : kWriteFailWrite) << what << ": " << r.err;
        EXPECT_NE(r.err.find("error updating /etc/corvaneconfig\n"), std::string::npos) << r.err;
        std::vector<std::string> log = {"updating /etc/corvaneconfig", "error updating /etc/corvaneconfig"};
        if (c.openFails) {
            EXPECT_NE(readFile(kRecord).value_or("").find(c.ran), std::string::npos) << what << " did not run";
            log.push_back(c.logged);
        } else {
            EXPECT_FALSE(readFile(kRecord)) << what << " ran";
        }
        EXPECT_EQ(logOf(r), log) << what;
    }
    EXPECT_EQ(readFile(kVictim), "victim\n");
    EXPECT_EQ(readFile("/run/corvane-mounted"), kLongOld);
}

TEST_F(Helper, FailedWriteLeavesTheOldFileIntact)
{
    // A full file system: root's folder on a 64 KiB tmpfs, a text larger than that.
    ASSERT_EQ(run({"/bin/mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "small", kRoot}).exitCode(), 0);
    writeFile(kRC, "old rc\n", 0600);
    const RunResult r = helper({"--writerc", "#" + std::string(120000, 'y') + "\n"});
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
    // The C library opens those in the wrong direction on purpose, so the
    // script's own output fails there, and its exit status says so.
    struct Case {
        bool root;
        std::vector<std::string> devices;
        int status;
    };
    for (const Case& c : {Case{true, {"1:3", "1:3", "1:3"}, 0}, Case{false, {"1:7", "1:3", "1:3"}, 1}}) {
        removeTree(kRecord);
        asRoot_ = c.root;
        RunOptions o;
        o.closeFds = {0, 1, 2};
        const RunResult r = helper({"--start", kFolder}, o);
        EXPECT_EQ(r.exitCode(), c.status);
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
             {"--start", kFolder}, {"--stop"}, {"--writess", kFolder, kQuiet}}) {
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

TEST_F(Helper, UnsafeInstallationActsOnNothing)
{
    // Writable by a group (a member could rewrite it through a shared
    // mapping and keep the set-id bits), by others, or not root's own.
    writeFile(kSwitch, kLongOld, 0644);
    writeFile(kRC, "old rc\n", 0600);
    const struct {
        const char* owner;
        mode_t mode;
    } cases[] = {{"root:root", 06775}, {"root:root", 04775}, {"root:root", 04757}, {"corvuser:root", 04755}};
    for (const auto& c : cases) {
        run({"/bin/chown", c.owner, kInstalledHelper});
        ASSERT_EQ(chmod(kInstalledHelper, c.mode), 0);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--start", kFolder}, {"--stop"}, {"--writerc", "owned\n"}, {"--writess", kFolder, "owned\n"}}) {
            const RunResult r = helper(args);
            EXPECT_EQ(r.exitCode(), kExitUnsafeInstall) << c.owner << " " << std::oct << c.mode << " " << args[0];
            EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find("chmod 4755 '" + std::string(kInstalledHelper) + "'"), std::string::npos) << r.err;
            const auto log = logOf(r);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].rfind("unsafe installation: ", 0), 0u) << log[0];
        }
    }
    installHelper();
    EXPECT_EQ(readFile(kSwitch), kLongOld);
    EXPECT_EQ(readFile(kRC), "old rc\n");
    EXPECT_EQ(readFile(kScript), kRecordingScript);
    EXPECT_FALSE(readFile(kRecord)) << "nothing may have been run";
}

TEST_F(Helper, StartRunsOnlyAScriptThatIsRootsAlone)
{
    writeFile(kSwitch, kNo, 0644);
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> damage; // commands, run as root
        const char* named;                              // in the refusal
    } cases[] = {
        {"folder writable by all", {{"/bin/chmod", "777", kFolder}}, "/Library/StartupItems/CorvaneGateway is writable"},
        {"startup items writable by a group", {{"/bin/chmod", "775", "/Library/StartupItems"}},
         "/Library/StartupItems is writable"},
        {"/Library sticky and writable by all", {{"/bin/chmod", "1777", "/Library"}}, "/Library is writable"},
        {"script writable by a group", {{"/bin/chmod", "664", kScript}}, "CorvaneGateway/CorvaneGateway is writable"},
        {"script of another owner", {{"/bin/chown", "corvuser", kScript}}, "CorvaneGateway is not owned by root"},
        {"folder of another owner", {{"/bin/chown", "corvuser", kFolder}}, "CorvaneGateway is not owned by root"},
        {"folder a symbolic link",
         {{"/bin/mv", kFolder, "/Library/StartupItems/real"}, {"/bin/ln", "-s", "real", kFolder}},
         "CorvaneGateway is a symbolic link"},
        {"script a symbolic link",
         {{"/bin/mv", kScript, kFolder + "/real"}, {"/bin/ln", "-s", "real", kScript}},
         "CorvaneGateway/CorvaneGateway is a symbolic link"},
    };
    for (const auto& c : cases) {
        SetUp();
        writeFile(kSwitch, kNo, 0644);
        for (const auto& command : c.damage)
            ASSERT_EQ(run(command).exitCode(), 0) << c.what;
        const RunResult r = helper({"--start", kFolder});
        run({"/bin/chmod", "755", "/Library"});
        EXPECT_EQ(r.exitCode(), kExitRefused) << c.what;
        EXPECT_EQ(r.err.rfind("corvanehelper: refused: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(readFile(kRecord)) << c.what << ": the script ran";
        EXPECT_EQ(readFile(kSwitch), kNo) << c.what;
    }
}

TEST_F(Helper, CommandsRunInACleanProcess)
{
    // A caller with an open umask, small limits, low priority, a high OOM
    // score and descriptors of its own; none of it may reach what root runs.
    writeFile("/run/corvane-leak-7", "", 0644);
    writeFile("/run/corvane-leak-9", "", 0666);
    const std::string hostile = "umask 000; ulimit -S -f 64; ulimit -S -n 64; ulimit -S -c unlimited\n"
                                "echo 500 > /proc/self/oom_score_adj\n"
                                "exec 7< /run/corvane-leak-7 9>> /run/corvane-leak-9\n"
                                "renice -n 10 -p $$ > /dev/null";
    // The quit command records the same as the startup script.
    writeFile("/usr/bin/fetchmail", kRecordingScript, 0755);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--start", kFolder}, {"--stop"}}) {
        removeTree(kRecord);
        const RunResult r = helperAfter(hostile, args);
        EXPECT_EQ(r.exitCode(), 0) << args[0] << ": " << r.err;
        const std::string rec = readFile(kRecord).value_or("");
        EXPECT_EQ(withPrefix(rec, "umask="), std::vector<std::string>{"0022 nice=0 oom=0"}) << args[0];
        const std::vector<std::string> limits = withPrefix(rec, "limit=");
        ASSERT_EQ(limits.size(), 3u) << rec;
        EXPECT_EQ(limits[0].rfind("Max file size unlimited ", 0), 0u) << limits[0];
        EXPECT_EQ(limits[1].rfind("Max core file size 0 ", 0), 0u) << limits[1];
        EXPECT_EQ(limits[2].rfind("Max open files 1024 ", 0), 0u) << limits[2];
        const std::string targets = withPrefix(rec, "targets=").at(0);
        EXPECT_EQ(targets.find("corvane-leak"), std::string::npos) << args[0] << ": " << targets;
        // The new switch file does not take the caller's mask either.
        EXPECT_EQ(statOf(kSwitch).st_mode & 07777, 0644u);
    }
}

TEST_F(Helper, FileSizeLimitCannotCutAWriteShort)
{
    // A caller's file-size limit, soft only, is lifted; a hard one may be
    // beyond root's reach (no CAP_SYS_RESOURCE in some containers), and then
    // the write fails cleanly: the old file intact, no temporary file left,
    // never a process killed half-way by SIGXFSZ.
    const std::string text = generatedRC(1 << 20);
    const struct {
        const char* limit;
        bool mustSucceed;
    } cases[] = {{"ulimit -S -f 8", true}, {"ulimit -f 8", false}};
    for (const auto& c : cases) {
        writeFile(kRC, "old rc\n", 0600);
        writeFile(kInput, text, 0644);
        const RunResult r = helperAfter(std::string(c.limit) + "; exec < " + kInput, {"--writerc", "-"});
        if (c.mustSucceed) {
            EXPECT_EQ(r.exitCode(), 0) << c.limit << ": " << r.err;
        }
        if (r.exitCode() == 0) {
            EXPECT_TRUE(readFile(kRC) == text) << c.limit;
        } else {
            EXPECT_EQ(r.exitCode(), kWriteFailWrite) << c.limit << ": " << r.err;
            EXPECT_EQ(readFile(kRC), "old rc\n");
        }
        EXPECT_EQ(filesIn(kRoot), std::vector<std::string>{".fetchmailrc"}) << c.limit << ": temporary file left";
    }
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(daemonRunning()) << "the start woke the departing daemon and none runs now";
    EXPECT_FALSE(readFile("/run/corvane-woken"));
    syslog_->drain();
    EXPECT_EQ(helper({"--stop"}).exitCode(), 0);
}

// Pid files that do not name the daemon, planted by the listed command:
// another live process's id (copied from /run/corvane-pid), a FIFO, a link.
struct ForeignPidFile {
    const char* what;
    std::vector<std::string> plant;
    const char* said; // what the helper says of it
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
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Also a FIFO or a symbolic link at the pid file: the quit command
    // would wait on the one and follow the other.
    writeFile("/run/corvane-pid", std::to_string(other) + "\n", 0644);
    for (const ForeignPidFile& c : foreignPidFiles()) {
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
        struct stat st {};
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
    EXPECT_EQ(logOf(woken), (std::vector<std::string>{"waking fetchmail"}));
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
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    writeFile("/run/corvane-pid", std::to_string(other) + "\n", 0644);
    for (const ForeignPidFile& c : foreignPidFiles()) {
        removeTree(kPidFile);
        ASSERT_EQ(run(c.plant).exitCode(), 0) << c.what;
        RunOptions o;
        o.timeoutSeconds = 10;
        const RunResult r = helper({"--wake"}, o);
        EXPECT_EQ(r.exitCode(), kExitNoDaemon) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << c.what << ": the other process was signalled";
        struct stat st {};
        EXPECT_EQ(lstat(kPidFile.c_str(), &st), 0) << c.what << ": the wake removed the pid file";
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    removeTree(kPidFile);
    writeFile(kPidFile, daemonPid, 0644);
    EXPECT_EQ(helper({"--stop"}).exitCode(), 0);
    removeTree("/run/corvane-woken");
}

// The administrators are root and group sudo, as sudoers and polkit have it
// on Debian: a user in groups called wheel and admin, which grant nothing
// there, is refused like any other user.
TEST_F(Helper, OnlyRootAndGroupSudoAreAdministrators)
{
    // Not through run(): useradd's log lines would wait on the captured /dev/log.
    syslog_.reset();
    ASSERT_EQ(std::system("groupadd -f wheel && groupadd -f admin && (id corvwheel >/dev/null 2>&1 || useradd -M -d "
                          "/nonexistent -s /bin/sh -G wheel,admin corvwheel)"),
              0);
    syslog_ = std::make_unique<SyslogCapture>();
    const struct {
        const char* user;
        bool accepted;
    } cases[] = {{"corvwheel", false}, {"corvuser", false}, {"corvadmin", true}, {"root", true}};
    for (const auto& c : cases) {
        RunOptions o;
        o.user = std::string(c.user) == "root" ? "" : c.user;
        const RunResult r = run({kInstalledHelper, "--stop"}, o);
        if (c.accepted) {
            EXPECT_NE(r.exitCode(), kExitRefused) << c.user << ": " << r.err;
            EXPECT_EQ(readFile(kSwitch), kNo) << c.user;
        } else {
            EXPECT_EQ(r.exitCode(), kExitRefused) << c.user;
            EXPECT_NE(r.err.find("a member of the administrators' group (sudo)"), std::string::npos) << r.err;
            EXPECT_FALSE(readFile(kSwitch)) << c.user << " switched the gateway";
        }
        removeTree(kSwitch);
    }
}

} // namespace
