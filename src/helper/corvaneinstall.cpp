// SPDX-License-Identifier: GPL-3.0-or-later
// corvaneinstall: installs Corvane Gateway's set-user-id helper and its
// startup item, run as root (through pkexec by the application's first
// start, directly by the package's maintainer scripts).  It takes no
// arguments: what it installs lies beside its own file (/proc/self/exe),
// the helper corvanehelper and the startup-item folder CorvaneGateway, and
// that file and every folder above it must be root's alone.
//
// In order:
//   1. /Library and /Library/Application Support made root:root and not
//      writable by group or others (Application Support exactly 0755);
//      /Library/Application Support/Tarnwell root:root 0755, whatever stood
//      at that name before (a link or file is removed, never followed).
//   2. The helper copied into a new private file in that folder, given to
//      root:root, mode 04755, synced and renamed over corvanehelper_v2
//      (whatever else stood there is removed first, never followed); its
//      device and inode appended to /var/lib/corvane-gateway/installed-helpers,
//      which the package's postrm uses to find every copy.
//   3. /Library/StartupItems: created, or made root:root and not writable by
//      group or others; a link or non-folder there is refused.
//   4. /Library/StartupItems/CorvaneGateway: an existing script is kept (it
//      holds the administrator's generated text) only when it and every
//      folder from / down to it were root's alone before this run; otherwise
//      the folder is made root's and every file of the source folder copied
//      in (root:root, the script 0755), replacing what was found.
//
// Exit status: 0 done; 1 bad usage or not root; 3 the helper was not
// installed (also: the installer's own folder is not root's alone); 4
// /Library/StartupItems could not be made; 5 the startup item was not
// installed.  Every failure prints one line on standard error.
// Nothing but the C and C++ standard libraries is linked.
#include "corvanehelper.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitDone = corvane::kInstallExitDone;
constexpr int kExitUsage = corvane::kInstallExitUsage;
constexpr int kExitHelperNotInstalled = corvane::kInstallExitHelperFailed;
constexpr int kExitNoStartupItems = corvane::kInstallExitNoStartupItems;
constexpr int kExitItemNotInstalled = corvane::kInstallExitItemFailed;

constexpr const char *kLibrary = "/Library";
constexpr const char *kVendorParentName = "Application Support";
constexpr const char *kVendorName = "Tarnwell";
constexpr const char *kHelperName = "corvanehelper_v2";
constexpr const char *kStartupItemsName = "StartupItems";
constexpr const char *kItemName = "CorvaneGateway";
constexpr const char *kScriptName = "CorvaneGateway";
// Beside the installer's own file.
constexpr const char *kHelperSourceName = "corvanehelper";
constexpr const char *kItemSourceName = "CorvaneGateway";
// One line "DEVICE INODE" (decimal, as stat -c %d and find -inum read
// them) for every helper ever installed, so that removing the package finds
// each copy, also one moved away from its path.
constexpr const char *kVarLib = "/var/lib";
constexpr const char *kRecordFolderName = "corvane-gateway";
constexpr const char *kRecordName = "installed-helpers";

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kHelperMode = 04755;
constexpr mode_t kScriptMode = 0755;
constexpr mode_t kPlainFileMode = 0644;
// Far beyond any helper program or startup item.
constexpr size_t kMaxSourceBytes = size_t(256) << 20;
// How deep a folder found at one of the product's own names is removed.
constexpr int kMaxRemoveDepth = 32;

int failure(int code, const std::string &message)
{
    std::fprintf(stderr, "corvaneinstall: %s\n", message.c_str());
    return code;
}

std::string errnoText()
{
    return std::strerror(errno);
}

// The folder the installer's own file is in, provided that file and every
// folder above it are root's alone: only then is what lies beside it
// root's choice.
bool sourceFolder(std::string &folder, std::string &problem)
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        problem = "cannot find the installer's own file: " + errnoText();
        return false;
    }
    const std::string path(self, size_t(n));
    if (!pathtrusted(path, problem)) {
        problem = "the installer's own file is not root's alone: " + problem;
        return false;
    }
    folder = path.substr(0, path.rfind('/'));
    return true;
}

// Reads a regular file whole; false with problem set otherwise.
bool readSource(
    int dfd, const std::string &name, const std::string &shown, std::string &bytes, mode_t &mode, std::string &problem)
{
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot open " + shown + ": " + errnoText();
        return false;
    }
    struct stat st { };
    bool ok = fstat(fd, &st) == 0;
    if (!ok)
        problem = "cannot examine " + shown + ": " + errnoText();
    else if (!S_ISREG(st.st_mode)) {
        problem = shown + " is not a regular file";
        ok = false;
    } else if (!readtext(fd, kMaxSourceBytes, bytes, problem)) {
        problem = "cannot read " + shown + ": " + problem;
        ok = false;
    }
    mode = st.st_mode & 07777;
    close(fd);
    return ok;
}

// Removes the folder name inside parent with everything in it, never
// following a symbolic link: each step works on an open folder.
bool removeFolderAt(int parent, const char *name, int depth)
{
    if (depth > kMaxRemoveDepth) {
        errno = ELOOP;
        return false;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (unlinkat(fd, entry->d_name, 0) == 0 || errno == ENOENT)
            continue;
        if (errno != EISDIR || !removeFolderAt(fd, entry->d_name, depth + 1)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Clears the product's own name inside a folder that is root's alone, so
// that a regular file (or, with wantFolder, a folder) can take its place:
// a symbolic link, device, FIFO or socket is unlinked (not followed), and
// whatever is not of the kind wanted is removed.
bool clearName(int dfd, const char *name, bool wantFolder, const std::string &shown, std::string &problem)
{
    struct stat st { };
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        problem = "cannot examine " + shown + ": " + errnoText();
        return false;
    }
    if (wantFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode) ? removeFolderAt(dfd, name, 0) : unlinkat(dfd, name, 0) == 0)
        return true;
    problem = "cannot remove what stands at " + shown + ": " + errnoText();
    return false;
}

// Opens the folder name inside parent, creating it root:root 0755 when
// missing and otherwise making it root:root with the mode `exact` (or, when
// exact is 0, its own mode without group and others' write).  A symbolic
// link or non-folder there is refused.
int rootFolder(int parent, const std::string &shown, const char *name, mode_t exact, std::string &problem)
{
    const bool made = mkdirat(parent, name, kFolderMode) == 0;
    if (!made && errno != EEXIST) {
        problem = "cannot create " + shown + ": " + errnoText();
        return -1;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = (errno == ELOOP || errno == ENOTDIR) ? shown + " is a symbolic link or not a folder"
                                                       : "cannot open " + shown + ": " + errnoText();
        return -1;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0) {
        problem = "cannot examine " + shown + ": " + errnoText();
    } else if ((st.st_uid != 0 || st.st_gid != 0) && fchown(fd, 0, 0) != 0) {
        problem = "cannot give " + shown + " to root: " + errnoText();
    } else {
        const mode_t mode = made ? kFolderMode : exact != 0 ? exact : (st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH));
        if ((st.st_mode & 07777) == mode || fchmod(fd, mode) == 0)
            return fd;
        problem = "cannot set the mode of " + shown + ": " + errnoText();
    }
    close(fd);
    return -1;
}

// rootFolder for one of the product's own names inside a folder that is
// already root's alone: whatever else stands there is removed first.
int ownFolder(int parent, const std::string &shown, const char *name, std::string &problem)
{
    if (!clearName(parent, name, true, shown, problem))
        return -1;
    return rootFolder(parent, shown, name, kFolderMode, problem);
}

// Opens /Library, made root:root and not writable by group or others.
int libraryFolder(std::string &problem)
{
    const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        problem = "cannot open /: " + errnoText();
        return -1;
    }
    const int fd = rootFolder(root, kLibrary, kLibrary + 1, 0, problem);
    close(root);
    return fd;
}

// Makes an existing regular file root:root and not writable by group or
// others, its contents untouched.
bool keepAsRoots(int dfd, const char *name, const std::string &shown, std::string &problem)
{
    const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP ? shown + " is a symbolic link" : "cannot open " + shown + ": " + errnoText();
        return false;
    }
    struct stat st { };
    bool ok = false;
    if (fstat(fd, &st) != 0)
        problem = "cannot examine " + shown + ": " + errnoText();
    else if (!S_ISREG(st.st_mode))
        problem = shown + " is not a regular file";
    else if ((st.st_uid != 0 || st.st_gid != 0) && fchown(fd, 0, 0) != 0)
        problem = "cannot give " + shown + " to root: " + errnoText();
    else if (fchmod(fd, st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) != 0)
        problem = "cannot set the mode of " + shown + ": " + errnoText();
    else
        ok = true;
    close(fd);
    return ok;
}

// Appends the installed helper's device and inode to the record, unless
// they are there already.
bool recordHelper(int vendor, std::string &problem)
{
    struct stat st { };
    if (fstatat(vendor, kHelperName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = "cannot examine the installed helper: " + errnoText();
        return false;
    }
    const std::string line = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
    const int lib = open(kVarLib, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lib < 0) {
        problem = std::string("cannot open ") + kVarLib + ": " + errnoText();
        return false;
    }
    const std::string folder = std::string(kVarLib) + "/" + kRecordFolderName;
    const int records = ownFolder(lib, folder, kRecordFolderName, problem);
    close(lib);
    if (records < 0)
        return false;
    const std::string shown = folder + "/" + kRecordName;
    std::string text;
    mode_t mode = 0;
    if (!clearName(records, kRecordName, false, shown, problem)
        || (fstatat(records, kRecordName, &st, AT_SYMLINK_NOFOLLOW) == 0
            && !readSource(records, kRecordName, shown, text, mode, problem))) {
        close(records);
        return false;
    }
    if (("\n" + text).find("\n" + line) == std::string::npos) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += line;
    }
    const int written = writefileat(records, kRecordName, shown, text, kPlainFileMode, Ownership::RootExact);
    close(records);
    if (written != kWriteOK)
        problem = "cannot record it in " + shown;
    return written == kWriteOK;
}

int installHelper(const std::string &sources)
{
    const std::string source = sources + "/" + kHelperSourceName;
    std::string problem;
    std::string bytes;
    mode_t sourceMode = 0;
    if (!pathtrusted(source, problem) || !readSource(AT_FDCWD, source, source, bytes, sourceMode, problem))
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    // From / down to the helper, every folder root's alone before anything
    // is removed or written in it.
    const int library = libraryFolder(problem);
    if (library < 0)
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    const std::string vendorParent = std::string(kLibrary) + "/" + kVendorParentName;
    const int parent = rootFolder(library, vendorParent, kVendorParentName, kFolderMode, problem);
    close(library);
    if (parent < 0)
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    const std::string vendor = vendorParent + "/" + kVendorName;
    const int folder = ownFolder(parent, vendor, kVendorName, problem);
    close(parent);
    if (folder < 0)
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    const std::string helper = vendor + "/" + kHelperName;
    if (!clearName(folder, kHelperName, false, helper, problem)) {
        close(folder);
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    }
    // writefileat says what failed.
    int result = writefileat(folder, kHelperName, helper, bytes, kHelperMode, Ownership::RootExact) == kWriteOK
        ? kExitDone
        : kExitHelperNotInstalled;
    if (result == kExitDone && !recordHelper(folder, problem))
        result = failure(kExitHelperNotInstalled, "the helper was installed but not recorded: " + problem);
    close(folder);
    return result;
}

// Copies every file of the source folder into the open item folder.
int copyItem(const std::string &source, int item, const std::string &itemPath)
{
    DIR *dir = opendir(source.c_str());
    if (dir == nullptr)
        return failure(
            kExitItemNotInstalled, "the startup item was not installed: cannot open " + source + ": " + errnoText());
    int result = kExitDone;
    bool sawScript = false;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string bytes;
        std::string problem;
        mode_t mode = 0;
        const std::string shown = source + "/" + name;
        if (!pathtrusted(shown, problem) || !readSource(dirfd(dir), name, shown, bytes, mode, problem)) {
            result = failure(kExitItemNotInstalled, "the startup item was not installed: " + problem);
            break;
        }
        const bool script = name == kScriptName;
        sawScript = sawScript || script;
        const mode_t target = (script || (mode & 0111) != 0) ? kScriptMode : kPlainFileMode;
        if (!clearName(item, name.c_str(), false, itemPath + "/" + name, problem)) {
            result = failure(kExitItemNotInstalled, "the startup item was not installed: " + problem);
            break;
        }
        if (writefileat(item, name, itemPath + "/" + name, bytes, target, Ownership::RootExact) != kWriteOK) {
            result = kExitItemNotInstalled; // writefileat has said what failed
            break;
        }
    }
    closedir(dir);
    if (result == kExitDone && !sawScript)
        result = failure(
            kExitItemNotInstalled, "the startup item was not installed: " + source + " holds no " + kScriptName);
    return result;
}

int installStartupItem(const std::string &sources)
{
    const std::string itemsPath = std::string(kLibrary) + "/" + kStartupItemsName;
    const std::string itemPath = itemsPath + "/" + kItemName;
    const std::string scriptPath = itemPath + "/" + kScriptName;

    // Whether the script found is the administrator's is decided before any
    // folder is made root's: a script that anyone else could have put there
    // or changed is never adopted.
    std::string untrusted;
    struct stat st { };
    const bool present = lstat(scriptPath.c_str(), &st) == 0;
    const bool keep = present && pathtrusted(scriptPath, untrusted);

    std::string problem;
    const int library = libraryFolder(problem);
    if (library < 0)
        return failure(kExitNoStartupItems, itemsPath + " could not be made: " + problem);
    const int items = rootFolder(library, itemsPath, kStartupItemsName, 0, problem);
    close(library);
    if (items < 0)
        return failure(kExitNoStartupItems, itemsPath + " could not be made: " + problem);
    const int item = ownFolder(items, itemPath, kItemName, problem);
    close(items);
    if (item < 0)
        return failure(kExitItemNotInstalled, "the startup item was not installed: " + problem);

    int result = kExitDone;
    if (keep) {
        if (!keepAsRoots(item, kScriptName, scriptPath, problem))
            result = failure(kExitItemNotInstalled, "the startup script was not kept: " + problem);
    } else {
        if (present)
            std::fprintf(stderr, "corvaneinstall: replacing %s with the installed one: %s\n", scriptPath.c_str(),
                untrusted.c_str());
        result = copyItem(sources + "/" + kItemSourceName, item, itemPath);
    }
    close(item);
    return result;
}

} // namespace

int main(int argc, char **)
{
    if (!ensurestandardfds())
        _exit(kExitUsage);
    messageprogram = "corvaneinstall";
    if (argc != 1)
        return failure(kExitUsage, "usage: corvaneinstall (no arguments: it installs what lies beside it)");
    if (geteuid() != 0 || getuid() != 0)
        return failure(kExitUsage, "must be run as root");

    // New folders get exactly the modes asked for, and a caller's
    // file-size limit cannot cut a copy short.
    umask(022);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
    rlimit present {};
    if (setrlimit(RLIMIT_FSIZE, &unlimited) != 0 && getrlimit(RLIMIT_FSIZE, &present) == 0) {
        // Without CAP_SYS_RESOURCE only up to the hard limit; a copy
        // beyond it fails cleanly (EFBIG) and is reported.
        present.rlim_cur = present.rlim_max;
        setrlimit(RLIMIT_FSIZE, &present);
    }

    std::string sources;
    std::string problem;
    if (!sourceFolder(sources, problem))
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    if (const int helper = installHelper(sources); helper != kExitDone)
        return helper;
    const int startupItem = installStartupItem(sources);
    if (startupItem == kExitDone)
        admitinstallertologreaders();
    return startupItem;
}
