// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: loading, saving and the scrambled password form.
#include "PlistIO.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>
#include <QVariantList>

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares a string as Latin-1 bytes, the form in which the scrambling cases give their expected
// output.
QByteArray latin1Bytes(const QString &s)
{
    return s.toLatin1();
}

QVariantMap sampleStore()
{
    // The password holds a non-ASCII letter and double quotes, and is stored scrambled, as the
    // store keeps it.
    QString pass = QStringLiteral("s\u00e9cret \"x\"");
    obsficateString(pass);
    // Numbers are qint64 because loading gives them back as that type, so the round trip can use
    // plain equality.
    const QVariantMap full {{"name", "Office"}, {"server", "pop.example.org"}, {"user", "mailuser"}, {"pass", pass},
        {"qmailflag", qint64(1)}, {"qvirtual", "vdom"}, {"envelopeflag", qint64(0)}, {"envelope", "Delivered-To:"},
        {"domains", "office example.org"}, {"smtphost", "relayhost"}, {"keepflag", qint64(1)},
        {"fetchallflag", qint64(0)}, {"protocol", qint64(3)}};
    // A record with only three keys: saving and loading must keep it as it is, adding nothing.
    const QVariantMap sparse {{"name", "Other"}, {"server", "imap"}, {"protocol", qint64(1)}};
    // The postmaster holds <, > and & to exercise XML escaping, and ü to exercise UTF-8 output.
    return {{"postmaster", "post<master> & \u00fc"}, {"verbose", qint64(1)}, {"timer", qint64(5)},
        {"accounts", QVariantList {full, sparse}}};
}

// A binary property list of one dictionary, {key: true}, with the key
// object given as its bytes.
QByteArray binaryDictWithKey(const QByteArray &keyObject)
{
    // The eight-byte magic that starts every binary property list.
    QByteArray bytes = "bplist00";
    const QByteArray objects[] = {QByteArray("\xd1\x01\x02", 3), keyObject, QByteArray("\x09")};
    QByteArray offsets;
    // Each object's start is recorded as a single byte, so this works only while the whole file
    // stays under 256 bytes.
    for (const QByteArray &object : objects) {
        offsets.append(char(bytes.size()));
        bytes += object;
    }
    // Position of the offset table, which the trailer must give.
    const char table = char(bytes.size());
    bytes += offsets;
    // The 32-byte trailer of the binary format has six unused bytes, then one-byte offsets and
    // one-byte object references. Three 8-byte big-endian values follow: the object count, the top
    // object (0, the dictionary) and the offset table's position.
    bytes += QByteArray(6, '\0') + QByteArray("\x01\x01", 2);
    bytes += QByteArray(7, '\0') + char(std::size(objects)) + QByteArray(8, '\0') + QByteArray(7, '\0') + table;
    return bytes;
}

gid_t fileGroup(const QString &path)
{
    struct stat st { };
    // Gives gid_t(-1) when stat fails, which no test expects, so a missing file fails the group
    // comparison.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // Returns a marker instead of empty bytes on failure, so an unreadable file cannot match a
    // case whose expected content is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

int fileMode(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Keeps the permission bits plus setuid, setgid and sticky, dropping the file type so 0660
    // compares directly. Gives -1 when stat fails.
    return int(st.st_mode & 07777);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as a failure, as does an open error.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(Obsficate, Table)
{
    // The cases show each code's lowest bit flipped: 'a' 0x61 becomes 0x60, 'b' 0x62 becomes 0x63,
    // and é 0xe9 becomes 0xe8. The string of 255 characters is accepted.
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
    // Covers codes 2 to 255, leaving out byte 1, which ends the string, and byte 0.
    for (int b = 2; b < 256; ++b)
        latin1 += QChar(char16_t(b));
    QString twice = latin1;
    ASSERT_TRUE(obsficateString(twice));
    // Checks that one pass really changes the text before checking that a second pass restores it.
    EXPECT_NE(twice, latin1);
    ASSERT_TRUE(obsficateString(twice));
    EXPECT_EQ(twice, latin1);
}

TEST(Obsficate, RefusesWhatItCannotHoldAndLeavesItUnchanged)
{
    // 256 characters is one past the accepted 255, the euro sign lies outside Latin-1, and the
    // emoji needs a surrogate pair. Each is refused with the string left exactly as given.
    for (const QString &in :
        {QString(256, QChar(u'a')), QString::fromUtf8("pr\u20acis"), QString::fromUtf8("\U0001F600")}) {
        QString s = in;
        EXPECT_FALSE(obsficateString(s)) << in.toStdString();
        EXPECT_EQ(s, in);
    }
}

class Prefs : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, removed with the fixture, so tests never see each
    // other's files.
    QTemporaryDir dir;
    QString path() const { return dir.filePath("com.tarnwell.corvane.gateway.plist"); }
};

TEST_F(Prefs, NoFileGivesDefaultsAndWritesNothing)
{
    SettingsStore store;
    // With no file, loadPrefs returns false and fills the store from its arguments: the postmaster
    // given, verbose 1 for true, and timer 3.
    EXPECT_FALSE(store.loadPrefs(path(), "postmaster@here", true, 3));
    const QVariantMap &d = store.getStorageDictionary();
    EXPECT_EQ(d.value("postmaster").toString(), "postmaster@here");
    EXPECT_EQ(d.value("verbose").toLongLong(), 1);
    EXPECT_EQ(d.value("timer").toLongLong(), 3);
    EXPECT_EQ(d.value("accounts").typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(d.value("accounts").toList().isEmpty());
    // Exactly these four keys and no others.
    EXPECT_EQ(d.size(), 4);
    // Loading alone never creates the file.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(Prefs, WrittenAndReadBackGivesTheSameStore)
{
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    QString error;
    ASSERT_TRUE(store.savePrefs(path(), &error)) << error.toStdString();

    SettingsStore loaded;
    // Returns true because a file was read. The result equals the saved store, not the arguments.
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
    // Tab counts follow nesting depth. Top-level keys sit under one tab; account keys sit three
    // deep, inside the root dictionary, the array and the account dictionary.
    EXPECT_TRUE(xml.contains("<key>verbose</key>\n\t<integer>1</integer>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<key>server</key>\n\t\t\t<string>pop.example.org</string>")) << xml.constData();
    // <, > and & appear as entities, and ü as its UTF-8 bytes c3 bc.
    EXPECT_TRUE(xml.contains("<key>postmaster</key>\n\t<string>post&lt;master&gt; &amp; \xc3\xbc</string>"))
        << xml.constData();
}

// Every administrator reads and writes the same file: mode 0660 with the
// folder's group, whatever the umask, and an old private (0600) or
// world-readable file is brought to that on its next save.
TEST_F(Prefs, FileIsSharedWithTheFoldersGroupOnly)
{
    // Changing a file's group to one the process is not in needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder another group needs root";
    const gid_t admins = 4242;
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), uid_t(-1), admins), 0);
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    // A 077 umask would strip the group bits on a plain create, so 0660 here shows the mode is set
    // by the save. The old mask is restored before any assertion can end the test.
    const mode_t oldMask = ::umask(077);
    const bool saved = store.savePrefs(path());
    ::umask(oldMask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fileMode(path()), 0660);
    EXPECT_EQ(fileGroup(path()), admins);

    // Each old mode comes with the group reset to 0, so every save must restore both 0660 and the
    // folder's group.
    for (const int old : {0600, 0644}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode_t(old)), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path()).constData(), uid_t(-1), 0), 0);
        store.getStorageDictionary()["timer"] = qint64(1);
        ASSERT_TRUE(store.savePrefs(path()));
        EXPECT_EQ(fileMode(path()), 0660) << std::oct << old;
        EXPECT_EQ(fileGroup(path()), admins);
    }
    // Nothing left behind but the file itself.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(Prefs, FailedSaveReportsAndKeepsTheOldFile)
{
    SettingsStore store;
    store.getStorageDictionary() = sampleStore();
    QString error;
    // Saving into a folder that does not exist fails with a message.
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
    // libplist parses our XML and writes it out in binary form. The null check on root catches a
    // parse that produced nothing.
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    ASSERT_NE(bin, nullptr);
    // The bytes are copied into a QByteArray before libplist's buffer is released with its own
    // free function.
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
    ASSERT_TRUE(writeFile(path(),
        head
            + "<dict><key>postmaster</key><string>pm</string>"
              "<key>accounts</key><array><dict><key>server</key><string>s</string>"
              "<key>verbose</key><true/></dict></array></dict></plist>\n"));
    // The file gives a postmaster but no verbose or timer, and its account carries a stray verbose
    // true. Loading keeps exactly that: no defaults are added, and the bool stays a bool.
    SettingsStore sparse;
    ASSERT_TRUE(sparse.loadPrefs(path(), "default", false, 3));
    EXPECT_EQ(sparse.getStorageDictionary(),
        (QVariantMap {
            {"postmaster", "pm"}, {"accounts", QVariantList {QVariantMap {{"server", "s"}, {"verbose", true}}}}}));

    // Out-of-range indices are clamped into their tables; the rest is kept.
    ASSERT_TRUE(writeFile(path(),
        head
            + "<dict><key>timer</key><integer>12</integer>"
              "<key>accounts</key><array>"
              "<dict><key>protocol</key><integer>-1</integer><key>user</key><string>u</string></dict>"
              "<dict><key>protocol</key><integer>9</integer></dict>"
              "<dict><key>protocol</key><integer>2</integer></dict>"
              "</array></dict></plist>\n"));
    // Timer 12 becomes 8, protocol -1 becomes 0 and 9 becomes 4. Protocol 2 and the unrelated user
    // key pass through untouched.
    SettingsStore clamped;
    ASSERT_TRUE(clamped.loadPrefs(path(), "", false, 3));
    const QVariantMap &d = clamped.getStorageDictionary();
    EXPECT_EQ(d.value("timer").toLongLong(), 8);
    const QVariantList accounts = d.value("accounts").toList();
    ASSERT_EQ(accounts.size(), 3);
    EXPECT_EQ(accounts[0].toMap(), (QVariantMap {{"protocol", qint64(0)}, {"user", "u"}}));
    EXPECT_EQ(accounts[1].toMap().value("protocol").toLongLong(), 4);
    EXPECT_EQ(accounts[2].toMap().value("protocol").toLongLong(), 2);
}

// A file that exists but cannot be used holds settings nobody can see here:
// the store starts from the defaults, says why, and never saves over it.
TEST_F(Prefs, UnusableFileGivesDefaultsAndIsNeverSavedOver)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // what labels the trace. reason is text that both the load problem and the save error must
    // contain.
    const struct {
        const char *what;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"not a dictionary", head + "<array><string>x</string></array></plist>\n", "not a dictionary"},
        {"not a property list", "hello", "not a property list"},
        {"cut short", head + "<dict><key>timer</key>", "not a property list"},
        {"empty", QByteArray(), "empty"},
        // Binary, a dictionary whose key holds a NUL character: libplist
        // aborts the process on reading the UTF-16 one.
        {"NUL in a UTF-16 key", binaryDictWithKey(QByteArray("\x62\x00\x61\x00\x00", 5)), "not a property list"},
        {"NUL in an ASCII key", binaryDictWithKey(QByteArray("\x53\x61\x00\x62", 4)), "not a property list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(path(), c.bytes));
        SettingsStore store;
        // Every rejected file yields the four defaults from the arguments, verbose false becoming
        // qint64(0).
        EXPECT_FALSE(store.loadPrefs(path(), "pm", false, 3));
        EXPECT_EQ(store.getStorageDictionary(),
            (QVariantMap {
                {"postmaster", "pm"}, {"verbose", qint64(0)}, {"timer", qint64(3)}, {"accounts", QVariantList()}}));
        EXPECT_TRUE(store.unusableFileProblem().contains(c.reason)) << store.unusableFileProblem().toStdString();

        QString error;
        // The save is refused with the path and reason in the error, and the file's bytes stay
        // exactly as written.
        EXPECT_FALSE(store.savePrefs(path(), &error));
        EXPECT_TRUE(error.contains(path()) && error.contains(c.reason)) << error.toStdString();
        EXPECT_EQ(readBytes(path()), c.bytes);
    }

    // Something else at that path that cannot be read as a file.
    ASSERT_TRUE(QFile::remove(path()));
    // A folder at the file's path exists but cannot be read as a file. Loading reports a problem,
    // and saving must leave the folder in place.
    ASSERT_TRUE(QDir().mkdir(path()));
    SettingsStore store;
    EXPECT_FALSE(store.loadPrefs(path(), "pm", false, 3));
    EXPECT_FALSE(store.unusableFileProblem().isEmpty());
    EXPECT_FALSE(store.savePrefs(path()));
    EXPECT_TRUE(QFileInfo(path()).isDir());

    // A missing file is no problem, and loading again forgets an old one.
    ASSERT_TRUE(QDir().rmdir(path()));
    // The same store loads again once the folder is gone. No file clears the earlier problem, so
    // saving is allowed again.
    EXPECT_FALSE(store.loadPrefs(path(), "pm", false, 3));
    EXPECT_EQ(store.unusableFileProblem(), QString());
    EXPECT_TRUE(store.savePrefs(path()));
}
