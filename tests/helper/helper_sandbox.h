// SPDX-License-Identifier: GPL-3.0-or-later
// What the helper's sandbox tests share: the machine's paths, the texts
// the helper writes, and the fixture that runs the installed helper as the
// test users with its log lines captured.
#pragma once

#include "corvanehelper.h"
#include "testutil.h"

#include "StartupScript.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace helpertest {

using namespace corvane::test;

inline const std::string kSwitch = "/etc/corvaneconfig";
inline const std::string kRoot = "/private/var/root";
inline const std::string kRC = "/private/var/root/.fetchmailrc";
inline const std::string kFolder = "/Library/StartupItems/CorvaneGateway";
inline const std::string kScript = kFolder + "/CorvaneGateway";
inline const std::string kRecord = "/run/corvane-record";
inline const std::string kVictim = "/etc/corvane-victim";
inline const std::string kRealDaemon = "/run/corvane-real-fetchmail";
inline const std::string kInput = "/run/corvane-input";
inline const std::string kPidFile = "/var/run/fetchmail.pid";

inline const std::string kYes = "MAILGATEWAY=-YES-\n";
inline const std::string kNo = "MAILGATEWAY=-NO-\n";
inline const std::string kLongOld = "MAILGATEWAY=-SOMETHING-LONGER-THAN-BEFORE-\n# and a comment\n";

// A startup script that records who ran it, how, and with what.
inline const std::string kRecordingScript =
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
    "} > "
    + kRecord
    + "\n"
      "echo script-output\n";

// Run-control texts of the generator's statements, and the startup scripts.
inline const std::string kRCText = "#Created by Corvane Gateway\nset syslog\nset postmaster \"\"\nset daemon 300\n\n"
                                   "poll mail.example.org proto POP3\n\tuser u with pass \"s\xe9"
                                   "cret\" to * here \n\n";
inline const std::string kQuiet = corvane::startupScriptText(false);
inline const std::string kVerbose = corvane::startupScriptText(true);

// The generated form of a text of at least `size` bytes: entries with
// different names and passwords.
inline std::string generatedRC(size_t size)
{
    std::string text = "#Created by Corvane Gateway\nset syslog\nset postmaster \"pm\"\nset daemon 900\n\n";
    for (size_t i = 0; text.size() < size; ++i)
        text += "poll mail" + std::to_string(i)
            + ".example.org proto IMAP service 993\n\tlocaldomains example.org\n"
              "\tuser \"u"
            + std::to_string(i) + "\" with pass \"s3cr\xe9t\\x22" + std::to_string(i * 7919)
            + "\" to * here keep\n\tsmtphost localhost\n\tssl\n\n";
    return text;
}

// An environment a hostile caller might hand over.
inline const std::vector<std::string> kHostileEnv = {
    "PATH=/tmp/evil:/usr/bin:/bin",
    "HOME=/tmp/evil",
    "ENV=/tmp/evil/rc",
    "IFS=/",
    "BASH_ENV=/tmp/evil/rc",
    "LANG=C",
    "CORVANE_SANDBOX=1",
};

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline std::vector<std::string> withPrefix(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &l : lines(text))
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l.substr(prefix.size()));
    return out;
}

inline std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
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
        // Keep Debian's daemon before the tests put stand-ins in its place
        // (once: every suite of the fixture comes here).
        if (readFile(kRealDaemon))
            return;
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
    RunResult helperAfter(const std::string &prelude, std::vector<std::string> args, RunOptions o = {})
    {
        if (o.user.empty() && !asRoot_)
            o.user = "corvadmin";
        args.insert(args.begin(), {"/bin/sh", "-c", prelude + "\nexec \"$@\"", "sh", kInstalledHelper});
        RunResult r = run(args, o);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    // The helper with `input` on its standard input.
    RunResult helperWithInput(const std::vector<std::string> &args, const std::string &input, RunOptions o = {})
    {
        writeFile(kInput, input, 0644);
        return helperAfter("exec < " + kInput, args, o);
    }

    // The helper's own log lines; every one must carry the identity, the
    // process id and LOG_USER|LOG_INFO.
    std::vector<std::string> logOf(const RunResult &r)
    {
        std::vector<std::string> out;
        for (const SyslogMessage &m : syslog_->messages()) {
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

} // namespace helpertest
