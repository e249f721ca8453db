// SPDX-License-Identifier: GPL-3.0-or-later
// A compiled stand-in for the OAuth2 proxy where the helper must see the
// proxy's program at /proc/PID/exe.  With --daemon it detaches, keeps its
// process id in /run/corvane-oauth-proxy.pid, and its parent exits 0 once
// that file is written; SIGHUP is noted as "hup" in /run/corvane-proxy-hup;
// SIGTERM makes it remove its pid file and end.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const kPidFile = "/run/corvane-oauth-proxy.pid";
volatile sig_atomic_t quitAsked = 0;
volatile sig_atomic_t hangups = 0;

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2 || std::strcmp(argv[1], "--daemon") != 0)
        return 2;
    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        close(ready[1]);
        char byte = 0;
        return read(ready[0], &byte, 1) == 1 ? 0 : 1;
    }
    close(ready[0]);
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
    std::signal(SIGTERM, [](int) { quitAsked = 1; });
    std::signal(SIGHUP, [](int) { hangups = hangups + 1; });
    std::ofstream(kPidFile) << getpid() << "\n";
    (void)!write(ready[1], "r", 1);
    close(ready[1]);
    sig_atomic_t noted = 0;
    while (!quitAsked) {
        timespec step {0, 20 * 1000000L};
        nanosleep(&step, nullptr);
        for (; noted < hangups; ++noted)
            std::ofstream("/run/corvane-proxy-hup", std::ios::app) << "hup\n";
    }
    unlink(kPidFile);
    return 0;
}
