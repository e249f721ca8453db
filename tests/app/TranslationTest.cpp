// SPDX-License-Identifier: GPL-3.0-or-later
// The window in German with the translation installed, in English without
// it, and the German translation itself: complete, and up to date with the
// window's sources.
#include "Translations.h"
#include "WindowFixture.h"

#include <QFile>
#include <QLibraryInfo>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>
#include <set>

using namespace apptest;

namespace {

const char kGermanTs[] = CORVANE_SOURCE_DIR "/src/gui/translations/corvane-gateway_de.ts";

QVariantMap account(const QString &name, const QString &server)
{
    return {{"name", name}, {"server", server}, {"user", "ann"}, {"protocol", 0}};
}

// The window's texts as a translation file holds them: per context and
// source text, the translation and its type ("" when finished).
struct Message {
    QString translation;
    QString type;
};
using Catalogue = std::map<std::pair<QString, QString>, Message>;

Catalogue readTs(const QString &path)
{
    Catalogue messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context, source;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = xml.readElementText();
            messages[{context, source}] = message;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return messages;
}

class TranslatedWindowTest : public WindowFixture {
protected:
    // The translation goes in before the window is made, as at start-up.
    void SetUp() override { application(); }
    void makeWindow() { WindowFixture::SetUp(); }
    void TearDown() override
    {
        if (controller)
            WindowFixture::TearDown();
        translations::remove();
    }
    QString deleteQuestionTitle(QString *defaultButton, QStringList *buttons)
    {
        setAccounts({account("One", "one.example.org"), account("Two", "two.example.org")});
        AlertAnswerer answerer([](const SeenAlert &alert) { return alert.defaultButton; });
        select(1);
        w<QPushButton>("accDelBut")->click();
        EXPECT_TRUE(waitFor([&] { return !answerer.seen.isEmpty() && !QApplication::activeModalWidget(); }));
        if (answerer.seen.isEmpty())
            return {};
        *defaultButton = answerer.seen.first().defaultButton;
        *buttons = answerer.seen.first().buttons;
        return answerer.seen.first().title;
    }
};

} // namespace

TEST_F(TranslatedWindowTest, GermanTranslationShowsTheWindowInGerman)
{
    ASSERT_TRUE(translations::install(QLocale(QLocale::German, QLocale::Germany)));
    makeWindow();
    EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Starten");
    EXPECT_EQ(w<QPushButton>("applyNowBut")->text(), "&Anwenden");
    EXPECT_EQ(w<QMenu>("menuFile")->title(), "&Datei");
    EXPECT_EQ(w<QMenu>("helpMenu")->title(), "&Hilfe");

    // An alert: the controller's question and its buttons; the translated
    // Cancel is still the one that leaves things as they are.
    QString defaultButton;
    QStringList buttons;
    EXPECT_EQ(deleteQuestionTitle(&defaultButton, &buttons), "Möchten Sie das Konto „Two“ wirklich löschen?");
    EXPECT_EQ(buttons, (QStringList {"Löschen", "Abbrechen"}));
    EXPECT_EQ(defaultButton, "Abbrechen");
    EXPECT_EQ(accounts().size(), 2);
}

TEST_F(TranslatedWindowTest, WithoutATranslationTheWindowStaysEnglish)
{
    // A language with no translation installs nothing, as does none at all.
    for (const QLocale &locale : {QLocale(QLocale::French, QLocale::France), QLocale(QLocale::English)}) {
        SCOPED_TRACE(locale.name().toStdString());
        EXPECT_FALSE(translations::install(locale));
        makeWindow();
        EXPECT_EQ(w<QPushButton>("startStopBut")->text(), "Start");
        EXPECT_EQ(w<QPushButton>("applyNowBut")->text(), "A&pply");
        EXPECT_EQ(w<QMenu>("menuFile")->title(), "&File");
        EXPECT_EQ(w<QMenu>("helpMenu")->title(), "&Help");
        QString defaultButton;
        QStringList buttons;
        EXPECT_EQ(deleteQuestionTitle(&defaultButton, &buttons),
            "Are you sure you want to delete the account named \"Two\"?");
        EXPECT_EQ(defaultButton, "Cancel");
        WindowFixture::TearDown();
        controller.reset();
    }
}

// Every message translated, none left over from texts that are gone, and
// the translation keeps each placeholder and each mnemonic of its source.
TEST(GermanTranslation, IsComplete)
{
    const Catalogue messages = readTs(QString::fromUtf8(kGermanTs));
    ASSERT_FALSE(messages.empty());
    const QRegularExpression placeholder(QStringLiteral("%\\d"));
    for (const auto &[key, message] : messages) {
        SCOPED_TRACE((key.first + QLatin1String(": ") + key.second).toStdString());
        EXPECT_EQ(message.type, "") << "unfinished, obsolete or vanished";
        EXPECT_FALSE(message.translation.isEmpty());
        std::multiset<QString> inSource, inTranslation;
        for (const auto &m : placeholder.globalMatch(key.second))
            inSource.insert(m.captured());
        for (const auto &m : placeholder.globalMatch(message.translation))
            inTranslation.insert(m.captured());
        EXPECT_EQ(std::set<QString>(inSource.begin(), inSource.end()),
            std::set<QString>(inTranslation.begin(), inTranslation.end()));
        EXPECT_EQ(key.second.contains(QLatin1Char('&')), message.translation.contains(QLatin1Char('&')));
    }
}

// lupdate over the window's sources and forms (and the core's texts the
// window shows: account health, the interval names) finds no text that the German
// translation lacks: a text added to the window needs its translation too
// (cmake --build BUILD --target corvane_update_translations, then translate).
TEST(GermanTranslation, CoversEveryTextOfTheWindow)
{
    const QString lupdate = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QLatin1String("/lupdate");
    if (!QFile::exists(lupdate))
        GTEST_SKIP() << "no lupdate at " << lupdate.toStdString() << " (Debian package qt6-l10n-tools)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString extracted = dir.filePath(QStringLiteral("extracted.ts"));
    QProcess run;
    run.start(lupdate,
        {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
            QStringLiteral(CORVANE_SOURCE_DIR "/src/gui"),
            QStringLiteral(CORVANE_SOURCE_DIR "/src/core/AccountHealth.cpp"),
            QStringLiteral(CORVANE_SOURCE_DIR "/src/core/SettingsStore.cpp"), QStringLiteral("-ts"), extracted});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    const Catalogue inSources = readTs(extracted);
    const Catalogue translated = readTs(QString::fromUtf8(kGermanTs));
    ASSERT_FALSE(inSources.empty());
    for (const auto &[key, message] : inSources)
        EXPECT_TRUE(translated.count(key))
            << "not in the German translation: " << key.first.toStdString() << ": " << key.second.toStdString();
    EXPECT_EQ(inSources.size(), translated.size());
}
