// SPDX-License-Identifier: GPL-3.0-or-later
// The command lines of the set-user-id helper and of the installer, their
// exit statuses and the gateway switch file's lines: what the programs that
// run them and the programs themselves agree on.
#pragma once

namespace corvane {

// --- corvanehelper ----------------------------------------------------------
// Verbs, the first argument. A text argument of exactly kStandardInputText is
// read from standard input (the texts hold passwords; a command line is
// readable by every local user).
inline constexpr char kVerbStart[] = "--start";     // --start FOLDER
inline constexpr char kVerbStop[] = "--stop";       // --stop
inline constexpr char kVerbWake[] = "--wake";       // --wake
inline constexpr char kVerbWriteRC[] = "--writerc"; // --writerc TEXT
inline constexpr char kVerbWriteSS[] = "--writess"; // --writess FOLDER TEXT
// The OAuth2 proxy's configuration (OAuthProxyConfig.h); an empty text
// removes it.  Also makes each listed account's secret and removes the files
// of accounts no longer listed.
inline constexpr char kVerbWriteOAuth[] = "--writeoauth"; // --writeoauth TEXT
// An account's refresh token, one line; only from standard input.
inline constexpr char kVerbWriteToken[] = "--writetoken"; // --writetoken ID -
inline constexpr char kStandardInputArgument[] = "-";

// Exit statuses besides an action's own result (0 when it succeeded).
inline constexpr int kHelperExitNope = 1;          // no valid command ("Nope...")
inline constexpr int kHelperExitRefused = 2;       // caller or folder refused
inline constexpr int kHelperExitNoRoot = 3;        // could not become root (not installed set-user-id root)
inline constexpr int kHelperExitCannotOpen = 4;    // a file could not be opened or created
inline constexpr int kHelperExitUnsafeInstall = 5; // its own file is not root's alone
inline constexpr int kHelperExitBadInput = 6;      // standard input too long or unreadable
inline constexpr int kHelperExitDaemonStayed = 7;  // the daemon had not ended when the stop gave up
inline constexpr int kHelperExitNoDaemon = 8;      // no daemon to wake
inline constexpr int kHelperExitTextRefused = 9;   // a text the application would not write (nothing written)
inline constexpr int kHelperExitNoSecret = 10;     // an OAuth2 account without its secret: run --writeoauth first
inline constexpr int kHelperExitDropFailed = 125;  // could not return to the caller's user id
inline constexpr int kHelperExitNoChild = 127;     // the script or quit command could not be run

// The gateway switch file's one line, without its line feed.
inline constexpr char kSwitchOnLine[] = "MAILGATEWAY=-YES-";
inline constexpr char kSwitchOffLine[] = "MAILGATEWAY=-NO-";

// --- corvaneinstall ---------------------------------------------------------
// Run as root with no arguments; installs the helper and the startup item
// that lie beside it.
inline constexpr int kInstallExitDone = 0;
inline constexpr int kInstallExitUsage = 1;          // arguments given, or not root
inline constexpr int kInstallExitHelperFailed = 3;   // the helper was not installed
inline constexpr int kInstallExitNoStartupItems = 4; // /Library/StartupItems could not be made
inline constexpr int kInstallExitItemFailed = 5;     // the startup item was not installed

} // namespace corvane
