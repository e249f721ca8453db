// SPDX-License-Identifier: GPL-3.0-or-later
// The privilege bracket every action runs in.
#pragma once

#include "corvanehelper.h"
#include "resourcelimit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// Records the real user id, becomes root (real and effective), and returns
// to the recorded user id when it goes out of scope.  A process that cannot
// return to its caller's user id must not go on running as root, so that
// failure ends the process at once.
class PrivilegeBracket {
public:
    PrivilegeBracket()
        : caller_(getuid())
    {
        if (setuid(0) != 0) {
            const int err = errno;
            std::fprintf(stderr, "corvanehelper: cannot become root: %s\n", std::strerror(err));
            logline(std::string("cannot become root: ") + std::strerror(err));
            ok_ = false;
            return;
        }
        // A caller's file-size limit must not cut a write short half-way.
        if (!setlimit(RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY)) {
            const int err = errno;
            std::fprintf(stderr, "corvanehelper: cannot lift the file-size limit: %s\n", std::strerror(err));
            logline(std::string("cannot lift the file-size limit: ") + std::strerror(err));
            ok_ = false;
        }
    }
    ~PrivilegeBracket()
    {
        if (setuid(caller_) != 0) {
            std::fprintf(stderr, "corvanehelper: cannot return to user id %u: %s\n", static_cast<unsigned>(caller_),
                std::strerror(errno));
            _exit(kExitDropFailed);
        }
    }
    PrivilegeBracket(const PrivilegeBracket &) = delete;
    PrivilegeBracket &operator=(const PrivilegeBracket &) = delete;
    bool ok() const { return ok_; }

private:
    uid_t caller_;
    bool ok_ = true;
};
