#include "MailLogView.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

QString readableLogOutput(const QString &output)
{
    // tail's own words for a log the user may not read, in ours: on Debian
    // the mail log is for the group adm.
    static const QRegularExpression denied(
        QStringLiteral("^(/usr/bin/)?tail: cannot open '([^']*)' for reading: Permission denied$"),
        QRegularExpression::MultilineOption);
    if (!output.contains(QLatin1String("Permission denied")))
        return output;
    const passwd *pw = ::getpwuid(::getuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
    QString text = output;
    text.replace(denied, QStringLiteral("The mail log \\2 can be read only by members of the group adm. To see it "
                                        "here: sudo adduser %1 adm, then log out, log in again and start Corvane "
                                        "Gateway again.")
                             .arg(user));
    return text;
}

MailLogView::MailLogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Monospace, plain text laid out block by block.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setMaximumBlockCount(kMaxLines);
}

MailLogView::~MailLogView()
{
    stopFollowing();
}

void MailLogView::followMailLog(const QString &path)
{
    // Followed by name and retried: the weekly rotation replaces the file,
    // and on a fresh machine it appears only once the log daemon writes
    // mail lines.
    follower.reset();
    follower = std::make_unique<TaskWrapper>(
        QStringList{QStringLiteral("/usr/bin/tail"), QStringLiteral("-n100"), QStringLiteral("-F"), path});
    // The mail log's lines are shown in the view and passed on.
    connect(follower.get(), &TaskWrapper::outputReceived, this, [this](const QString &text) {
        appendOutput(text);
        emit mailLogRead(text);
    });
    follower->startProcess(false);
}

void MailLogView::stopFollowing()
{
    follower.reset();
}

void MailLogView::appendOutput(const QString &output)
{
    // The view follows the log while its end is in view (or a scroll to the
    // end is already on its way); a reader who has scrolled up keeps the
    // lines they are reading where they are.
    QScrollBar *bar = verticalScrollBar();
    const bool following = scrollPending || bar->value() >= bar->maximum();
    const int firstLineBefore = bar->value();
    QTextDocument *doc = document();
    const int blocksBefore = doc->blockCount();

    // Inserting at the end touches only the blocks the chunk makes; the
    // plain-text layout lays out just those, so the cost follows the chunk
    // and not the text already shown. Beyond the line limit the oldest
    // lines are dropped as new ones come.
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    const QString shown = readableLogOutput(output);
    end.insertText(shown);

    if (following) {
        // One scroll per turn of the event loop, however many chunks came.
        if (!scrollPending) {
            scrollPending = true;
            QTimer::singleShot(0, this, [this] { scrollToEnd(); });
        }
        return;
    }
    // Lines dropped at the top would move the text under the reader's eyes:
    // the view moves up with it.
    const int added = int(shown.count(QLatin1Char('\n')));
    const int dropped = blocksBefore + added - doc->blockCount();
    if (dropped > 0)
        bar->setValue(std::max(0, firstLineBefore - dropped));
}

void MailLogView::scrollToEnd()
{
    scrollPending = false;
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}
