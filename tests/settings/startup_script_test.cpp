// SPDX-License-Identifier: GPL-3.0-or-later
// The startup script's text, and the copy the application ships.
#include "StartupScriptGenerator.h"

#include "StartupScript.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing shipped copy
// fails the byte comparison below instead of stopping the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The expected generated script, one entry per line without its line feed: 28 entries, where index
// 25 holds the template's tag that generation replaces with the daemon's line.
const char *const kTemplateLines[] = {
    "#!/bin/sh",
    "",
    ". /etc/rc.common",
    ". /etc/corvaneconfig",
    "",
    "##",
    "# Start fetchmail server",
    "##",
    "",
    "if",
    "[ \"${MAILGATEWAY:=-NO-}\" = \"-YES-\" ]; then",
    "",
    "    CheckForNetwork",
    "    if [ \"${NETWORKUP}\" = \"-NO-\" ]; then",
    "        ConsoleMessage \"Corvane Gateway: network check failed\"",
    "        exit",
    "    fi",
    "",
    "    ConsoleMessage \"Starting Corvane Gateway services\"",
    "",
    "    if [ -s /var/lib/corvane-gateway/oauth/proxy.conf ]; then",
    "        /usr/libexec/corvane-gateway/corvane-oauth-proxy --daemon",
    "    fi",
    "",
    "    HOME=/private/var/root/",
    "    /usr/bin/fetchmail <verbose>",
    "",
    "fi",
};

} // namespace

TEST(StartupScript, TemplateButTheDaemonsLine)
{
    for (const bool verbose : {false, true}) {
        const QString script = generateStartupScript(verbose);
        ASSERT_TRUE(script.endsWith(QLatin1Char('\n')));
        // chopped(1) drops the final line feed first; without it split would add an empty 29th
        // part.
        const QStringList lines = script.chopped(1).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 28);
        for (int i = 0; i < 28; ++i) {
            // Index 25 is the only line that differs between modes: the quiet script keeps a
            // trailing space after fetchmail, and the verbose one ends in -v.
            const QString expected = i == 25
                ? (verbose ? QStringLiteral("    /usr/bin/fetchmail -v") : QStringLiteral("    /usr/bin/fetchmail "))
                : QString::fromLatin1(kTemplateLines[i]);
            EXPECT_EQ(lines[i].toStdString(), expected.toStdString()) << "line " << i + 1;
        }
        EXPECT_FALSE(script.contains(QLatin1Char('\t')));
    }
    // The template must hold the tag exactly once, so generation replaces a single spot.
    EXPECT_EQ(QString::fromLatin1(kStartupScript).count(QLatin1String(kTagStartupVerbose)), 1);
}

TEST(StartupScript, ShippedStartupItemIsTheQuietScript)
{
    const QString sources[] = {
        QStringLiteral(CORVANE_SOURCE_DIR "/platform/linux/startup-item/CorvaneGateway"),
        QStringLiteral(CORVANE_BUNDLE_DIR "/Contents/Resources/CorvaneGateway/CorvaneGateway"),
    };
    for (const QString &path : sources) {
        // Both the copy in the source tree and the one in the bundle must equal the quiet script
        // byte for byte and be executable.
        EXPECT_EQ(readFile(path), generateStartupScript(false).toLatin1()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).isExecutable()) << path.toStdString();
    }
}

// The helper writes a startup script only when it is byte for byte one of
// the two the application makes: root runs it.
TEST(StartupScript, OnlyTheQuietAndTheVerboseScriptAreAccepted)
{
    const std::string quiet = generateStartupScript(false).toStdString();
    const std::string verbose = generateStartupScript(true).toStdString();
    EXPECT_TRUE(corvane::isStartupScriptText(quiet));
    EXPECT_TRUE(corvane::isStartupScriptText(verbose));
    // The verbose text must give the same bytes through the local 8-bit encoding as through
    // toStdString.
    EXPECT_EQ(generateStartupScript(true).toLocal8Bit().toStdString(), verbose);

    // Each refused text differs from an accepted one by a single thing: nothing at all, the
    // untouched template, one line feed fewer or more, an appended command, a different script, a
    // command after -v, another interpreter line, a carriage return, or a trailing NUL.
    const std::string refused[] = {
        "",
        kStartupScript,                    // the template, tag and all
        quiet.substr(0, quiet.size() - 1), // `$(cat file)` drops the last line feed
        quiet + "\n",
        verbose + "cp /bin/bash /tmp/x; chmod 4755 /tmp/x\n",
        "#!/bin/sh\ncp /bin/bash /tmp/x; chmod 4755 /tmp/x\n",
        std::string(verbose).replace(verbose.find("-v"), 2, "-v; id"),
        std::string(quiet).replace(0, 9, "#!/bin/bash"),   // another first line
        std::string(quiet).insert(quiet.find('\n'), "\r"), // a carriage return
        std::string(quiet).append(1, '\0'),
    };
    for (const std::string &text : refused)
        EXPECT_FALSE(corvane::isStartupScriptText(text)) << text;
}
