// SPDX-License-Identifier: GPL-3.0-or-later
#include "fetchmail_dump.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// A default value of Kind::None. Both lookup operators return it for an absent key or an index out
// of range, so chained lookups such as v["a"][3] never fail and end in None.
const DumpValue kMissing;

// A recursive-descent reader over the dump. s is a reference, so the text must outlive the parser.
// configDump's temporary Parser(out) is used within one expression while out lives.
class Parser {
public:
    explicit Parser(const QByteArray &text)
        : s(text)
    { }

    std::optional<DumpValue> parseAssignment(const QByteArray &name)
    {
        // The leading newline means the assignment is not found on the very first line of the
        // text. The cursor skips the newline and " = ": for "fetchmailrc" (11 bytes) it lands at
        // at + 15.
        const qsizetype at = s.indexOf("\n" + name + " = ");
        if (at < 0)
            return std::nullopt;
        i = at + name.size() + 4;
        return value();
    }

private:
    const QByteArray &s;
    qsizetype i = 0;
    bool failed = false;

    // Commas count as whitespace, so lists and dicts need no separator handling of their own, and
    // a trailing comma is accepted.
    void skip()
    {
        while (i < s.size()) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                ++i;
            } else if (c == '#') {
                // The daemon prints a server's name raw in this comment.
                static const QByteArray entry = "# Entry for site `";
                // The raw name may hold a newline, so this comment is skipped up to its own
                // terminator, not to the end of the line. The 10 is the length of "' begins:\n".
                if (s.mid(i, entry.size()) == entry) {
                    const qsizetype end = s.indexOf("' begins:\n", i + entry.size());
                    i = end < 0 ? s.size() : end + 10;
                } else {
                    const qsizetype end = s.indexOf('\n', i);
                    i = end < 0 ? s.size() : end + 1;
                }
            } else {
                return;
            }
        }
    }

    // Dispatches on the first significant byte. Square brackets and parentheses both give a List.
    // Either quote starts a string. Anything else is read as a word. Reaching the end of the text
    // yields nullopt, so an unclosed dict or list fails.
    std::optional<DumpValue> value()
    {
        skip();
        if (i >= s.size())
            return std::nullopt;
        const char c = s[i];
        DumpValue v;
        if (c == '{') {
            v.kind = DumpValue::Kind::Dict;
            ++i;
            for (;;) {
                skip();
                if (i < s.size() && s[i] == '}') {
                    ++i;
                    return v;
                }
                std::optional<DumpValue> key = value();
                skip();
                // Keys must be strings followed by a colon. If a key repeats, QMap::insert keeps
                // the last value.
                if (!key || key->kind != DumpValue::Kind::String || i >= s.size() || s[i] != ':')
                    return std::nullopt;
                ++i;
                std::optional<DumpValue> member = value();
                if (!member)
                    return std::nullopt;
                v.members.insert(key->bytes, *member);
            }
        }
        if (c == '[' || c == '(') {
            const char close = c == '[' ? ']' : ')';
            v.kind = DumpValue::Kind::List;
            ++i;
            for (;;) {
                skip();
                if (i < s.size() && s[i] == close) {
                    ++i;
                    return v;
                }
                std::optional<DumpValue> item = value();
                if (!item)
                    return std::nullopt;
                v.items.append(*item);
            }
        }
        if (c == '"' || c == '\'')
            return string(c);
        qsizetype j = i;
        // Word bytes include '-', so -1 reads as one number. An unexpected byte gives an empty
        // word, which toLongLong rejects, so the parse fails instead of looping.
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '-'))
            ++j;
        const QByteArray word = s.mid(i, j - i);
        i = j;
        if (word == "None")
            return v;
        v.kind = DumpValue::Kind::Number;
        if (word == "TRUE")
            v.number = 1;
        else if (word == "FALSE")
            v.number = 0;
        else {
            bool ok = false;
            v.number = word.toLongLong(&ok);
            if (!ok)
                return std::nullopt;
        }
        return v;
    }

    std::optional<DumpValue> string(char quote)
    {
        DumpValue v;
        v.kind = DumpValue::Kind::String;
        ++i;
        auto put = [&v](char b, bool) { v.bytes.append(b); };
        // Bytes are copied raw up to the closing quote of the same kind. Only backslash sequences
        // are translated.
        while (i < s.size() && s[i] != quote) {
            if (s[i] != '\\') {
                put(s[i++], false);
                continue;
            }
            if (i + 1 >= s.size())
                return std::nullopt;
            const char e = s[i + 1];
            i += 2;
            switch (e) {
            case 'a':
                put('\a', false);
                break;
            case 'b':
                put('\b', false);
                break;
            case 'f':
                put('\f', false);
                break;
            case 'n':
                put('\n', false);
                break;
            case 'r':
                put('\r', false);
                break;
            case 't':
                put('\t', false);
                break;
            case 'v':
                put('\v', false);
                break;
            case '0': {
                // "\0x" then two characters
                if (i + 2 >= s.size() || s[i] != 'x')
                    return std::nullopt;
                // Only lower-case hex digits are accepted, so "\0x7f" gives byte 0x7f while
                // "\0x7F" fails the parse.
                auto digit = [](char d) {
                    return d >= '0' && d <= '9' ? d - '0' : (d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1);
                };
                const int high = digit(s[i + 1]), low = digit(s[i + 2]);
                if (high < 0 || low < 0)
                    return std::nullopt;
                put(char((high << 4) | low), true);
                i += 3;
                break;
            }
            default:
                // Any other escaped byte stands for itself.
                put(e, false); // \" \\ \'
            }
        }
        // A string still open at the end of the text fails the parse.
        if (i >= s.size())
            return std::nullopt;
        ++i;
        return v;
    }
};

} // namespace

const DumpValue &DumpValue::operator[](const char *key) const
{
    const auto it = members.constFind(QByteArray(key));
    return it == members.cend() ? kMissing : *it;
}

const DumpValue &DumpValue::operator[](qsizetype index) const
{
    return index >= 0 && index < items.size() ? items[index] : kMissing;
}

// A locale in which isprint() holds for every byte from 0x80 up.
static const QString &koi8Locales(QString *diagnostics)
{
    // The statics build the locale once per process. dir lives until exit, so LOCPATH stays valid
    // for later calls. A failure is cached too, and each call copies it into *diagnostics. On
    // success *diagnostics is left untouched.
    static QTemporaryDir dir;
    static QString failure;
    static const QString path = [&]() -> QString {
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
            {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"), QStringLiteral("KOI8-R"),
                dir.filePath(QStringLiteral("ru_RU.KOI8-R"))});
        // The folder is checked after localedef has run, so a failed folder shows up as a
        // localedef failure.
        if (!dir.isValid() || !localedef.waitForFinished(60000) || localedef.exitCode() != 0) {
            failure = QStringLiteral("cannot build the ru_RU.KOI8-R locale (Debian package locales): ")
                + QString::fromLocal8Bit(localedef.readAllStandardError());
            return QString();
        }
        return dir.path();
    }();
    if (path.isEmpty())
        *diagnostics = failure;
    return path;
}

std::optional<DumpValue> configDump(const QByteArray &rcText, QString *diagnostics)
{
    const QString locales = koi8Locales(diagnostics);
    if (locales.isEmpty())
        return std::nullopt;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *diagnostics = QStringLiteral("no temporary folder");
        return std::nullopt;
    }
    const QString path = dir.filePath(QStringLiteral("fetchmailrc"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(rcText) != rcText.size()) {
        *diagnostics = QStringLiteral("cannot write ") + path;
        return std::nullopt;
    }
    file.close();
    // Owner-only read, write and execute, that is 0700.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess fetchmail;
    // The caller's environment is kept, but HOME points at the temporary folder and FETCHMAILHOME
    // is removed, so the run does not depend on the caller's home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCPATH"), locales);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.KOI8-R"));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.remove(QStringLiteral("FETCHMAILHOME"));
    fetchmail.setProcessEnvironment(env);
    fetchmail.start(QStringLiteral("/usr/bin/fetchmail"), {QStringLiteral("--configdump"), QStringLiteral("-f"), path});
    if (!fetchmail.waitForFinished(30000)) {
        *diagnostics = QStringLiteral("fetchmail did not finish: ") + fetchmail.errorString();
        return std::nullopt;
    }
    const QByteArray out = fetchmail.readAllStandardOutput();
    const QByteArray err = fetchmail.readAllStandardError();
    std::optional<DumpValue> parsed;
    // Only a normal exit with code 0 is parsed. Any failure, including a result that is not a
    // dict, reports the exit code, both streams and the rc text.
    if (fetchmail.exitStatus() == QProcess::NormalExit && fetchmail.exitCode() == 0)
        parsed = Parser(out).parseAssignment("fetchmailrc");
    if (!parsed || parsed->kind != DumpValue::Kind::Dict) {
        *diagnostics = QStringLiteral("fetchmail exit %1\n--- stderr\n%2\n--- stdout\n%3\n--- file\n%4")
                           .arg(QString::number(fetchmail.exitCode()), QString::fromUtf8(err), QString::fromUtf8(out),
                               QString::fromUtf8(rcText));
        return std::nullopt;
    }
    return parsed;
}

bool dumpedStringIs(const DumpValue &value, const QByteArray &expected, QString *why)
{
    // Letters, digits and the listed punctuation stay as they are. Every other byte, including
    // controls and bytes from 0x80 up, shows as %XX, so a mismatch is visible byte by byte.
    auto show = [](const QByteArray &b) {
        return QString::fromLatin1(b.toPercentEncoding(" !#$&'()*+,/:;=?@[]<>{}|^~`"));
    };
    if (value.kind != DumpValue::Kind::String) {
        *why = QStringLiteral("not a string (expected \"%1\")").arg(show(expected));
        return false;
    }
    const bool same = value.bytes == expected;
    // *why is written only when the strings differ.
    if (!same)
        *why = QStringLiteral("dumped \"%1\", expected \"%2\"").arg(show(value.bytes), show(expected));
    return same;
}
