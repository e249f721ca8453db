// SPDX-License-Identifier: GPL-3.0-or-later
// What main needs before it hands over to an action: the command line, the
// standard descriptors, the text on standard input, and the lines it logs.
#include "corvanehelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

void logline(std::string_view text)
{
    syslog(LOG_INFO, "%s", std::string(text).c_str());
}

int checkoptions(int argc, const char *const argv[])
{
    if (argc < 2 || argv == nullptr)
        return kActionNone;
    // The arguments an action uses (at most three after the name) must be
    // there; a count that overstates the vector is not trusted.
    for (int i = 0; i < argc && i < 4; ++i) {
        if (argv[i] == nullptr)
            return kActionNone;
    }
    const std::string_view option = argv[1];
    if (option == "--start")
        return argc > 2 ? kActionStart : kActionNone;
    if (option == "--stop")
        return kActionStop;
    if (option == "--wake")
        return kActionWake;
    if (option == "--writerc")
        return argc == 3 ? kActionWriteRC : kActionNone;
    if (option == "--writess")
        return argc == 4 ? kActionWriteSS : kActionNone;
    if (option == "--writeoauth")
        return argc == 3 ? kActionWriteOAuth : kActionNone;
    // The token only ever on standard input: a command line is readable by
    // every local user.
    if (option == "--writetoken")
        return argc == 4 && kStandardInputText == argv[3] ? kActionWriteToken : kActionNone;
    return kActionNone;
}

bool readtext(int fd, size_t limit, std::string &text, std::string &problem)
{
    // Read straight into the string, which grows by doubling up to one byte
    // past the limit (that byte tells an overlong text).
    constexpr size_t kChunk = 64 * 1024;
    struct stat st { };
    const size_t expected = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    text.assign(std::min(limit, std::max(expected, kChunk)) + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) {
                problem = "it is longer than " + std::to_string(limit) + " bytes";
                text.clear();
                return false;
            }
            text.resize(std::min(limit + 1, 2 * text.size()));
        }
        const ssize_t n = read(fd, &text[used], text.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            problem = std::string("it cannot be read: ") + std::strerror(errno);
            text.clear();
            return false;
        }
        used += static_cast<size_t>(n);
    }
    text.resize(used);
    return true;
}

bool ensurestandardfds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself, since those below are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}

void refuse(std::string_view reason)
{
    const std::string text(reason);
    std::fprintf(stderr, "corvanehelper: refused: %s\n", text.c_str());
    logline("refused: " + text);
}
