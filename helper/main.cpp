// corvanehelper's entry point: checks the command line and the caller, then
// hands over to one action.  See corvanehelper.h for the command line.
#include "corvanehelper.h"

#include <cstdio>
#include <string>
#include <syslog.h>
#include <unistd.h>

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
