// SPDX-License-Identifier: GPL-3.0-or-later
#include "mailfixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane::e2e {

namespace {

// Copies the file byte for byte. A missing or unreadable file gives an empty string instead of an
// error, because the stream has nothing to copy.
std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// compare clamps the count to the length of s, so a string shorter than prefix compares unequal
// and this returns false rather than throwing.
bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Splits on '\n' and drops the newlines. A trailing newline adds no empty last element, so
// "a\nb\n" gives {"a","b"}, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Orders messages by a plain string comparison of their Message-ID values. header() returns ""
// when the header is absent, so messages without one sort first. T needs a member named message of
// type Message.
template <typename T>
void sortByMessageId(std::vector<T> &messages)
{
    std::sort(messages.begin(), messages.end(),
        [](const T &a, const T &b) { return a.message.header("Message-ID") < b.message.header("Message-ID"); });
}

} // namespace

// ---------------------------------------------------------------- processes

ProcessResult runProcess(
    const std::vector<std::string> &argv, const std::vector<std::string> &env, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    // The pipe is close-on-exec so that neither end leaks through execve. The child keeps the
    // write end only through the dup2 copies on 1 and 2, which do not carry the flag.
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("runProcess: no program or no pipe");
    // execve wants null-terminated char* arrays. These pointers borrow the buffers of argv and
    // env, which outlive the call.
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("runProcess: fork: ") + std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0); // its own group, so that a timeout ends its children too
        // Standard input comes from /dev/null, so a child that reads input sees end of file
        // instead of waiting forever.
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // execve does not search PATH, so args[0] must be a path. If it fails, the child exits
        // 127, which the parent reports as exitCode 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its own write end. Otherwise read() could never return 0, and the loop
    // would run until the timeout even after the child has exited.
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[8192];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // kill(-pid) signals the whole group that the child made with setpgid. exitCode then stays
        // -1.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd p {fds[0], POLLIN, 0};
        // poll waits at most for the time that is left. A result of 0, or any error, loops back so
        // the deadline check can end the loop.
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is end of file: every process holding the write end has closed it.
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child even after a kill, retrying waitpid when it is interrupted by a signal.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that was ended by a signal, or killed at the timeout, keeps exitCode -1.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// ------------------------------------------------------------- mail servers

const MailServers &MailServers::start()
{
    return start({});
}

const MailServers &MailServers::start(const std::vector<std::string> &options)
{
    // This is a function-local static, so the lambda runs only on the first successful call, and
    // the options of every later call are ignored. If the lambda throws, the static stays
    // uninitialised and the next call runs the script again.
    static const MailServers servers = [&options] {
        const std::string script = CORVANE_START_MAILSERVERS;
        std::vector<std::string> argv {"/bin/bash", script};
        argv.insert(argv.end(), options.begin(), options.end());
        const ProcessResult r =
            runProcess(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "CORVANE_SANDBOX=1"}, std::chrono::seconds(60));
        if (r.exitCode != 0)
            throw std::runtime_error(script + " failed (exit " + std::to_string(r.exitCode) + "):\n" + r.output);
        MailServers s;
        // fixture.env is read as KEY=VALUE lines, and lines without '=' are skipped. Surrounding
        // double quotes are stripped, so MAIL_HOST="mail.test" stores mail.test. A repeated key
        // keeps its last value. A missing file gives no facts at all, so value() throws later.
        for (const auto &line : lines(readAll("/run/corvane-mail/fixture.env"))) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string v = line.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            s.facts_[line.substr(0, eq)] = v;
        }
        return s;
    }();
    return servers;
}

// Throws instead of returning "", so that a missing fact fails with its name in the message.
std::string MailServers::value(const std::string &key) const
{
    const auto it = facts_.find(key);
    if (it == facts_.end())
        throw std::runtime_error("the mail fixture has no fact " + key);
    return it->second;
}

// ----------------------------------------------------------------- messages

Message splitMessage(const std::string &text)
{
    // Text that starts with "\n" is all body. Text with no "\n\n" is all headers, which includes
    // text using CRLF line ends. Otherwise the headers keep the newline that ends their last line:
    // "A: 1\n\nhi" gives headers "A: 1\n" and body "hi".
    Message m;
    if (startsWith(text, "\n")) {
        m.body = text.substr(1);
        return m;
    }
    const auto end = text.find("\n\n");
    if (end == std::string::npos) {
        m.headers = text;
        return m;
    }
    m.headers = text.substr(0, end + 1);
    m.body = text.substr(end + 2);
    return m;
}

std::string Message::header(const std::string &name) const
{
    const auto all = lines(headers);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string &line = all[i];
        // The name matches without regard to case and must be followed directly by ':', so
        // "Subject" does not match "Subject-Extra:". The size check keeps the index
        // line[name.size()] inside the line.
        if (line.size() <= name.size() || line[name.size()] != ':'
            || strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
            continue;
        std::string value = line.substr(name.size() + 1);
        // Each following line that starts with a space or tab is a continuation. Its leading
        // whitespace is stripped and it is appended after one space, so "Subject: a\n\tb" gives "a
        // b".
        for (size_t j = i + 1; j < all.size() && !all[j].empty() && (all[j][0] == ' ' || all[j][0] == '\t'); ++j)
            value += " " + all[j].substr(all[j].find_first_not_of(" \t"));
        const auto first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    return {};
}

std::vector<MaildirMessage> maildirMessages(const std::string &maildir)
{
    std::vector<MaildirMessage> out;
    // Both new/ and cur/ are optional, and only regular files are read. The final order comes from
    // the sort by Message-ID, not from the folder.
    for (const char *sub : {"new", "cur"}) {
        const fs::path folder = fs::path(maildir) / sub;
        if (!fs::is_directory(folder))
            continue;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                out.push_back({entry.path().string(), splitMessage(readAll(entry.path()))});
    }
    sortByMessageId(out);
    return out;
}

// Each file holds smtp-sink's own header lines (X-Client-Addr, X-Mail-Args,
// X-Rcpt-Args ..., then a three-line Received header), the message as sent,
// and one empty line.
std::vector<SinkMessage> sinkMessages(const std::string &sinkDir)
{
    std::vector<SinkMessage> out;
    // directory_iterator throws std::filesystem::filesystem_error when sinkDir does not exist.
    for (const auto &entry : fs::directory_iterator(sinkDir)) {
        if (!entry.is_regular_file())
            continue;
        std::string text = readAll(entry.path());
        SinkMessage s;
        s.path = entry.path().string();
        size_t pos = 0;
        bool inReceived = false;
        while (pos < text.size()) {
            const auto nl = text.find('\n', pos);
            if (nl == std::string::npos)
                break;
            const std::string line = text.substr(pos, nl - pos);
            // The first line after Received: that is not a continuation ends the sink's own
            // headers. The loop breaks before pos moves past that line, so the line stays with the
            // message. If there is no Received header, every line is consumed and the message
            // comes out empty.
            if (inReceived && (line.empty() || (line[0] != '\t' && line[0] != ' ')))
                break;
            // Both prefixes are 13 characters long. Each X-Rcpt-Args line adds one recipient, in
            // file order.
            if (startsWith(line, "X-Mail-Args: "))
                s.mailFrom = line.substr(13);
            else if (startsWith(line, "X-Rcpt-Args: "))
                s.rcpts.push_back(line.substr(13));
            else if (startsWith(line, "Received: "))
                inReceived = true;
            pos = nl + 1;
        }
        text = text.substr(pos);
        // Only one newline is removed, the one the sink adds after each message.
        if (!text.empty() && text.back() == '\n')
            text.pop_back(); // the empty line the dump adds after each message
        s.message = splitMessage(text);
        out.push_back(std::move(s));
    }
    sortByMessageId(out);
    return out;
}

std::vector<SinkMessage> waitForSinkMessages(
    const std::string &sinkDir, size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counts regular files every 20 ms. Once there are count files, or the deadline passes, it
    // returns whatever is there, so callers still check the size. A count of 0 returns at once.
    for (;;) {
        size_t files = 0;
        for (const auto &entry : fs::directory_iterator(sinkDir))
            files += entry.is_regular_file();
        if (files >= count || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sinkMessages(sinkDir);
}

void clearSink(const std::string &sinkDir)
{
    // Removes every entry, not only regular files.
    for (const auto &entry : fs::directory_iterator(sinkDir))
        fs::remove(entry.path());
}

// ---------------------------------------------------------------- mail log

LogMark::LogMark()
{
    std::error_code ec;
    const auto size = fs::file_size(kMailLog, ec);
    // A missing log gives offset 0, so since() later returns all of a log that is created after
    // the mark.
    offset = ec ? 0 : static_cast<long>(size);
}

std::string LogMark::since() const
{
    std::ifstream in(kMailLog, std::ios::binary);
    in.seekg(offset);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitForLog(const LogMark &mark, const std::string &needle, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rereads everything after the mark on each pass, so the needle can be found anywhere in
        // that text, even across lines. It is checked at least once, even with a zero timeout.
        if (mark.since().find(needle) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---------------------------------------------------------------- the daemon

ProcessResult collectOnce(const std::string &rcText, const std::vector<std::string> &extraArgs)
{
    fs::create_directories("/private/var");
    // mkdtemp replaces the XXXXXX in place. The directory is not removed afterwards, so every call
    // gets a home of its own.
    char home[] = "/private/var/collect-root-XXXXXX";
    if (!mkdtemp(home))
        throw std::runtime_error(std::string("collectOnce: mkdtemp: ") + std::strerror(errno));
    const std::string rc = std::string(home) + "/.fetchmailrc";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before chmod and fetchmail see it.
    std::ofstream(rc) << rcText;
    // Owner-only permissions, which fetchmail demands of its rc file.
    chmod(rc.c_str(), 0600);
    std::vector<std::string> argv {"/usr/bin/fetchmail", "-d0"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // HOME points at the fresh directory, so fetchmail reads this rc and keeps its state there.
    return runProcess(
        argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", std::string("HOME=") + home}, std::chrono::seconds(60));
}

} // namespace corvane::e2e
