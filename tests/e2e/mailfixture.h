// SPDX-License-Identifier: GPL-3.0-or-later
// corvane_e2e_mail: the real mail servers of tests/sandbox/start-mailservers,
// seen from a test running inside `tests/sandbox/sandbox --net`.
// Link the library `corvane_e2e_mail`; everything is in namespace corvane::e2e.
//
//   const MailServers& MailServers::start()
//       Runs start-mailservers once per process (later calls return the same
//       object) and reads the facts it leaves in fixture.env.  Throws
//       std::runtime_error with the script's output when it fails.
//   const MailServers& MailServers::start(options)
//       The same with start-mailservers options (e.g. {"--oauth"}); only the
//       first call of a process starts the servers, so a suite that needs
//       options calls this before anything else starts them.
//       host() "mail.test" (trusted certificate, 127.0.0.1),
//       untrustedHost() "other.test" (127.0.0.2, certificate from a CA that
//       is not trusted), password(user), maildir(user), sinkDir(), value(key)
//       for any other fact (e.g. "MAIL_UNTRUSTED_CERT_MD5").
//       Users: alice, bob, carol (carol's messages carry Delivered-To:
//       vdom-john@office.test and vdom-mary@office.test).
//
//   std::vector<MaildirMessage> maildirMessages(maildir)
//       The messages of a Maildir (new/ and cur/), sorted by Message-ID.
//
//   std::vector<SinkMessage> sinkMessages(sinkDir)
//   std::vector<SinkMessage> waitForSinkMessages(sinkDir, n, timeout)
//   void clearSink(sinkDir)
//       What smtp-sink received, one SinkMessage per file, sorted by
//       Message-ID: the envelope (MAIL FROM and every RCPT TO argument, as
//       sent) and the message text as delivered.
//
//   LogMark / waitForLog(mark, needle, timeout)
//       A position in /var/log/mail.log and a wait until a line containing
//       needle appears after it (the log daemon writes asynchronously).
//
//   ProcessResult runProcess(argv, env, timeout)
//       Runs argv[0] (absolute path, no shell) with exactly env as its
//       environment, standard input /dev/null, standard output and standard
//       error merged and captured; kills it after the timeout.
//
//   ProcessResult collectOnce(rcText, extraArgs = {})
//       Runs /usr/bin/fetchmail -d0 once, as root, with rcText as the
//       .fetchmailrc of a fresh home of its own (so no message ids are
//       remembered from an earlier run).
//
//   template <class Base = ::testing::Test> class WithMailServers
//       The test fixture every suite against these servers uses: skipped
//       outside `sandbox --net`; the servers started once per process, by
//       SetUpTestSuite (a start that fails fails every test, with the
//       script's output); the sink emptied before each test.  servers() gives the MailServers,
//       seeded(user) what the user's mailbox held after the start.  Base is
//       another fixture to build on (a window fixture, say).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace corvane::e2e {

inline constexpr const char *kMailLog = "/var/log/mail.log";

class MailServers {
public:
    static const MailServers &start();
    static const MailServers &start(const std::vector<std::string> &options);

    std::string value(const std::string &key) const;
    std::string host() const { return value("MAIL_HOST"); }
    std::string untrustedHost() const { return value("MAIL_UNTRUSTED_HOST"); }
    std::string password(const std::string &user) const { return value("MAIL_PASS_" + user); }
    std::string maildir(const std::string &user) const { return value("MAIL_MAILDIR_" + user); }
    std::string sinkDir() const { return value("MAIL_SINK_DIR"); }

private:
    std::map<std::string, std::string> facts_;
};

// A message split at its first empty line.
struct Message {
    std::string headers;                               // every header line, each ending in "\n"
    std::string body;                                  // everything after the empty line
    std::string header(const std::string &name) const; // first value, unfolded; "" if absent
};
Message splitMessage(const std::string &text);

struct MaildirMessage {
    std::string path;
    Message message;
};
std::vector<MaildirMessage> maildirMessages(const std::string &maildir);

struct SinkMessage {
    std::string path;
    std::string mailFrom;           // X-Mail-Args, e.g. "<sender@example.test>"
    std::vector<std::string> rcpts; // X-Rcpt-Args, e.g. "<alice@127.0.0.1>"
    Message message;                // as the SMTP client sent it
};
std::vector<SinkMessage> sinkMessages(const std::string &sinkDir);
std::vector<SinkMessage> waitForSinkMessages(
    const std::string &sinkDir, size_t count, std::chrono::milliseconds timeout);
void clearSink(const std::string &sinkDir);

struct LogMark {
    LogMark();                 // the current end of the mail log
    std::string since() const; // what was written after the mark
    long offset = 0;
};
bool waitForLog(const LogMark &mark, const std::string &needle, std::chrono::milliseconds timeout);

struct ProcessResult {
    int exitCode = -1; // -1 when killed by a signal or the timeout
    bool timedOut = false;
    std::string output;
};
ProcessResult runProcess(
    const std::vector<std::string> &argv, const std::vector<std::string> &env, std::chrono::milliseconds timeout);

ProcessResult collectOnce(const std::string &rcText, const std::vector<std::string> &extraArgs = {});

template <class Base = ::testing::Test>
class WithMailServers : public Base {
protected:
    // A suite with a SetUpTestSuite of its own calls this first: the servers
    // want the machine as the sandbox made it (loopback only).
    static void SetUpTestSuite()
    {
        if (!std::getenv("CORVANE_SANDBOX") || started_)
            return;
        started_ = true;
        try {
            servers_ = &MailServers::start();
            for (const char *user : {"alice", "bob", "carol"})
                seeded_[user] = maildirMessages(servers_->maildir(user));
        } catch (const std::exception &e) {
            startError_ = e.what();
        }
    }

    void SetUp() override
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox --net";
        SetUpTestSuite();
        ASSERT_NE(servers_, nullptr) << startError_;
        clearSink(servers_->sinkDir());
        Base::SetUp();
    }

    static const MailServers &servers() { return *servers_; }
    static const std::vector<MaildirMessage> &seeded(const std::string &user) { return seeded_.at(user); }

private:
    static inline bool started_ = false;
    static inline const MailServers *servers_ = nullptr;
    static inline std::string startError_;
    static inline std::map<std::string, std::vector<MaildirMessage>> seeded_;
};

} // namespace corvane::e2e
