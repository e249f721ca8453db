// corvaneinstall, run as root (and as a test user) inside the sandbox, where
// it installs at the real paths under /Library.
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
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
const std::string kVictim = "/etc/corvane-victim";

struct Expect {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

void expectOwnerMode(const std::string& path, Expect e)
{
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, e.uid) << path;
    EXPECT_EQ(st.st_gid, e.gid) << path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << path << " mode " << std::oct << (st.st_mode & 07777);
}

void sh(const std::string& command)
{
    ASSERT_EQ(run({"/bin/sh", "-c", command}).exitCode(), 0) << command;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inSandbox())
            GTEST_SKIP() << "needs tests/sandbox/sandbox (installs under /Library as root)";
        removeTree("/Library/Application Support");
        removeTree(kItems);
        removeTree("/tmp/evil");
        removeTree(kVictim);
        makeDirs("/Library/Application Support", 02775);
        writeFile(kVictim, "victim\n", 0644);
    }

    RunResult install(RunOptions o = {}) { return run({kInstaller, kHelperSource, kItemSource}, o); }
};

TEST_F(Install, FreshMachineGetsEverythingRootsAlone)
{
    const RunResult r = install();
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectOwnerMode(kVendor, {0, 0, 0755});
    expectOwnerMode(kVendor + "/corvanehelper_v2", {0, 0, 04755});
    EXPECT_EQ(readFile(kVendor + "/corvanehelper_v2"), readFile(kHelperSource));
    expectOwnerMode(kItems, {0, 0, 0755});
    expectOwnerMode(kItem, {0, 0, 0755});
    expectOwnerMode(kScript, {0, 0, 0755});
    EXPECT_EQ(readFile(kScript), readFile(kItemSource + "/CorvaneGateway"));

    // The installed helper acts for the administrator.
    makeDirs("/private/var/root", 0700);
    RunOptions admin;
    admin.user = "corvadmin";
    const RunResult written = run({kVendor + "/corvanehelper_v2", "--writerc", "set daemon 300\n"}, admin);
    EXPECT_EQ(written.exitCode(), 0) << written.err;
    EXPECT_EQ(readFile("/private/var/root/.fetchmailrc"), "set daemon 300\n");
}

TEST_F(Install, WhatIsThereIsMadeRootsAloneAndTheScriptKept)
{
    // Folders and files of an ordinary user, open to everyone; an old helper
    // of the 6775 kind; the administrator's generated script.
    makeDirs(kVendor, 0777);
    writeFile(kVendor + "/corvanehelper_v2", "old helper\n", 0755);
    sh("chmod 6775 '" + kVendor + "/corvanehelper_v2'");
    makeDirs(kItem, 0777);
    writeFile(kScript, "#!/bin/sh\n# the administrator's settings\n", 0666);
    sh("chown -R corvuser:corvuser '" + kVendor + "' " + kItems);
    sh("chmod 0777 " + kItems);

    const RunResult r = install();
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    expectOwnerMode(kVendor, {0, 0, 0755});
    expectOwnerMode(kVendor + "/corvanehelper_v2", {0, 0, 04755});
    EXPECT_EQ(readFile(kVendor + "/corvanehelper_v2"), readFile(kHelperSource));
    expectOwnerMode(kItems, {0, 0, 0755});
    expectOwnerMode(kItem, {0, 0, 0755});
    expectOwnerMode(kScript, {0, 0, 0644});
    EXPECT_EQ(readFile(kScript), "#!/bin/sh\n# the administrator's settings\n");
}

TEST_F(Install, PlantedLinksAndFilesAreRefused)
{
    const struct {
        const char* what;
        std::string plant; // shell command, run as root
        int status;
        std::string named; // in the message
    } cases[] = {
        {"vendor folder a link", "mkdir -m 777 /tmp/evil && ln -s /tmp/evil '" + kVendor + "'", 3, kVendor},
        {"vendor folder a file", "touch '" + kVendor + "'", 3, kVendor},
        {"helper a link", "mkdir '" + kVendor + "' && ln -s " + kVictim + " '" + kVendor + "/corvanehelper_v2'", 3,
         "symbolic link"},
        {"helper a folder", "mkdir -p '" + kVendor + "/corvanehelper_v2'", 3, "not a regular file"},
        {"startup items a link", "mkdir -m 777 /tmp/evil && ln -s /tmp/evil " + kItems, 4, kItems},
        {"startup items a file", "touch " + kItems, 4, kItems},
        {"item folder a link", "mkdir -p " + kItems + " /tmp/evil && ln -s /tmp/evil " + kItem, 5, kItem},
        {"script a link", "mkdir -p " + kItem + " && ln -s " + kVictim + " " + kScript, 5, "symbolic link"},
        {"script a FIFO", "mkdir -p " + kItem + " && mkfifo " + kScript, 5, "not a regular file"},
    };
    for (const auto& c : cases) {
        SetUp();
        sh(c.plant);
        RunOptions o;
        o.timeoutSeconds = 20;
        const RunResult r = install(o);
        EXPECT_EQ(r.exitCode(), c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("corvaneinstall: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readFile(kVictim), "victim\n") << c.what;
        struct stat st {};
        EXPECT_EQ(lstat("/tmp/evil/corvanehelper_v2", &st), -1) << c.what;
        EXPECT_EQ(lstat("/tmp/evil/CorvaneGateway", &st), -1) << c.what;
    }
}

TEST_F(Install, UsageAndCallerAreChecked)
{
    RunOptions admin;
    admin.user = "corvadmin";
    // A copy the test user can reach.
    writeFile("/run/corvaneinstall", readFile(kInstaller).value(), 0755);
    const struct {
        const char* what;
        std::vector<std::string> argv;
        RunOptions options;
        int status;
    } cases[] = {
        {"no arguments", {kInstaller}, {}, 1},
        {"one argument", {kInstaller, kHelperSource}, {}, 1},
        {"three arguments", {kInstaller, kHelperSource, kItemSource, "x"}, {}, 1},
        {"not root", {"/run/corvaneinstall", kHelperSource, kItemSource}, admin, 1},
        {"no helper source", {kInstaller, "/nonexistent/corvanehelper", kItemSource}, {}, 3},
        {"no startup item source", {kInstaller, kHelperSource, "/nonexistent"}, {}, 5},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.argv, c.options);
        EXPECT_EQ(r.exitCode(), c.status) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
}

} // namespace
