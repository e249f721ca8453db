// corvaneinstall: installs Corvane Gateway's set-user-id helper and its
// startup item, run as root (through pkexec by the application's first
// start, directly by the package's maintainer scripts):
//
//   corvaneinstall HELPER_SOURCE STARTUP_ITEM_SOURCE_FOLDER
//
// In order:
//   1. /Library/Application Support/Tarnwell: created root:root 0755 when
//      missing; an existing folder is made root:root and not writable by
//      group or others; a symbolic link or non-folder there is refused.
//   2. HELPER_SOURCE copied into a new private file in that folder, given to
//      root:root, mode 04755, synced and renamed over corvanehelper_v2 (a
//      symbolic link or any non-regular file there is refused).
//   3. /Library/StartupItems: created or kept as in step 1.
//   4. /Library/StartupItems/CorvaneGateway: the folder created or kept as
//      in step 1; when its script CorvaneGateway is missing, every file of
//      STARTUP_ITEM_SOURCE_FOLDER copied in the same way (root:root, the
//      script 0755).  An existing script holds the administrator's text: it
//      is kept, only made root:root and not writable by group or others.
//
// Exit status: 0 done; 1 bad usage or not root; 3 the helper was not
// installed; 4 /Library/StartupItems could not be made; 5 the startup item
// was not installed.  Every failure prints one line on standard error.
// Nothing but the C and C++ standard libraries is linked.
#include "corvanehelper.h"

#include <cerrno>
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

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitHelperNotInstalled = 3;
constexpr int kExitNoStartupItems = 4;
constexpr int kExitItemNotInstalled = 5;

constexpr const char* kVendorParent = "/Library/Application Support";
constexpr const char* kVendorName = "Tarnwell";
constexpr const char* kHelperName = "corvanehelper_v2";
constexpr const char* kLibrary = "/Library";
constexpr const char* kStartupItemsName = "StartupItems";
constexpr const char* kItemName = "CorvaneGateway";
constexpr const char* kScriptName = "CorvaneGateway";

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kHelperMode = 04755;
constexpr mode_t kScriptMode = 0755;
constexpr mode_t kPlainFileMode = 0644;
// Far beyond any helper program or startup item.
constexpr size_t kMaxSourceBytes = size_t(256) << 20;

int failure(int code, const std::string& message)
{
    std::fprintf(stderr, "corvaneinstall: %s\n", message.c_str());
    return code;
}

std::string errnoText()
{
    return std::strerror(errno);
}

// Reads a regular file whole; false with problem set otherwise.
bool readSource(int dfd, const std::string& name, const std::string& shown, std::string& bytes, mode_t& mode,
                std::string& problem)
{
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot open " + shown + ": " + errnoText();
        return false;
    }
    struct stat st {};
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

// Opens the folder at an absolute path, creating it (and what is missing
// above it) root:root 0755.  Existing folders on the way are left as they are.
int openParentFolder(const std::string& path, std::string& problem)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            problem = "cannot create " + part + ": " + errnoText();
            return -1;
        }
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        problem = "cannot open " + path + ": " + errnoText();
    return fd;
}

// Opens the folder name inside parent, creating it root:root 0755 when
// missing and otherwise making it root:root and not writable by group or
// others.  A symbolic link or a non-folder there is refused.
int rootFolder(int parent, const std::string& shown, const char* name, std::string& problem)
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
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        problem = "cannot examine " + shown + ": " + errnoText();
    } else if ((st.st_uid != 0 || st.st_gid != 0) && fchown(fd, 0, 0) != 0) {
        problem = "cannot give " + shown + " to root: " + errnoText();
    } else {
        const mode_t mode = made ? kFolderMode : (st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH));
        if ((st.st_mode & 07777) == mode || fchmod(fd, mode) == 0)
            return fd;
        problem = "cannot set the mode of " + shown + ": " + errnoText();
    }
    close(fd);
    return -1;
}

// Makes an existing regular file root:root and not writable by group or
// others, its contents untouched.
bool keepAsRoots(int dfd, const char* name, const std::string& shown, std::string& problem)
{
    const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP ? shown + " is a symbolic link" : "cannot open " + shown + ": " + errnoText();
        return false;
    }
    struct stat st {};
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

int installHelper(const std::string& source)
{
    std::string problem;
    std::string bytes;
    mode_t sourceMode = 0;
    if (!readSource(AT_FDCWD, source, source, bytes, sourceMode, problem))
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    const int parent = openParentFolder(kVendorParent, problem);
    if (parent < 0)
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    const std::string vendor = std::string(kVendorParent) + "/" + kVendorName;
    const int folder = rootFolder(parent, vendor, kVendorName, problem);
    close(parent);
    if (folder < 0)
        return failure(kExitHelperNotInstalled, "the helper was not installed: " + problem);
    const int written = writefileat(folder, kHelperName, vendor + "/" + kHelperName, bytes, kHelperMode,
                                    Ownership::RootExact);
    close(folder);
    // writefileat has said what failed.
    return written == kWriteOK ? kExitDone : kExitHelperNotInstalled;
}

// Copies every file of the source folder into the open item folder.
int copyItem(const std::string& source, int item, const std::string& itemPath)
{
    DIR* dir = opendir(source.c_str());
    if (dir == nullptr)
        return failure(kExitItemNotInstalled, "the startup item was not installed: cannot open " + source + ": " +
                                                  errnoText());
    int result = kExitDone;
    bool sawScript = false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string bytes;
        std::string problem;
        mode_t mode = 0;
        if (!readSource(dirfd(dir), name, source + "/" + name, bytes, mode, problem)) {
            result = failure(kExitItemNotInstalled, "the startup item was not installed: " + problem);
            break;
        }
        const bool script = name == kScriptName;
        sawScript = sawScript || script;
        const mode_t target = (script || (mode & 0111) != 0) ? kScriptMode : kPlainFileMode;
        if (writefileat(item, name, itemPath + "/" + name, bytes, target, Ownership::RootExact) != kWriteOK) {
            result = kExitItemNotInstalled; // writefileat has said what failed
            break;
        }
    }
    closedir(dir);
    if (result == kExitDone && !sawScript)
        result = failure(kExitItemNotInstalled, "the startup item was not installed: " + source + " holds no " +
                                                    kScriptName);
    return result;
}

int installStartupItem(const std::string& source)
{
    std::string problem;
    const int library = openParentFolder(kLibrary, problem);
    if (library < 0)
        return failure(kExitNoStartupItems, "/Library/StartupItems could not be made: " + problem);
    const std::string itemsPath = std::string(kLibrary) + "/" + kStartupItemsName;
    const int items = rootFolder(library, itemsPath, kStartupItemsName, problem);
    close(library);
    if (items < 0)
        return failure(kExitNoStartupItems, itemsPath + " could not be made: " + problem);

    const std::string itemPath = itemsPath + "/" + kItemName;
    const int item = rootFolder(items, itemPath, kItemName, problem);
    close(items);
    if (item < 0)
        return failure(kExitItemNotInstalled, "the startup item was not installed: " + problem);

    const std::string scriptPath = itemPath + "/" + kScriptName;
    struct stat st {};
    int result = kExitDone;
    if (fstatat(item, kScriptName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!keepAsRoots(item, kScriptName, scriptPath, problem))
            result = failure(kExitItemNotInstalled, "the startup script was not kept: " + problem);
    } else if (errno != ENOENT) {
        result = failure(kExitItemNotInstalled, "cannot examine " + scriptPath + ": " + errnoText());
    } else {
        result = copyItem(source, item, itemPath);
    }
    close(item);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!ensurestandardfds())
        _exit(kExitUsage);
    messageprogram = "corvaneinstall";
    if (argc != 3 || argv[1] == nullptr || argv[2] == nullptr)
        return failure(kExitUsage, "usage: corvaneinstall HELPER_SOURCE STARTUP_ITEM_SOURCE_FOLDER");
    if (geteuid() != 0 || getuid() != 0)
        return failure(kExitUsage, "must be run as root");

    // New folders get exactly the modes asked for, and a caller's
    // file-size limit cannot cut a copy short.
    umask(022);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    rlimit present{};
    if (setrlimit(RLIMIT_FSIZE, &unlimited) != 0 && getrlimit(RLIMIT_FSIZE, &present) == 0) {
        // Without CAP_SYS_RESOURCE only up to the hard limit; a copy
        // beyond it fails cleanly (EFBIG) and is reported.
        present.rlim_cur = present.rlim_max;
        setrlimit(RLIMIT_FSIZE, &present);
    }

    if (const int helper = installHelper(argv[1]); helper != kExitDone)
        return helper;
    return installStartupItem(argv[2]);
}
