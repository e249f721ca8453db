// SPDX-License-Identifier: GPL-3.0-or-later
// The whole gateway on a throw-away machine with real mail servers
// (tests/sandbox/start-mailservers: Dovecot, smtp-sink, rsyslog), the real
// /usr/bin/fetchmail, polkit granting the administrator, and the helper
// installed set-user-id root by the application's own first start.
//
// The tests here run as root: they lay out the machine, start this same
// program (copied into an application bundle) as the administrator corvadmin
// with one "Inside" test selected (gateway_e2e_inside.cpp), and check as root
// what only root can see (mailboxes, the SMTP sink, root's run-control file,
// the daemon process).
#include "RunControlGenerator.h"
#include "SettingsStore.h"
#include "StartupScriptGenerator.h"
#include "mailfixture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace t = corvane::test;
namespace e = corvane::e2e;
using namespace std::chrono_literals;

namespace {

// At the installed path, where the polkit policy knows its installer.
const std::string kBundle = "/usr/lib/corvane-gateway";
const std::string kBundleProgram = kBundle + "/Contents/bin/e2e_gateway";
const std::string kStartupItem = "/Library/StartupItems/CorvaneGateway/CorvaneGateway";
const std::string kPrefs = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
const std::string kRunControl = "/private/var/root/.fetchmailrc";
const std::string kSwitch = "/etc/corvaneconfig";
const std::string kFetchmailPidFile = "/var/run/fetchmail.pid";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string slurp(const std::string &path)
{
    return t::readFile(path).value_or("");
}

// Process ids of every running fetchmail, from /proc.
std::vector<pid_t> fetchmailPids()
{
    std::vector<pid_t> pids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string comm = slurp("/proc/" + name + "/comm");
        if (comm == "fetchmail\n" && slurp("/proc/" + name + "/stat").find(") Z") == std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

std::vector<std::string> commandLine(pid_t pid)
{
    std::vector<std::string> args;
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string a; std::getline(in, a, '\0');)
        args.push_back(a);
    return args;
}

uid_t ownerOf(pid_t pid)
{
    return t::statOf("/proc/" + std::to_string(pid)).st_uid;
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A new message in a user's mailbox, delivered the way a mail server would
// (written in tmp/, renamed into new/, owned by the mail user).
void seedMessage(const std::string &maildir, const std::string &id, const std::string &to)
{
    const std::string text = "Return-Path: <sender@example.test>\n"
                             "From: Test Sender <sender@example.test>\n"
                             "To: "
        + to
        + "\n"
          "Subject: "
        + id
        + "\n"
          "Message-ID: <"
        + id
        + "@example.test>\n"
          "\n"
          "Body of "
        + id
        + ".\n"
          ".A dot line\n"
          ".\n"
          "End of "
        + id + ".\n";
    const std::string tmp = maildir + "/tmp/" + id, dest = maildir + "/new/" + id + ".M1P1.mail.test";
    t::writeFile(tmp, text, 0600);
    sh("chown corvmail:corvmail '" + tmp + "' && mv '" + tmp + "' '" + dest + "'");
}

class Gateway : public e::WithMailServers<> {
protected:
    static void SetUpTestSuite()
    {
        e::WithMailServers<>::SetUpTestSuite();
        if (!t::inSandbox())
            return;
        // The administrator's polkit agent says yes to corvadmin.
        sh(t::sourcePath("tests/sandbox/start-polkit") + " >/dev/null");
        t::writeFile("/tmp/e2e.rules",
            "polkit.addRule(function(action, subject) {\n"
            "  if (subject.user == \"corvadmin\" && action.id.indexOf(\"com.tarnwell.\") == 0)\n"
            "    return polkit.Result.YES;\n"
            "});\n");
        sh(t::sourcePath("tests/sandbox/start-polkit") + " --rule 10-e2e.rules < /tmp/e2e.rules");
        // What the installation puts in place: /etc/rc.common and the
        // folders (the package's own setup script).
        sh("install -m 644 " + t::sourcePath("platform/linux/rc.common") + " /etc/rc.common");
        sh(t::sourcePath("platform/linux/corvane-gateway-setup") + " --no-enable");
        // The startup item checks for a network beyond loopback; the mail
        // servers stay on loopback.
        sh("ip link add cgw0 type veth peer name cgw1 && ip addr add 192.0.2.10/24 dev cgw0 && ip link set cgw0 up");
        // The bundle: this program beside the built helper and startup item.
        ASSERT_EQ(t::makeSelfBundle(kBundle), kBundleProgram);
    }

    void SetUp() override
    {
        e::WithMailServers<>::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            servers = &e::WithMailServers<>::servers();
    }

    // Opens the window as corvadmin and runs one Inside test in it.
    t::RunResult inside(const std::string &name, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> all = env;
        for (const char *user : {"alice", "bob", "carol"})
            all.push_back(std::string("MAIL_PASS_") + user + "=" + servers->password(user));
        all.push_back("MAIL_SINK_DIR=" + servers->sinkDir());
        t::RunResult r = t::runInside(kBundleProgram, name, "CORVANE_E2E_INSIDE", all, 120);
        EXPECT_EQ(r.exitCode(), 0) << "Inside." << name << " failed:\n" << r.out << "\n" << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return r;
    }

    // The boot: the unit's ExecStart with its Environment, as root.
    e::ProcessResult runBootUnit()
    {
        std::vector<std::string> env {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<std::string> argv;
        std::istringstream unit(slurp(t::sourcePath("platform/linux/corvane-gateway.service")));
        for (std::string line; std::getline(unit, line);) {
            const size_t eq = line.find('=');
            const std::string key = line.substr(0, eq);
            if (eq == std::string::npos || (key != "ExecStart" && key != "Environment"))
                continue;
            std::istringstream words(line.substr(eq + 1));
            for (std::string w; words >> w;)
                (key == "ExecStart" ? argv : env).push_back(w);
        }
        EXPECT_EQ(argv, std::vector<std::string> {kStartupItem});
        return e::runProcess(argv, env, 60s);
    }

    static void expectIntact(const e::SinkMessage &got, const e::Message &want)
    {
        EXPECT_EQ(got.message.header("Subject"), want.header("Subject"));
        EXPECT_EQ(got.message.body, want.body) << got.path;
        EXPECT_EQ(got.mailFrom, "<sender@example.test>");
    }

    const e::MailServers *servers = nullptr;
};

TEST_F(Gateway, AnAdministratorsDayWithRealMailServers)
{
    const std::string sink = servers->sinkDir();
    std::map<std::string, std::vector<e::MaildirMessage>> seeded;
    for (const char *user : {"alice", "bob", "carol"})
        seeded[user] = e::maildirMessages(servers->maildir(user));
    ASSERT_EQ(seeded["alice"].size() + seeded["bob"].size() + seeded["carol"].size(), 6u);
    e::clearSink(sink);

    // First start, three accounts through the sheet, Apply, Start.
    {
        SCOPED_TRACE("first start, accounts, Apply, Start");
        e::LogMark mark;
        inside("FirstStartConfigureAndStart");

        const struct stat helper = t::statOf(t::kInstalledHelper);
        EXPECT_EQ(helper.st_uid, 0u);
        EXPECT_EQ(helper.st_mode & 07777, 04755u);

        // Every seeded message arrived, intact and addressed as the settings say.
        const auto got = e::waitForSinkMessages(sink, 6, 30s);
        ASSERT_EQ(got.size(), 6u) << mark.since();
        std::map<std::string, std::vector<std::string>> rcpts;
        for (const auto &m : got) {
            const std::string id = m.message.header("Message-ID");
            bool found = false;
            for (const auto &[user, msgs] : seeded)
                for (const auto &s : msgs)
                    if (s.message.header("Message-ID") == id) {
                        SCOPED_TRACE(id);
                        expectIntact(m, s.message);
                        found = true;
                    }
            EXPECT_TRUE(found) << id;
            rcpts[id] = m.rcpts;
        }
        using V = std::vector<std::string>;
        EXPECT_EQ(rcpts["<alice-1@example.test>"], V {"<alice@mail.test>"});
        EXPECT_EQ(rcpts["<bob-2@example.test>"], V {"<bob@mail.test>"});
        EXPECT_EQ(rcpts["<carol-1@example.test>"], V {"<john@office.test>"});
        EXPECT_EQ(rcpts["<carol-2@example.test>"], V {"<mary@office.test>"});

        // keep leaves alice's messages on the POP3 server; the others are gone.
        EXPECT_EQ(e::maildirMessages(servers->maildir("alice")).size(), 2u);
        EXPECT_TRUE(e::maildirMessages(servers->maildir("bob")).empty());
        EXPECT_TRUE(e::maildirMessages(servers->maildir("carol")).empty());

        // Root's run-control file and the startup script are the generated ones.
        SettingsStore store;
        ASSERT_TRUE(store.loadPrefs(QString::fromStdString(kPrefs), QString(), false, 3));
        const RunControlResult rc = generateFetchmailRC(store.getStorageDictionary());
        ASSERT_TRUE(rc.ok) << rc.error.toStdString();
        EXPECT_EQ(slurp(kRunControl), rc.text.toStdString());
        EXPECT_NE(rc.text.indexOf("poll mail.test proto POP3\n"), -1) << rc.text.toStdString();
        EXPECT_NE(rc.text.indexOf("\tqvirtual \"vdom-\"\n\tenvelope \"Delivered-To:\"\n"), -1);
        EXPECT_NE(rc.text.indexOf("set daemon 300\n"), -1);
        EXPECT_EQ(slurp(kStartupItem), generateStartupScript(true).toStdString());
        EXPECT_EQ(slurp(kSwitch), "MAILGATEWAY=-YES-\n");

        // One daemon, root's, started by the startup script.
        const auto pids = fetchmailPids();
        ASSERT_EQ(pids.size(), 1u);
        EXPECT_EQ(ownerOf(pids[0]), 0u);
        EXPECT_EQ(commandLine(pids[0]), (std::vector<std::string> {"/usr/bin/fetchmail", "-v"}));
    }

    // The application quit, then started again: the accounts and settings
    // are all there, and the daemon has run on.
    {
        SCOPED_TRACE("quit, start again");
        const auto before = fetchmailPids();
        inside("StartAgainShowsEverything");
        EXPECT_EQ(fetchmailPids(), before);
    }

    // A new interval, Apply while running: the daemon is restarted with it.
    {
        SCOPED_TRACE("new interval, Apply while running");
        const auto before = fetchmailPids();
        e::LogMark mark;
        inside("ApplyNewIntervalWhileRunning");
        EXPECT_TRUE(e::waitForLog(mark, "for 900 seconds", 30s)) << mark.since();
        EXPECT_NE(slurp(kRunControl).find("set daemon 900\n"), std::string::npos);
        const auto after = fetchmailPids();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after, before);
    }

    // Stop.
    {
        SCOPED_TRACE("Stop");
        inside("Stop");
        EXPECT_TRUE(waitUntil([] { return fetchmailPids().empty(); }, 30s));
        EXPECT_EQ(slurp(kSwitch), "MAILGATEWAY=-NO-\n");
    }

    // The boot runs the unit's command: nothing while the switch says -NO-,
    // the daemon while it says -YES-.
    {
        SCOPED_TRACE("boot");
        e::ProcessResult r = runBootUnit();
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(fetchmailPids().empty());

        t::writeFile(kSwitch, "MAILGATEWAY=-YES-\n", 0644);
        e::LogMark mark;
        r = runBootUnit();
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Starting Corvane Gateway services"), std::string::npos) << r.output;
        EXPECT_TRUE(waitUntil([] { return fetchmailPids().size() == 1; }, 30s));
        EXPECT_TRUE(e::waitForLog(mark, "starting fetchmail 6.4", 30s)) << mark.since();
    }

    // A wrong password for one account: its complaint shows in the window,
    // and the other accounts' new mail still arrives.
    {
        SCOPED_TRACE("wrong password");
        e::clearSink(sink);
        seedMessage(servers->maildir("bob"), "bob-3", "bob@mail.test");
        inside("WrongPasswordWhileRunning");
        // Bob's new message arrives (looked for by its id: the sink may hold
        // a file still being written).
        std::vector<e::SinkMessage> got;
        const auto bob3 = [&]() -> const e::SinkMessage * {
            got = e::sinkMessages(sink);
            for (const auto &m : got)
                if (m.message.header("Message-ID") == "<bob-3@example.test>")
                    return &m;
            return nullptr;
        };
        ASSERT_TRUE(waitUntil([&] { return bob3() != nullptr; }, 30s)) << got.size() << " messages";
        EXPECT_EQ(bob3()->rcpts, std::vector<std::string> {"<bob@mail.test>"});
        EXPECT_EQ(bob3()->message.body, "Body of bob-3.\n.A dot line\n.\nEnd of bob-3.\n");
        EXPECT_TRUE(waitUntil([&] { return e::maildirMessages(servers->maildir("bob")).empty(); }, 30s));
    }
}

// ---------------------------------------------------------------------------
// Figures, not a test: run by bench/e2e/bench-gateway (CORVANE_E2E_BENCH=1).

TEST_F(Gateway, Benchmark)
{
    if (!std::getenv("CORVANE_E2E_BENCH"))
        GTEST_SKIP() << "a benchmark: bench/e2e/bench-gateway";
    const int rounds = std::max(1, std::atoi(std::getenv("CORVANE_E2E_BENCH")));
    inside("FirstStartConfigureAndStart", {"E2E_TWO_ACCOUNTS=1"});
    ASSERT_EQ(fetchmailPids().size(), 1u);

    auto figure = [](const std::string &out, const std::string &key) {
        const size_t at = out.find(key + "=");
        return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + key.size() + 1);
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1.0 : v[v.size() / 2];
    };

    // Apply with the daemon running, in the window ...
    std::vector<double> apply;
    for (int i = 0; i < rounds; ++i)
        apply.push_back(figure(inside("BenchApply").out, "APPLY_MS"));
    // ... and the same four helper runs from a shell script, as corvadmin.
    t::writeFile("/tmp/bench-rc", slurp(kRunControl), 0644);
    t::writeFile("/tmp/bench-ss", slurp(kStartupItem), 0644);
    t::writeFile("/tmp/bench-helper.sh",
        "#!/bin/bash\n"
        "h='/Library/Application Support/Tarnwell/corvanehelper_v2'\n"
        "f=/Library/StartupItems/CorvaneGateway\n"
        "s=$(date +%s%N)\n"
        "\"$h\" --stop >/dev/null 2>&1\n"
        "\"$h\" --writerc - </tmp/bench-rc >/dev/null 2>&1\n"
        "\"$h\" --writess \"$f\" - </tmp/bench-ss >/dev/null 2>&1\n"
        "\"$h\" --start \"$f\" >/dev/null 2>&1\n"
        "echo SCRIPT_MS=$(( ($(date +%s%N) - s) / 1000 ))e-3\n",
        0755);
    std::vector<double> script;
    int missing = 0;
    for (int i = 0; i < rounds; ++i) {
        t::RunOptions o;
        o.user = "corvadmin";
        const t::RunResult r = t::run({"/tmp/bench-helper.sh"}, o);
        script.push_back(figure(r.out, "SCRIPT_MS"));
        if (!waitUntil([] { return fetchmailPids().size() == 1; }, 5s))
            ++missing;
    }

    // Start until the first message reaches the SMTP server (stopped by the
    // helper as root before each round, a new message waiting for bob).
    std::vector<double> first;
    for (int i = 0; i < rounds; ++i) {
        const t::RunResult stopped = t::run({t::kInstalledHelper, "--stop"});
        ASSERT_TRUE(waitUntil([] { return fetchmailPids().empty(); }, 30s))
            << "--stop exit " << stopped.exitCode() << ": " << stopped.out << stopped.err
            << "daemons left: " << fetchmailPids().size() << ", pid file: " << slurp(kFetchmailPidFile);
        e::clearSink(servers->sinkDir());
        seedMessage(servers->maildir("bob"), "bench-" + std::to_string(i), "bob@mail.test");
        first.push_back(figure(inside("BenchStartToFirstMessage").out, "FIRST_MS"));
    }
    if (missing)
        std::printf("note: %d of %d script rounds left no daemon running\n", missing, rounds);

    // The median with the spread of the rounds, and every round.
    auto figures = [](const std::vector<double> &v) {
        std::string text;
        char one[32];
        for (double x : v) {
            std::snprintf(one, sizeof one, "%s%.1f", text.empty() ? "" : " ", x);
            text += one;
        }
        return text;
    };
    const double a = median(apply), s = median(script), f = median(first);
    const auto [aMin, aMax] = std::minmax_element(apply.begin(), apply.end());
    const auto [sMin, sMax] = std::minmax_element(script.begin(), script.end());
    const auto [fMin, fMax] = std::minmax_element(first.begin(), first.end());
    std::printf("Apply, two accounts, daemon running (median of %d): %8.1f ms (%.1f-%.1f)\n", rounds, a, *aMin, *aMax);
    std::printf("the same four helper runs from a shell script:      %8.1f ms (%.1f-%.1f)\n", s, *sMin, *sMax);
    std::printf("ratio window / script:                              %8.2f\n", s > 0 ? a / s : 0.0);
    std::printf("Start until the first message reaches the SMTP host: %7.1f ms (%.1f-%.1f)\n", f, *fMin, *fMax);
    std::printf("rounds: Apply %s; script %s\n", figures(apply).c_str(), figures(script).c_str());
}

} // namespace
