// SPDX-License-Identifier: GPL-3.0-or-later
#include "corvanehelper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int codeFor(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return checkoptions(static_cast<int>(args.size()), argv.data());
}

TEST(CheckOptions, CommandLines)
{
    struct Case {
        std::initializer_list<const char *> argv;
        int code;
    };
    const Case cases[] = {
        {{"h"}, kActionNone},
        {{"h", "--start"}, kActionNone},
        {{"h", "--start", "/f"}, kActionStart},
        {{"h", "--start", "/f", "unused", "unused"}, kActionStart},
        {{"h", "--stop"}, kActionStop},
        {{"h", "--stop", "x", "y"}, kActionStop},
        {{"h", "--wake"}, kActionWake},
        {{"h", "--wake", "x"}, kActionWake},
        {{"h", "--WAKE"}, kActionNone},
        {{"h", "--writerc"}, kActionNone},
        {{"h", "--writerc", ""}, kActionWriteRC},
        {{"h", "--writerc", "a", "b"}, kActionNone},
        {{"h", "--writess", "/f"}, kActionNone},
        {{"h", "--writess", "/f", "text"}, kActionWriteSS},
        {{"h", "--writess", "/f", "text", "more"}, kActionNone},
        {{"h", "--writeoauth"}, kActionNone},
        {{"h", "--writeoauth", "-"}, kActionWriteOAuth},
        {{"h", "--writeoauth", "-", "x"}, kActionNone},
        // a token only ever on standard input
        {{"h", "--writetoken", "0123456789abcdef", "-"}, kActionWriteToken},
        {{"h", "--writetoken", "0123456789abcdef", "the-token"}, kActionNone},
        {{"h", "--writetoken", "-"}, kActionNone},
        {{"h", "--writetoken", "0123456789abcdef", "-", "x"}, kActionNone},
        // exact and case-sensitive names
        {{"h", "--START", "/f"}, kActionNone},
        {{"h", "--stop "}, kActionNone},
        {{"h", "-stop"}, kActionNone},
        {{"h", "--writerc=x", "x"}, kActionNone},
        {{"h", ""}, kActionNone},
        // only the first argument selects
        {{"h", "x", "--stop"}, kActionNone},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const char *a : c.argv)
            shown += std::string("'") + a + "' ";
        EXPECT_EQ(codeFor(c.argv), c.code) << shown;
    }
}

TEST(CheckOptions, EmptyArgumentVectorIsNoCommand)
{
    // argc 0: the vector holds only its terminating null, nothing past it
    // may be read.
    const char *const empty[] = {nullptr};
    EXPECT_EQ(checkoptions(0, empty), kActionNone);
    EXPECT_EQ(checkoptions(0, nullptr), kActionNone);
    // A count that disagrees with a shorter vector is not trusted either.
    const char *const onlyName[] = {"h", nullptr};
    EXPECT_EQ(checkoptions(3, onlyName), kActionNone);
    const char *const startWithoutFolder[] = {"h", "--start", nullptr};
    EXPECT_EQ(checkoptions(3, startWithoutFolder), kActionNone);
}

TEST(CheckOptions, OnlyTheStartupItemFolderIsAllowed)
{
    EXPECT_TRUE(folderallowed("/Library/StartupItems/CorvaneGateway"));
    for (const char *f : {"", "/", "/tmp/x", "/Library/StartupItems/CorvaneGateway/",
             "/Library/StartupItems/CorvaneGateway/../CorvaneGateway", "/Library/StartupItems//CorvaneGateway",
             "Library/StartupItems/CorvaneGateway", "/Library/StartupItems/CorvaneGateway2",
             "/library/startupitems/corvanegateway"})
        EXPECT_FALSE(folderallowed(f)) << f;
}

TEST(ReadText, UpToTheLimitAndNotOneByteMore)
{
    // Through a pipe (no size known beforehand, the buffer grows) and
    // through a regular file (sized from the start).
    std::signal(SIGPIPE, SIG_IGN);
    struct Case {
        size_t bytes;
        size_t limit;
        bool ok;
    };
    const Case cases[] = {
        {0, 0, true},
        {1, 0, false},
        {5, 5, true},
        {6, 5, false},
        {200000, 200000, true},
        {200001, 200000, false},
        {300000, size_t(1) << 20, true},
    };
    for (const Case &c : cases) {
        std::string sent(c.bytes, 'x');
        for (size_t i = 0; i < sent.size(); i += 4099)
            sent[i] = static_cast<char>(i % 251);
        for (const bool viaFile : {false, true}) {
            int fds[2] = {-1, -1};
            std::thread writer;
            if (viaFile) {
                char name[] = "/tmp/readtext.XXXXXX";
                fds[0] = mkstemp(name);
                ASSERT_GE(fds[0], 0);
                unlink(name);
                ASSERT_EQ(write(fds[0], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
                lseek(fds[0], 0, SEEK_SET);
            } else {
                ASSERT_EQ(pipe(fds), 0);
                writer = std::thread([&] {
                    size_t done = 0;
                    while (done < sent.size()) {
                        const ssize_t n = write(fds[1], sent.data() + done, sent.size() - done);
                        if (n <= 0)
                            break;
                        done += static_cast<size_t>(n);
                    }
                    close(fds[1]);
                });
            }
            std::string text = "stale";
            std::string problem;
            const bool ok = readtext(fds[0], c.limit, text, problem);
            close(fds[0]); // a writer still blocked gets EPIPE
            if (writer.joinable())
                writer.join();
            const std::string what =
                std::to_string(c.bytes) + " bytes, limit " + std::to_string(c.limit) + (viaFile ? ", file" : ", pipe");
            EXPECT_EQ(ok, c.ok) << what << ": " << problem;
            if (c.ok) {
                EXPECT_TRUE(text == sent) << what;
            } else {
                EXPECT_TRUE(text.empty()) << what;
                EXPECT_EQ(problem, "it is longer than " + std::to_string(c.limit) + " bytes") << what;
            }
        }
    }
}

// A stop waits for the daemon to end. An ended process that its parent has
// not collected yet (a zombie: an init that does not reap, as in many
// containers) still answers kill(pid, 0), but has ended all the same.
TEST(WaitForExit, AnEndedProcessNotYetCollectedHasEnded)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Not collected until the wait below has answered.
    EXPECT_TRUE(waitforexit(child, 2000));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);

    // A running process has not ended: the wait gives up.
    const pid_t sleeper = fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        pause();
        _exit(0);
    }
    EXPECT_FALSE(waitforexit(sleeper, 100));
    kill(sleeper, SIGKILL);
    waitpid(sleeper, &status, 0);
}

} // namespace
