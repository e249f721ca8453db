// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Folder lookup in the machine-wide (local) domain, the way the application
// finds its Preferences, Application Support and startup-items folders.
namespace folderlookup {

enum class FolderType { Preferences, ApplicationSupport, StartupItems };

// Why a folder could not be found.
enum class FolderError { None, NotFound, AccessDenied, CannotCreate };

// The standard path of a folder type: /Library/Preferences,
// /Library/Application Support, /Library/StartupItems.
QString standardPath(FolderType type);

// Finds the folder. Preferences and Application Support are created when
// missing and `createIfMissing` is set; the startup-items folder is never
// created here (NotFound when missing). On success answers None and sets
// *folder to the folder's real path (symbolic links resolved).
FolderError findFolder(FolderType type, bool createIfMissing, QString *folder);

// Converts a folder path to the ASCII text that the rest of the
// application uses, at most 1023 bytes. False when it is not plain ASCII or
// too long.
bool folderPathToAscii(const QString &folder, QString *ascii);

// The application bundle: the folder holding Contents/ (the running
// program sits in Contents/bin).
QString bundlePath();

} // namespace folderlookup
