// SPDX-License-Identifier: GPL-3.0-or-later
// The startup item run the way the boot unit runs it, with our /etc/rc.common
// and a stand-in /usr/bin/fetchmail (a real daemon would go and fetch mail);
// inside the sandbox's private network namespace, where the test brings a
// network interface up and down.
#include "StartupScriptGenerator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// The record the fetchmail script written in SetUp leaves. Its existence proves the daemon was
// started.
const QString kRecord = QStringLiteral("/tmp/fetchmail-record");
// Where installScript writes the generated script and runStartupItem runs it.
const QString kScript = QStringLiteral("/Library/StartupItems/CorvaneGateway/CorvaneGateway");

// The file is truncated and the full write is checked. chmod then sets the exact mode whatever the
// umask. Any failure returns false.
bool writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file reads as empty, so the comparisons fail with readable output.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    // -1 when the process did not exit normally, for example after a crash.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Output {
    int exitCode;
    QByteArray out, err;
};

// As the unit runs it: as root, no arguments, HOME from the unit's
// Environment= line; here also with a HOME inherited from elsewhere.
Output runStartupItem(const QString &home)
{
    QProcess p;
    // The environment starts empty, not copied from the system, so only PATH and HOME reach the
    // script.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    env.insert("HOME", home);
    p.setProcessEnvironment(env);
    p.start(kScript, {});
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
        p.readAllStandardError()};
}

void setNetwork(bool up)
{
    if (up) {
        // The result of adding the link is not checked. The address and up steps are asserted, and
        // replace rather than add lets the address step repeat.
        run("ip", {"link", "add", "cgw0", "type", "veth", "peer", "name", "cgw1"});
        ASSERT_EQ(run("ip", {"addr", "replace", "192.0.2.10/24", "dev", "cgw0"}), 0);
        ASSERT_EQ(run("ip", {"link", "set", "cgw0", "up"}), 0);
    } else {
        // The result is ignored, so this also runs when no link exists, as in TearDown after a
        // test that never brought one up.
        run("ip", {"link", "del", "cgw0"});
    }
}

} // namespace

class BootRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "changes /etc, /usr/bin and the network: runs only inside tests/sandbox/sandbox";
        // Our shell library, as the installation puts it.
        ASSERT_TRUE(QFile::remove("/etc/rc.common") || !QFile::exists("/etc/rc.common"));
        // CORVANE_SOURCE_DIR is joined to the path by string-literal concatenation, so it must
        // expand to a string literal.
        ASSERT_TRUE(QFile::copy(CORVANE_SOURCE_DIR "/platform/linux/rc.common", "/etc/rc.common"));
        // The script writes its argument count, its arguments and its HOME into kRecord, so the
        // tests can check exactly how it was started.
        ASSERT_TRUE(writeFile("/usr/bin/fetchmail",
            "#!/bin/sh\n"
            "# Stand-in for the daemon: records how it was started.\n"
            "{ echo \"argc=$#\"; echo \"args=$*\"; echo \"home=$HOME\"; } > "
                + kRecord.toLatin1() + "\n",
            0755));
        ASSERT_TRUE(QDir().mkpath("/Library/StartupItems/CorvaneGateway"));
        // The root home that the expected record names. It must exist before the script runs.
        ASSERT_TRUE(QDir().mkpath("/private/var/root"));
        // Clearing the record here means any record found later comes from this test.
        QFile::remove(kRecord);
    }
    // The link is removed after every test, whether or not it was brought up.
    void TearDown() override { setNetwork(false); }

    static void installScript(bool verbose)
    {
        ASSERT_TRUE(writeFile(kScript, generateStartupScript(verbose).toLatin1(), 0755));
    }
    static void setSwitch(const QByteArray &contents) { ASSERT_TRUE(writeFile("/etc/corvaneconfig", contents, 0664)); }
};

TEST_F(BootRun, SwitchedOnWithNetworkStartsTheDaemonWithRootsHome)
{
    setNetwork(true);
    setSwitch("MAILGATEWAY=-YES-\n");
    for (const bool verbose : {false, true}) {
        installScript(verbose);
        // The recorded home is /private/var/root/ even when /home/elsewhere is passed, so the
        // script must set HOME itself. Verbose adds exactly one argument, -v.
        for (const QString &home : {QStringLiteral("/private/var/root/"), QStringLiteral("/home/elsewhere")}) {
            QFile::remove(kRecord);
            const Output o = runStartupItem(home);
            EXPECT_EQ(o.exitCode, 0);
            EXPECT_EQ(o.out, "Starting Corvane Gateway services\n");
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(readFile(kRecord),
                verbose ? QByteArray("argc=1\nargs=-v\nhome=/private/var/root/\n")
                        : QByteArray("argc=0\nargs=\nhome=/private/var/root/\n"))
                << "verbose " << verbose << ", HOME " << home.toStdString();
        }
    }
}

TEST_F(BootRun, SwitchedOffOrEmptyDoesNothing)
{
    setNetwork(true);
    installScript(true);
    // An explicit -NO-, an empty file and an empty value must each exit 0 silently and start
    // nothing.
    for (const QByteArray &contents : {QByteArray("MAILGATEWAY=-NO-\n"), QByteArray(), QByteArray("MAILGATEWAY=\n")}) {
        setSwitch(contents);
        const Output o = runStartupItem("/private/var/root/");
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.out, "") << contents.constData();
        EXPECT_EQ(o.err, "") << contents.constData();
        EXPECT_FALSE(QFile::exists(kRecord)) << contents.constData();
    }
}

TEST_F(BootRun, NoSwitchFileOnlyTheShellComplains)
{
    setNetwork(true);
    installScript(false);
    QFile::remove("/etc/corvaneconfig");
    const Output o = runStartupItem("/private/var/root/");
    // Failure shows only as a non-zero exit and a single stderr line naming the file. The script
    // prints nothing of its own.
    EXPECT_NE(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.contains("/etc/corvaneconfig")) << o.err.constData();
    EXPECT_EQ(o.err.count('\n'), 1) << o.err.constData();
    EXPECT_FALSE(QFile::exists(kRecord));
}

TEST_F(BootRun, NetworkDownReportsAndDoesNotStart)
{
    setNetwork(false); // only loopback in this namespace
    installScript(false);
    setSwitch("MAILGATEWAY=-YES-\n");
    const Output o = runStartupItem("/private/var/root/");
    // Here the exit code is not checked. Only the message on stdout and the absence of a start are
    // required.
    EXPECT_EQ(o.out, "Corvane Gateway: network check failed\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(QFile::exists(kRecord));
}
