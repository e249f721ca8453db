// SPDX-License-Identifier: GPL-3.0-or-later
// corvanehelper: the set-user-id root helper of Corvane Gateway.
//
// It performs every action of the system that needs the superuser:
//   corvanehelper --start <folder>           switch the gateway on, run the startup script
//   corvanehelper --stop [ignored...]        switch the gateway off, tell the daemon to quit
//   corvanehelper --wake [ignored...]        wake the running daemon: poll every account now
//   corvanehelper --writerc <text>           write root's daemon run-control file
//   corvanehelper --writess <folder> <text>  write the startup script
//   corvanehelper --writeoauth <text>        write the OAuth2 proxy's configuration, make the
//                                            accounts' secrets, remove those of other accounts
//   corvanehelper --writetoken <id> -        store an account's refresh token (standard input)
// The texts are only ever the application's own: a run-control text of the
// generator's statements, one of the two startup scripts, the canonical
// text of an OAuth2 proxy configuration.
// <folder> must be the installed startup-item folder kStartupItemFolder.  A
// <text> of exactly "-" is read from standard input to its end (at most
// kMaxTextBytes), so that no secret of it shows on a command line.
//
// It is installed root:root mode 04755 and refuses to act when its own file
// is not owned by root or is writable by anyone else.
//
// Only the C and C++ standard libraries (and the C library's POSIX calls) are
// used: the program runs set-user-id root, and every library it loads is
// attack surface.  Every path it touches is a fixed absolute path.
#pragma once

#include "ContractPaths.h"
#include "HelperContract.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Root's home folder, where the daemon looks for its run-control file.
inline constexpr std::string_view kFetchmailConfigPath = "/private/var/root/";
// Name of the daemon's run-control file inside kFetchmailConfigPath.
inline constexpr std::string_view kFetchmailConfigFileName = ".fetchmailrc";
// The gateway switch file, sourced by the startup script.
inline constexpr std::string_view kGatewayconfigPath = corvane::kSwitchFile;
inline constexpr std::string_view kHostconfigMailKey = "MAILGATEWAY=";
inline constexpr std::string_view kHostconfigYesKey = "-YES-";
inline constexpr std::string_view kHostconfigNoKey = "-NO-";
// Name of the startup script, appended to the startup-item folder.
inline constexpr std::string_view kStartupScriptFilePath = "/CorvaneGateway";

// The only folder accepted by --start and --writess.
inline constexpr std::string_view kStartupItemFolder = corvane::kStartupItemFolder;
// What the helper runs as root, and the whole environment it runs it with.
inline constexpr const char *kShellPath = "/bin/sh";
inline constexpr const char *kDaemonPath = corvane::kDaemonPath;
inline constexpr const char *kChildPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char *kChildHome = "HOME=/private/var/root/";

// System log identity; every message goes out at LOG_INFO with LOG_PID.
inline constexpr const char *kLogIdentity = "corvanegateway";

// Where a daemon started as root keeps its process id (first line), and how
// long a stop waits for that daemon to be gone.
inline constexpr const char *kDaemonPidFile = corvane::kDaemonPidFile;
inline constexpr int kDaemonQuitWaitMs = 20000;
// How long a start waits for the daemon it started to write its pid file.
inline constexpr int kDaemonStartWaitMs = 5000;

// The modes of the files the helper writes.  Each is always left root:root
// with exactly this mode, whatever the caller's umask and group and whatever
// owner and mode an old file had: root's boot path sources the switch file,
// root runs the startup script, and the daemon reads the run-control file
// (passwords in it) as root.
inline constexpr mode_t kGatewayconfigMode = 0644;
inline constexpr mode_t kFetchmailConfigMode = 0600;
inline constexpr mode_t kStartupScriptMode = 0755;

// The text argument that stands for standard input, and the most bytes read
// from there.
inline constexpr std::string_view kStandardInputText = "-";
inline constexpr size_t kMaxTextBytes = size_t(64) << 20;

// Action codes of checkoptions.
enum Action : int {
    kActionNone = 0,
    kActionStart = 1,
    kActionStop = 2,
    kActionWriteRC = 3,
    kActionWriteSS = 4,
    kActionWake = 5,
    kActionWriteOAuth = 6,
    kActionWriteToken = 7,
};

// Results of the file writers, in the manner of a stream's state:
// 0 when written, kWriteFailOpen when the file could not be opened or
// created (a symbolic link or other non-regular file at the final path
// component counts as that), kWriteFailWrite when writing, syncing, closing
// or renaming failed.  The previous file is untouched in both failure cases.
inline constexpr int kWriteOK = 0;
inline constexpr int kWriteFailWrite = 1;
inline constexpr int kWriteFailOpen = corvane::kHelperExitCannotOpen;

// Exit statuses besides the actions' own results.
// (Named once, in the contract that the programs running the helper share.)
inline constexpr int kExitNope = corvane::kHelperExitNope;
inline constexpr int kExitRefused = corvane::kHelperExitRefused;
inline constexpr int kExitNoRoot = corvane::kHelperExitNoRoot;
inline constexpr int kExitUnsafeInstall = corvane::kHelperExitUnsafeInstall;
inline constexpr int kExitBadInput = corvane::kHelperExitBadInput;
inline constexpr int kExitDaemonStayed = corvane::kHelperExitDaemonStayed;
inline constexpr int kExitNoDaemon = corvane::kHelperExitNoDaemon;
inline constexpr int kExitTextRefused = corvane::kHelperExitTextRefused;
inline constexpr int kExitNoSecret = corvane::kHelperExitNoSecret;
inline constexpr int kExitNoChild = corvane::kHelperExitNoChild;
inline constexpr int kExitDropFailed = corvane::kHelperExitDropFailed;

// Action code 0..7 for a command line; argv may be {nullptr} with argc 0.
int checkoptions(int argc, const char *const argv[]);

// Rewrites the switch file with the on or off line; 0 on success, else one
// of the write failures above.  Runs inside the caller's privilege bracket.
int updatehostconfig(bool on);

// Switches the gateway on and runs `/bin/sh <folder>/CorvaneGateway` as root,
// provided the script and every folder above it are root's alone (else
// refused, nothing changed).  A switch file that could not be written
// (kWriteFailWrite) runs nothing; one that could not be opened is reported
// and the script still runs.  After a script that exited 0, waits (at most
// kDaemonStartWaitMs) until the pid file names the daemon, as long as a
// daemon process is alive, so that a stop right after finds it.  The result
// is the switch file's failure, else the script's exit status (128 + signal
// when it was killed).
int startfetchmail(const std::string &folder);

// Switches the gateway off and runs `/usr/bin/fetchmail --quit` as root,
// then waits (at most kDaemonQuitWaitMs) until the daemon that was running
// has really ended, so that a start right after a stop finds no daemon on
// its way out.  A pid file that names a process other than the daemon, or
// is no regular file, is not acted on: the quit command is not run and the
// stale file is removed.  The
// result is the switch file's failure, else the quit command's exit status,
// else kExitDaemonStayed when the daemon outlived the wait.
int stopfetchmail();

// Wakes the running daemon so that it polls every account at once: SIGUSR1,
// the daemon's own wake-up signal, sent as root to the process that
// /var/run/fetchmail.pid names, provided that file is a regular file and the
// process runs kDaemonPath.  Nothing else is signalled and nothing is
// changed on disk.  0 when the signal went out; kExitNoDaemon when no daemon
// runs or the pid file does not name it.
int wakefetchmail();

// Writes the run-control file with the text, byte for byte, root:root
// kFetchmailConfigMode, provided the text holds only statements the
// application's generator writes (corvane::runControlRefusal); otherwise it
// refuses naming the first word not accepted and returns kExitTextRefused,
// nothing written.
int writefetchmailrc(std::string_view text);

// Writes <folder>/CorvaneGateway with the text, byte for byte, root:root
// kStartupScriptMode, provided the text is one of the application's startup
// scripts (corvane::isStartupScriptText); otherwise it refuses and returns
// kExitTextRefused, nothing written.
int writestartupscript(const std::string &folder, std::string_view text);

// Writes the OAuth2 proxy's configuration (kOAuthProxyConfigPath, root:root
// 0600; an empty text removes it), provided the text is the canonical text
// of a configuration (corvane::parseOAuthProxyConfig, then
// corvane::oauthProxyConfigText gives it back byte for byte); otherwise
// kExitTextRefused, nothing written.  Makes every listed account's secret
// that is missing or unusable (32 random bytes as 64 hex digits, 0600),
// removes the token and secret files of every account not listed, and
// sends a running proxy SIGHUP.  The state folder is made root's 0700 when
// missing, and refused (kExitRefused) when it or a folder above it is not
// root's alone or is a symbolic link.
int writeoauthconfig(std::string_view text);

// Stores an account's refresh token (ID.token in the state folder, root:root
// 0600) and sends a running proxy SIGHUP.  The ID must be an account ID
// (corvane::isOAuthAccountId) and the text one line (a final line feed is
// dropped) of 1 to kOAuthTokenMaxBytes printable ASCII bytes without blanks;
// otherwise kExitTextRefused, nothing written.
int writerefreshtoken(const std::string &id, std::string_view text);

// Stops a running OAuth2 proxy: SIGTERM to the process the proxy's pid file
// names, provided the file is a regular file of root's and the process is
// root's and runs kOAuthProxyPath; then waits for it (SIGKILL after
// kProxyQuitWaitMs).  A pid file naming anything else is removed and that
// process left alone.  Runs inside the caller's privilege bracket.
void stopoauthproxy();
inline constexpr int kProxyQuitWaitMs = 5000;

// Sends a running proxy SIGHUP (it reads its files again); nothing when none
// runs.  Runs inside the caller's privilege bracket.
void reloadoauthproxy();

// Opens the state folder kOAuthStateFolder, walking from / without following
// a symbolic link; every folder on the way must be root's and writable by no
// one else.  With create, the missing folders are made (the state folder
// 0700) and the state folder's mode is set to 0700.  -1 with problem set
// when it is refused or cannot be opened; -1 with problem empty when it is
// missing and create is false.  Runs inside the caller's privilege bracket.
int openoauthfolder(bool create, std::string &problem);

// The contents of file `name` in folder dfd when it is a regular file of
// root's (not followed when a symbolic link) of at most limit bytes, and,
// with privateOnly, not readable or writable by group or others.  nullopt
// when it is missing or fails those checks.
std::optional<std::string> readrootfile(int dfd, const std::string &name, size_t limit, bool privateOnly);

// --- pieces of main and of the actions, exposed for testing ---------------

// Reads fd to its end into text, at most limit bytes.  On failure text is
// empty and problem says why ("it is longer than ..." or "it cannot be
// read: ...").
bool readtext(int fd, size_t limit, std::string &text, std::string &problem);

// True when the program's own file (/proc/self/exe) is owned by root and
// writable by no one else; otherwise problem names the file and the fix.
bool ownfiletrusted(std::string &problem);

// True when path is a regular file owned by root and writable by no one
// else, reached from / through folders of which the same holds, none of
// them a symbolic link; otherwise problem names the first that fails.
bool pathtrusted(const std::string &path, std::string &problem);

// Says in problem why a file or folder that root relies on is not root's
// alone (another owner, or writable by group or others), or returns false
// when it is.
bool notRootsAlone(const struct stat &st, const std::string &path, std::string &problem);

// True when the process is root's (real and effective user id 0) and runs
// kDaemonPath (its file may since have been replaced by an upgrade).
bool isdaemonprocess(pid_t pid);

// The exit status a wait status stands for: the exit code, 128 + the signal
// for a killed program, kExitNoChild when there was no child (-1).
int exitstatusof(int waitStatus);

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed.
// Returns false if that is impossible (the helper must then stop at once).
bool ensurestandardfds();

// True when the real user is root or the process is a member (real or
// supplementary group) of the administrators' group (corvane::kAdminGroup).
bool callerisadmin();

// True when the folder is exactly kStartupItemFolder.
bool folderallowed(std::string_view folder);

// Prints "corvanehelper: refused: <reason>" on standard error and logs
// "refused: <reason>".
void refuse(std::string_view reason);

// How writefileatomically sets the new file's owner and mode.
enum class Ownership {
    KeepOld,   // the old file's owner and mode; a new file root's, creation bits less the umask
    RootExact, // always root:root and exactly the creation bits
};

// Writes the text to path safely: never through a symbolic link at the final
// component, through a temporary file in the same folder that is synced and
// given its owner and mode (see Ownership) and then renamed over path.
// Returns kWriteOK or a failure code; on failure a line naming the path and
// the cause goes to standard error.
int writefileatomically(
    const std::string &path, std::string_view text, mode_t creationMode, Ownership ownership = Ownership::KeepOld);

// The same, for the file name inside the open folder dfd; shownPath names
// the file in messages.
int writefileat(int dfd, const std::string &name, const std::string &shownPath, std::string_view text,
    mode_t creationMode, Ownership ownership);

// The program name that starts the writers' messages ("corvanehelper").
extern const char *messageprogram;

// Runs the program (argv[0] is its absolute path) by fork/exec as root, the
// way root would run it at boot: the fixed two-variable environment, uid and
// gid 0 without supplementary groups, working folder /, signal settings
// reset, umask 022, root's boot resource limits, niceness 0, OOM score
// adjustment 0, descriptors 0-2 inherited and every other one closed.  A
// step that fails ends the child (status 126) with a line on standard error.
// Waits and returns the wait status, or -1 when no child could be made (as
// system() does).
int runprogram(const char *const argv[]);

// Process id in the daemon's pid file (a regular file, opened without
// blocking and not through a symbolic link) when that process is alive, or 0.
pid_t runningdaemonpid();

// Waits until the pid file names a live daemon, at most timeoutMs, and
// gives up at once when no root process of the daemon's program is alive;
// true when the pid file names it.
bool waitforpidfile(int timeoutMs);

// Waits until the process is gone, at most timeoutMs; true when it is.
bool waitforexit(pid_t pid, int timeoutMs);

// Logs one line at LOG_INFO.
void logline(std::string_view text);

// The installer's: the administrator who ran it through sudo or pkexec joins
// the group adm (the mail log's readers) and is told so on standard error.
void admitinstallertologreaders();
