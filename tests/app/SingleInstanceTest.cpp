// SPDX-License-Identifier: GPL-3.0-or-later
// One window per user, on a throw-away machine (tests/sandbox): the outer
// tests run as root, lay out the folder where the lock lives, and run this
// same program (copied into a bundle) or the application itself as the
// administrator corvadmin. A start that cannot run says why in an alert; a
// second start raises the first window.
#include "SingleInstance.h"
#include "AppDriver.h"
#include "testutil.h"

#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace t = corvane::test;
using apptest::AlertAnswerer;

namespace {

const std::string kBundle = "/tmp/single-instance-bundle";
const char kMarker[] = "CORVANE_SINGLE_INSIDE";

void sh(const std::string &command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (t::inSandbox())
            program = t::makeSelfBundle(kBundle);
    }

    void SetUp() override
    {
        if (!t::inSandbox())
            GTEST_SKIP() << "runs only inside tests/sandbox/sandbox";
        const passwd *admin = getpwnam("corvadmin");
        fallback = "/tmp/corvane-gateway-" + std::to_string(admin->pw_uid);
        // Without XDG_RUNTIME_DIR, Qt's own fallback comes first; another
        // user's folder there makes Qt refuse it, and the application's
        // fallback is used.
        sh("rm -rf /tmp/runtime-corvadmin " + fallback + " /tmp/corvadmin-own");
        sh("install -d -m 700 -o corvuser -g corvuser /tmp/runtime-corvadmin");
    }

    t::RunResult inside(const std::string &name, const std::vector<std::string> &env = {})
    {
        t::RunResult r = t::runInside(program, name, kMarker, env, 60);
        EXPECT_EQ(r.exitCode(), 0) << "Inside." << name << " failed:\n" << r.out << "\n" << r.err;
        EXPECT_TRUE(contains(r.out, "[  PASSED  ] 1 test")) << r.out;
        return r;
    }

    static inline std::string program;
    std::string fallback;
};

// The fallback folder must be the administrator's alone, like a private
// runtime folder; anything else is refused with an alert naming it and what
// is wrong, never silently.
TEST_F(SingleInstanceTest, FallbackFolderMustBeTheUsersAlone)
{
    const struct {
        const char *layout;
        const char *problem;
    } cases[] = {
        {"install -d -m 700 -o corvuser -g corvuser FOLDER", "belongs to another user (corvuser)"},
        {"install -d -m 777 -o corvadmin -g corvadmin FOLDER", "can be opened by other users (mode 0777)"},
        {"install -d -m 700 -o corvadmin /tmp/corvadmin-own && ln -s /tmp/corvadmin-own FOLDER && "
         "chown -h corvuser FOLDER",
            "is a symbolic link"},
        {"touch FOLDER", "is not a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        sh("rm -rf " + fallback + " /tmp/corvadmin-own");
        std::string layout = c.layout;
        for (size_t at; (at = layout.find("FOLDER")) != std::string::npos;)
            layout.replace(at, 6, fallback);
        sh(layout);
        const t::RunResult r = inside("ClaimDefaultFolder");
        EXPECT_TRUE(contains(r.out, "folder=" + fallback + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "claimed=0 refused=1\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "alert=Corvane Gateway Cannot Start|")) << r.out;
        EXPECT_TRUE(contains(r.out, "folder " + fallback + ", but that folder " + c.problem)) << r.out;
    }

    // A missing one is made, the administrator's alone, and used.
    sh("rm -rf " + fallback);
    const t::RunResult r = inside("ClaimDefaultFolder");
    EXPECT_TRUE(contains(r.out, "claimed=1 refused=0\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "alert=")) << r.out;
    const struct stat st = t::statOf(fallback);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, getpwnam("corvadmin")->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The application itself, started by the administrator while another user
// holds the fallback folder: it shows the alert (and logs it) and waits
// for it to be answered instead of ending without a word.
TEST_F(SingleInstanceTest, TheApplicationShowsTheAlert)
{
    sh("install -d -m 700 -o corvuser -g corvuser " + fallback);
    t::RunOptions o;
    o.user = "corvadmin";
    o.timeoutSeconds = 8;
    o.env = {t::kFixedPath, "HOME=/tmp", "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
    const t::RunResult r = t::run({std::string(CORVANE_BUNDLE_DIR) + "/Contents/bin/CorvaneGateway"}, o);
    EXPECT_TRUE(r.timedOut) << "ended on its own with status " << r.exitCode() << ":\n" << r.err;
    EXPECT_TRUE(contains(r.err, "Corvane Gateway Cannot Start: Corvane Gateway keeps the lock")) << r.err;
    EXPECT_TRUE(contains(r.err, fallback + ", but that folder belongs to another user (corvuser)")) << r.err;
}

TEST_F(SingleInstanceTest, ASecondStartRaisesTheFirstOrSaysWhyNot)
{
    inside("FirstCopyAnswers");
    inside("FirstCopyDoesNotAnswer");
}

// ---------------------------------------------------------------------------
// Run as corvadmin by the tests above.

class Inside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv(kMarker))
            GTEST_SKIP() << "started by SingleInstanceTest as the test user";
        apptest::application();
    }

    // One line per alert: "alert=<title>|<message>".
    static void print(const AlertAnswerer &answerer)
    {
        for (const apptest::SeenAlert &a : answerer.seen)
            std::printf("alert=%s|%s\n", qPrintable(a.title), qPrintable(a.message));
        std::fflush(stdout);
    }
};

TEST_F(Inside, ClaimDefaultFolder)
{
    AlertAnswerer answerer;
    SingleInstance instance;
    const bool claimed = instance.claim();
    std::printf("folder=%s\nclaimed=%d refused=%d\n", qPrintable(SingleInstance::defaultFolder()), claimed ? 1 : 0,
        instance.refused() ? 1 : 0);
    print(answerer);
    EXPECT_EQ(answerer.seen.size(), instance.refused() ? 1 : 0);
}

// The first copy, started by FirstCopyAnswers: claims the folder, says
// "ready", and ends once a later start asked it to raise its window.
TEST_F(Inside, ServeAsFirstCopy)
{
    const QString folder = qEnvironmentVariable("SINGLE_INSTANCE_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "started by FirstCopyAnswers";
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
    bool raised = false;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&raised] { raised = true; });
    std::printf("ready\n");
    std::fflush(stdout);
    ASSERT_TRUE(apptest::waitFor([&] { return raised; }, 30000));
    apptest::waitFor([] { return false; }, 300); // the answer goes out
    std::printf("raised\n");
}

TEST_F(Inside, FirstCopyAnswers)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SINGLE_INSTANCE_FOLDER"), folder.path());
    first.setProcessEnvironment(env);
    first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Inside.ServeAsFirstCopy")});
    QByteArray said;
    ASSERT_TRUE(apptest::waitFor(
        [&] {
            said += first.readAllStandardOutput();
            return said.contains("ready\n");
        },
        30000))
        << said.toStdString();

    AlertAnswerer answerer;
    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.refused()) << second.problem().toStdString();
    EXPECT_TRUE(answerer.seen.isEmpty());
    ASSERT_TRUE(first.waitForFinished(30000));
    said += first.readAllStandardOutput();
    EXPECT_TRUE(said.contains("raised\n")) << said.toStdString();
    EXPECT_EQ(first.exitCode(), 0) << said.toStdString();
}

// A copy that holds the lock but does not answer (here: this process, whose
// socket nobody serves).
TEST_F(Inside, FirstCopyDoesNotAnswer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QLockFile held(folder.filePath(QStringLiteral("corvane-gateway.lock")));
    ASSERT_TRUE(held.tryLock(0));

    AlertAnswerer answerer;
    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.refused());
    ASSERT_EQ(answerer.titles(), QStringList {QStringLiteral("Corvane Gateway Cannot Start")});
    const QString message = answerer.seen.first().message;
    EXPECT_TRUE(message.contains(QStringLiteral("already running for you (process %1), but its window does not "
                                                "answer")
                                     .arg(::getpid())))
        << message.toStdString();
    EXPECT_EQ(answerer.seen.first().buttons, QStringList {QStringLiteral("OK")});
}

} // namespace
