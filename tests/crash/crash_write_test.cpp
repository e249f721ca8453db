// SPDX-License-Identifier: GPL-3.0-or-later
// Writers killed with SIGKILL at every point of a write: at each of their
// file system calls in turn (strace's fault injection) and after a seeded
// number of microseconds. Afterwards the file must be byte for byte the old
// text or the new one, and the next write must succeed and leave no
// temporary file of the helper behind.
#include "PlistIO.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace t = corvane::test;

namespace {

t::RunOptions asAdmin()
{
    t::RunOptions o;
    o.user = "corvadmin";
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    return o;
}

const std::string kRoot = "/private/var/root";
const std::string kRC = kRoot + "/.fetchmailrc";
const std::string kSwitch = "/etc/corvaneconfig";
const std::string kPrefsFolder = "/Library/Preferences";
const std::string kPrefs = kPrefsFolder + "/com.tarnwell.corvane.gateway.plist";
const std::string kInput = "/run/corvane-crash-input";

// The calls at which a write can be cut short, from the temporary file's
// creation to the folder's sync.
const std::vector<std::string> kCalls = {"openat", "write", "fchown", "fchmod", "fsync", "close", "rename", "renameat"};

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A run-control text in the generator's form, of at least `size` bytes.
std::string runControl(size_t size, const std::string &tag)
{
    std::string text = "#Created by Corvane Gateway\nset syslog\nset postmaster \"" + tag + "\"\nset daemon 900\n\n";
    for (size_t i = 0; text.size() < size; ++i)
        text += "poll mail" + std::to_string(i) + ".example.org proto IMAP service 993\n\tuser \"" + tag
            + std::to_string(i) + "\" with pass \"pw" + std::to_string(i * 7919) + "\" to * here keep\n\tssl\n\n";
    return text;
}

std::vector<std::string> leftovers(const std::string &folder, const std::string &name)
{
    const t::RunResult r = t::run({"/bin/sh", "-c", "ls -a '" + folder + "' | grep -F '." + name + ".' || true"});
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// How many calls of `call` the command makes (strace -f counts children).
int countCalls(const std::vector<std::string> &command, const std::string &call)
{
    std::vector<std::string> argv {
        "/usr/bin/strace", "-f", "-qq", "-u", "corvadmin", "-o", "/run/corvane-count", "-e", "trace=" + call};
    argv.insert(argv.end(), command.begin(), command.end());
    t::RunOptions o;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    const t::RunResult r = t::run(argv, o);
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    const auto log = t::readFile("/run/corvane-count");
    int n = 0;
    std::istringstream in(log.value_or(""));
    for (std::string l; std::getline(in, l);)
        if (l.find(call + "(") != std::string::npos && l.find("resumed>") == std::string::npos)
            ++n;
    return n;
}

// The command, as corvadmin, killed at the nth call of `call`.
t::RunResult killedAt(const std::vector<std::string> &command, const std::string &call, int nth)
{
    std::vector<std::string> argv {"/usr/bin/strace", "-f", "-qq", "-u", "corvadmin", "-o", "/dev/null", "-e",
        "trace=" + call, "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)};
    argv.insert(argv.end(), command.begin(), command.end());
    t::RunOptions o;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    return t::run(argv, o);
}

// Runs the command as corvadmin with standard input from kInput and kills
// it after `delay`; answers the wait status.
int killedAfter(const std::vector<std::string> &command, std::chrono::microseconds delay)
{
    const passwd *admin = getpwnam("corvadmin");
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(kInput.c_str(), O_RDONLY);
        dup2(in, 0);
        gid_t groups[NGROUPS_MAX];
        int count = NGROUPS_MAX;
        getgrouplist("corvadmin", admin->pw_gid, groups, &count);
        if (setgroups(size_t(count), groups) != 0 || setgid(admin->pw_gid) != 0 || setuid(admin->pw_uid) != 0)
            _exit(120);
        std::vector<char *> argv;
        for (const std::string &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        char *env[] = {path, nullptr};
        execve(argv[0], argv.data(), env);
        _exit(127);
    }
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

class CrashWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox (writes /etc, /private and /Library as root)";
        if (access("/usr/bin/strace", X_OK) != 0)
            GTEST_SKIP() << "needs /usr/bin/strace (scripts/install-deps.sh installs it)";
        t::installHelper();
        t::removeTree(kRoot);
        t::makeDirs(kRoot, 0700);
    }

    // The helper writes `next` over `old` (each as corvadmin through its
    // standard input); the file is old or new whatever happens.
    void expectOldOrNew(const std::string &old, const std::string &next, const std::string &what)
    {
        const std::optional<std::string> now = t::readFile(kRC);
        ASSERT_TRUE(now.has_value()) << what << ": the file is gone";
        EXPECT_TRUE(*now == old || *now == next) << what << ": " << now->size() << " bytes, neither text";
    }

    void helperWrites(const std::string &text)
    {
        t::writeFile(kInput, text, 0644);
        const t::RunResult r =
            t::run({"/bin/sh", "-c", "exec \"$0\" --writerc - < " + kInput, t::kInstalledHelper}, asAdmin());
        ASSERT_EQ(r.exitCode(), 0) << r.err;
    }
};

// Every file-system call of a run-control write, cut by SIGKILL in turn.
TEST_F(CrashWrite, HelperKilledAtEveryCall)
{
    const std::string old = runControl(300000, "old");
    const std::string next = runControl(310000, "new");
    t::writeFile(kInput, next, 0644);
    const std::vector<std::string> command {
        "/bin/sh", "-c", "exec \"$0\" --writerc - < " + kInput, t::kInstalledHelper};
    int cuts = 0;
    for (const std::string &call : kCalls) {
        const int calls = countCalls(command, call);
        for (int nth = 1; nth <= calls; ++nth) {
            helperWrites(old);
            t::writeFile(kInput, next, 0644);
            const t::RunResult r = killedAt(command, call, nth);
            EXPECT_NE(r.exitCode(), 0) << call << " #" << nth << " was not cut";
            expectOldOrNew(old, next, call + " #" + std::to_string(nth));
            ++cuts;
        }
    }
    std::printf("helper cut at %d calls\n", cuts);
    EXPECT_GE(cuts, 20);
    // What the killed writers left is cleared by the next write.
    helperWrites(next);
    EXPECT_EQ(*t::readFile(kRC), next);
    EXPECT_EQ(leftovers(kRoot, ".fetchmailrc"), std::vector<std::string> {});
}

// A 1 MiB run-control write and the switch file, killed after a seeded
// delay spread over the whole run.
TEST_F(CrashWrite, HelperKilledAfterSeededDelays)
{
    const std::string old = runControl(1 << 20, "old");
    const std::string next = runControl((1 << 20) + 4096, "new");
    const std::vector<std::string> command {t::kInstalledHelper, "--writerc", "-"};
    // The run's own length, measured without a kill.
    helperWrites(old);
    const auto start = std::chrono::steady_clock::now();
    helperWrites(next);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(24);
    std::uniform_int_distribution<long> delay(0, long(length.count()) * 3 / 2);
    int killed = 0;
    int newText = 0;
    for (int round = 0; round < 150; ++round) {
        helperWrites(old);
        t::writeFile(kInput, next, 0644);
        const int status = killedAfter(command, std::chrono::microseconds(delay(random)));
        killed += WIFSIGNALED(status) ? 1 : 0;
        expectOldOrNew(old, next, "round " + std::to_string(round));
        newText += t::readFile(kRC) == next ? 1 : 0;
    }
    std::printf("helper killed %d times in 150 runs, new text %d times\n", killed, newText);
    // Both outcomes occurred: the kills fell before and after the rename.
    EXPECT_GT(killed, 0);
    EXPECT_GT(newText, 0);
    EXPECT_LT(newText, 150);
    helperWrites(next);
    EXPECT_EQ(leftovers(kRoot, ".fetchmailrc"), std::vector<std::string> {});

    // The switch file, through --start's and --stop's first step.
    const std::string yes = "MAILGATEWAY=-YES-\n";
    const std::string no = "MAILGATEWAY=-NO-\n";
    for (int round = 0; round < 50; ++round) {
        const std::vector<std::string> stop {t::kInstalledHelper, "--stop"};
        killedAfter(stop, std::chrono::microseconds(delay(random) / 4));
        const std::optional<std::string> now = t::readFile(kSwitch);
        if (now) {
            EXPECT_TRUE(*now == yes || *now == no) << "round " << round << ": " << *now;
        }
        t::writeFile(kSwitch, yes, 0644);
    }
    t::run({t::kInstalledHelper, "--stop"}, asAdmin()); // no daemon to stop: exit 8
    EXPECT_EQ(*t::readFile(kSwitch), no);
    EXPECT_EQ(leftovers("/etc", "corvaneconfig"), std::vector<std::string> {});
}

// The command line saving the preferences file, cut at each of its write,
// sync and rename calls.
TEST_F(CrashWrite, CommandLineKilledWhileSaving)
{
    sh("rm -rf /Library/Preferences && mkdir -p " + kPrefsFolder + " && chown root:sudo " + kPrefsFolder
        + " && chmod 2775 " + kPrefsFolder);
    const std::vector<std::string> saveOld {CORVANE_CLI, "set", "postmaster", "old-postmaster"};
    const std::vector<std::string> saveNew {CORVANE_CLI, "set", "postmaster", "new-postmaster"};
    const t::RunOptions o = asAdmin();
    ASSERT_EQ(t::run(saveNew, o).exitCode(), 0);
    const std::string next = *t::readFile(kPrefs);
    ASSERT_EQ(t::run(saveOld, o).exitCode(), 0);
    const std::string old = *t::readFile(kPrefs);
    ASSERT_NE(old, next);

    int cuts = 0;
    for (const std::string call : {"write", "fchmod", "fchown", "fsync", "rename"}) {
        const int calls = countCalls(saveNew, call);
        for (int nth = 1; nth <= calls; ++nth) {
            ASSERT_EQ(t::run(saveOld, o).exitCode(), 0);
            EXPECT_NE(killedAt(saveNew, call, nth).exitCode(), 0) << call << " #" << nth << " was not cut";
            const std::optional<std::string> now = t::readFile(kPrefs);
            ASSERT_TRUE(now.has_value()) << call << " #" << nth;
            EXPECT_TRUE(*now == old || *now == next) << call << " #" << nth << ":\n" << *now;
            QString error;
            EXPECT_TRUE(plistio::parseDictionary(QByteArray::fromStdString(*now), QString(), &error).has_value())
                << error.toStdString();
            ++cuts;
        }
    }
    std::printf("command line cut at %d calls\n", cuts);
    EXPECT_GE(cuts, 5);
    // Temporary files of killed saves do not stand in the next one's way.
    const t::RunResult last = t::run(saveNew, o);
    EXPECT_EQ(last.exitCode(), 0) << last.err;
    EXPECT_EQ(*t::readFile(kPrefs), next);
}

// export --output, cut at each of its write, sync and rename calls: the
// document is the old one or the new one.
TEST_F(CrashWrite, CommandLineKilledWhileExporting)
{
    sh("rm -rf /Library/Preferences && mkdir -p " + kPrefsFolder + " && chown root:sudo " + kPrefsFolder
        + " && chmod 2775 " + kPrefsFolder + " && mkdir -p /tmp/export && chown corvadmin /tmp/export");
    const t::RunOptions o = asAdmin();
    const std::string path = "/tmp/export/gateway.json";
    const std::vector<std::string> exportNew {CORVANE_CLI, "export", "--output", path};
    ASSERT_EQ(t::run({CORVANE_CLI, "set", "postmaster", "old-postmaster"}, o).exitCode(), 0);
    ASSERT_EQ(t::run(exportNew, o).exitCode(), 0);
    const std::string old = *t::readFile(path);
    ASSERT_EQ(t::run({CORVANE_CLI, "set", "postmaster", "new-postmaster"}, o).exitCode(), 0);
    ASSERT_EQ(t::run(exportNew, o).exitCode(), 0);
    const std::string next = *t::readFile(path);
    ASSERT_NE(old, next);

    int cuts = 0;
    for (const std::string call : {"write", "fchmod", "fsync", "rename"}) {
        const int calls = countCalls(exportNew, call);
        for (int nth = 1; nth <= calls; ++nth) {
            t::writeFile(path, old, 0644);
            sh("chown corvadmin " + path);
            EXPECT_NE(killedAt(exportNew, call, nth).exitCode(), 0) << call << " #" << nth << " was not cut";
            const std::string now = t::readFile(path).value_or("(gone)");
            EXPECT_TRUE(now == old || now == next) << call << " #" << nth << ":\n" << now;
            ++cuts;
        }
    }
    std::printf("export cut at %d calls\n", cuts);
    EXPECT_GE(cuts, 4);
    ASSERT_EQ(t::run(exportNew, o).exitCode(), 0);
    EXPECT_EQ(*t::readFile(path), next);
}

} // namespace
