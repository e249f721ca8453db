// corvanehelper's entry point: checks the command line and the caller, then
// hands over to one action.  See corvanehelper.h for the command line.
#include "corvanehelper.h"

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
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

int main(int argc, char* argv[])
{
    // Before anything is opened: a descriptor 0, 1 or 2 left closed by the
    // caller would otherwise be handed to a file opened as root.
    if (!ensurestandardfds())
        _exit(127);

    // LOG_USER is the default facility; every message is LOG_INFO.
    openlog(kLogIdentity, LOG_PID, LOG_USER);

    const int action = checkoptions(argc, argv);
    if (action == kActionNone) {
        std::fputs("Nope...\n", stderr);
        return kExitNope;
    }
    if (!callerisadmin()) {
        refuse("only root or a member of the administrators' group (sudo, wheel or admin) may use this helper");
        return kExitRefused;
    }
    if ((action == kActionStart || action == kActionWriteSS) && !folderallowed(argv[2])) {
        refuse(std::string(argv[2]) + " is not the startup-item folder " + std::string(kStartupItemFolder));
        return kExitRefused;
    }

    switch (action) {
    case kActionStart:
        return startfetchmail(argv[2]);
    case kActionStop:
        return stopfetchmail();
    case kActionWriteRC:
        return writefetchmailrc(argv[2]);
    case kActionWriteSS:
        return writestartupscript(argv[2], argv[3]);
    }
    return kExitNope;
}
