// SPDX-License-Identifier: GPL-3.0-or-later
// The mail log follower without a window: a log that appears only after
// following began, a follower started afresh (each new line still arrives
// once), and a stopped follower that reads nothing more.
#include "MailLogFollower.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class MailLogFollowerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "mail_log_follower_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QObject::connect(&follower, &MailLogFollower::textRead, [this](const QString &text) { read += text; });
    }
    void append(const QByteArray &lines)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(lines);
    }
    // Serves the event loop until `needle` has been read, 10 s at most.
    bool readSoFar(const QString &needle)
    {
        QElapsedTimer clock;
        clock.start();
        while (!read.contains(needle) && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return read.contains(needle);
    }
    void serveFor(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.log"));
    MailLogFollower follower;
    QString read;
};

// A fresh machine has no mail log until the log daemon writes a mail line.
TEST_F(MailLogFollowerTest, FollowsALogThatAppearsLater)
{
    follower.follow(path);
    ASSERT_TRUE(follower.isFollowing());
    serveFor(300);
    append("Dec 12 09:00:00 mx fetchmail[7]: first line\n");
    EXPECT_TRUE(readSoFar(QStringLiteral("fetchmail[7]: first line\n"))) << read.toStdString();
}

TEST_F(MailLogFollowerTest, StartedAfreshEachNewLineArrivesOnce)
{
    append("Dec 12 09:00:00 mx old line\n");
    follower.follow(path);
    follower.follow(path);
    ASSERT_TRUE(readSoFar(QStringLiteral("old line\n")));
    append("Dec 12 09:01:00 mx new line\n");
    ASSERT_TRUE(readSoFar(QStringLiteral("new line\n")));
    serveFor(1200);
    EXPECT_EQ(read.count(QStringLiteral("new line")), 1) << read.toStdString();
}

TEST_F(MailLogFollowerTest, StoppedReadsNothingMore)
{
    append("Dec 12 09:00:00 mx old line\n");
    follower.follow(path);
    ASSERT_TRUE(readSoFar(QStringLiteral("old line\n")));
    follower.stop();
    follower.stop();
    EXPECT_FALSE(follower.isFollowing());
    append("Dec 12 09:02:00 mx after the end\n");
    serveFor(1200);
    EXPECT_FALSE(read.contains(QStringLiteral("after the end")));
}

} // namespace
