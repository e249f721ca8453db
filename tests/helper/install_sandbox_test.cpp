// SPDX-License-Identifier: GPL-3.0-or-later
// corvaneinstall, run as root (and as a test user) inside the sandbox, where
// it installs at the real paths under /Library.
#include "corvanehelper.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace corvane::test;

const std::string kResources = std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources";
const std::string kInstaller = kResources + "/corvaneinstall";
const std::string kHelperSource = kResources + "/corvanehelper";
const std::string kItemSource = kResources + "/CorvaneGateway";
const std::string kVendor = "/Library/Application Support/Tarnwell";
const std::string kItems = "/Library/StartupItems";
const std::string kItem = kItems + "/CorvaneGateway";
const std::string kScript = kItem + "/CorvaneGateway";
const std::string kHelper = kVendor + "/corvanehelper_v2";
const std::string kRecordFolder = "/var/lib/corvane-gateway";
const std::string kRecords = kRecordFolder + "/installed-helpers";
const std::string kVictim = "/etc/corvane-victim";

struct Expect {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Fails the current test, without stopping it, when the path's owner, group or permission bits
// differ; the bits are compared against `st_mode & 07777`, so set-user-id, set-group-id and sticky
// bits count, e.g. 04755 for the helper.
void expectOwnerMode(const std::string &path, Expect e)
{
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, e.uid) << path;
    EXPECT_EQ(st.st_gid, e.gid) << path;
    // The mask drops the file-type bits, and the octal print of the actual mode makes a mismatch
    // such as 06775 against 04755 readable.
    EXPECT_EQ(st.st_mode & 07777, e.mode) << path << " mode " << std::oct << (st.st_mode & 07777);
}

// Runs a command through the shell as the test's own user and records a failure on any non-zero
// status; the `ASSERT` returns only from `sh`, so the calling test goes on after a failed command.
void sh(const std::string &command)
{
    ASSERT_EQ(run({"/bin/sh", "-c", command}).exitCode(), 0) << command;
}

class Install : public ::testing::Test {
protected:
    // Each test starts from the earlier layout: the product's folders removed and Application
    // Support recreated as an administrators' folder. Tests with case tables call `SetUp` again
    // for every case, because the installer changes this state.
    void SetUp() override
    {
        if (!inSandbox())
            GTEST_SKIP() << "needs tests/sandbox/sandbox (installs under /Library as root)";
        std::string problem;
        // The installer checks its own location the same way, so a build tree it would reject
        // gives a skip here rather than failures.
        if (!pathtrusted(kInstaller, problem))
            GTEST_SKIP() << "the build tree is not root's alone, so its installer refuses to install from it: "
                         << problem;
        // Removing every product path and `/tmp/evil` clears what a previous case planted or
        // installed.
        removeTree("/Library/Application Support");
        removeTree(kItems);
        removeTree(kRecordFolder);
        removeTree("/tmp/evil");
        removeTree(kVictim);
        // The layout of earlier versions: administrators could write here.
        makeDirs("/Library/Application Support", 02775);
        // With the set-group-id bit of 02775, entries made inside inherit group `sudo`; an install
        // must end this folder at root:root 0755.
        sh("chown root:sudo '/Library/Application Support'");
        writeFile(kVictim, "victim\n", 0644);
    }

    // Runs the installer with no arguments; the options may change the user or environment.
    RunResult install(RunOptions o = {}) { return run({kInstaller}, o); }
};

TEST_F(Install, FreshMachineGetsEverythingRootsAlone)
{
    const RunResult r = install();
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    // A fresh install prints nothing on stderr.
    EXPECT_EQ(r.err, "");
    expectOwnerMode("/Library/Application Support", {0, 0, 0755});
    expectOwnerMode(kVendor, {0, 0, 0755});
    expectOwnerMode(kHelper, {0, 0, 04755});
    EXPECT_EQ(readFile(kHelper), readFile(kHelperSource));
    expectOwnerMode(kItems, {0, 0, 0755});
    expectOwnerMode(kItem, {0, 0, 0755});
    expectOwnerMode(kScript, {0, 0, 0755});
    EXPECT_EQ(readFile(kScript), readFile(kItemSource + "/CorvaneGateway"));
    // Each installed helper is recorded, so that removal finds every copy.
    const struct stat helper = statOf(kHelper);
    expectOwnerMode(kRecords, {0, 0, 0644});
    EXPECT_EQ(readFile(kRecords), std::to_string(helper.st_dev) + " " + std::to_string(helper.st_ino) + "\n");

    // The installed helper acts for the administrator.
    makeDirs("/private/var/root", 0700);
    RunOptions admin;
    admin.user = "corvadmin";
    // Run as the administrator, the set-user-id helper writes the given text into the run-control
    // file in root's home.
    const RunResult written = run({kHelper, "--writerc", "set daemon 300\n"}, admin);
    EXPECT_EQ(written.exitCode(), 0) << written.err;
    EXPECT_EQ(readFile("/private/var/root/.fetchmailrc"), "set daemon 300\n");
}

// After an install, each of four shell commands run as the administrator must fail: renaming the
// vendor folder, moving the helper out, making a folder in Application Support, and planting a
// link in the vendor folder. The helper keeps its owner, mode and contents.
TEST_F(Install, AdministratorCannotMoveOrReplaceTheHelper)
{
    ASSERT_EQ(install().exitCode(), 0);
    RunOptions admin;
    admin.user = "corvadmin";
    for (const std::string &command : std::vector<std::string> {"mv '" + kVendor + "' '" + kVendor + ".aside'",
             "mv '" + kHelper + "' '" + kVendor + "/aside'", "mkdir '/Library/Application Support/x'",
             "ln -s /tmp '" + kVendor + "/x'"}) {
        const RunResult r = run({"/bin/sh", "-c", command}, admin);
        EXPECT_NE(r.exitCode(), 0) << command;
    }
    expectOwnerMode(kHelper, {0, 0, 04755});
    EXPECT_EQ(readFile(kHelper), readFile(kHelperSource));
}

// An install over a vendor folder of mode 0777 and a helper, both owned by an ordinary user, must
// make both root's with modes 0755 and 04755 and put the bundled helper's bytes in place.
TEST_F(Install, HelperOfAUserIsReplacedAndItsFoldersMadeRootsAlone)
{
    // Folders and files of an ordinary user, open to everyone; an old helper
    // of the 6775 kind.
    makeDirs(kVendor, 0777);
    writeFile(kHelper, "old helper\n", 0755);
    sh("chmod 6775 '" + kHelper + "' && chown -R corvuser:corvuser '" + kVendor + "'");

    const RunResult r = install();
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    expectOwnerMode("/Library/Application Support", {0, 0, 0755});
    expectOwnerMode(kVendor, {0, 0, 0755});
    expectOwnerMode(kHelper, {0, 0, 04755});
    EXPECT_EQ(readFile(kHelper), readFile(kHelperSource));
}

// Each case puts the administrator's script at `kScript` with mode 0755, changes its ownership or
// modes as root, then installs. In these cases the script is kept only while the script, its
// folder and `kItems` are root's and not writable by group or others; group 0 on the script is
// allowed. Otherwise it is replaced by the bundled copy, stderr names it, and every case ends with
// all three at root 0755.
TEST_F(Install, OnlyAStartupScriptThatWasRootsAloneIsKept)
{
    const std::string adminText = "#!/bin/sh\n# the administrator's settings\n";
    const struct {
        const char *what;
        std::string prepare; // shell command, run as root, over a script with adminText
        bool kept;
    } cases[] = {
        {"root's alone", "", true},
        {"root's, group root", "chgrp 0 " + kScript, true},
        {"a user's script in a world-writable folder", "chmod 777 " + kItem + " && chown corvuser " + kScript, false},
        {"root's script, its folder briefly world-writable", "chmod 777 " + kItem, false},
        {"startup items writable by its group", "chgrp sudo " + kItems + " && chmod 775 " + kItems, false},
        {"the script group-writable", "chmod 775 " + kScript, false},
        {"the script owned by a user", "chown corvuser " + kScript, false},
        {"the item folder owned by a user", "chown corvuser " + kItem, false},
    };
    for (const auto &c : cases) {
        // GoogleTest has already run `SetUp` once before the body; calling it here resets the
        // state for each case.
        SetUp();
        makeDirs(kItem, 0755);
        writeFile(kScript, adminText, 0755);
        if (!c.prepare.empty())
            sh(c.prepare);
        const RunResult r = install();
        ASSERT_EQ(r.exitCode(), 0) << c.what << ": " << r.err;
        EXPECT_EQ(readFile(kScript), c.kept ? adminText : readFile(kItemSource + "/CorvaneGateway")) << c.what;
        if (!c.kept) {
            // A replaced script is reported as "replacing" followed by its path.
            EXPECT_NE(r.err.find("replacing " + kScript), std::string::npos) << c.what << ": " << r.err;
        }
        expectOwnerMode(kItems, {0, 0, 0755});
        expectOwnerMode(kItem, {0, 0, 0755});
        expectOwnerMode(kScript, {0, 0, 0755});
    }
}

// Each case plants a link, plain file, folder or FIFO at one of the product's own paths. The
// installer must remove what stands there instead of following it. The helper and the script must
// then hold the bundled bytes with their modes, `kVictim` must keep its text and mode, and nothing
// may appear under `/tmp/evil`.
TEST_F(Install, WhatStandsAtTheProductsNamesIsRemovedNeverFollowed)
{
    const struct {
        const char *what;
        std::string plant; // shell command, run as root
    } cases[] = {
        {"vendor folder a link", "mkdir -m 777 /tmp/evil && ln -s /tmp/evil '" + kVendor + "'"},
        {"vendor folder a file", "touch '" + kVendor + "'"},
        {"helper a link", "mkdir '" + kVendor + "' && ln -s " + kVictim + " '" + kHelper + "'"},
        {"helper a folder holding links",
            "mkdir -p '" + kHelper + "/sub' /tmp/evil && ln -s " + kVictim + " '" + kHelper
                + "/victim' && ln -s /tmp/evil '" + kHelper + "/sub/evil' && chown -R corvuser '" + kVendor + "'"},
        {"helper a FIFO", "mkdir '" + kVendor + "' && mkfifo '" + kHelper + "'"},
        {"item folder a link", "mkdir -p " + kItems + " /tmp/evil && ln -s /tmp/evil " + kItem},
        {"script a link", "mkdir -p " + kItem + " && ln -s " + kVictim + " " + kScript},
        {"script a FIFO", "mkdir -p " + kItem + " && mkfifo " + kScript},
    };
    for (const auto &c : cases) {
        SetUp();
        sh(c.plant);
        RunOptions o;
        // Opening a FIFO for writing blocks until a reader opens it, so an installer that opened
        // one would hang; the timeout ends such a run.
        o.timeoutSeconds = 20;
        const RunResult r = install(o);
        EXPECT_EQ(r.exitCode(), 0) << c.what << ": " << r.err;
        expectOwnerMode(kHelper, {0, 0, 04755});
        EXPECT_EQ(readFile(kHelper), readFile(kHelperSource)) << c.what;
        expectOwnerMode(kScript, {0, 0, 0755});
        EXPECT_EQ(readFile(kScript), readFile(kItemSource + "/CorvaneGateway")) << c.what;
        EXPECT_EQ(readFile(kVictim), "victim\n") << c.what;
        expectOwnerMode(kVictim, {0, 0, 0644});
        struct stat st { };
        // `lstat` does not follow a final link and returns -1 when nothing exists at the path.
        EXPECT_EQ(lstat("/tmp/evil/corvanehelper_v2", &st), -1) << c.what;
        EXPECT_EQ(lstat("/tmp/evil/CorvaneGateway", &st), -1) << c.what;
    }
}

// Shared folders are not the product's own, so a link or file at one is refused rather than
// removed. The installer exits with 3 for Application Support or 4 for startup items. It prints
// one line that starts with the program's name and names the path, and it writes nothing through
// the link.
TEST_F(Install, LinksAtSharedFoldersAreRefused)
{
    const struct {
        const char *what;
        std::string plant; // shell command, run as root
        int status;
        std::string named; // in the message
    } cases[] = {
        {"application support a link",
            "rm -rf '/Library/Application Support' && mkdir -m 777 /tmp/evil && ln -s /tmp/evil '/Library/Application "
            "Support'",
            3, "/Library/Application Support"},
        {"startup items a link", "mkdir -m 777 /tmp/evil && ln -s /tmp/evil " + kItems, 4, kItems},
        {"startup items a file", "touch " + kItems, 4, kItems},
    };
    for (const auto &c : cases) {
        SetUp();
        sh(c.plant);
        const RunResult r = install();
        EXPECT_EQ(r.exitCode(), c.status) << c.what << ": " << r.err;
        // `rfind(prefix, 0) == 0` holds only when the text begins with the prefix.
        EXPECT_EQ(r.err.rfind("corvaneinstall: ", 0), 0u) << c.what << ": " << r.err;
        // Exactly one newline means a single-line message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << ": " << r.err;
        struct stat st { };
        EXPECT_EQ(lstat("/tmp/evil/Tarnwell", &st), -1) << c.what;
        EXPECT_EQ(lstat("/tmp/evil/CorvaneGateway", &st), -1) << c.what;
    }
}

// The installer takes no arguments and installs the files that lie beside it. It refuses with
// status 1 for any argument or a user who is not root. It refuses with status 3 when its folder or
// the helper beside it is not root's alone. Each refusal prints one line and installs no helper.
TEST_F(Install, TakesNoPathsAndInstallsOnlyFromAFolderOfRootsAlone)
{
    RunOptions admin;
    admin.user = "corvadmin";
    // Copies of the installer with what it installs beside it: in a folder
    // of root's alone (reachable by the test user), in a world-writable
    // folder, and beside a helper that a user owns.
    const auto layOut = [](const std::string &folder) {
        // `go-w` clears group and other write bits through the copied tree, so the copies differ
        // only in where they lie and in the ownership changed below.
        sh("mkdir -p " + folder + " && cp -r '" + kResources + "'/. " + folder + "/ && chmod -R go-w " + folder);
    };
    layOut("/run/inst");
    layOut("/tmp/inst");
    layOut("/run/inst-user");
    // Only the helper beside this copy becomes a user's.
    sh("chown corvuser /run/inst-user/corvanehelper");
    const struct {
        const char *what;
        std::vector<std::string> argv;
        RunOptions options;
        int status;
    } cases[] = {
        {"the old form: a helper and an item", {kInstaller, kVictim, kItemSource}, {}, 1},
        {"one argument", {kInstaller, kVictim}, {}, 1},
        {"an empty argument", {kInstaller, ""}, {}, 1},
        {"not root", {"/run/inst/corvaneinstall"}, admin, 1},
        {"in a world-writable folder", {"/tmp/inst/corvaneinstall"}, {}, 3},
        {"beside a user's helper", {"/run/inst-user/corvaneinstall"}, {}, 3},
    };
    for (const auto &c : cases) {
        SetUp();
        const RunResult r = run(c.argv, c.options);
        EXPECT_EQ(r.exitCode(), c.status) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        struct stat st { };
        EXPECT_EQ(lstat(kHelper.c_str(), &st), -1) << c.what << ": nothing is installed";
    }
    // The copy in root's folder installs what lies beside it.
    const RunResult r = run({"/run/inst/corvaneinstall"});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    expectOwnerMode(kHelper, {0, 0, 04755});
}

// Moving the vendor folder aside and installing again leaves two helpers on disk. There is also an
// unrecorded set-user-id copy of the helper, and a set-user-id copy of `/bin/true`. The package's
// remove step must delete both helpers, the unrecorded copy, the startup items and the record
// folder. It must keep the other program with mode 04755 and the preferences file.
TEST_F(Install, RemovalDeletesEveryCopyOfTheHelper)
{
    // A helper moved aside while administrators could still do so (done
    // here by root), then installed again; a copy of an older install that
    // was never recorded; and a set-user-id program that is not ours.
    ASSERT_EQ(install().exitCode(), 0);
    sh("mv '" + kVendor + "' '/Library/Application Support/aside'");
    ASSERT_EQ(install().exitCode(), 0);
    sh("mkdir -p /Library/old /Library/other && cp '" + kHelperSource
        + "' /Library/old/helper && chmod 4755 "
          "/Library/old/helper && cp /bin/true /Library/other/tool && chmod 4755 /Library/other/tool");
    makeDirs("/Library/Preferences", 02775);
    writeFile("/Library/Preferences/com.tarnwell.corvane.gateway.plist", "<plist/>\n", 0644);

    // Runs the package's remove script from the source tree with the argument a package manager
    // gives on removal.
    const RunResult r = run({"/bin/sh", sourcePath("platform/linux/debian/postrm"), "remove"});
    EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
    struct stat st { };
    for (const std::string &gone : {kVendor, std::string("/Library/Application Support/aside/corvanehelper_v2"),
             std::string("/Library/old/helper"), kItems, kRecordFolder})
        EXPECT_EQ(lstat(gone.c_str(), &st), -1) << gone << " is left";
    expectOwnerMode("/Library/other/tool", {0, 0, 04755});
    EXPECT_TRUE(readFile("/Library/Preferences/com.tarnwell.corvane.gateway.plist"));
}

} // namespace

namespace {

// Lists the user's group names one per line; `grep -qx` matches whole lines only, so for example
// "adm" does not match "admin".
bool inGroup(const std::string &user, const std::string &group)
{
    return run({"/bin/sh", "-c", "id -nG " + user + " | tr ' ' '\\n' | grep -qx " + group}).exitCode() == 0;
}

std::string userId(const char *name)
{
    const passwd *pw = getpwnam(name);
    // An unknown user gives "-1", so the environment lines built from it stay well formed.
    return pw ? std::to_string(pw->pw_uid) : std::string("-1");
}

} // namespace

// The administrator behind sudo or pkexec becomes a reader of the mail log
// (group adm) and is told so; an ordinary user behind sudo does not, and
// neither does a run by root itself.
TEST_F(Install, TheInstallingAdministratorMayReadTheMailLog)
{
    // Both users are taken out of `adm` first; `|| true` keeps the command successful when a user
    // was not a member.
    sh("gpasswd -d corvadmin adm >/dev/null 2>&1 || true; gpasswd -d corvuser adm >/dev/null 2>&1 || true");
    const std::string admin = userId("corvadmin");
    const std::string user = userId("corvuser");

    RunOptions asUser;
    // The environment is replaced: a fixed `PATH` plus sudo's variables naming the ordinary user,
    // who must not be added to `adm`, with nothing printed.
    asUser.env = {kFixedPath, "SUDO_UID=" + user, "SUDO_USER=corvuser"};
    RunResult r = install(asUser);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_FALSE(inGroup("corvuser", "adm"));
    EXPECT_EQ(r.err, "");

    RunOptions viaPkexec;
    // Only a numeric user ID is given here, so the installer itself finds the name it prints from
    // that ID.
    viaPkexec.env = {kFixedPath, "PKEXEC_UID=" + admin};
    r = install(viaPkexec);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_TRUE(inGroup("corvadmin", "adm"));
    EXPECT_NE(r.err.find("added corvadmin to the group adm"), std::string::npos) << r.err;

    // Once a reader, nothing more is said.
    RunOptions viaSudo;
    viaSudo.env = {kFixedPath, "SUDO_UID=" + admin, "SUDO_USER=corvadmin"};
    r = install(viaSudo);
    EXPECT_EQ(r.err, "");
}
