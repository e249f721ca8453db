// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ContractPaths.h"

#include <QObject>
#include <QString>

#include <memory>

class TaskWrapper;

// What to show for a chunk of the follower's output: the same text, with
// tail's complaint about a log it may not read put in plain words.
QString readableLogOutput(const QString &output);
// What an administrator outside the group adm is told about the mail log at
// `path`: who may read it and how to become one of them (the window's log
// view and the command line's status say the same).
QString unreadableLogHint(const QString &path);

// The line of `readable` (readableLogOutput's) that says why the log cannot
// be read and how to change it; empty when there is none.
QString mailLogAccessHint(const QString &readable);

// Follows the mail log for the whole run: its last 100 lines, then every new
// one (a `tail -F` that outlives the weekly rotation and a log that does not
// exist yet). Each chunk read goes to every subscriber through textRead: the
// window's log view shows it, account health reads the daemon's lines from
// it where there is no journal. A log this user may not read comes through
// as one line that says so and how to change it.
//
// Window-free: nothing here needs a display.
class MailLogFollower : public QObject {
    Q_OBJECT
public:
    explicit MailLogFollower(QObject *parent = nullptr);
    ~MailLogFollower() override;

    // Starts following `path`; a second call starts afresh (the first
    // follower's pending output is dropped, not delivered twice).
    void follow(const QString &path = QString::fromLatin1(corvane::kMailLogPath));
    // Ends following; nothing is emitted afterwards. Safe to call any number
    // of times.
    void stop();
    bool isFollowing() const { return tail != nullptr; }

signals:
    // A chunk of the log as read; it may end in mid line, and the next chunk
    // continues it.
    void textRead(const QString &text);

private:
    std::unique_ptr<TaskWrapper> tail;
};
