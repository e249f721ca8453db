#include "RunControlAllowlist.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvane {

namespace {

// Every word the daemon's lexer reads as a keyword (or drops as noise),
// lower case.
constexpr std::string_view kKeywords[] = {
    "set", "logfile", "idfile", "pidfile", "daemon", "syslog", "invisible", "showdots",
    "postmaster", "bouncemail", "spambounce", "softbounce", "warnings", "tracepolls",
    "defaults", "server", "poll", "skip", "via", "aka", "local", "localdomains",
    "proto", "protocol", "service", "port", "interval", "preauth", "preauthenticate",
    "auth", "authenticate", "any", "gssapi", "kerberos4", "kerberos_v4", "kerberos5",
    "kerberos_v5", "kerberos", "ssh", "implicit", "external", "otp", "opie", "cram",
    "cram-md5", "msn", "ntlm", "password", "timeout", "idletimeout", "envelope",
    "qvirtual", "principal", "esmtpname", "esmtppassword", "bad-header", "accept",
    "reject", "user", "username", "pass", "folder", "folders", "smtp", "smtphost",
    "fetchdomains", "smtpaddress", "smtpname", "antispam", "mda", "bsmtp", "lmtp",
    "pre", "preconnect", "post", "postconnect", "interface", "monitor", "plugin",
    "plugout", "batchlimit", "fetchlimit", "fetchsizelimit", "fastuidl", "expunge",
    "properties", "is", "here", "there", "to", "nobouncemail", "nouidl",
    "nocheckalias", "nodns", "noenvelope", "nokeep", "noflush", "nolimitflush",
    "nofetchall", "norewrite", "noforcecr", "nostripcr", "nopass8", "nopass8bits",
    "nodropstatus", "nodropdelivered", "nomimedec", "nomimedecode", "nospambounce",
    "noidle", "noforceidle", "no", "keep", "flush", "limitflush", "fetchall",
    "rewrite", "forcecr", "stripcr", "pass8", "pass8bits", "dropstatus",
    "dropdelivered", "mimedec", "mimedecode", "idle", "forceidle", "dns", "uidl",
    "ssl", "sslkey", "sslcert", "sslproto", "sslcertck", "sslcertfile", "sslcertpath",
    "sslcommonname", "sslfingerprint", "checkalias", "limit", "with", "and", "has",
    "wants", "options", "auto", "pop2", "sdps", "pop3", "imap", "apop", "rpop", "etrn",
    "odmr", "kpop", "nosoftbounce", "nosyslog", "noinvisible", "noshowdots",
    "nowarnings", "notracepolls", "nossl", "nosslcertck", "noexpunge",
};

constexpr size_t kLongestKeyword = [] {
    size_t longest = 0;
    for (std::string_view w : kKeywords)
        longest = std::max(longest, w.size());
    return longest;
}();

// --- the statements ----------------------------------------------------------

// Where a statement may stand: before the first entry, in an entry before
// its user, after the user.
enum Scope : unsigned { kTop = 1, kServer = 2, kUser = 4 };

// The shape of one piece of a statement.
enum class Shape : unsigned char {
    None,      // past the statement's last piece
    Word,      // exactly the bare word `word`
    Quoted,    // a quoted string
    Seconds,   // a whole number of seconds, 1 to 999999999
    Port,      // a port number, 1 to 65535
    Name,      // a bare name (isRunControlBareName) or a quoted string
    Names,     // one or more of Name
    Server,    // a Name that is not the daemon's "defaults" entry
    Protocol,  // one of kRunControlProtocols
};

struct Piece {
    Shape shape = Shape::None;
    std::string_view word = {};
};

constexpr Piece w(std::string_view word)
{
    return {Shape::Word, word};
}
constexpr Piece kQuoted{Shape::Quoted};
constexpr Piece kSeconds{Shape::Seconds};
constexpr Piece kPort{Shape::Port};
constexpr Piece kName{Shape::Name};
constexpr Piece kNames{Shape::Names};
constexpr Piece kServerName{Shape::Server};
constexpr Piece kProtocol{Shape::Protocol};

// One statement: where it may stand, where the file is after it, its pieces
// (the first always a word).  Each statement is accepted once before the
// first entry and once in each entry.
struct Statement {
    unsigned where;
    Scope after;
    std::array<Piece, 8> pieces;
};

// Every statement the generator writes, and nothing else.  A delivery form
// the generator learns (e.g. `is NAME here`, `lmtp`) is one more row; a
// value that names a program or a file needs a shape of its own that
// accepts only fixed values.
constexpr Statement kStatements[] = {
    {kTop, kTop, {w("set"), w("syslog")}},
    {kTop, kTop, {w("set"), w("postmaster"), kQuoted}},
    {kTop, kTop, {w("set"), w("daemon"), kSeconds}},
    // An entry: the server, its options, one user, the user's options.
    {kTop | kUser, kServer, {w("poll"), kServerName, w("proto"), kProtocol}},
    {kServer, kServer, {w("service"), kPort}},
    {kServer, kServer, {w("qvirtual"), kQuoted}},
    {kServer, kServer, {w("envelope"), kQuoted}},
    {kServer, kServer, {w("localdomains"), kNames}},
    {kServer, kUser, {w("user"), kName, w("with"), w("pass"), kQuoted, w("to"), w("*"), w("here")}},
    {kUser, kUser, {w("keep")}},
    {kUser, kUser, {w("fetchall")}},
    {kUser, kUser, {w("smtphost"), kNames}},
    {kUser, kUser, {w("ssl")}},
    {kUser, kUser, {w("no"), w("sslcertck")}},
    {kUser, kUser, {w("sslfingerprint"), kQuoted}},
};
static_assert(std::size(kStatements) <= 64, "one bit of a 64-bit mask per statement");

// --- reading the text ------------------------------------------------------------

// Character classes, one table lookup a byte.
enum : unsigned char { kNameChar = 1, kEndsBare = 2, kDigit = 4 };
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool digit = c >= '0' && c <= '9';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit || c == '.' || c == '_' || c == '-')
            table[c] |= kNameChar;
        if (digit)
            table[c] |= kDigit;
        // Where the daemon ends a bare string.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == ';' || c == ':' || c == ',')
            table[c] |= kEndsBare;
    }
    return table;
}();

inline bool is(char c, unsigned char cls)
{
    return kClass[static_cast<unsigned char>(c)] & cls;
}

bool isNameChar(char c)
{
    return is(c, kNameChar);
}

bool isDigit(char c)
{
    return is(c, kDigit);
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    return isDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

bool isNumber(std::string_view word)
{
    if (!word.empty() && word[0] == '-')
        word.remove_prefix(1);
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return isDigit(c); });
}

// A word for a message: printable ASCII as it is, anything else as \xNN, at
// most 40 bytes.
std::string shown(std::string_view word)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < word.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (word.size() > 40)
        out += "...";
    return out;
}

std::string atLine(int line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what + " is not accepted in the run-control file";
}

enum class Kind { End, Bare, Quoted };

struct Token {
    Kind kind = Kind::End;
    std::string_view text;  // a bare word, or what stands between the quotes
    int line = 1;
    size_t at = 0;
    bool plain = false;     // a bare word of name characters only
    bool number = false;    // a bare word the daemon reads as a number
};

// The daemon's lexer, restricted to what the generator writes: white space
// (blank, tab, line feed), comments from '#' to a line feed, quoted strings
// on one line with the escapes \\ and \xHH, and bare words of name
// characters (or "*").  A bare word or quoted string must be followed by
// white space or the end, so that it is one token to the daemon too (the
// daemon reads `"a"b` or `a#b` as one string).
class Lexer {
public:
    explicit Lexer(std::string_view text)
        : text_(text)
    {
    }

    // The next token; false with problem set where the text cannot be read.
    bool next(Token& token, std::string& problem)
    {
        for (;;) {
            if (pos_ == text_.size()) {
                token = {Kind::End, {}, line_, pos_};
                return true;
            }
            const char c = text_[pos_];
            if (c == ' ' || c == '\t') {
                ++pos_;
            } else if (c == '\n') {
                ++pos_;
                ++line_;
            } else if (c == '#') {
                const size_t end = text_.find('\n', pos_);
                if (end == std::string_view::npos) {
                    // The daemon reads a comment only up to a line feed.
                    problem = atLine(line_, "a comment without a line feed at the end of the file");
                    return false;
                }
                pos_ = end;
            } else if (c == '"') {
                return quoted(token, problem);
            } else {
                return bare(token, problem);
            }
        }
    }

private:
    bool quoted(Token& token, std::string& problem)
    {
        size_t i = pos_ + 1;
        for (;; ++i) {
            if (i == text_.size() || text_[i] == '\n') {
                problem = atLine(line_, "a quoted string that does not end on its line");
                return false;
            }
            const auto c = static_cast<unsigned char>(text_[i]);
            if (c == '"')
                break;
            if (c < 0x20 || c == 0x7f) {
                problem = atLine(line_, "a quoted string holding a control character");
                return false;
            }
            if (c == '\\') {
                if (i + 1 < text_.size() && text_[i + 1] == '\\') {
                    i += 1;
                } else if (i + 3 < text_.size() && text_[i + 1] == 'x' && isHexDigit(text_[i + 2])
                           && isHexDigit(text_[i + 3])) {
                    i += 3;
                } else {
                    problem = atLine(line_, "a quoted string with an escape other than \\\\ and \\xHH");
                    return false;
                }
            }
        }
        const size_t after = i + 1;
        if (after < text_.size() && !isBlank(text_[after])) {
            problem = atLine(line_, "\"" + shown(text_.substr(after, 1)) + "\" straight after a quoted string");
            return false;
        }
        token = {Kind::Quoted, text_.substr(pos_ + 1, i - pos_ - 1), line_, pos_};
        pos_ = after;
        return true;
    }

    bool bare(Token& token, std::string& problem)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        size_t end = pos_;
        unsigned char all = kNameChar;
        for (unsigned char cls; end < text_.size() && !((cls = kClass[p[end]]) & kEndsBare); ++end)
            all &= cls;
        bool plain = all & kNameChar;
        // The daemon's own separators (= ; : , and the carriage return) are
        // not written by the generator.
        if (end == pos_) {
            end = pos_ + 1;
            plain = false;
        }
        const std::string_view word = text_.substr(pos_, end - pos_);
        if (!plain && word != "*") {
            problem = atLine(line_, "\"" + shown(word) + "\"");
            return false;
        }
        token = {Kind::Bare, word, line_, pos_, plain, plain && isNumber(word)};
        pos_ = end;
        return true;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
};

// What the daemon makes of a quoted string's text (only \\ and \xHH occur).
std::string unescaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (text[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else {
            out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        }
    }
    return out;
}

bool numberIn(std::string_view word, size_t digits, long low, long high)
{
    if (word.empty() || word.size() > digits || !std::all_of(word.begin(), word.end(), [](char c) { return isDigit(c); }))
        return false;
    long value = 0;
    for (const char c : word)
        value = value * 10 + (c - '0');
    return value >= low && value <= high;
}

bool isName(const Token& t)
{
    return t.kind == Kind::Quoted || (t.plain && !t.number && !isRunControlKeyword(t.text));
}

bool fits(const Piece& piece, const Token& t)
{
    switch (piece.shape) {
    case Shape::None:
        return false;
    case Shape::Word:
        return t.kind == Kind::Bare && t.text == piece.word;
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
        return isName(t) && (t.kind == Kind::Bare ? t.text : unescaped(t.text)) != "defaults";
    case Shape::Protocol:
        return t.kind == Kind::Bare
               && std::find(kRunControlProtocols.begin(), kRunControlProtocols.end(), t.text)
                      != kRunControlProtocols.end();
    }
    return false;
}

enum class Match { Yes, No, Unreadable };

// Reads the rest of a statement whose first word has been read.  On No,
// failed is the first token that does not fit.
Match matchRest(const Statement& statement, Lexer& lexer, Token& failed, std::string& problem)
{
    for (size_t i = 1; i < statement.pieces.size() && statement.pieces[i].shape != Shape::None; ++i) {
        const Piece& piece = statement.pieces[i];
        Token t;
        if (!lexer.next(t, problem))
            return Match::Unreadable;
        if (!fits(piece, t)) {
            failed = t;
            return Match::No;
        }
        if (piece.shape != Shape::Names)
            continue;
        // A list goes on while names follow; a keyword ends it.
        for (;;) {
            const Lexer before = lexer;
            if (!lexer.next(t, problem))
                return Match::Unreadable;
            if (!isName(t)) {
                lexer = before;
                break;
            }
        }
    }
    return Match::Yes;
}

// True when the word begins a statement that begins an entry.
bool opensEntry(const Token& t)
{
    for (const Statement& s : kStatements)
        if (s.after == kServer && !(s.where & kServer) && t.kind == Kind::Bare && t.text == s.pieces[0].word)
            return true;
    return false;
}

std::string refusedAt(const Token& t, std::string_view statement)
{
    if (t.kind == Kind::End)
        return "line " + std::to_string(t.line) + ": the run-control file ends inside a \"" + std::string(statement)
               + "\" statement, which is not accepted";
    if (t.kind == Kind::Quoted)
        return atLine(t.line, "a quoted string at this place");
    return atLine(t.line, "\"" + shown(t.text) + "\"");
}

} // namespace

bool isRunControlKeyword(std::string_view word)
{
    if (word.empty() || word.size() > kLongestKeyword)
        return false;
    // The keywords by length and first letter: a handful to compare at most.
    using Bucket = std::vector<std::string_view>;
    static const std::vector<Bucket> buckets = [] {
        std::vector<Bucket> table((kLongestKeyword + 1) * 26);
        for (std::string_view k : kKeywords)
            table[k.size() * 26 + static_cast<size_t>(k[0] - 'a')].push_back(k);
        return table;
    }();
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char first = lower(word[0]);
    if (first < 'a' || first > 'z')
        return false;
    for (std::string_view k : buckets[word.size() * 26 + static_cast<size_t>(first - 'a')]) {
        size_t i = 1;
        while (i < k.size() && lower(word[i]) == k[i])
            ++i;
        if (i == k.size())
            return true;
    }
    return false;
}

bool isRunControlBareName(std::string_view word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return isNameChar(c); }) && !isNumber(word)
           && !isRunControlKeyword(word);
}

std::string runControlRefusal(std::string_view text)
{
    Lexer lexer(text);
    std::string problem;
    unsigned scope = kTop;
    std::uint64_t used = 0;
    int entryLine = 0;
    for (;;) {
        Token first;
        if (!lexer.next(first, problem))
            return problem;
        if (first.kind == Kind::End)
            break;
        // Of the statements that begin with this word, the one that fits;
        // when none does, the one that read furthest names the fault.
        bool candidate = false;
        Token furthest = first;
        bool matched = false;
        for (size_t i = 0; i < std::size(kStatements) && !matched; ++i) {
            const Statement& s = kStatements[i];
            const std::string_view word = s.pieces[0].word;
            if (!(s.where & scope) || first.kind != Kind::Bare || first.text.size() != word.size()
                || first.text[0] != word[0] || first.text != word)
                continue;
            Lexer attempt = lexer;
            Token failed;
            Match match = matchRest(s, attempt, failed, problem);
            // A second time in the same place is no statement the generator
            // writes; an entry's first statement begins a new entry.
            const bool opens = s.after == kServer && !(s.where & kServer);
            if (match == Match::Yes && !opens && (used >> i & 1u)) {
                match = Match::No;
                failed = first;
            }
            switch (match) {
            case Match::Unreadable:
                return problem;
            case Match::No:
                if (!candidate || failed.at > furthest.at)
                    furthest = failed;
                candidate = true;
                break;
            case Match::Yes:
                matched = true;
                lexer = attempt;
                if (opens) {
                    used = 0;
                    entryLine = first.line;
                }
                used |= std::uint64_t(1) << i;
                scope = s.after;
                break;
            }
        }
        if (!matched && scope == kServer && opensEntry(first))
            return atLine(entryLine, "a \"poll\" entry without a \"user\"");
        if (!matched)
            return refusedAt(furthest, first.text);
    }
    if (scope == kServer)
        return atLine(entryLine, "a \"poll\" entry without a \"user\"");
    return {};
}

} // namespace corvane
