// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped polkit policy, read as polkitd reads it: every action has a
// caller. The one right the application asks for, and pkexec actions only
// for programs Corvane Gateway itself runs as root (the installer at its
// installed path), each implied by that right and each asking for an
// administrator's password.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>

namespace {

// A set as one sorted line, readable in a failure message.
std::string listed(const QSet<QString> &set)
{
    QStringList items(set.cbegin(), set.cend());
    items.sort();
    return items.join(QLatin1Char(' ')).toStdString();
}

const QString kPolicy = QStringLiteral(CORVANE_SOURCE_DIR "/platform/linux/com.tarnwell.corvane.gateway.policy");
const QString kAdminAction = QStringLiteral("com.tarnwell.corvane.gateway.system-privilege-admin");
// The programs Corvane Gateway runs through pkexec.
const QSet<QString> kCalledThroughPkexec {QStringLiteral("/usr/lib/corvane-gateway/Contents/Resources/corvaneinstall")};

struct Action {
    QMap<QString, QString> annotations;
    QMap<QString, QString> defaults; // allow_any, allow_inactive, allow_active
};

QMap<QString, Action> readPolicy(QString *error)
{
    QFile file(kPolicy);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QMap<QString, Action> actions;
    QXmlStreamReader xml(&file);
    QString current;
    bool inDefaults = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("defaults"))
            inDefaults = false;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("action")) {
            current = xml.attributes().value(QLatin1String("id")).toString();
            actions[current];
        } else if (xml.name() == QLatin1String("defaults")) {
            inDefaults = true;
        } else if (xml.name() == QLatin1String("annotate")) {
            const QString key = xml.attributes().value(QLatin1String("key")).toString();
            actions[current].annotations[key] = xml.readElementText().trimmed();
        } else if (inDefaults) {
            const QString kind = xml.name().toString();
            actions[current].defaults[kind] = xml.readElementText().trimmed();
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return actions;
}

TEST(Policy, EveryActionHasACallerAndAsksForAnAdministrator)
{
    QString error;
    const QMap<QString, Action> actions = readPolicy(&error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    ASSERT_TRUE(actions.contains(kAdminAction));

    QSet<QString> execActions;
    QSet<QString> execPaths;
    for (auto it = actions.cbegin(); it != actions.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_TRUE(it.key().startsWith(QLatin1String("com.tarnwell.corvane.gateway.")));
        for (const char *kind : {"allow_any", "allow_inactive", "allow_active"})
            EXPECT_EQ(it->defaults.value(QLatin1String(kind)), QStringLiteral("auth_admin_keep")) << kind;
        if (it.key() == kAdminAction)
            continue;
        const QString path = it->annotations.value(QStringLiteral("org.freedesktop.policykit.exec.path"));
        EXPECT_TRUE(kCalledThroughPkexec.contains(path))
            << "no caller runs " << path.toStdString() << " through pkexec";
        execActions.insert(it.key());
        execPaths.insert(path);
    }
    EXPECT_EQ(listed(execPaths), listed(kCalledThroughPkexec));
    // One password for the whole installation: the right implies exactly
    // the pkexec actions.
    const QStringList implied = actions[kAdminAction]
                                    .annotations.value(QStringLiteral("org.freedesktop.policykit.imply"))
                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    EXPECT_EQ(listed(QSet<QString>(implied.cbegin(), implied.cend())), listed(execActions));
}

} // namespace
