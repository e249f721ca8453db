// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControlAllowlist.h"
#include "RunControlLexer.h"
#include "RunControlValues.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace corvane {

namespace {

using namespace runcontrol;

// --- the statements ----------------------------------------------------------

// Where a statement may stand: before the first entry, in an entry before
// its user, after the user.
enum Scope : unsigned { kTop = 1, kServer = 2, kUser = 4 };

// The shape of one piece of a statement.
enum class Shape : unsigned char {
    None,     // past the statement's last piece
    Word,     // exactly the bare word `word`
    Quoted,   // a quoted string
    Seconds,  // a whole number of seconds, 1 to 999999999
    Port,     // a port number, 1 to 65535
    Name,     // a bare name (isRunControlBareName) or a quoted string
    Names,    // one or more of Name
    Server,   // a Name that is not the daemon's "defaults" entry
    Protocol, // one of kRunControlProtocols
    Local,    // a local user's name: a bare name, or quoted name characters (the daemon hands it to a shell)
    Program,  // the command of one of kDeliveryPrograms, quoted
    TlsProto, // one of kTlsProtocols, quoted
    CertDir,  // a quoted path that tlsFileRefusal accepts for its kind
    CertFile,
    KeyFile,
    Codes, // one or more SMTP answer codes (100 to 599), or -1 alone
    // A bare name, or a quoted string without escapes: no line break can
    // reach an SMTP command.
    Address,
};

struct Piece {
    Shape shape = Shape::None;
    std::string_view word = {};
};

constexpr Piece w(std::string_view word)
{
    return {Shape::Word, word};
}
constexpr Piece kQuoted {Shape::Quoted};
constexpr Piece kSeconds {Shape::Seconds};
constexpr Piece kPort {Shape::Port};
constexpr Piece kName {Shape::Name};
constexpr Piece kNames {Shape::Names};
constexpr Piece kServerName {Shape::Server};
constexpr Piece kProtocol {Shape::Protocol};
constexpr Piece kCount {Shape::Seconds}; // the same range: 1 to 999999999
constexpr Piece kLocal {Shape::Local};
constexpr Piece kProgram {Shape::Program};
constexpr Piece kTlsProto {Shape::TlsProto};
constexpr Piece kCertDir {Shape::CertDir};
constexpr Piece kCertFile {Shape::CertFile};
constexpr Piece kKeyFile {Shape::KeyFile};
constexpr Piece kCodes {Shape::Codes};
constexpr Piece kAddress {Shape::Address};

// One statement: where it may stand, where the file is after it, its pieces
// (the first always a word).  Each statement is accepted once before the
// first entry and once in each entry.
struct Statement {
    unsigned where;
    Scope after;
    std::array<Piece, 8> pieces;
};

// Every statement the generator writes, and nothing else.  A value that
// names a program or a file has a shape of its own that accepts only fixed
// values (RunControlValues.h).
constexpr Statement kStatements[] = {
    {kTop, kTop, {w("set"), w("syslog")}},
    {kTop, kTop, {w("set"), w("postmaster"), kQuoted}},
    {kTop, kTop, {w("set"), w("daemon"), kSeconds}},
    {kTop, kTop, {w("set"), w("no"), w("bouncemail")}},
    // An entry: the server, its options, one user, the user's options.
    {kTop | kUser, kServer, {w("poll"), kServerName, w("proto"), kProtocol}},
    // An OAuth2 account, collected from the proxy on loopback (OAuthPasswords.h).
    {kTop | kUser, kServer,
        {w("poll"), w("127.0.0.1"), w("service"), kPort, w("proto"), w("IMAP"), w("auth"), w("password")}},
    {kTop | kUser, kServer,
        {w("poll"), w("127.0.0.1"), w("service"), kPort, w("proto"), w("POP3"), w("auth"), w("password")}},
    {kServer, kServer, {w("service"), kPort}},
    {kServer, kServer, {w("timeout"), kSeconds}},
    {kServer, kServer, {w("uidl")}},
    {kServer, kServer, {w("qvirtual"), kQuoted}},
    {kServer, kServer, {w("envelope"), kQuoted}},
    {kServer, kServer, {w("localdomains"), kNames}},
    // Sorting by recipient, or everything to one local user.
    {kServer, kUser, {w("user"), kName, w("with"), w("pass"), kQuoted, w("to"), w("*"), w("here")}},
    {kServer, kUser, {w("user"), kName, w("with"), w("pass"), kQuoted, w("is"), kLocal, w("here")}},
    {kUser, kUser, {w("keep")}},
    {kUser, kUser, {w("fetchall")}},
    {kUser, kUser, {w("smtphost"), kNames}},
    {kUser, kUser, {w("lmtp")}},
    {kUser, kUser, {w("mda"), kProgram}},
    {kUser, kUser, {w("smtpname"), kAddress}},
    {kUser, kUser, {w("smtpaddress"), kAddress}},
    {kUser, kUser, {w("ssl")}},
    {kUser, kUser, {w("no"), w("sslcertck")}},
    {kUser, kUser, {w("sslcertck")}},
    {kUser, kUser, {w("sslfingerprint"), kQuoted}},
    {kUser, kUser, {w("sslcertpath"), kCertDir}},
    {kUser, kUser, {w("sslcert"), kCertFile}},
    {kUser, kUser, {w("sslkey"), kKeyFile}},
    {kUser, kUser, {w("sslproto"), kTlsProto}},
    {kUser, kUser, {w("folder"), kNames}},
    {kUser, kUser, {w("no"), w("rewrite")}},
    {kUser, kUser, {w("fetchlimit"), kCount}},
    {kUser, kUser, {w("limit"), kCount}},
    {kUser, kUser, {w("idle")}},
    {kUser, kUser, {w("antispam"), kCodes}},
};
static_assert(std::size(kStatements) <= 64, "one bit of a 64-bit mask per statement");

// A statement begins with a keyword, so that a list of names (which a
// keyword ends) never runs into the next statement.
constexpr bool everyStatementBeginsWithAKeyword()
{
    for (const Statement &s : kStatements) {
        const int k = keywordIndex(s.pieces[0].word);
        if (s.pieces[0].shape != Shape::Word || k < 0 || kKeywords[size_t(k)] != s.pieces[0].word)
            return false;
    }
    return true;
}
static_assert(everyStatementBeginsWithAKeyword(), "a statement begins with a keyword, in lower case");

// Lexer::take reads a statement's words as they stand in the text: each is
// a bare word of name characters, or "*".
constexpr bool everyWordBare()
{
    for (const Statement &s : kStatements) {
        for (const Piece &piece : s.pieces) {
            if (piece.shape != Shape::Word)
                continue;
            bool name = !piece.word.empty();
            for (const char c : piece.word)
                name = name && is(c, kNameChar);
            if (!name && piece.word != "*")
                return false;
        }
    }
    return true;
}
static_assert(everyWordBare(), "a statement's word is a bare word");

// The statements' first words by length, each with the statements it begins
// (bit i: kStatements[i]): a word is compared with the few of its length.
struct Opening {
    std::string_view word;
    std::uint64_t statements = 0;
};
constexpr size_t kLongestOpening = [] {
    size_t longest = 0;
    for (const Statement &s : kStatements)
        longest = std::max(longest, s.pieces[0].word.size());
    return longest;
}();
constexpr size_t kOpeningsOfALength = 8;
constexpr std::array<std::array<Opening, kOpeningsOfALength>, kLongestOpening + 1> kOpenings = [] {
    std::array<std::array<Opening, kOpeningsOfALength>, kLongestOpening + 1> table {};
    for (size_t i = 0; i < std::size(kStatements); ++i) {
        const std::string_view word = kStatements[i].pieces[0].word;
        for (Opening &o : table[word.size()]) {
            if (o.word.empty() || o.word == word) {
                o.word = word;
                o.statements |= std::uint64_t(1) << i;
                break;
            }
        }
    }
    return table;
}();

constexpr std::uint64_t statementsBeginningWith(std::string_view word)
{
    if (word.empty() || word.size() > kLongestOpening)
        return 0;
    for (const Opening &o : kOpenings[word.size()])
        if (same(o.word, word))
            return o.statements;
    return 0;
}

constexpr bool everyStatementFound()
{
    for (size_t i = 0; i < std::size(kStatements); ++i)
        if (!(statementsBeginningWith(kStatements[i].pieces[0].word) >> i & 1u))
            return false;
    return true;
}
static_assert(everyStatementFound(), "more first words of one length than kOpeningsOfALength");

// --- matching the statements -------------------------------------------------------

// True when a quoted string's text, as the daemon reads it (the lexer lets
// only \\ and \xHH through), is `want`.
bool readsAs(std::string_view text, std::string_view want)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i, ++n) {
        char c = text[i];
        if (c == '\\') {
            if (text[i + 1] == '\\') {
                i += 1;
            } else {
                c = static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
                i += 3;
            }
        }
        if (n == want.size() || want[n] != c)
            return false;
    }
    return n == want.size();
}

bool numberIn(std::string_view word, size_t digits, long low, long high)
{
    if (word.empty() || word.size() > digits)
        return false;
    long value = 0;
    for (const char c : word) {
        if (!is(c, kDigit))
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

bool isName(const Token &t)
{
    return t.kind == Kind::Quoted || (t.plain && !isNumber(t.text) && keywordIndex(t.text) < 0);
}

// A quoted string without escapes whose text is `want`.
bool quotedIs(const Token &t, std::string_view want)
{
    return t.kind == Kind::Quoted && t.text == want;
}

bool isLocalName(const Token &t)
{
    if (t.kind == Kind::Bare)
        return t.plain && !isNumber(t.text) && keywordIndex(t.text) < 0;
    return t.kind == Kind::Quoted && !t.text.empty()
        && std::all_of(t.text.begin(), t.text.end(), [](char c) { return is(c, kNameChar); });
}

bool isAnswerCode(const Token &t)
{
    return t.kind == Kind::Bare && numberIn(t.text, 3, 100, 599);
}

bool isTlsFile(const Token &t, TlsFile kind)
{
    return t.kind == Kind::Quoted && tlsFileRefusal(kind, t.text).empty();
}

bool fits(const Piece &piece, const Token &t)
{
    switch (piece.shape) {
    case Shape::None:
        return false;
    case Shape::Word:
        return t.kind == Kind::Bare && same(t.text, piece.word);
    case Shape::Quoted:
        return t.kind == Kind::Quoted;
    case Shape::Seconds:
        return t.kind == Kind::Bare && numberIn(t.text, 9, 1, 999999999);
    case Shape::Port:
        return t.kind == Kind::Bare && numberIn(t.text, 5, 1, 65535);
    case Shape::Name:
    case Shape::Names:
        return isName(t);
    case Shape::Server:
        // The daemon takes this name for the defaults of every entry, also
        // as a quoted string.
        return isName(t) && (t.kind == Kind::Bare ? t.text != "defaults" : !readsAs(t.text, "defaults"));
    case Shape::Protocol:
        return t.kind == Kind::Bare
            && std::find(kRunControlProtocols.begin(), kRunControlProtocols.end(), t.text)
            != kRunControlProtocols.end();
    case Shape::Local:
        return isLocalName(t);
    case Shape::Program:
        return std::any_of(kDeliveryPrograms.begin(), kDeliveryPrograms.end(),
            [&t](const DeliveryProgram &p) { return quotedIs(t, p.command); });
    case Shape::TlsProto:
        return std::any_of(
            kTlsProtocols.begin(), kTlsProtocols.end(), [&t](std::string_view p) { return quotedIs(t, p); });
    case Shape::CertDir:
        return isTlsFile(t, TlsFile::CertificateDirectory);
    case Shape::CertFile:
        return isTlsFile(t, TlsFile::Certificate);
    case Shape::KeyFile:
        return isTlsFile(t, TlsFile::Key);
    case Shape::Codes:
        return isAnswerCode(t) || (t.kind == Kind::Bare && t.text == "-1");
    case Shape::Address:
        return (t.kind == Kind::Bare && isName(t))
            || (t.kind == Kind::Quoted && !t.text.empty() && t.text.find('\\') == std::string_view::npos);
    }
    return false;
}

enum class Match { Yes, No, Unreadable };

// Reads the rest of a statement whose first word has been read.  On No,
// failed is the first token that does not fit.
Match matchRest(const Statement &statement, Lexer &lexer, Token &failed, std::string &problem)
{
    for (size_t i = 1; i < statement.pieces.size() && statement.pieces[i].shape != Shape::None; ++i) {
        const Piece &piece = statement.pieces[i];
        if (piece.shape == Shape::Word && lexer.take(piece.word))
            continue;
        const Token t = lexer.next(problem);
        if (t.kind == Kind::Unreadable)
            return Match::Unreadable;
        if (!fits(piece, t)) {
            failed = t;
            return Match::No;
        }
        if (piece.shape != Shape::Names && !(piece.shape == Shape::Codes && isAnswerCode(t)))
            continue;
        // A list goes on while its items follow; a keyword ends it.
        for (;;) {
            const Token &ahead = lexer.peek(problem);
            if (ahead.kind == Kind::Unreadable)
                return Match::Unreadable;
            if (piece.shape == Shape::Names ? !isName(ahead) : !isAnswerCode(ahead))
                break;
            lexer.next(problem);
        }
    }
    return Match::Yes;
}

// An entry's first statement ("poll"): it may stand where an entry ends,
// and it begins a new one.
bool opensEntry(const Statement &s)
{
    return s.after == kServer && !(s.where & kServer);
}

// The statements that begin with this token (bit i: kStatements[i]); their
// words are compared as they are written, case and all.
std::uint64_t statementsBeginningWith(const Token &t)
{
    return t.kind == Kind::Bare ? statementsBeginningWith(t.text) : 0;
}

bool opensEntry(const Token &t)
{
    for (std::uint64_t s = statementsBeginningWith(t); s != 0; s &= s - 1)
        if (opensEntry(kStatements[std::countr_zero(s)]))
            return true;
    return false;
}

std::string refusedAt(const Lexer &lexer, const Token &t, std::string_view statement)
{
    if (t.kind == Kind::End)
        return "line " + std::to_string(lexer.line(t)) + ": the run-control file ends inside a \""
            + std::string(statement) + "\" statement, which is not accepted";
    if (t.kind == Kind::Quoted)
        return atLine(lexer.line(t), "a quoted string at this place");
    return atLine(lexer.line(t), "\"" + shown(t.text) + "\"");
}

} // namespace

bool isRunControlKeyword(std::string_view word)
{
    return keywordIndex(word) >= 0;
}

bool isRunControlNameCharacter(char c)
{
    return is(c, kNameChar);
}

bool isRunControlBareName(std::string_view word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return is(c, kNameChar); })
        && !isNumber(word) && !isRunControlKeyword(word);
}

std::string runControlRefusal(std::string_view text)
{
    Lexer lexer(text);
    std::string problem;
    unsigned scope = kTop;
    std::uint64_t used = 0;
    const char *entryAt = nullptr; // where the current entry's "poll" stands
    for (;;) {
        const Token first = lexer.next(problem);
        if (first.kind == Kind::Unreadable)
            return problem;
        if (first.kind == Kind::End)
            break;
        // Of the statements that begin with this word (in the order of the
        // table), the one that fits; when none does, the one that read
        // furthest names the fault.  Each is tried from the same place.
        const char *const start = lexer.mark();
        bool candidate = false;
        Token furthest;
        bool matched = false;
        for (std::uint64_t left = statementsBeginningWith(first); left != 0 && !matched; left &= left - 1) {
            const size_t i = size_t(std::countr_zero(left));
            const Statement &s = kStatements[i];
            if (!(s.where & scope))
                continue;
            lexer.goBack(start);
            Token failed;
            Match match = matchRest(s, lexer, failed, problem);
            // A second time in the same place is no statement the generator
            // writes; an entry's first statement begins a new entry.
            const bool opens = opensEntry(s);
            if (match == Match::Yes && !opens && (used >> i & 1u)) {
                match = Match::No;
                failed = first;
            }
            switch (match) {
            case Match::Unreadable:
                return problem;
            case Match::No:
                if (!candidate || Lexer::further(failed, furthest))
                    furthest = failed;
                candidate = true;
                break;
            case Match::Yes:
                matched = true;
                if (opens) {
                    used = 0;
                    entryAt = first.text.data();
                }
                used |= std::uint64_t(1) << i;
                scope = s.after;
                break;
            }
        }
        if (!matched && scope == kServer && opensEntry(first))
            return atLine(lexer.line(entryAt), "a \"poll\" entry without a \"user\"");
        if (!matched)
            return refusedAt(lexer, candidate ? furthest : first, first.text);
    }
    if (scope == kServer)
        return atLine(lexer.line(entryAt), "a \"poll\" entry without a \"user\"");
    return {};
}

} // namespace corvane
