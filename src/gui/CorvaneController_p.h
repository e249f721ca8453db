// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Constants and small helpers shared by the controller's source files
// (CorvaneController*.cpp); not part of any interface.

#include "Administrators.h"
#include "Utf8Text.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace controllerdetail {

inline const char kPrefsFileName[] = "/com.tarnwell.corvane.gateway.plist";
inline const char kHelperFileName[] = "/corvanehelper_v2";
inline const char kVendorFolderName[] = "/Tarnwell";
inline const char kStartupItemName[] = "/CorvaneGateway";
// How long a daemon that has just been started or told to quit may take to
// show up in, or leave, the process listing.
inline constexpr int kDaemonSettleMs = 3000;
// What an alert quotes of a helper's output at most: its last lines.
inline constexpr int kQuotedLines = 20;

inline const char kPasswordRefusedMessage[] = QT_TRANSLATE_NOOP("CorvaneController",
    "Corvane Gateway needs an administrator's password to install its helper, and the password dialog was "
    "cancelled or the password was refused. Nothing was changed. Start Corvane Gateway again to be asked again.");
inline const char kNoAgentMessage[] = QT_TRANSLATE_NOOP("CorvaneController",
    "Corvane Gateway needs an administrator's password to install its helper, but no password dialog could be "
    "shown: no authentication agent runs in this session (as in a bare X session or over ssh). Nothing was "
    "changed. See \u201CNo password dialog\u201D under Troubleshooting in the README.");

inline const char kConfigureMessage[] = QT_TRANSLATE_NOOP("CorvaneController",
    "Sorry, the Corvane Gateway application is unable to configure itself. Please remove the directory at "
    "\"/Library/Application Support/Tarnwell\" and try again.");

// The account name of the file's owner, or its number when it has none.
inline QString ownerAccountName(const QString &path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    if (const passwd *pw = ::getpwuid(st.st_uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(st.st_uid);
}

inline bool existsAt(const QString &path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The end of what a helper run printed, for an alert.
inline QString quotedOutput(const QString &output)
{
    QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    if (output.trimmed().isEmpty())
        return QCoreApplication::translate("CorvaneController", "(It printed nothing.)");
    if (lines.size() > kQuotedLines) {
        lines = lines.mid(lines.size() - kQuotedLines);
        lines.prepend(utf8Text("\u2026"));
    }
    return lines.join(QLatin1Char('\n'));
}

// How a helper run ended, as the end of a sentence.
template <typename Run>
QString howItEnded(const Run &run)
{
    if (!run.ran)
        return QCoreApplication::translate(
            "CorvaneController", "the helper could not be run while another run was in progress");
    if (run.exitStatus < 0)
        return QCoreApplication::translate(
            "CorvaneController", "the helper could not be run, or did not run to its end");
    return QCoreApplication::translate("CorvaneController", "the helper ended with exit status %1").arg(run.exitStatus);
}

// True when the path is no symbolic link, is owned by root and is writable
// by no one else: the helper runs the startup script only from such folders.
inline bool rootsAlone(const QString &path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == 0
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True for root and for members of the administrators' group
// (corvane::kAdminGroup), as the helper decides.
inline bool isAdministrator()
{
    return corvane::callerIsAdministrator();
}

inline QString userName()
{
    if (const passwd *pw = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::getuid());
}

} // namespace controllerdetail
