// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian packages on a fresh minimal Debian 12: the root that
// tests/package/prepare made with mmdebstrap, unpacked anew inside the
// sandbox (no network: every package comes from prepare's cache). The
// headless package is installed there alone with apt-get from the file and
// used without any widget library present; then the window's package on
// top, everything checked file by file, the installed application started
// by an administrator on a virtual display, then both packages are removed
// and purged. And lintian on both packages.
#include "../desktop/DesktopValidators.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace t = corvane::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kRoot = "/tmp/minbase";
const std::string kCache = CORVANE_PACKAGE_TEST_CACHE;
const std::string kDisplay = ":5";

const std::string kBundle = "/usr/lib/corvane-gateway";
const std::string kTarnwell = "/Library/Application Support/Tarnwell";
const std::string kHelper = kTarnwell + "/corvanehelper_v2";
const std::string kStartupFolder = "/Library/StartupItems/CorvaneGateway";
const std::string kStartupItem = kStartupFolder + "/CorvaneGateway";
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kSwitch = "/etc/corvaneconfig";
const std::string kUnit = "/lib/systemd/system/corvane-gateway.service";
const std::string kWantsLink = "/etc/systemd/system/multi-user.target.wants/corvane-gateway.service";

// Every path the headless package corvane-gateway-cli installs.
const std::vector<std::string> kHeadless = {
    kBundle + "/Contents/bin/corvane-gateway-cli",
    kBundle + "/Contents/Resources/corvanehelper",
    kBundle + "/Contents/Resources/corvaneinstall",
    kBundle + "/Contents/Resources/CorvaneGateway/CorvaneGateway",
    kBundle + "/corvane-gateway-setup",
    "/usr/bin/corvane-gateway-cli",
    "/usr/share/polkit-1/actions/com.tarnwell.corvane.gateway.policy",
    "/usr/share/man/man1/corvane-gateway-cli.1.gz",
    "/usr/share/doc/corvane-gateway-cli/copyright",
    "/usr/share/doc/corvane-gateway-cli/changelog.gz",
    "/usr/share/doc/corvane-gateway-cli/README.md",
    kUnit,
#ifdef CORVANE_HAS_OAUTH_PROXY
    "/usr/libexec/corvane-gateway/corvane-oauth-proxy",
#endif
};

// Every path the window's package corvane-gateway installs; the README is
// where the window's Help > Documentation opens it.
const std::vector<std::string> kWindow = {
    kBundle + "/Contents/bin/CorvaneGateway",
    "/usr/bin/corvane-gateway",
    "/usr/share/applications/io.github.corvane.gateway.desktop",
    "/usr/share/metainfo/io.github.corvane.gateway.metainfo.xml",
    "/usr/share/icons/hicolor/scalable/apps/io.github.corvane.gateway.svg",
    "/usr/share/icons/hicolor/48x48/apps/io.github.corvane.gateway.png",
    "/usr/share/man/man1/corvane-gateway.1.gz",
    "/usr/share/doc/corvane-gateway/README.md",
};

// The package file cpack made for the package `name`.
std::string builtPackage(const std::string &name)
{
    for (const auto &entry : fs::directory_iterator(CORVANE_BINARY_DIR "/package-test"))
        if (entry.path().extension() == ".deb" && entry.path().filename().string().rfind(name + "_", 0) == 0)
            return entry.path();
    return {};
}

t::RunResult runArgv(const std::vector<std::string> &argv, int timeoutSeconds = 300)
{
    t::RunOptions o;
    o.env = {t::kFixedPath, "DEBIAN_FRONTEND=noninteractive", "HOME=/root", "LANG=C.UTF-8", "DISPLAY=" + kDisplay};
    o.timeoutSeconds = timeoutSeconds;
    return t::run(argv, o);
}

// A shell command in the sandbox; its output.
std::string sh(const std::string &command, int timeoutSeconds = 300)
{
    const t::RunResult r = runArgv({"/bin/sh", "-c", command}, timeoutSeconds);
    EXPECT_EQ(r.exitCode(), 0) << command << "\n" << r.out << r.err;
    return r.out;
}

// A shell command inside the Debian root.
t::RunResult inRoot(const std::string &command, int timeoutSeconds = 300)
{
    return runArgv({"/usr/sbin/chroot", kRoot, "/bin/sh", "-c", command}, timeoutSeconds);
}

std::string inRootOk(const std::string &command, int timeoutSeconds = 300)
{
    const t::RunResult r = inRoot(command, timeoutSeconds);
    EXPECT_EQ(r.exitCode(), 0) << command << "\n" << r.out << r.err;
    return r.out;
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

bool existsInRoot(const std::string &path)
{
    struct stat st { };
    return ::lstat((kRoot + path).c_str(), &st) == 0;
}

void expectInstalled(const std::vector<std::string> &paths, bool installed)
{
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(existsInRoot(p), installed);
    }
}

// "owner:group mode" as the Debian root's own user and group names say it.
std::string ownerMode(const std::string &path)
{
    const t::RunResult r = inRoot("stat -c '%U:%G %a' " + quoted(path));
    return r.exitCode() == 0 ? r.out.substr(0, r.out.find('\n')) : "missing";
}

void aptGet(const std::string &arguments)
{
    SCOPED_TRACE("apt-get " + arguments);
    inRootOk("apt-get -y -q --no-install-recommends " + arguments
        + " </dev/null >/tmp/apt.log 2>&1 || "
          "{ cat /tmp/apt.log; exit 1; }");
}

// systemd's own verdict on the unit's conditions against the Debian root:
// the path conditions of the installed unit, pointed into the root.
bool unitConditionsHold()
{
    std::vector<std::string> argv {"/usr/bin/systemd-analyze", "condition"};
    std::istringstream unit(t::readFile(kRoot + kUnit).value_or(""));
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("ConditionPath", 0) != 0)
            continue;
        const size_t value = line.find_first_of('/', line.find('='));
        argv.push_back(line.substr(0, value) + kRoot + line.substr(value));
    }
    EXPECT_GE(argv.size(), 3u) << "no path condition in the unit";
    const t::RunResult r = runArgv(argv);
    EXPECT_TRUE(r.exitCode() == 0 || r.exitCode() == 1) << r.out << r.err;
    return r.exitCode() == 0;
}

// The names of the top-level windows that are shown on the virtual display.
std::vector<std::string> shownWindows()
{
    std::vector<std::string> shown;
    std::istringstream children(sh("xwininfo -root -children"));
    for (std::string line; std::getline(children, line);) {
        const size_t id = line.find("0x");
        const size_t open = line.find('"');
        if (id == std::string::npos || open == std::string::npos || line.find("(has no name)") != std::string::npos)
            continue;
        const std::string window = line.substr(id, line.find(' ', id) - id);
        if (sh("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos)
            shown.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
    }
    return shown;
}

// The X11 class of the shown top-level window `name`, as xwininfo prints it
// after the name: ("instance" "Class").
std::string windowClass(const std::string &name)
{
    std::istringstream children(sh("xwininfo -root -children"));
    for (std::string line; std::getline(children, line);) {
        const size_t at = line.find("\"" + name + "\": (\"");
        if (at == std::string::npos)
            continue;
        const size_t end = line.find("\")", at);
        const size_t open = line.rfind('"', end - 1);
        if (end != std::string::npos && open != std::string::npos)
            return line.substr(open + 1, end - open - 1);
    }
    return {};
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

TEST(DebianPackage, LintianFindsNoErrorOrWarning)
{
    for (const std::string name : {"corvane-gateway-cli", "corvane-gateway"}) {
        const std::string deb = builtPackage(name);
        ASSERT_FALSE(deb.empty()) << "no package " << name
                                  << " in " CORVANE_BINARY_DIR "/package-test: run through "
                                     "ctest, whose package_deb_prepare makes it";
        const t::RunResult r = runArgv({"/usr/bin/lintian", "--fail-on", "error,warning", deb});
        EXPECT_EQ(r.exitCode(), 0) << r.out << r.err;
    }
}

// What a desktop and a software centre read from the window's package: the
// desktop entry, the AppStream metadata and the icon in every size, checked
// with the distributions' own validators on the files as the package holds
// them.
TEST(DebianPackage, DesktopEntryMetadataAndIconsOfTheWindowPackage)
{
    for (const char *tool : {"/usr/bin/desktop-file-validate", "/usr/bin/appstreamcli"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    const std::string deb = builtPackage("corvane-gateway");
    ASSERT_FALSE(deb.empty()) << "no package corvane-gateway in " CORVANE_BINARY_DIR "/package-test";
    const std::string tree = CORVANE_BINARY_DIR "/package-test/window-files";
    sh("rm -rf " + tree + " && dpkg-deb -x " + deb + " " + tree);
    const std::string id = t::kAppId;
    EXPECT_EQ(t::desktopEntryComplaints(tree + "/usr/share/applications/" + id + ".desktop"), "");
    EXPECT_EQ(t::metainfoComplaints(tree + "/usr/share/metainfo/" + id + ".metainfo.xml"), "");
    const std::string icons = tree + "/usr/share/icons/hicolor/";
    EXPECT_TRUE(fs::is_regular_file(icons + "scalable/apps/" + id + ".svg"));
    for (const int size : t::kIconSizes) {
        const std::string png = icons + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + id + ".png";
        EXPECT_EQ(t::pngSize(png), std::make_pair(uint32_t(size), uint32_t(size))) << png;
    }
    fs::remove_all(tree);
}

TEST(DebianPackage, FreshMinimalDebianInstallRunRemovePurge)
{
    if (!t::inSandbox())
        GTEST_SKIP() << "installs a package: runs only inside tests/sandbox/sandbox";
    const std::string headlessDeb = builtPackage("corvane-gateway-cli");
    const std::string windowDeb = builtPackage("corvane-gateway");
    ASSERT_FALSE(headlessDeb.empty() || windowDeb.empty()) << "no packages in " CORVANE_BINARY_DIR "/package-test";
    ASSERT_TRUE(fs::exists(kCache + "/bookworm-minbase.tar")) << "tests/package/prepare fills " << kCache;

    // The fresh root, apt's download cache filled from prepare's, and no
    // services started inside it (as in any chroot).
    sh("mkdir -p " + kRoot + " && tar -C " + kRoot + " -xf " + kCache
        + "/bookworm-minbase.tar && "
          "cp "
        + kCache + "/archives/*.deb " + kRoot
        + "/var/cache/apt/archives/ && "
          "printf '#!/bin/sh\\nexit 101\\n' > "
        + kRoot + "/usr/sbin/policy-rc.d && chmod 755 " + kRoot + "/usr/sbin/policy-rc.d && mount -t proc proc " + kRoot
        + "/proc && cp " + headlessDeb + " " + windowDeb + " " + kRoot + "/tmp/");
    ASSERT_FALSE(existsInRoot("/etc/services")) << "minbase is expected to come without netbase";

    // The headless package alone, as on a server: everything but the
    // window, and no widget, X or GL library pulled in.
    const std::string inRootHeadlessDeb = "/tmp/" + fs::path(headlessDeb).filename().string();
    const std::string inRootWindowDeb = "/tmp/" + fs::path(windowDeb).filename().string();
    aptGet("install " + inRootHeadlessDeb);
    expectInstalled(kHeadless, true);
    expectInstalled(kWindow, false);
    EXPECT_EQ(
        inRoot("for f in /usr/lib/*/libQt6Widgets.so* /usr/lib/*/libQt6Gui.so* /usr/lib/*/libX11.so* "
               "/usr/lib/*/libxcb.so* /usr/lib/*/libGL.so* /usr/lib/*/libEGL.so*; do "
               "[ ! -e \"$f\" ] || echo \"$f\"; done; dpkg -l 'libqt6gui*' 'libqt6widgets*' 2>/dev/null | grep '^ii'")
            .out,
        "");
    EXPECT_TRUE(existsInRoot("/etc/services")) << "fetchmail resolves service names through it";
    EXPECT_EQ(
        inRoot("cd " + kBundle + " && ldd Contents/bin/* Contents/Resources/corvane* | grep 'not found'").out, "");
    inRootOk("corvane-gateway-cli --help >/dev/null");

    // The package did what the application's first start would: no
    // password dialog is needed afterwards.
    const std::vector<std::pair<std::string, std::string>> installed = {
        {kBundle + "/Contents/bin/corvane-gateway-cli", "root:root 755"},
        {kBundle + "/Contents/Resources/corvanehelper", "root:root 755"},
        {"/etc/rc.common", "root:root 644"},
        {"/Library/Preferences", "root:sudo 2775"},
        {"/Library/Application Support", "root:root 755"},
        {"/private/var/root", "root:root 700"},
        {kTarnwell, "root:root 755"},
        {kHelper, "root:root 4755"},
        {"/Library/StartupItems", "root:root 755"},
        {kStartupFolder, "root:root 755"},
        {kStartupItem, "root:root 755"},
        {"/var/log/mail.log", "root:adm 640"},
    };
    for (const auto &[path, expected] : installed)
        EXPECT_EQ(ownerMode(path), expected) << path;
    inRootOk("cmp " + quoted(kHelper) + " " + kBundle + "/Contents/Resources/corvanehelper && cmp " + kStartupItem + " "
        + kBundle + "/Contents/Resources/CorvaneGateway/CorvaneGateway");

    // An administrator (groups sudo and adm) adds an account and applies it
    // with the command line: the installed set-user-id helper writes root's
    // run-control file and the startup script.
    inRootOk("useradd -m -s /bin/sh -G sudo,adm corvadmin");
    const std::string asAdmin = "setpriv --reuid=corvadmin --regid=corvadmin --init-groups env -i "
                                "PATH=/usr/bin:/bin HOME=/home/corvadmin ";
    inRootOk("echo secret | " + asAdmin
        + "corvane-gateway-cli add home --server mail.example --user joe "
          "--protocol imap --password-stdin && "
        + asAdmin + "corvane-gateway-cli set verbose on && " + asAdmin + "corvane-gateway-cli apply");
    const std::string runControl = t::readFile(kRoot + kRunControl).value_or("");
    EXPECT_NE(runControl.find("poll mail.example proto IMAP\n"), std::string::npos) << runControl;
    EXPECT_NE(t::readFile(kRoot + kStartupItem).value_or("").find("/usr/bin/fetchmail -v\n"), std::string::npos);
    EXPECT_EQ(ownerMode(kRunControl), "root:root 600");

    // The window's package on top.
    aptGet("install " + inRootWindowDeb);
    expectInstalled(kHeadless, true);
    expectInstalled(kWindow, true);
    EXPECT_EQ(inRoot("readlink -f /usr/bin/corvane-gateway").out, kBundle + "/Contents/bin/CorvaneGateway\n");
    EXPECT_EQ(inRoot("cd " + kBundle + " && ldd Contents/bin/* | grep 'not found'").out, "");
    EXPECT_EQ(ownerMode(kBundle + "/Contents/bin/CorvaneGateway"), "root:root 755");

    // The boot unit: enabled, and skipped by systemd until the gateway was
    // switched on or off once.
    ASSERT_TRUE(existsInRoot(kWantsLink));
    EXPECT_EQ(fs::read_symlink(kRoot + kWantsLink), kUnit);
    EXPECT_FALSE(unitConditionsHold()) << "right after install there is no switch file";
    t::writeFile(kRoot + kSwitch, "MAILGATEWAY=-NO-\n", 0644);
    EXPECT_TRUE(unitConditionsHold()) << "with the switch file the startup item runs";
    fs::remove(kRoot + kSwitch);

    // An administrator (groups sudo and adm) starts the installed
    // application on a virtual display: the main window comes up and no
    // alert or password dialog with it, the mail log is followed, and the
    // window is still the only one after a status refresh.
    sh("Xvfb " + kDisplay + " -nolisten tcp -screen 0 1024x768x24 >/tmp/xvfb.log 2>&1 & echo $! >/tmp/xvfb.pid");
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X5"); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists("/tmp/.X11-unix/X5")) << t::readFile("/tmp/xvfb.log").value_or("");
    sh("mkdir -p " + kRoot + "/tmp/.X11-unix && mount --bind /tmp/.X11-unix " + kRoot + "/tmp/.X11-unix");
    sh("chroot " + kRoot
        + " setpriv --reuid=corvadmin --regid=corvadmin --init-groups env -i PATH=/usr/bin:/bin "
          "HOME=/home/corvadmin DISPLAY="
        + kDisplay + " corvane-gateway >/tmp/app.out 2>&1 & echo $! >/tmp/app.pid");
    const pid_t app = std::atoi(t::readFile("/tmp/app.pid").value_or("0").c_str());
    ASSERT_GT(app, 0);
    const auto appOutput = [] { return t::readFile("/tmp/app.out").value_or(""); };
    std::vector<std::string> shown;
    for (int i = 0; i < 200 && std::find(shown.begin(), shown.end(), "Corvane Gateway") == shown.end(); ++i) {
        std::this_thread::sleep_for(100ms);
        shown = shownWindows();
    }
    EXPECT_EQ(shown, std::vector<std::string> {"Corvane Gateway"}) << appOutput();
    // A desktop matches the window to its menu entry (name, icon) by class.
    const std::string entry = t::readFile(kRoot + "/usr/share/applications/" + t::kAppId + ".desktop").value_or("");
    EXPECT_NE(entry.find("\nStartupWMClass=" + windowClass("Corvane Gateway") + "\n"), std::string::npos)
        << windowClass("Corvane Gateway") << "\n"
        << entry;
    EXPECT_TRUE(hasChildNamed(app, "tail")) << appOutput();
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(::kill(app, 0), 0) << "the application quit: " << appOutput();
    EXPECT_EQ(shownWindows(), std::vector<std::string> {"Corvane Gateway"}) << appOutput();
    for (const char *missing : {"Could not load the Qt platform plugin", "cannot open shared object",
             "Cannot find font directory", "Fontconfig error"})
        EXPECT_EQ(appOutput().find(missing), std::string::npos) << appOutput();
    ::kill(app, SIGTERM);

    // Installing the headless package again (as an upgrade does) puts a
    // damaged helper right and
    // keeps the startup script's text, which holds the administrator's
    // settings, when it was root's alone; a script that others could write
    // is replaced by the package's own.
    const std::string script = "#!/bin/sh\n# the administrator's settings\n";
    const std::string shipped =
        t::readFile(kRoot + kBundle + "/Contents/Resources/CorvaneGateway/CorvaneGateway").value_or("");
    for (const auto &[mode, kept] : {std::pair {0755, true}, std::pair {0775, false}}) {
        SCOPED_TRACE(mode);
        t::writeFile(kRoot + kStartupItem, script, mode_t(mode));
        inRootOk("chown corvadmin " + quoted(kHelper) + " && chmod 755 " + quoted(kHelper));
        aptGet("install --reinstall " + inRootHeadlessDeb);
        EXPECT_EQ(ownerMode(kHelper), "root:root 4755");
        EXPECT_EQ(ownerMode(kStartupItem), "root:root 755");
        EXPECT_EQ(t::readFile(kRoot + kStartupItem), kept ? script : shipped);
    }
    // A helper moved aside the way administrators could before their
    // folder became root's alone (here by root), then installed again.
    inRootOk("mv " + quoted(kTarnwell) + " " + quoted(kTarnwell + ".aside"));
    aptGet("install --reinstall " + inRootHeadlessDeb);
    ASSERT_EQ(ownerMode(kTarnwell + ".aside/corvanehelper_v2"), "root:root 4755");

    // Removing the window's package leaves a working headless gateway.
    aptGet("remove corvane-gateway");
    expectInstalled(kWindow, false);
    expectInstalled(kHeadless, true);
    EXPECT_EQ(ownerMode(kHelper), "root:root 4755");
    inRootOk(asAdmin + "corvane-gateway-cli list >/dev/null");

    // Removing the headless package takes the programs with it, the
    // set-user-id helper and the startup item among them; what the
    // administrator made stays.
    t::writeFile(kRoot + kPrefs, "<plist/>\n", 0600);
    t::writeFile(kRoot + kRunControl, "set daemon 300\n", 0600);
    t::writeFile(kRoot + kSwitch, "MAILGATEWAY=-YES-\n", 0644);
    aptGet("remove corvane-gateway-cli");
    expectInstalled(kHeadless, false);
    for (const std::string &p : {kTarnwell, kTarnwell + ".aside/corvanehelper_v2", kStartupFolder,
             std::string("/Library/StartupItems"), std::string("/var/lib/corvane-gateway")}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(existsInRoot(p));
    }
    for (const std::string &p : {kPrefs, kRunControl, kSwitch, std::string("/etc/rc.common")}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(existsInRoot(p)); // /etc/rc.common is a configuration file: kept until purge
    }
    // Every set-user-id or set-group-id file left belongs to an installed
    // package (which may have it under its path before /bin, /sbin and /lib
    // became links into /usr).
    EXPECT_EQ(inRoot("find / -xdev -type f -perm /6000 | while read -r f; do "
                     "dpkg -S \"$f\" >/dev/null 2>&1 || dpkg -S \"${f#/usr}\" >/dev/null 2>&1 || echo \"$f\"; "
                     "done")
                  .out,
        "");

    // Purge also removes the configuration file and the boot unit's link;
    // the administrator's files stay.
    // (The window's package has no configuration file: removing it left
    // nothing to purge.)
    aptGet("purge corvane-gateway-cli");
    for (const std::string &p : {std::string("/etc/rc.common"), kWantsLink}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(existsInRoot(p));
    }
    for (const std::string &p : {kPrefs, kRunControl, kSwitch}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(existsInRoot(p));
    }
    EXPECT_EQ(inRoot("dpkg-query -W -f='${db:Status-Abbrev}' corvane-gateway corvane-gateway-cli 2>/dev/null").out, "");
}
