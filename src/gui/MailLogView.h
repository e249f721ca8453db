#pragma once

#include "TaskWrapper.h"

#include <QPlainTextEdit>
#include <QString>

#include <memory>

// What the mail log view shows for a chunk of output: the same text, with
// tail's complaint about a log it may not read put in plain words.
QString readableLogOutput(const QString &output);

// The window's log view: the newest kMaxLines lines of the mail log, which
// it follows itself, and of whatever else is appended (the helper runs'
// output). It follows the end while the reader is there; a reader who has
// scrolled up keeps their place.
class MailLogView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 10000;
    static constexpr char kMailLogPath[] = "/var/log/mail.log";

    explicit MailLogView(QWidget *parent = nullptr);
    ~MailLogView() override;

    // Shows the log's last 100 lines and then every new one (a `tail -F`
    // that outlives rotation and a log that does not exist yet). A second
    // call starts the follower afresh.
    void followMailLog(const QString &path = QString::fromLatin1(kMailLogPath));
    void stopFollowing();
    bool isFollowing() const { return follower != nullptr; }

    // Appends text that may end in mid line; the next text continues it.
    void appendOutput(const QString &output);

signals:
    // What the follower read from the mail log, after it is shown.
    void mailLogRead(const QString &text);

private:
    void scrollToEnd();

    std::unique_ptr<TaskWrapper> follower;
    bool scrollPending = false;
};
