// SPDX-License-Identifier: GPL-3.0-or-later
// Two views of the main window that live for weeks and are read at a glance:
// the mail log view (bounded to its newest lines, following the end only
// while the reader is there) and the poll-interval slider (its label and the
// interval that would be saved always agree, whatever moved it).
#include "AppDriver.h"
#include "CorvaneController.h"
#include "IntervalSlider.h"
#include "MailLogView.h"
#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class LogViewTest : public apptest::WindowFixture {
protected:
    QPlainTextEdit *log() { return w<QPlainTextEdit>("mailLogTextField"); }
    // Appends `count` numbered lines, `perChunk` to a chunk, with the event
    // loop served between chunks as the follower's output arrives.
    void feed(int from, int count, int perChunk = 50)
    {
        for (int i = from; i < from + count; i += perChunk) {
            QString chunk;
            for (int j = i; j < std::min(from + count, i + perChunk); ++j)
                chunk += QStringLiteral("Dec 12 10:00:00 mx postfix/smtpd[1]: line %1\n").arg(j);
            controller->appendOutput(chunk);
            QCoreApplication::processEvents();
        }
    }
    // The text of the first line the viewport shows.
    std::string topLine() { return log()->cursorForPosition(QPoint(2, 2)).block().text().toStdString(); }
};

TEST_F(LogViewTest, KeepsTheNewestLinesAndDropsTheOldest)
{
    const int limit = CorvaneController::kMailLogLines;
    feed(0, limit + 2500, 500);
    QTextDocument *doc = log()->document();
    // The newest lines, and at most one block more (the empty one after the
    // last line end).
    EXPECT_LE(doc->blockCount(), limit + 1);
    EXPECT_GE(doc->blockCount(), limit - 1);
    const QString text = log()->toPlainText();
    EXPECT_TRUE(text.endsWith(QStringLiteral("line %1\n").arg(limit + 2499)));
    EXPECT_FALSE(text.contains(QStringLiteral(": line 2499\n")));
    EXPECT_TRUE(text.contains(QStringLiteral(": line 3000\n")));
    QScrollBar *bar = log()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogViewTest, ScrolledUpTheReaderKeepsTheirPlaceAtTheEndItFollows)
{
    QScrollBar *bar = log()->verticalScrollBar();
    feed(0, 3000);
    ASSERT_EQ(bar->value(), bar->maximum());

    // Scrolled up: new lines do not pull the view to the end, also not once
    // old lines are dropped above the one being read.
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const std::string reading = topLine();
    ASSERT_NE(reading.find("line "), std::string::npos) << reading;
    feed(3000, 500);
    EXPECT_EQ(topLine(), reading);
    EXPECT_LT(bar->value(), bar->maximum());
    feed(3500, CorvaneController::kMailLogLines - 3000); // the first lines drop out
    EXPECT_FALSE(log()->toPlainText().startsWith("Dec 12 10:00:00 mx postfix/smtpd[1]: line 0\n"));
    EXPECT_EQ(topLine(), reading);

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    feed(20000, 200);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_NE(topLine(), reading);
}

// The view shows what a follower of a log file reads, and the follower
// passes the same on to its other subscribers: the file's last 100 lines
// first, then each line as it is written.
TEST(MailLogFollow, ShowsTheTailThenNewLinesAndPassesThemOn)
{
    apptest::application();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    for (int i = 0; i < 150; ++i)
        file.write(QStringLiteral("Dec 12 09:00:00 mx old line %1\n").arg(i).toUtf8());
    file.flush();

    MailLogFollower follower;
    MailLogView view;
    view.showFollowed(&follower);
    QString passedOn;
    QObject::connect(&follower, &MailLogFollower::textRead, [&](const QString &text) { passedOn += text; });
    follower.follow(path);
    ASSERT_TRUE(follower.isFollowing());
    auto waitFor = [&](const QString &needle) {
        QElapsedTimer clock;
        clock.start();
        while (!view.toPlainText().contains(needle) && clock.elapsed() < 10000)
            QTest::qWait(20);
        return view.toPlainText().contains(needle);
    };
    ASSERT_TRUE(waitFor(QStringLiteral("old line 149\n")));
    EXPECT_FALSE(view.toPlainText().contains(QStringLiteral("old line 49\n")));
    EXPECT_TRUE(view.toPlainText().startsWith(QStringLiteral("Dec 12 09:00:00 mx old line 50\n")));

    file.write("Dec 12 09:01:00 mx fetchmail[7]: new line\n");
    file.flush();
    ASSERT_TRUE(waitFor(QStringLiteral("fetchmail[7]: new line\n")));
    EXPECT_EQ(passedOn, view.toPlainText());

    // Output that is not the log's (the helper's) is shown, not passed on.
    view.appendOutput(QStringLiteral("helper says hello\n"));
    EXPECT_FALSE(passedOn.contains(QStringLiteral("hello")));

    follower.stop();
    EXPECT_FALSE(follower.isFollowing());
    // A second follower, already following, reads the next line: by then a
    // follower that had not stopped would have shown it too.
    MailLogFollower witness;
    QString witnessed;
    QObject::connect(&witness, &MailLogFollower::textRead, [&](const QString &text) { witnessed += text; });
    witness.follow(path);
    const auto witnessSaw = [&](const char *needle) {
        QElapsedTimer clock;
        clock.start();
        while (!witnessed.contains(QLatin1String(needle)) && clock.elapsed() < 10000)
            QTest::qWait(20);
        return witnessed.contains(QLatin1String(needle));
    };
    ASSERT_TRUE(witnessSaw("fetchmail[7]: new line\n"));
    file.write("Dec 12 09:02:00 mx after the end\n");
    file.flush();
    ASSERT_TRUE(witnessSaw("after the end\n"));
    EXPECT_FALSE(view.toPlainText().contains(QStringLiteral("after the end")));
    EXPECT_FALSE(passedOn.contains(QStringLiteral("after the end")));
}

class IntervalSliderTest : public apptest::WindowFixture {
public:
    IntervalSlider *slider() { return w<IntervalSlider>("accTimerSlider"); }
    std::string title() { return w<QLabel>("accTimerTitle")->text().toStdString(); }
    void wheel(int angle)
    {
        const QPointF at = slider()->rect().center();
        QWheelEvent event(at, slider()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(slider(), &event);
    }
};

TEST_F(IntervalSliderTest, WheelAndKeysLandOnWholePositionsTheLabelSays)
{
    const char *const labels[] = {
        "5 minutes", "15 minutes", "30 minutes", "1 hour", "2 hours", "4 hours", "8 hours", "12 hours", "24 hours"};
    // Each input from position 3; then the label and the index that Apply
    // would save must name the same interval.
    const struct {
        const char *what;
        std::function<void(IntervalSliderTest &)> move;
        unsigned expected;
    } cases[] = {
        {"one wheel notch up", [](IntervalSliderTest &t) { t.wheel(120); }, 4},
        {"one wheel notch down", [](IntervalSliderTest &t) { t.wheel(-120); }, 2},
        {"a third of a notch stays", [](IntervalSliderTest &t) { t.wheel(40); }, 3},
        {"three thirds of a notch",
            [](IntervalSliderTest &t) {
                for (int i = 0; i < 3; ++i)
                    t.wheel(40);
            },
            4},
        {"a touchpad's small deltas",
            [](IntervalSliderTest &t) {
                for (int i = 0; i < 10; ++i)
                    t.wheel(-12);
            },
            2},
        {"arrow right", [](IntervalSliderTest &t) { QTest::keyClick(t.slider(), Qt::Key_Right); }, 4},
        {"arrow left twice",
            [](IntervalSliderTest &t) {
                QTest::keyClick(t.slider(), Qt::Key_Left);
                QTest::keyClick(t.slider(), Qt::Key_Left);
            },
            1},
        {"page up", [](IntervalSliderTest &t) { QTest::keyClick(t.slider(), Qt::Key_PageUp); }, 4},
        {"end", [](IntervalSliderTest &t) { QTest::keyClick(t.slider(), Qt::Key_End); }, 8},
        {"home", [](IntervalSliderTest &t) { QTest::keyClick(t.slider(), Qt::Key_Home); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        controller.reset();
        SetUp();
        slider()->setFocus();
        ASSERT_EQ(controller->currentTimerIndex(), 3u);
        c.move(*this);
        EXPECT_EQ(slider()->doubleValue(), double(c.expected));
        EXPECT_EQ(controller->currentTimerIndex(), c.expected);
        EXPECT_EQ(title(), labels[c.expected]);
        EXPECT_EQ(controller->isDirty(), c.expected != 3);
    }
}

} // namespace
