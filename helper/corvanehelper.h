// corvanehelper: the set-user-id root helper of Corvane Gateway.
//
// It performs every action of the system that needs the superuser:
//   corvanehelper --start <folder>           switch the gateway on, run the startup script
//   corvanehelper --stop [ignored...]        switch the gateway off, tell the daemon to quit
//   corvanehelper --writerc <text>           write root's daemon run-control file
//   corvanehelper --writess <folder> <text>  write the startup script
// <folder> must be the installed startup-item folder kStartupItemFolder.
//
// Only the C and C++ standard libraries (and the C library's POSIX calls) are
// used: the program runs set-user-id root, and every library it loads is
// attack surface.  Every path it touches is a fixed absolute path.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Root's home folder, where the daemon looks for its run-control file.
inline constexpr std::string_view kFetchmailConfigPath = "/private/var/root/";
// Name of the daemon's run-control file inside kFetchmailConfigPath.
inline constexpr std::string_view kFetchmailConfigFileName = ".fetchmailrc";
// The gateway switch file, sourced by the startup script.
inline constexpr std::string_view kGatewayconfigPath = "/etc/corvaneconfig";
inline constexpr std::string_view kHostconfigMailKey = "MAILGATEWAY=";
inline constexpr std::string_view kHostconfigYesKey = "-YES-";
inline constexpr std::string_view kHostconfigNoKey = "-NO-";
// Name of the startup script, appended to the startup-item folder.
inline constexpr std::string_view kStartupScriptFilePath = "/CorvaneGateway";

// The only folder accepted by --start and --writess.
inline constexpr std::string_view kStartupItemFolder = "/Library/StartupItems/CorvaneGateway";
// What the helper runs as root, and the whole environment it runs it with.
inline constexpr const char* kShellPath = "/bin/sh";
inline constexpr const char* kDaemonPath = "/usr/bin/fetchmail";
inline constexpr const char* kChildPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kChildHome = "HOME=/private/var/root/";

// System log identity; every message goes out at LOG_INFO with LOG_PID.
inline constexpr const char* kLogIdentity = "corvanegateway";

// Where a daemon started as root keeps its process id (first line), and how
// long a stop waits for that daemon to be gone.
inline constexpr const char* kDaemonPidFile = "/var/run/fetchmail.pid";
inline constexpr int kDaemonQuitWaitMs = 20000;

// Creation permission bits (reduced by the file-creation mask).
inline constexpr mode_t kGatewayconfigMode = 0664;
inline constexpr mode_t kFetchmailConfigMode = 0710;
inline constexpr mode_t kStartupScriptMode = 0664;

// Action codes of checkoptions.
enum Action : int {
    kActionNone = 0,
    kActionStart = 1,
    kActionStop = 2,
    kActionWriteRC = 3,
    kActionWriteSS = 4,
};

// Results of the file writers, in the manner of a stream's state:
// 0 when written, kWriteFailOpen when the file could not be opened or
// created (a symbolic link or other non-regular file at the final path
// component counts as that), kWriteFailWrite when writing, syncing, closing
// or renaming failed.  The previous file is untouched in both failure cases.
inline constexpr int kWriteOK = 0;
inline constexpr int kWriteFailWrite = 1;
inline constexpr int kWriteFailOpen = 4;

// Exit statuses besides the actions' own results.
inline constexpr int kExitNope = 1;       // no valid command ("Nope...")
inline constexpr int kExitRefused = 2;    // caller or folder refused
inline constexpr int kExitNoRoot = 3;     // could not become root (not installed set-user-id root)
inline constexpr int kExitDropFailed = 125;  // could not return to the caller's user id

// Action code 0..4 for a command line; argv may be {nullptr} with argc 0.
int checkoptions(int argc, const char* const argv[]);

// Rewrites the switch file with the on or off line; 0 on success, else one
// of the write failures above.  Runs inside the caller's privilege bracket.
int updatehostconfig(bool on);

// Switches the gateway on and runs `/bin/sh <folder>/CorvaneGateway` as root;
// the wait status of the script, or the switch file's failure.
int startfetchmail(const std::string& folder);

// Switches the gateway off and runs `/usr/bin/fetchmail --quit` as root,
// then waits (at most kDaemonQuitWaitMs) until the daemon that was running
// has really ended, so that a start right after a stop finds no daemon on
// its way out; the wait status of the quit command, or the switch file's
// failure.
int stopfetchmail();

// Writes the run-control file with the text, byte for byte.
int writefetchmailrc(std::string_view text);

// Writes <folder>/CorvaneGateway with the text, byte for byte.
int writestartupscript(const std::string& folder, std::string_view text);

// --- pieces of main and of the actions, exposed for testing ---------------

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed.
// Returns false if that is impossible (the helper must then stop at once).
bool ensurestandardfds();

// True when the real user is root or the process is a member (real or
// supplementary group) of one of the administrators' groups sudo, wheel, admin.
bool callerisadmin();

// True when the folder is exactly kStartupItemFolder.
bool folderallowed(std::string_view folder);

// Prints "corvanehelper: refused: <reason>" on standard error and logs
// "refused: <reason>".
void refuse(std::string_view reason);

// Writes the text to path safely: never through a symbolic link at the final
// component, through a temporary file in the same folder that is synced and
// given the old file's owner and mode (or creationMode & ~umask when new)
// and then renamed over path.  Returns kWriteOK or a failure code; on
// failure a line naming the path and the cause goes to standard error.
int writefileatomically(const std::string& path, std::string_view text, mode_t creationMode);

// Runs the program (argv[0] is its absolute path) by fork/exec as root with
// the fixed two-variable environment, standard descriptors inherited and
// every other signal setting reset; waits and returns the wait status, or
// -1 when no child could be made (as system() does).
int runprogram(const char* const argv[]);

// Process id in the daemon's pid file, or 0.
pid_t runningdaemonpid();

// Waits until the process is gone, at most timeoutMs; true when it is.
bool waitforexit(pid_t pid, int timeoutMs);

// Logs one line at LOG_INFO.
void logline(std::string_view text);
