// SPDX-License-Identifier: GPL-3.0-or-later
// corvanehelper's entry point: checks the command line and the caller, then
// hands over to one action.  See corvanehelper.h for the command line.
#include "corvanehelper.h"

#include "Administrators.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <syslog.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only.  LeakSanitizer stops the process's threads through
// ptrace at exit, which the kernel refuses to a set-user-id (non-dumpable)
// process, so the leak check would end every run with a fatal error.  It is
// switched off here, in the binary, because the helper is run with whatever
// environment its caller has; address and undefined-behaviour checks stay on.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "detect_leaks=0";
}
#endif

int main(int argc, char *argv[])
{
    // Before anything is opened: a descriptor 0, 1 or 2 left closed by the
    // caller would otherwise be handed to a file opened as root.
    if (!ensurestandardfds())
        _exit(127);

    // A write past a file-size limit then fails with EFBIG, which the
    // writers report and clean up after, instead of killing the process
    // with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);

    // LOG_USER is the default facility; every message is LOG_INFO.
    openlog(kLogIdentity, LOG_PID, LOG_USER);

    const int action = checkoptions(argc, argv);
    if (action == kActionNone) {
        std::fputs("Nope...\n", stderr);
        return kExitNope;
    }
    if (!callerisadmin()) {
        refuse(std::string("only root or a member of the administrators' group (") + corvane::kAdminGroup
            + ") may use this helper");
        return kExitRefused;
    }
    // A helper that someone besides root can rewrite hands out root.
    std::string problem;
    if (!ownfiletrusted(problem)) {
        std::fprintf(stderr, "corvanehelper: unsafe installation: %s\n", problem.c_str());
        logline("unsafe installation: " + problem);
        return kExitUnsafeInstall;
    }
    if ((action == kActionStart || action == kActionWriteSS) && !folderallowed(argv[2])) {
        refuse(std::string(argv[2]) + " is not the startup-item folder " + std::string(kStartupItemFolder));
        return kExitRefused;
    }

    // The file text: the argument itself, or standard input for "-".
    std::string_view text;
    std::string input;
    if (action == kActionWriteRC || action == kActionWriteSS || action == kActionWriteOAuth
        || action == kActionWriteToken) {
        text = argv[action == kActionWriteRC || action == kActionWriteOAuth ? 2 : 3];
        if (text == kStandardInputText) {
            if (!readtext(STDIN_FILENO, kMaxTextBytes, input, problem)) {
                std::fprintf(stderr, "corvanehelper: the text on standard input cannot be used: %s; nothing written\n",
                    problem.c_str());
                return kExitBadInput;
            }
            text = input;
        }
    }

    switch (action) {
    case kActionStart:
        return startfetchmail(argv[2]);
    case kActionStop:
        return stopfetchmail();
    case kActionWake:
        return wakefetchmail();
    case kActionWriteRC:
        return writefetchmailrc(text);
    case kActionWriteSS:
        return writestartupscript(argv[2], text);
    case kActionWriteOAuth:
        return writeoauthconfig(text);
    case kActionWriteToken:
        return writerefreshtoken(argv[2], text);
    }
    return kExitNope;
}
