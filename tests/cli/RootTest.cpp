// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-gateway-cli run as root by sudo for the administrator corvadmin,
// on a throw-away machine: what it writes and reads must be what the
// administrator could write and read, never more.
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace t = corvane::test;

namespace {

const std::string kFolder = "/Library/Preferences";
const std::string kPrefsName = "com.tarnwell.corvane.gateway.plist";
const std::string kPrefs = kFolder + "/" + kPrefsName;
const std::string kVictim = "/etc/corvane-victim";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// The command line as `user` ("" for root); as root, sudo's variables name
// corvadmin unless `sudo` is false.
t::RunResult cli(const std::string &user, const std::vector<std::string> &args, bool sudo = true)
{
    std::vector<std::string> argv {CORVANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions o;
    o.user = user;
    o.timeoutSeconds = 60;
    o.env = {t::kFixedPath, "HOME=/tmp", "ASAN_OPTIONS=detect_leaks=0"};
    if (user.empty() && sudo) {
        const passwd *admin = getpwnam("corvadmin");
        o.env.push_back("SUDO_UID=" + std::to_string(admin->pw_uid));
        o.env.push_back("SUDO_GID=" + std::to_string(admin->pw_gid));
        o.env.push_back("SUDO_USER=corvadmin");
    }
    return t::run(argv, o);
}

gid_t sudoGroup()
{
    return getgrnam("sudo")->gr_gid;
}

class RootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        sh("rm -rf /Library/* " + kVictim);
        sh("mkdir -p " + kFolder + " && chown root:sudo " + kFolder + " && chmod 2775 " + kFolder);
        admin = *getpwnam("corvadmin");
    }

    passwd admin {};
};

// An administrator who swaps the preferences file for a link while root
// saves it: each time the file is renamed into place, the link goes in at
// once. The owner that root gives the file must never land on the link's
// target.
TEST_F(RootTest, SaveGivesTheOwnerBeforeTheRenameNeverThroughALink)
{
    // A new file saved through sudo belongs to the administrator.
    t::RunResult r = cli("", {"set", "postmaster", "first"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    struct stat st = t::statOf(kPrefs);
    EXPECT_EQ(st.st_uid, admin.pw_uid);
    EXPECT_EQ(st.st_gid, sudoGroup());
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    const std::string saved = t::readFile(kPrefs).value();

    t::writeFile(kVictim, "root's own\n", 0644);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        close(ready[0]);
        if (initgroups("corvadmin", admin.pw_gid) != 0 || setgid(admin.pw_gid) != 0 || setuid(admin.pw_uid) != 0)
            _exit(2);
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, kFolder.c_str(), IN_MOVED_TO) < 0)
            _exit(3);
        if (write(ready[1], "x", 1) != 1)
            _exit(4);
        const std::string swap = kFolder + "/.swap";
        alignas(inotify_event) char events[4096];
        for (;;) {
            if (read(watch, events, sizeof events) <= 0)
                continue;
            struct stat now { };
            if (lstat(kPrefs.c_str(), &now) != 0 || !S_ISREG(now.st_mode))
                continue; // our own link, or nothing there
            unlink(swap.c_str());
            if (symlink(kVictim.c_str(), swap.c_str()) == 0)
                rename(swap.c_str(), kPrefs.c_str());
        }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the racer watches the folder";
    close(ready[0]);

    int swapped = 0;
    for (int round = 0; round < 25 && t::statOf(kVictim).st_uid == 0; ++round) {
        // The administrator's file back in place (never written through
        // the link the racer left).
        unlink(kPrefs.c_str());
        t::writeFile(kPrefs, saved, 0660);
        ASSERT_EQ(chown(kPrefs.c_str(), admin.pw_uid, sudoGroup()), 0);
        r = cli("", {"set", "postmaster", "round" + std::to_string(round)});
        EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
        usleep(200 * 1000); // the racer has seen the last rename
        swapped += S_ISLNK(t::statOf(kPrefs).st_mode) ? 1 : 0;
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);

    EXPECT_GT(swapped, 0) << "the racer replaced the saved file at least once";
    st = t::statOf(kVictim);
    EXPECT_EQ(st.st_uid, 0u) << "the link's target was given to the administrator";
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(t::readFile(kVictim).value(), "root's own\n");

    // Without a racer, an existing file keeps its owner, and its group and
    // mode are the shared ones.
    unlink(kPrefs.c_str());
    t::writeFile(kPrefs, saved, 0600);
    ASSERT_EQ(chown(kPrefs.c_str(), admin.pw_uid, admin.pw_gid), 0);
    r = cli("", {"set", "postmaster", "last"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    st = t::statOf(kPrefs);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, admin.pw_uid);
    EXPECT_EQ(st.st_gid, sudoGroup());
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_TRUE(contains(cli("corvadmin", {"--json", "list"}).out, "\"postmaster\": \"last\""));
}

// Import through sudo reads the file, and runs the daemon's parser, as the
// administrator: a file only root may read is refused as it would be for
// them, and none of its text is shown.
TEST_F(RootTest, ImportThroughSudoReadsAsTheAdministrator)
{
    const std::string secret = "/etc/corvane-secret.rc";
    t::writeFile(secret, "topsecretword poll h proto pop3 user u pass hidden\n", 0600);
    t::RunResult r = cli("", {"import", secret, "--yes"});
    EXPECT_EQ(r.exitCode(), 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, secret + " cannot be read: Permission denied")) << r.err;
    const t::RunResult asAdmin = cli("corvadmin", {"import", secret, "--yes"});
    EXPECT_TRUE(contains(asAdmin.err, secret + " cannot be read: Permission denied")) << "the same refusal";
    for (const std::string &said : {r.out, r.err}) {
        EXPECT_FALSE(contains(said, "topsecretword")) << said;
        EXPECT_FALSE(contains(said, "hidden")) << said;
    }
    EXPECT_FALSE(t::readFile(kPrefs)) << "nothing was stored";

    // A file of the administrator's alone is theirs to import; the daemon's
    // parser ran as them (it lists its own user among the local names, and
    // only that one is taken for the gateway's "to * here"), and the
    // preferences file is theirs. Where the file names no local user, the
    // mail goes to the administrator, as when they ran the daemon.
    const std::string own = "/tmp/corvadmin.rc";
    t::writeFile(own,
        "poll pop.example.net proto pop3 user ann pass s3 is * here\n"
        "poll pop.example.org proto pop3 user bo pass s4\n",
        0600);
    ASSERT_EQ(chown(own.c_str(), admin.pw_uid, admin.pw_gid), 0);
    r = cli("", {"import", own, "--yes"});
    ASSERT_EQ(r.exitCode(), 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "local names")) << r.out;
    EXPECT_TRUE(
        contains(r.out, "bo at pop.example.org  (POP3 pop.example.org): everything to the local user corvadmin"))
        << r.out;
    EXPECT_EQ(t::statOf(kPrefs).st_uid, admin.pw_uid);
    EXPECT_EQ(cli("corvadmin", {"list"}).out,
        "ann at pop.example.net\tPOP3\tann@pop.example.net\nbo at pop.example.org\tPOP3\tbo@pop.example.org\n");

    // Root itself (no sudo) reads with root's rights.
    r = cli("", {"import", secret, "--yes"}, false);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_TRUE(contains(r.err, "syntax error")) << r.err;
}

} // namespace
