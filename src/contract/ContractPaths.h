// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed paths of Corvane Gateway, named once for every program.
#pragma once

namespace corvane {

// The preferences file: settings and accounts of every administrator.
inline constexpr char kPrefsPath[] = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
// What the daemon's files were last written from (digests, no secrets).
inline constexpr char kAppliedStampPath[] = "/Library/Preferences/com.tarnwell.corvane.gateway.applied";
// The installed set-user-id helper.
inline constexpr char kHelperPath[] = "/Library/Application Support/Tarnwell/corvanehelper_v2";
// The startup-item folder and its script.
inline constexpr char kStartupItemFolder[] = "/Library/StartupItems/CorvaneGateway";
inline constexpr char kStartupScriptPath[] = "/Library/StartupItems/CorvaneGateway/CorvaneGateway";
// The gateway switch file.
inline constexpr char kSwitchFile[] = "/etc/corvaneconfig";
// Root's home folder and the daemon's run-control file in it.
inline constexpr char kRootHome[] = "/private/var/root/";
inline constexpr char kRunControlPath[] = "/private/var/root/.fetchmailrc";
// The daemon, its program name and the pid file it keeps when run by root.
inline constexpr char kDaemonPath[] = "/usr/bin/fetchmail";
inline constexpr char kDaemonName[] = "fetchmail";
inline constexpr char kDaemonPidFile[] = "/var/run/fetchmail.pid";
// The mail log the window follows.
inline constexpr char kMailLogPath[] = "/var/log/mail.log";

} // namespace corvane
