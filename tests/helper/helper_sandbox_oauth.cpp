// SPDX-License-Identifier: GPL-3.0-or-later
// The installed set-user-id helper with OAuth2 accounts: the proxy's
// configuration and the accounts' secrets and tokens in root's state folder,
// the placeholder passwords --writerc fills in, and the proxy stopped after
// the daemon.
#include "helper_sandbox.h"

#include "OAuthProxyConfig.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace helpertest;

namespace {

const std::string kState = corvane::kOAuthStateFolder;
const std::string kConfig = corvane::kOAuthProxyConfigPath;
const std::string kProxyPidFile = corvane::kOAuthProxyPidFile;
const std::string kHupNote = "/run/corvane-proxy-hup";
// Account IDs are sixteen lowercase hex digits; the refused --writetoken cases show uppercase,
// fifteen digits or a slash are not accepted.
const std::string kIdA = "0123456789abcdef";
const std::string kIdB = "fedcba9876543210";

// Builds one account stanza in the canonical form --writeoauth accepts: tab-indented lines ending
// in one blank line. For example, block(kIdA, 41001, "imap") begins "account
// 0123456789abcdef\n\tlisten 41001\n\tprotocol imap\n"; appending one more "\n" makes the text
// refused.
std::string block(const std::string &id, int port, const std::string &protocol)
{
    return "account " + id + "\n\tlisten " + std::to_string(port) + "\n\tprotocol " + protocol
        + "\n\tserver mail.test 993 tls\n\tuser \"joe@contoso.example\"\n"
          "\ttoken-endpoint \"https://auth.test:8443/token\"\n\tclient-id \"corvane\"\n"
          "\tscope \"imap offline_access\"\n\n";
}
// The text must begin with this header; the "no header" case shows a bare stanza is refused.
const std::string kHeader = "# Created by Corvane Gateway\n";
// Two accounts on distinct ports; --writerc later checks that A's placeholder sits on an entry for
// port 41001.
const std::string kConfigAB = kHeader + block(kIdA, 41001, "imap") + block(kIdB, 41002, "pop3");
const std::string kConfigA = kHeader + block(kIdA, 41001, "imap");

const std::string kRCTop = "#Created by Corvane Gateway\nset syslog\nset postmaster \"pm\"\nset daemon 300\n\n";
// Builds a poll entry whose password is the placeholder "oauth2:ID"; --writerc swaps the
// placeholder for that account's secret.
std::string proxyEntry(const std::string &poll, const std::string &id)
{
    return poll + "\n\tuser \"joe@contoso.example\" with pass \"oauth2:" + id + "\" to * here\n\n";
}
const std::string kEntryA = proxyEntry("poll 127.0.0.1 service 41001 proto IMAP auth password", kIdA);

// Accepts only lowercase hex digits and is true for an empty string, so callers also check the
// length.
bool isHex(const std::string &s)
{
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A file's owner, group and permission bits.
struct Owned {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // A defaulted comparison lets one EXPECT_EQ check owner, group and mode together.
    bool operator==(const Owned &) const = default;
};
Owned ownedOf(const std::string &path)
{
    const struct stat st = statOf(path);
    // Masking with 07777 keeps the permission bits plus the set-id and sticky bits, and drops the
    // file type, so a regular file with mode 0600 equals kRootPrivate.
    return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}
const Owned kRootPrivate {0, 0, 0600};

class HelperOAuth : public Helper {
protected:
    // Each test starts with no state folder's parent, no proxy pid file and no signal note, so no
    // account, proxy claim or earlier reload line carries over from another test.
    void SetUp() override
    {
        Helper::SetUp();
        if (IsSkipped())
            return;
        removeTree("/var/lib/corvane-gateway");
        removeTree(kProxyPidFile);
        removeTree(kHupNote);
    }

    // Each run drains the log socket first: a full one would block the
    // helper's log lines.
    RunResult writeOAuth(const std::string &text, RunOptions o = {})
    {
        syslog_->drain();
        return helperWithInput({"--writeoauth", "-"}, text, o);
    }
    RunResult writeToken(const std::string &id, const std::string &token, RunOptions o = {})
    {
        syslog_->drain();
        return helperWithInput({"--writetoken", id, "-"}, token, o);
    }
    RunResult writeRC(const std::string &text)
    {
        syslog_->drain();
        return helperWithInput({"--writerc", "-"}, text);
    }

    // Every log line of the run, with the texts that must never be in one.
    void expectNotLogged(const RunResult &r, const std::vector<std::string> &secrets)
    {
        // Checks every log line against every secret, then standard output and error. An empty
        // secret matches at position 0 and so fails each check.
        for (const std::string &line : logOf(r))
            for (const std::string &s : secrets)
                EXPECT_EQ(line.find(s), std::string::npos) << line;
        for (const std::string &s : secrets) {
            EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
        }
    }
};

// ---------------------------------------------------------------- --writeoauth

TEST_F(HelperOAuth, WriteOAuthMakesTheFilesAndSweepsThoseOfOtherAccounts)
{
    // Umask 0 and the prepared environment; the modes expected below show that neither reaches the
    // files the helper makes.
    RunOptions hostile;
    hostile.umask = 0;
    hostile.env = kHostileEnv;
    const RunResult first = writeOAuth(kConfigAB, hostile);
    ASSERT_EQ(first.exitCode(), 0) << first.err;
    EXPECT_EQ(readFile(kConfig), kConfigAB);
    EXPECT_EQ(ownedOf(kConfig), kRootPrivate);
    EXPECT_EQ(ownedOf(kState), (Owned {0, 0, 0700}));
    // A missing file reads as an empty string, so the size check fails instead of the test
    // throwing.
    const std::string secretA = readFile(kState + "/" + kIdA + ".secret").value_or("");
    const std::string secretB = readFile(kState + "/" + kIdB + ".secret").value_or("");
    // Each secret is 64 lowercase hex characters.
    EXPECT_EQ(secretA.size(), 64u);
    EXPECT_TRUE(isHex(secretA)) << secretA;
    EXPECT_NE(secretA, secretB);
    EXPECT_EQ(ownedOf(kState + "/" + kIdA + ".secret"), kRootPrivate);
    expectNotLogged(first, {secretA, secretB});

    // Again: the secrets stay (the daemon's file holds them); a damaged or
    // readable one is made anew.
    writeFile(kState + "/" + kIdB + ".secret", "short", 0600);
    ASSERT_EQ(writeOAuth(kConfigAB).exitCode(), 0);
    EXPECT_EQ(readFile(kState + "/" + kIdA + ".secret"), secretA);
    const std::string newB = readFile(kState + "/" + kIdB + ".secret").value_or("");
    EXPECT_EQ(newB.size(), 64u);
    // Mode 0644 lets others read B's secret; the next write must replace it with a new value at
    // 0600.
    chmod((kState + "/" + kIdB + ".secret").c_str(), 0644);
    ASSERT_EQ(writeOAuth(kConfigAB).exitCode(), 0);
    EXPECT_NE(readFile(kState + "/" + kIdB + ".secret"), newB);
    EXPECT_EQ(ownedOf(kState + "/" + kIdB + ".secret"), kRootPrivate);

    // B goes: its token and secret go, and only those (a link is removed
    // itself, never what it names).
    ASSERT_EQ(writeToken(kIdB, "tokenB").exitCode(), 0);
    writeFile(kVictim, "victim", 0644);
    // A link named like the token of an account that is not in the configuration: the sweep
    // removes the link, and kVictim keeps its text.
    symlink(kVictim.c_str(), (kState + "/1111111111111111.token").c_str());
    writeFile(kState + "/notes", "kept", 0600);
    // Names that are not exactly ID.secret or ID.token, such as "notes" and B's ".tokens", must
    // survive the sweep.
    writeFile(kState + "/" + kIdB + ".tokens", "kept", 0600);
    ASSERT_EQ(writeToken(kIdA, "tokenA").exitCode(), 0);
    const RunResult second = writeOAuth(kConfigA);
    ASSERT_EQ(second.exitCode(), 0) << second.err;
    // B's secret and token are gone, A's stay, and proxy.conf is the configuration's file in this
    // folder.
    EXPECT_EQ(filesIn(kState),
        (std::vector<std::string> {kIdA + ".secret", kIdA + ".token", kIdB + ".tokens", "notes", "proxy.conf"}));
    EXPECT_EQ(readFile(kVictim), "victim");
    EXPECT_EQ(readFile(kConfig), kConfigA);

    // No OAuth2 account left: the configuration goes too.
    ASSERT_EQ(writeOAuth("").exitCode(), 0);
    EXPECT_EQ(filesIn(kState), (std::vector<std::string> {kIdB + ".tokens", "notes"}));
    // Nothing there and nothing to write: no folder is made.
    removeTree("/var/lib/corvane-gateway");
    ASSERT_EQ(writeOAuth("").exitCode(), 0);
    EXPECT_FALSE(readFile(kState + "/proxy.conf"));
    EXPECT_NE(access(kState.c_str(), F_OK), 0);
}

TEST_F(HelperOAuth, WriteOAuthRefusesTextsAndFolders)
{
    struct Case {
        const char *what;
        std::string text;
    };
    const Case texts[] = {
        {"no header", block(kIdA, 41001, "imap")},
        {"a bad line", kHeader + "account 0123\n"},
        {"an endpoint without TLS",
            kHeader + block(kIdA, 41001, "imap").replace(block(kIdA, 41001, "imap").find("https"), 5, "http")},
        {"not its canonical form: an extra blank line", kConfigA + "\n"},
        {"not its canonical form: carriage returns",
            kHeader.substr(0, kHeader.size() - 1) + "\r\n" + block(kIdA, 41001, "imap")},
        {"a daemon's option", kConfigA + "\tmda \"/bin/sh\"\n"},
    };
    for (const Case &c : texts) {
        const RunResult r = writeOAuth(c.text);
        EXPECT_EQ(r.exitCode(), kExitTextRefused) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("corvanehelper: refused: the OAuth2 proxy configuration is not"), std::string::npos)
            << c.what << ": " << r.err;
        // Every refusal happens before anything is created: the state folder must still be absent.
        EXPECT_NE(access(kState.c_str(), F_OK), 0) << c.what << ": something was made";
    }
    RunOptions user;
    user.user = "corvuser";
    // A non-root caller gets kExitRefused, a code distinct from the text refusals above.
    EXPECT_EQ(writeOAuth(kConfigA, user).exitCode(), kExitRefused);
    EXPECT_NE(access(kState.c_str(), F_OK), 0);

    // A folder that another user could have filled, or a link to one.
    struct Folder {
        const char *what;
        std::vector<std::vector<std::string>> make;
        const char *said;
    };
    const Folder folders[] = {
        {"owned by a user", {{"/bin/mkdir", "-p", kState}, {"/bin/chown", "corvuser", kState}}, "is not owned by root"},
        {"writable by a group", {{"/bin/mkdir", "-p", "-m", "0770", kState}}, "is writable by others than root"},
        {"a parent owned by a user",
            {{"/bin/mkdir", "-p", kState}, {"/bin/chown", "corvuser", "/var/lib/corvane-gateway"}},
            "/var/lib/corvane-gateway is not owned by root"},
        {"a symbolic link", {{"/bin/mkdir", "-p", "/tmp/x/elsewhere"}, {"/bin/ln", "-s", "/tmp/x/elsewhere", kState}},
            "is a symbolic link or not a folder"},
    };
    for (const Folder &f : folders) {
        syslog_->drain();
        removeTree("/var/lib/corvane-gateway");
        // The parent is recreated root-owned at 0755, so only the case's commands differ between
        // cases.
        makeDirs("/var/lib/corvane-gateway", 0755);
        for (const auto &command : f.make)
            ASSERT_EQ(run(command).exitCode(), 0) << f.what;
        // Both --writetoken and --writeoauth must refuse the folder with its message and leave
        // nothing in it or in the link's target.
        for (const bool token : {false, true}) {
            const RunResult r = token ? writeToken(kIdA, "t") : writeOAuth(kConfigA);
            EXPECT_EQ(r.exitCode(), kExitRefused) << f.what << ": " << r.err;
            EXPECT_NE(r.err.find(f.said), std::string::npos) << f.what << ": " << r.err;
        }
        EXPECT_EQ(filesIn(kState), std::vector<std::string> {}) << f.what;
        EXPECT_EQ(filesIn("/tmp/x/elsewhere"), std::vector<std::string> {}) << f.what;
    }
}

// ---------------------------------------------------------------- --writetoken

TEST_F(HelperOAuth, WriteTokenStoresOneLineForRootAlone)
{
    // The characters - _ ~ / + = are accepted in a token; the trailing newline given in the next
    // call is stripped, since the file is compared without it.
    const std::string token = "1.AbC-def_ghi~jkl/mno+pqr=" + std::string(400, 'x');
    RunOptions o;
    o.umask = 0;
    const RunResult r = writeToken(kIdA, token + "\n", o);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(readFile(kState + "/" + kIdA + ".token"), token);
    EXPECT_EQ(ownedOf(kState + "/" + kIdA + ".token"), kRootPrivate);
    EXPECT_EQ(ownedOf(kState), (Owned {0, 0, 0700}));
    // Only the first 20 characters are checked, the part unlike the filler.
    expectNotLogged(r, {token.substr(0, 20)});
    // Before the account's first Apply too, and the longest there may be.
    const std::string longest(corvane::kOAuthTokenMaxBytes, 't');
    ASSERT_EQ(writeToken(kIdB, longest).exitCode(), 0);
    EXPECT_EQ(readFile(kState + "/" + kIdB + ".token"), longest);

    // Refused: IDs that are not one, tokens that are not one line of
    // printable ASCII, and a token on the command line.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"0123456789ABCDEF", "Zq9"},
        {"0123456789abcde", "Zq9"},
        {"../../../etc/x12", "Zq9"},
        {"0123456789abcdef/", "Zq9"},
        {kIdA, ""},
        {kIdA, "\n"},
        {kIdA, "two\nZq9"},
        {kIdA, "a Zq9"},
        {kIdA, "a\tZq9"},
        {kIdA, "Zq9\r\n"},
        {kIdA, "Zq9\xc3\xa9"},
        {kIdA, "Zq9" + std::string(corvane::kOAuthTokenMaxBytes - 2, 't')},
    };
    // Every refused text carries "Zq9", so a leak of any of them shows in the logs; A's stored
    // token must stay unchanged.
    for (const auto &[id, text] : refused) {
        const RunResult bad = writeToken(id, text);
        EXPECT_EQ(bad.exitCode(), kExitTextRefused) << id << " " << text.substr(0, 20) << ": " << bad.err;
        EXPECT_EQ(readFile(kState + "/" + kIdA + ".token"), token) << id;
        expectNotLogged(bad, {"Zq9"});
    }
    syslog_->drain();
    // A token given as an argument instead of "-" is rejected as a bad command line with
    // kExitNope.
    const RunResult onCommandLine = helper({"--writetoken", kIdA, "sekrit"});
    EXPECT_EQ(onCommandLine.exitCode(), kExitNope);
    EXPECT_EQ(readFile(kState + "/" + kIdA + ".token"), token);

    RunOptions user;
    user.user = "corvuser";
    EXPECT_EQ(writeToken(kIdA, "other", user).exitCode(), kExitRefused);
    EXPECT_EQ(readFile(kState + "/" + kIdA + ".token"), token);
}

// ---------------------------------------------------------------- --writerc

TEST_F(HelperOAuth, WriteRCFillsInTheSecretOnTheProxyEntryOnly)
{
    ASSERT_EQ(writeOAuth(kConfigAB).exitCode(), 0);
    const std::string secretA = readFile(kState + "/" + kIdA + ".secret").value_or("");
    // The run-control header, then kRCText from its first "poll", then A's proxy entry.
    const std::string text = kRCTop + kRCText.substr(kRCText.find("poll")) + kEntryA;
    const RunResult r = writeRC(text);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    std::string expected = text;
    // Replaces 7 + 16 = 23 characters, "oauth2:" plus the ID, with the 64-character secret; every
    // other byte must match the input.
    expected.replace(expected.find("oauth2:" + kIdA), 7 + 16, secretA);
    EXPECT_EQ(readFile(kRC), expected);
    expectNotLogged(r, {secretA});

    // Debian's daemon reads the entry as the proxy's, with the secret.
    if (readFile(kRealDaemon)) {
        const RunResult dump = run({kRealDaemon, "-f", kRC, "--configdump"});
        for (const std::string &field : std::vector<std::string> {"\"pollname\":\"127.0.0.1\"", "\"service\":\"41001\"",
                 "\"auth\":\"password\"", "\"password\":\"" + secretA + "\""})
            EXPECT_NE(dump.out.find(field), std::string::npos) << field << "\n" << dump.out << dump.err;
    }

    struct Case {
        const char *what;
        std::string text;
        int code;
        const char *said;
    };
    // A remote poll, B's port 41002 under A's placeholder, and an unknown ID: each is refused, and
    // the file written earlier stays as it was.
    const Case cases[] = {
        {"a remote server", kRCTop + proxyEntry("poll mail.example.org proto IMAP service 41001", kIdA),
            kExitTextRefused, "accepted only in an entry \"poll 127.0.0.1 service PORT"},
        {"another account's port", kRCTop + proxyEntry("poll 127.0.0.1 service 41002 proto IMAP auth password", kIdA),
            kExitTextRefused, "gives account 0123456789abcdef port 41001"},
        {"an unknown account",
            kRCTop + proxyEntry("poll 127.0.0.1 service 41001 proto IMAP auth password", "1111111111111111"),
            kExitTextRefused, "account 1111111111111111 is not in the OAuth2 proxy's configuration"},
    };
    for (const Case &c : cases) {
        const RunResult bad = writeRC(c.text);
        EXPECT_EQ(bad.exitCode(), c.code) << c.what << ": " << bad.err;
        EXPECT_NE(bad.err.find(c.said), std::string::npos) << c.what << ": " << bad.err;
        EXPECT_EQ(readFile(kRC), expected) << c.what << ": written";
    }
    // A missing secret: the configuration is written first.
    removeTree(kState + "/" + kIdA + ".secret");
    const RunResult noSecret = writeRC(text);
    EXPECT_EQ(noSecret.exitCode(), corvane::kHelperExitNoSecret) << noSecret.err;
    EXPECT_NE(noSecret.err.find("has no usable secret"), std::string::npos) << noSecret.err;
    // With no state folder, A is in no configuration, so the text is refused and the earlier file
    // is kept.
    removeTree("/var/lib/corvane-gateway");
    const RunResult noFolder = writeRC(text);
    EXPECT_EQ(noFolder.exitCode(), kExitTextRefused) << noFolder.err;
    EXPECT_EQ(readFile(kRC), expected);
}

// ---------------------------------------------------------------- the proxy's process

// The proxy's lines of the startup script, and the compiled stand-in at the
// proxy's path.
std::string proxyLines()
{
    // Cuts from the first "    if [ -s " to the end of the following "    fi\n" (7 characters). If
    // the first marker is missing, from is npos and substr throws out_of_range.
    const std::string script = corvane::startupScriptText(false);
    const size_t from = script.find("    if [ -s ");
    return script.substr(from, script.find("    fi\n", from) + 7 - from);
}
void putStandIns()
{
    makeDirs("/usr/libexec/corvane-gateway", 0755);
    writeFile(corvane::kOAuthProxyPath, readFile(STANDIN_PROXY).value(), 0755);
    writeFile("/usr/bin/fetchmail", readFile(STANDIN_DAEMON).value(), 0755);
}

pid_t proxyPid()
{
    // With no pid file this yields 0; atol stops at the trailing newline.
    return pid_t(std::atol(readFile(kProxyPidFile).value_or("0").c_str()));
}

// Polls up to 100 times at 20 ms, about two seconds. A process counts as gone when kill fails or
// its /proc stat shows state Z; an unreadable stat defaults to " Z " and counts as gone.
bool gone(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        if (kill(pid, 0) != 0
            || readFile("/proc/" + std::to_string(pid) + "/stat").value_or(" Z ").find(" Z ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(HelperOAuth, StartRunsTheProxyBeforeTheDaemonAndStopEndsItAfter)
{
    putStandIns();
    writeFile(kScript, "#!/bin/sh\n" + proxyLines() + "/usr/bin/fetchmail\n", 0755);
    // No configuration: no proxy.
    ASSERT_EQ(helper({"--start", kFolder}).exitCode(), 0);
    // Without a configuration the proxy block starts nothing, so no pid file appears.
    EXPECT_FALSE(readFile(kProxyPidFile));
    ASSERT_EQ(helper({"--stop"}).exitCode(), 0);

    ASSERT_EQ(writeOAuth(kConfigA).exitCode(), 0);
    const RunResult start = helper({"--start", kFolder});
    ASSERT_EQ(start.exitCode(), 0) << start.err;
    const pid_t proxy = proxyPid();
    ASSERT_GT(proxy, 1) << "the script did not start the proxy";

    // New files: the proxy is told to read them.
    ASSERT_EQ(writeToken(kIdA, "token").exitCode(), 0);
    ASSERT_EQ(writeOAuth(kConfigAB).exitCode(), 0);
    std::optional<std::string> hups;
    // The token write and the configuration write should each send one SIGHUP; this waits up to
    // about two seconds for both lines.
    for (int i = 0; i < 100 && hups != "hup\nhup\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hups = readFile(kHupNote);
    }
    EXPECT_EQ(hups, "hup\nhup\n");

    const RunResult stop = helper({"--stop"});
    EXPECT_EQ(stop.exitCode(), 0) << stop.err;
    EXPECT_TRUE(gone(proxy)) << "the proxy survived --stop";
    // The daemon's pid file is gone only once the daemon has stopped.
    EXPECT_FALSE(readFile(kPidFile)) << "the daemon survived --stop";
    EXPECT_FALSE(readFile(kProxyPidFile));
}

TEST_F(HelperOAuth, StopLeavesAProcessThatMerelyClaimsTheProxysPidFileAlone)
{
    putStandIns();
    // A process that is not the proxy; only its pid is placed in the proxy's pid file.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
        // Reached only if exec fails; _exit leaves the child without running the test process's
        // exit handlers.
        _exit(127);
    }
    writeFile(kProxyPidFile, std::to_string(other) + "\n", 0644);
    // (No daemon runs: the stand-in's quit command fails.)
    const RunResult stop = helper({"--stop"});
    EXPECT_NE(stop.err.find("does not name the OAuth2 proxy"), std::string::npos) << stop.err;
    // WNOHANG returns 0 while the child still runs, proving --stop sent it no fatal signal.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other process was ended";
    // The stale pid file must still be removed after the refusal.
    EXPECT_FALSE(readFile(kProxyPidFile)) << "the stale pid file stayed";
    // Nor is it told to read files.
    writeFile(kProxyPidFile, std::to_string(other) + "\n", 0644);
    // This write would send a reload signal to a running proxy; the unrelated process must not
    // receive one.
    ASSERT_EQ(writeOAuth(kConfigA).exitCode(), 0);
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the other process got SIGHUP";
    // Ends and reaps the sleeping child so it outlives neither the test nor becomes a zombie.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

} // namespace
