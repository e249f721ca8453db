// The settings store: loading, saving and the scrambled password form.
#include "PlistIO.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QPoint>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantList>

#include <plist/plist.h>
#include <sys/stat.h>

namespace {

QByteArray latin1Bytes(const QString &s)
{
    return s.toLatin1();
}

QVariantMap sampleStore()
{
    QString pass = QStringLiteral("s\u00e9cret \"x\"");
    obsficateString(pass);
    const QVariantMap full{{"name", "Office"},      {"server", "pop.example.org"}, {"user", "mailuser"},
                           {"pass", pass},          {"qmailflag", qint64(1)},      {"qvirtual", "vdom"},
                           {"envelopeflag", qint64(0)}, {"envelope", "Delivered-To:"},
                           {"domains", "office example.org"}, {"smtphost", "relayhost"},
                           {"keepflag", qint64(1)}, {"fetchallflag", qint64(0)},   {"protocol", qint64(3)}};
    const QVariantMap sparse{{"name", "Other"}, {"server", "imap"}, {"protocol", qint64(1)}};
    return {{"postmaster", "post<master> & \u00fc"}, {"verbose", qint64(1)}, {"timer", qint64(5)},
            {"accounts", QVariantList{full, sparse}}};
}

int fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(Obsficate, Table)
{
    struct Case {
        QString in;
        QByteArray out; // Latin-1 bytes of the result
    } cases[] = {
        {"abc", QByteArray("\x60\x63\x62")},
        {"`cb", "abc"},
        {"", ""},
        {QStringLiteral("ab") + QChar(1) + QStringLiteral("cd"), "`c"}, // a byte 1 ends the string
        {QString(QChar(1)), ""},
        {QString::fromUtf8("\u00e9\u00ff\u00a0"), QByteArray("\xe8\xfe\xa1")},
        {QString(255, QChar(u'a')), QByteArray(255, '`')},
    };
    for (const Case &c : cases) {
        QString s = c.in;
        EXPECT_TRUE(obsficateString(s)) << c.in.toStdString();
        EXPECT_EQ(latin1Bytes(s), c.out) << c.in.toStdString();
    }
    // Applied twice it gives back what it was given (barring byte 1).
    QString latin1;
    for (int b = 2; b < 256; ++b)
        latin1 += QChar(char16_t(b));
    QString twice = latin1;
    ASSERT_TRUE(obsficateString(twice));
    EXPECT_NE(twice, latin1);
    ASSERT_TRUE(obsficateString(twice));
    EXPECT_EQ(twice, latin1);
}

TEST(Obsficate, RefusesWhatItCannotHoldAndLeavesItUnchanged)
{
    for (const QString &in : {QString(256, QChar(u'a')), QString::fromUtf8("pr\u20acis"), QString::fromUtf8("\U0001F600")}) {
        QString s = in;
        EXPECT_FALSE(obsficateString(s)) << in.toStdString();
        EXPECT_EQ(s, in);
    }
}

class Prefs : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("com.tarnwell.corvane.gateway.plist"); }
};

TEST_F(Prefs, NoFileGivesDefaultsAndWritesNothing)
{
    SettingsStore store;
    EXPECT_FALSE(store.loadPrefs(path(), "postmaster@here", true, 3));
    const QVariantMap &d = store.getStorageDictionary();
    EXPECT_EQ(d.value("postmaster").toString(), "postmaster@here");
    EXPECT_EQ(d.value("verbose").toLongLong(), 1);
    EXPECT_EQ(d.value("timer").toLongLong(), 3);
    EXPECT_EQ(d.value("accounts").typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(d.value("accounts").toList().isEmpty());
    EXPECT_EQ(d.size(), 4);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(Prefs, WrittenAndReadBackGivesTheSameStore)
{
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    QString error;
    ASSERT_TRUE(store.savePrefs(path(), &error)) << error.toStdString();

    SettingsStore loaded;
    ASSERT_TRUE(loaded.loadPrefs(path(), "unused", false, 3));
    EXPECT_EQ(loaded.getStorageDictionary(), sampleStore());
    // Numbers come back as integers (qint64), whatever type they were saved from.
    const QVariantMap first = loaded.getStorageDictionary().value("accounts").toList().at(0).toMap();
    EXPECT_EQ(first.value("keepflag").typeId(), QMetaType::LongLong);
    EXPECT_EQ(loaded.getStorageDictionary().value("timer").typeId(), QMetaType::LongLong);

    // The file itself: strings as <string>, flags (even bool ones) as <integer>.
    store.getStorageDictionary()["verbose"] = true;
    ASSERT_TRUE(store.savePrefs(path()));
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray xml = f.readAll();
    EXPECT_TRUE(xml.startsWith("<?xml")) << xml.constData();
    EXPECT_TRUE(xml.contains("<key>verbose</key>\n\t<integer>1</integer>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<key>server</key>\n\t\t\t<string>pop.example.org</string>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<key>postmaster</key>\n\t<string>post&lt;master&gt; &amp; \xc3\xbc</string>"))
        << xml.constData();
}

TEST_F(Prefs, FileModeIs0600AndKeptAcrossReplacement)
{
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    const mode_t oldMask = ::umask(0);
    const bool saved = store.savePrefs(path());
    ::umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fileMode(path()), 0600);

    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0640), 0);
    store.getStorageDictionary()["timer"] = qint64(1);
    ASSERT_TRUE(store.savePrefs(path()));
    EXPECT_EQ(fileMode(path()), 0640);
    // Nothing left behind but the file itself.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(Prefs, FailedSaveReportsAndKeepsTheOldFile)
{
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    QString error;
    EXPECT_FALSE(store.savePrefs(dir.filePath("missing-folder/prefs.plist"), &error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(store.savePrefs(path()));
    // A value no property list can hold fails before anything is replaced.
    store.getStorageDictionary()["odd"] = QVariant::fromValue(QPoint(1, 2));
    error.clear();
    EXPECT_FALSE(store.savePrefs(path(), &error));
    EXPECT_TRUE(error.contains("odd")) << error.toStdString();
    SettingsStore loaded;
    ASSERT_TRUE(loaded.loadPrefs(path(), "", false, 3));
    EXPECT_EQ(loaded.getStorageDictionary(), sampleStore());
}

TEST_F(Prefs, ReadsBinaryPropertyLists)
{
    // The binary form of a file we wrote, made by libplist's own converter.
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    ASSERT_TRUE(store.savePrefs(path()));
    QFile xmlFile(path());
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    const QByteArray xml = xmlFile.readAll();
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    const QByteArray binary(bin, qsizetype(length));
    plist_to_bin_free(bin);
    ASSERT_TRUE(binary.startsWith("bplist00"));
    const QString binaryPath = dir.filePath("binary.plist");
    ASSERT_TRUE(writeFile(binaryPath, binary));

    SettingsStore loaded;
    ASSERT_TRUE(loaded.loadPrefs(binaryPath, "", false, 3));
    EXPECT_EQ(loaded.getStorageDictionary(), sampleStore());
}

TEST_F(Prefs, FilesFromElsewhere)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // Missing keys: loaded as they are, nothing added.
    ASSERT_TRUE(writeFile(path(), head + "<dict><key>postmaster</key><string>pm</string>"
                                         "<key>accounts</key><array><dict><key>server</key><string>s</string>"
                                         "<key>verbose</key><true/></dict></array></dict></plist>\n"));
    SettingsStore sparse;
    ASSERT_TRUE(sparse.loadPrefs(path(), "default", false, 3));
    EXPECT_EQ(sparse.getStorageDictionary(),
              (QVariantMap{{"postmaster", "pm"}, {"accounts", QVariantList{QVariantMap{{"server", "s"}, {"verbose", true}}}}}));

    // Out-of-range indices are clamped into their tables; the rest is kept.
    ASSERT_TRUE(writeFile(path(), head + "<dict><key>timer</key><integer>12</integer>"
                                         "<key>accounts</key><array>"
                                         "<dict><key>protocol</key><integer>-1</integer><key>user</key><string>u</string></dict>"
                                         "<dict><key>protocol</key><integer>9</integer></dict>"
                                         "<dict><key>protocol</key><integer>2</integer></dict>"
                                         "</array></dict></plist>\n"));
    SettingsStore clamped;
    ASSERT_TRUE(clamped.loadPrefs(path(), "", false, 3));
    const QVariantMap &d = clamped.getStorageDictionary();
    EXPECT_EQ(d.value("timer").toLongLong(), 8);
    const QVariantList accounts = d.value("accounts").toList();
    ASSERT_EQ(accounts.size(), 3);
    EXPECT_EQ(accounts[0].toMap(), (QVariantMap{{"protocol", qint64(0)}, {"user", "u"}}));
    EXPECT_EQ(accounts[1].toMap().value("protocol").toLongLong(), 4);
    EXPECT_EQ(accounts[2].toMap().value("protocol").toLongLong(), 2);

    // Not a dictionary, not a property list, empty: defaults, as with no file.
    for (const QByteArray &bad : {head + "<array><string>x</string></array></plist>\n", QByteArray("hello"),
                                  QByteArray(), head + "<dict><key>timer</key>"}) {
        ASSERT_TRUE(writeFile(path(), bad));
        SettingsStore store;
        EXPECT_FALSE(store.loadPrefs(path(), "pm", false, 3)) << bad.constData();
        EXPECT_EQ(store.getStorageDictionary(),
                  (QVariantMap{{"postmaster", "pm"}, {"verbose", qint64(0)}, {"timer", qint64(3)}, {"accounts", QVariantList()}}));
    }
}
