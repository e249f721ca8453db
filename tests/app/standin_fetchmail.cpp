// SPDX-License-Identifier: GPL-3.0-or-later
// Installed as /usr/bin/fetchmail by the machine test: a compiled program,
// so that the daemon it starts runs /usr/bin/fetchmail as the real one does
// (the helper and the window know the daemon by its executable). Every call
// is handed to the stand-in script beside the test's record; the script
// starts the daemon as "/usr/bin/fetchmail --standin-daemon", which waits
// for a signal.
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--standin-daemon") == 0) {
        for (;;)
            pause();
    }
    std::vector<char *> args {
        const_cast<char *>("/bin/bash"), const_cast<char *>("/var/lib/corvane-standin/fetchmail.sh")};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    return 127;
}
