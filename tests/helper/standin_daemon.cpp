// SPDX-License-Identifier: GPL-3.0-or-later
// A compiled stand-in for /usr/bin/fetchmail where the helper's stop must
// see the real daemon's program at /proc/PID/exe.  It behaves as fetchmail
// does where it matters: the daemon keeps its process id in
// /var/run/fetchmail.pid, "--quit" only signals it (exit 8 when none runs),
// a second start while one is there merely wakes it (noted in
// /run/corvane-woken), and after the signal the daemon takes 0.7 s to leave.
// While /run/corvane-stubborn exists the daemon ignores the signal.
// SIGUSR1 wakes the running daemon, which notes "usr1" in /run/corvane-woken.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kPidFile = "/var/run/fetchmail.pid";
volatile sig_atomic_t quitAsked = 0;
volatile sig_atomic_t wakeups = 0;

pid_t runningDaemon()
{
    std::ifstream in(kPidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 1 || kill(static_cast<pid_t>(pid), 0) != 0)
        return 0;
    return static_cast<pid_t>(pid);
}

void nap(long ms)
{
    timespec t {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool exists(const char *path)
{
    struct stat st { };
    return stat(path, &st) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::string(argv[1]) == "--quit") {
        const pid_t daemon = runningDaemon();
        if (daemon == 0) {
            std::fputs("fetchmail: no other fetchmail is running\n", stderr);
            return 8;
        }
        kill(daemon, SIGTERM);
        std::printf("fetchmail: background fetchmail at %ld killed.\n", static_cast<long>(daemon));
        return 0;
    }
    if (runningDaemon() != 0) {
        std::ofstream("/run/corvane-woken", std::ios::app) << "woke\n";
        return 0;
    }
    const pid_t child = fork();
    if (child != 0)
        return child < 0 ? 1 : 0;
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
    if (exists("/run/corvane-stubborn"))
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, [](int) { quitAsked = 1; });
    std::signal(SIGUSR1, [](int) { wakeups = wakeups + 1; });
    std::ofstream(kPidFile) << getpid() << "\n";
    sig_atomic_t noted = 0;
    while (!quitAsked) {
        nap(50);
        for (; noted < wakeups; ++noted)
            std::ofstream("/run/corvane-woken", std::ios::app) << "usr1\n";
    }
    nap(700);
    unlink(kPidFile);
    return 0;
}
