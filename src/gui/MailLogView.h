// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MailLogFollower.h"

#include <QPlainTextEdit>
#include <QString>

// The window's log view: the newest kMaxLines lines of what it is given,
// the followed mail log and the helper runs' output alike. It follows the
// end while the reader is there; a reader who has scrolled up keeps their
// place.
class MailLogView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 10000;

    explicit MailLogView(QWidget *parent = nullptr);

    // Shows everything `follower` reads from now on, for as long as both
    // live.
    void showFollowed(const MailLogFollower *follower);

    // Appends text that may end in mid line; the next text continues it.
    void appendOutput(const QString &output);

private:
    void scrollToEnd();

    bool scrollPending = false;
};
