// SPDX-License-Identifier: GPL-3.0-or-later
// The installed set-user-id helper refusing what it must not do: an
// administrator's texts and commands, users who are not administrators
// (members of wheel or admin too), foreign folders and links, the switch
// file, failed writes, an unsafe installation and the process state a
// caller hands it.
#include "helper_sandbox.h"

#include <gtest/gtest.h>

using namespace helpertest;

namespace {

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
            "refused: the run-control text is not one Corvane Gateway writes: line 8: a quoted string at this place "
            "is not accepted in the run-control file; nothing written"},
        // Only the offered delivery programs, and TLS files only in their places.
        {{"--writerc", "-"}, head + user + "\tmda \"/usr/bin/procmail -d %T;" + shell + "\"\n",
            "line 8: a quoted string at this place"},
        {{"--writerc", "-"}, head + user + "\tsslkey \"/etc/shadow\"\n", "line 8: a quoted string at this place"},
        {{"--writerc", "-"}, head + user + "\tpreconnect \"" + shell + "\"\n", "line 8: \"preconnect\""},
        {{"--writerc", "-"}, head + "\tplugin \"" + shell + "\"\n" + user, "line 7: \"plugin\""},
        {{"--writerc", "-"}, head + user + "\tbsmtp /etc/cron.d/x\n", "line 8: \"bsmtp\""},
        {{"--writerc", "-"}, "set logfile /etc/cron.d/x\n", "line 1: \"logfile\""},
        {{"--writerc", "-"}, head + "\tlocaldomains a postconnect \"" + shell + "\"\n" + user,
            "line 7: \"postconnect\""},
        {{"--writess", kFolder, "-"}, "#!/bin/sh\n" + shell + "\n",
            "refused: the startup script is not one Corvane Gateway writes (only its quiet and its verbose script "
            "are); "
            "nothing written"},
        {{"--writess", kFolder, "-"}, kVerbose + shell + "\n", "the startup script is not one"},
        {{"--writess", kFolder, "-"}, kQuiet.substr(0, kQuiet.size() - 1), "the startup script is not one"},
    };
    for (const bool root : {false, true}) {
        asRoot_ = root;
        for (const auto &c : cases) {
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
            EXPECT_EQ(filesIn(kRoot), std::vector<std::string> {".fetchmailrc"}) << what;
            EXPECT_EQ(filesIn(kFolder), std::vector<std::string> {"CorvaneGateway"}) << what;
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
        for (const std::string &script : {kQuiet, kVerbose}) {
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
        {"--start", kFolder},
        {"--stop"},
        {"--wake"},
        {"--writerc", "preconnect \"id\"\n"},
        {"--writess", kFolder, "evil\n"},
    };
    for (const auto &args : valid) {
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
    for (const std::string &folder : {std::string("/tmp/x"), kFolder + "/", kFolder + "/../CorvaneGateway",
             std::string("/Library/StartupItems"), std::string("")}) {
        for (const auto &args :
            std::vector<std::vector<std::string>> {{"--start", folder}, {"--writess", folder, "t"}}) {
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
    for (const auto &[path, args] : std::vector<std::pair<std::string, std::vector<std::string>>> {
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
    for (const Case &c : cases) {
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
    EXPECT_EQ(filesIn(kRoot), std::vector<std::string> {".fetchmailrc"}) << "temporary file left behind";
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
    for (const Case &c : {Case {true, {"1:3", "1:3", "1:3"}, 0}, Case {false, {"1:7", "1:3", "1:3"}, 1}}) {
        removeTree(kRecord);
        asRoot_ = c.root;
        RunOptions o;
        o.closeFds = {0, 1, 2};
        const RunResult r = helper({"--start", kFolder}, o);
        EXPECT_EQ(r.exitCode(), c.status);
        EXPECT_EQ(readFile(kSwitch), kYes);
        const std::string rec = readFile(kRecord).value_or("");
        for (int fd = 0; fd < 3; ++fd)
            EXPECT_EQ(withPrefix(rec, "fd" + std::to_string(fd) + "="), std::vector<std::string> {c.devices[fd]})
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
    for (const auto &args :
        std::vector<std::vector<std::string>> {{"--start", kFolder}, {"--stop"}, {"--writess", kFolder, kQuiet}}) {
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
        const char *owner;
        mode_t mode;
    } cases[] = {{"root:root", 06775}, {"root:root", 04775}, {"root:root", 04757}, {"corvuser:root", 04755}};
    for (const auto &c : cases) {
        run({"/bin/chown", c.owner, kInstalledHelper});
        ASSERT_EQ(chmod(kInstalledHelper, c.mode), 0);
        for (const auto &args : std::vector<std::vector<std::string>> {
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
        const char *what;
        std::vector<std::vector<std::string>> damage; // commands, run as root
        const char *named;                            // in the refusal
    } cases[] = {
        {"folder writable by all", {{"/bin/chmod", "777", kFolder}},
            "/Library/StartupItems/CorvaneGateway is writable"},
        {"startup items writable by a group", {{"/bin/chmod", "775", "/Library/StartupItems"}},
            "/Library/StartupItems is writable"},
        {"/Library sticky and writable by all", {{"/bin/chmod", "1777", "/Library"}}, "/Library is writable"},
        {"script writable by a group", {{"/bin/chmod", "664", kScript}}, "CorvaneGateway/CorvaneGateway is writable"},
        {"script of another owner", {{"/bin/chown", "corvuser", kScript}}, "CorvaneGateway is not owned by root"},
        {"folder of another owner", {{"/bin/chown", "corvuser", kFolder}}, "CorvaneGateway is not owned by root"},
        {"folder a symbolic link",
            {{"/bin/mv", kFolder, "/Library/StartupItems/real"}, {"/bin/ln", "-s", "real", kFolder}},
            "CorvaneGateway is a symbolic link"},
        {"script a symbolic link", {{"/bin/mv", kScript, kFolder + "/real"}, {"/bin/ln", "-s", "real", kScript}},
            "CorvaneGateway/CorvaneGateway is a symbolic link"},
    };
    for (const auto &c : cases) {
        SetUp();
        writeFile(kSwitch, kNo, 0644);
        for (const auto &command : c.damage)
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
    for (const auto &args : std::vector<std::vector<std::string>> {{"--start", kFolder}, {"--stop"}}) {
        removeTree(kRecord);
        const RunResult r = helperAfter(hostile, args);
        EXPECT_EQ(r.exitCode(), 0) << args[0] << ": " << r.err;
        const std::string rec = readFile(kRecord).value_or("");
        EXPECT_EQ(withPrefix(rec, "umask="), std::vector<std::string> {"0022 nice=0 oom=0"}) << args[0];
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
        const char *limit;
        bool mustSucceed;
    } cases[] = {{"ulimit -S -f 8", true}, {"ulimit -f 8", false}};
    for (const auto &c : cases) {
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
        EXPECT_EQ(filesIn(kRoot), std::vector<std::string> {".fetchmailrc"}) << c.limit << ": temporary file left";
    }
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
        const char *user;
        bool accepted;
    } cases[] = {{"corvwheel", false}, {"corvuser", false}, {"corvadmin", true}, {"root", true}};
    for (const auto &c : cases) {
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
