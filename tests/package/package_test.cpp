// The Debian package on a throw-away machine (tests/sandbox: the dpkg
// database, /etc and /usr changes all vanish afterwards): built from this
// build tree with cpack, installed with apt-get from the file, checked file
// by file, the installed application started as the administrator, then
// removed and purged.
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <thread>
#include <unistd.h>

namespace t = corvane::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBundle = "/usr/lib/corvane-gateway";
const std::string kHelper = "/Library/Application Support/Tarnwell/corvanehelper_v2";
const std::string kStartupItem = "/Library/StartupItems/CorvaneGateway/CorvaneGateway";
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kSwitch = "/etc/corvaneconfig";
const std::string kWantsLink = "/etc/systemd/system/multi-user.target.wants/corvane-gateway.service";

// Every path the package itself installs.
const std::vector<std::string> kPackaged = {
    kBundle + "/Contents/bin/CorvaneGateway",
    kBundle + "/Contents/Resources/corvanehelper",
    kBundle + "/Contents/Resources/CorvaneGateway/CorvaneGateway",
    kBundle + "/corvane-gateway-setup",
    "/usr/bin/corvane-gateway",
    "/usr/share/applications/corvane-gateway.desktop",
    "/usr/share/polkit-1/actions/com.tarnwell.corvane.gateway.policy",
    "/lib/systemd/system/corvane-gateway.service",
};

std::string sh(const std::string &command, int timeoutSeconds = 300)
{
    t::RunOptions o;
    o.env = {t::kFixedPath, "DEBIAN_FRONTEND=noninteractive", "HOME=/root"};
    o.timeoutSeconds = timeoutSeconds;
    const t::RunResult r = t::run({"/bin/sh", "-c", command}, o);
    EXPECT_EQ(r.exitCode(), 0) << command << "\n" << r.out << r.err;
    return r.out;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void expectOwnerMode(const std::string &path, const char *group, mode_t mode)
{
    SCOPED_TRACE(path);
    ASSERT_TRUE(exists(path));
    const struct stat st = t::statOf(path);
    EXPECT_EQ(st.st_uid, 0u);
    const struct group *g = ::getgrgid(st.st_gid);
    EXPECT_STREQ(g ? g->gr_name : "?", group);
    EXPECT_EQ(st.st_mode & 07777, mode);
}

bool hasChildNamed(pid_t parent, const std::string &name)
{
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = t::readFile("/proc/" + pid + "/stat").value_or("");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) != name)
            continue;
        // After ") S ": the parent's id.
        if (std::atoi(stat.c_str() + close + 4) == parent)
            return true;
    }
    return false;
}

} // namespace

TEST(DebianPackage, InstallRunRemovePurge)
{
    if (!t::inSandbox())
        GTEST_SKIP() << "installs a package: runs only inside tests/sandbox/sandbox";

    // Built from this tree, as `cmake --build <build> --target package_deb` does.
    sh(std::string(CORVANE_CPACK) + " -G DEB --config " + CORVANE_BINARY_DIR + "/CPackConfig.cmake -B /tmp/pkg >/dev/null");
    std::string debFile = sh("echo /tmp/pkg/corvane-gateway_" CORVANE_VERSION "_$(dpkg --print-architecture).deb");
    debFile.pop_back();
    ASSERT_TRUE(exists(debFile)) << sh("ls /tmp/pkg");

    // Run-time needs come from the package's dependencies.
    const std::string depends = sh("dpkg-deb -f " + debFile + " Depends");
    for (const char *dep : {"fetchmail", "polkitd", "pkexec", "rsyslog", "procps", "libplist3", "libqt6widgets6",
                            "libqt6core6", "init-system-helpers"})
        EXPECT_NE(depends.find(dep), std::string::npos) << dep << " in " << depends;

    // Install from the file (every dependency is already on this machine,
    // so apt needs no network).
    sh("apt-get install -y -q --no-install-recommends " + debFile + " </dev/null >/tmp/apt.log 2>&1 || "
       "{ cat /tmp/apt.log; exit 1; }");
    for (const std::string &p : kPackaged) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(exists(p));
    }
    expectOwnerMode(kBundle + "/Contents/bin/CorvaneGateway", "root", 0755);
    expectOwnerMode(kBundle + "/Contents/Resources/corvanehelper", "root", 0755); // set-user-id only once installed by the app
    expectOwnerMode(kBundle + "/Contents/Resources/CorvaneGateway/CorvaneGateway", "root", 0755);
    expectOwnerMode("/etc/rc.common", "root", 0644);
    EXPECT_EQ(fs::canonical("/usr/bin/corvane-gateway"), kBundle + "/Contents/bin/CorvaneGateway");
    const std::string desktop = t::readFile("/usr/share/applications/corvane-gateway.desktop").value_or("");
    const size_t exec = desktop.find("\nExec=");
    ASSERT_NE(exec, std::string::npos) << desktop;
    const std::string program = desktop.substr(exec + 6, desktop.find_first_of(" \n", exec + 6) - exec - 6);
    EXPECT_EQ(fs::canonical(program.find('/') == 0 ? program : "/usr/bin/" + program),
              kBundle + "/Contents/bin/CorvaneGateway") << desktop;
    // The folders of the first start, and the boot unit enabled.
    expectOwnerMode("/Library/Preferences", "sudo", 02775);
    expectOwnerMode("/Library/Application Support", "sudo", 02775);
    expectOwnerMode("/private/var/root", "root", 0700);
    ASSERT_TRUE(exists(kWantsLink));
    EXPECT_EQ(fs::read_symlink(kWantsLink), "/lib/systemd/system/corvane-gateway.service");

    // The installed application, started by the administrator as a second
    // start would find the machine (helper and startup item in place, as its
    // first start leaves them): it comes up, follows the mail log with tail
    // and keeps its window open.
    sh("install -d '/Library/Application Support/Tarnwell' /Library/StartupItems/CorvaneGateway && "
       "install -o root -g root -m 4755 " + kBundle + "/Contents/Resources/corvanehelper '" + kHelper + "' && "
       "install -m 755 " + kBundle + "/Contents/Resources/CorvaneGateway/CorvaneGateway " + kStartupItem +
       " && echo 'Dec 12 10:00:00 mx postfix/smtpd[7]: a mail line' > /var/log/mail.log && "
       "chgrp adm /var/log/mail.log && chmod 640 /var/log/mail.log && usermod -a -G adm corvadmin");
    sh("setpriv --reuid=corvadmin --regid=corvadmin --init-groups env -i PATH=/usr/bin:/bin HOME=/tmp "
       "QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 corvane-gateway >/tmp/app.out 2>&1 & "
       "echo $! > /tmp/app.pid");
    const pid_t app = std::atoi(t::readFile("/tmp/app.pid").value_or("0").c_str());
    ASSERT_GT(app, 0);
    bool following = false;
    for (int i = 0; i < 100 && !following; ++i) {
        std::this_thread::sleep_for(100ms);
        following = hasChildNamed(app, "tail");
    }
    EXPECT_TRUE(following) << t::readFile("/tmp/app.out").value_or("");
    std::this_thread::sleep_for(3500ms); // at least one status refresh
    EXPECT_EQ(::kill(app, 0), 0) << "the application quit: " << t::readFile("/tmp/app.out").value_or("");
    ::kill(app, SIGTERM);

    // What the administrator made stays on remove; so does what the first
    // start installed.
    t::writeFile(kPrefs, "<plist/>\n", 0600);
    t::writeFile(kRunControl, "set daemon 300\n", 0700);
    t::writeFile(kSwitch, "MAILGATEWAY=-YES-\n", 0664);
    sh("apt-get remove -y -q corvane-gateway </dev/null >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }");
    for (const std::string &p : kPackaged) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(exists(p));
    }
    for (const std::string &p : {kPrefs, kRunControl, kSwitch, kHelper, kStartupItem, std::string("/etc/rc.common")}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(exists(p)); // /etc/rc.common is a configuration file: kept until purge
    }

    // Purge also removes what the first start installed, the configuration
    // file and the boot unit's link; the administrator's files stay.
    sh("apt-get purge -y -q corvane-gateway </dev/null >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }");
    for (const std::string &p : {kHelper, kStartupItem, std::string("/etc/rc.common"), kWantsLink}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(exists(p));
    }
    for (const std::string &p : {kPrefs, kRunControl, kSwitch}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(exists(p));
    }
    EXPECT_EQ(sh("dpkg-query -W -f='${db:Status-Abbrev}' corvane-gateway 2>/dev/null || true"), "");
}
