// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigDumpLiteral.h"

#include <QVariantList>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace configdump {

namespace {

// A reader of the dump's literal: strings in single or double quotes with
// backslash escapes, integers, TRUE/FALSE/None, lists, tuples and
// dictionaries, comments from '#' to the end of the line.
class LiteralReader {
public:
    explicit LiteralReader(const QByteArray &text)
        : s(text)
    { }

    bool highBytesLost = false; // every "\0x" stands for a byte whose value is lost

    bool failed() const { return !problem.isEmpty(); }
    QString error() const { return problem; }

    void skipBlank()
    {
        while (i < s.size()) {
            const char c = s.at(i);
            if (c == '#') {
                while (i < s.size() && s.at(i) != '\n')
                    ++i;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i;
            } else {
                break;
            }
        }
    }

    // Moves to just after "<name> =" at the start of a line.
    bool seekAssignment(const QByteArray &name)
    {
        const QByteArray needle = '\n' + name + " = ";
        const qsizetype at = s.indexOf(needle);
        if (at < 0) {
            fail(QStringLiteral("the dump holds no \"%1\"").arg(QString::fromLatin1(name)));
            return false;
        }
        i = at + needle.size();
        return true;
    }

    QVariant value()
    {
        skipBlank();
        if (failed() || i >= s.size()) {
            fail(QStringLiteral("the dump ends early"));
            return {};
        }
        const char c = s.at(i);
        if (c == '{' || c == '[' || c == '(') {
            // Each level of nesting is a level of recursion here: a text
            // nested deeper than the daemon ever writes would run the stack
            // out.
            if (depth >= kMaxDepth) {
                fail(QStringLiteral("the dump is nested too deeply"));
                return {};
            }
            ++depth;
            const QVariant nested = c == '{' ? dictionary() : sequence(c == '[' ? ']' : ')');
            --depth;
            return nested;
        }
        if (c == '"' || c == '\'')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        return word();
    }

private:
    void fail(const QString &why)
    {
        if (problem.isEmpty())
            problem = QStringLiteral("%1 (at byte %2)").arg(why, QString::number(i));
    }

    bool take(char c)
    {
        skipBlank();
        if (i < s.size() && s.at(i) == c) {
            ++i;
            return true;
        }
        return false;
    }

    QVariant dictionary()
    {
        ++i;
        QVariantMap map;
        while (!failed()) {
            if (take('}'))
                return map;
            skipBlank();
            const QVariant key = (i < s.size() && (s.at(i) == '"' || s.at(i) == '\'')) ? string() : QVariant();
            if (!key.isValid()) {
                fail(QStringLiteral("a dictionary key is not a string"));
                break;
            }
            if (!take(':')) {
                fail(QStringLiteral("no ':' after the key \"%1\"").arg(key.toString()));
                break;
            }
            map.insert(key.toString(), value());
            if (!take(',') && !(skipBlankThenPeek() == '}'))
                fail(QStringLiteral("no ',' after the value of \"%1\"").arg(key.toString()));
        }
        return {};
    }

    char skipBlankThenPeek()
    {
        skipBlank();
        return i < s.size() ? s.at(i) : '\0';
    }

    QVariant sequence(char close)
    {
        ++i;
        QVariantList list;
        while (!failed()) {
            if (take(close))
                return list;
            list.append(value());
            if (!take(',') && skipBlankThenPeek() != close)
                fail(QStringLiteral("no ',' in a list"));
        }
        return {};
    }

    QVariant string()
    {
        const char quote = s.at(i++);
        QByteArray bytes;
        bool lossy = false;
        while (i < s.size() && s.at(i) != quote) {
            char c = s.at(i++);
            if (c == '\\' && i < s.size()) {
                c = s.at(i++);
                switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'a':
                    c = '\a';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'v':
                    c = '\v';
                    break;
                case '0':
                    // The daemon shows any other control character as "\0x"
                    // and two hex digits. A byte above 127 it shows as "\0x"
                    // and two characters of which only the second is the
                    // byte's low hex digit: the first is whatever its buffer
                    // held, a hex digit, a quote, or a NUL that ends the
                    // string there. Where the source held such bytes, no
                    // "\0x" can be trusted and the value is lost.
                    if (i < s.size() && s.at(i) == 'x') {
                        ++i;
                        const QByteArray digits = s.mid(i, 2);
                        static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{2}\\z"));
                        if (!highBytesLost && hex.match(QString::fromLatin1(digits)).hasMatch()) {
                            c = char(digits.toInt(nullptr, 16));
                            i += 2;
                            break;
                        }
                        lossy = true;
                        const bool cutShort = i < s.size() && s.at(i) == quote
                            && !(i + 1 < s.size() && QByteArrayView("0123456789abcdef").contains(s.at(i + 1)));
                        if (!cutShort)
                            i = std::min(s.size(), i + 2);
                        continue;
                    }
                    c = '\0';
                    break;
                case 'x':
                    if (i + 2 <= s.size()) {
                        bool ok = false;
                        const int v = s.mid(i, 2).toInt(&ok, 16);
                        if (ok) {
                            c = char(v);
                            i += 2;
                        }
                    }
                    break;
                default:
                    break; // \\, \", \' and anything else: the character itself
                }
            }
            bytes.append(c);
        }
        if (i >= s.size()) {
            fail(QStringLiteral("a string is not closed"));
            return {};
        }
        ++i;
        // The daemon keeps the file's bytes; UTF-8 where they are, else Latin-1.
        QString text = QString::fromUtf8(bytes);
        if (text.contains(QChar::ReplacementCharacter))
            text = QString::fromLatin1(bytes);
        if (lossy)
            text += QChar::ReplacementCharacter;
        return text;
    }

    QVariant number()
    {
        const qsizetype start = i++;
        while (i < s.size() && s.at(i) >= '0' && s.at(i) <= '9')
            ++i;
        bool ok = false;
        const qint64 v = s.mid(start, i - start).toLongLong(&ok);
        if (!ok)
            fail(QStringLiteral("a malformed number"));
        return v;
    }

    QVariant word()
    {
        const qsizetype start = i;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s.at(i))) || s.at(i) == '_'))
            ++i;
        const QByteArray w = s.mid(start, i - start);
        if (w == "TRUE")
            return qint64(1);
        if (w == "FALSE")
            return qint64(0);
        if (w == "None")
            return {};
        fail(w.isEmpty() ? QStringLiteral("an unexpected character") : QStringLiteral("an unknown word"));
        return {};
    }

    // The daemon's dump nests six deep (the servers, a server, its users,
    // a user, a list of names); the bound leaves room and keeps the stack
    // small.
    static constexpr int kMaxDepth = 64;

    const QByteArray &s;
    qsizetype i = 0;
    int depth = 0;
    QString problem;
};

} // namespace

std::optional<QVariantMap> parseDump(const QByteArray &dump, QString *error, bool highBytesLost)
{
    const QByteArray text = '\n' + dump;
    LiteralReader reader(text);
    reader.highBytesLost = highBytesLost;
    if (!reader.seekAssignment("fetchmailrc")) {
        *error = reader.error();
        return std::nullopt;
    }
    const QVariant value = reader.value();
    if (reader.failed() || value.typeId() != QMetaType::QVariantMap) {
        *error = reader.failed() ? reader.error() : QStringLiteral("the dump is not a dictionary");
        return std::nullopt;
    }
    return value.toMap();
}

} // namespace configdump
