// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailLogView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

MailLogView::MailLogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // Monospace, plain text laid out block by block.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setMaximumBlockCount(kMaxLines);
}

void MailLogView::showFollowed(const MailLogFollower *follower)
{
    connect(follower, &MailLogFollower::textRead, this, &MailLogView::appendOutput);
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
    end.insertText(output);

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
    const int added = int(output.count(QLatin1Char('\n')));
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
