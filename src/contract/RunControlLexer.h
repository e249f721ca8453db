// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's run-control syntax as the allowlist reads it: the daemon's
// keywords, byte classes, and a lexer restricted to what the generator
// writes. Only RunControlAllowlist.cpp and OAuthPasswords.cpp include this.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane::runcontrol {

// Every word the daemon's lexer reads as a keyword (or drops as noise),
// lower case.
// clang-format off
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
// clang-format on

// --- bytes -------------------------------------------------------------------------

// Byte classes, one table lookup a byte.
enum : unsigned char {
    kNameChar = 1, // may stand in a bare name: letters, digits, '.', '_', '-'
    kEndsBare = 2, // where the daemon ends a bare string: white space, = ; : ,
    kDigit = 4,
    kHexDigit = 8,
    kBlank = 16,    // white space between tokens as the generator writes it
    kInQuoted = 32, // what a quoted string holds but '"', '\\' and control characters
};
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> table {};
    for (int c = 0; c < 256; ++c) {
        const bool digit = c >= '0' && c <= '9';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit || c == '.' || c == '_' || c == '-')
            table[c] |= kNameChar;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == ';' || c == ':' || c == ',')
            table[c] |= kEndsBare;
        if (digit)
            table[c] |= kDigit;
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            table[c] |= kHexDigit;
        if (c == ' ' || c == '\t' || c == '\n')
            table[c] |= kBlank;
        if (!(c == '"' || c == '\\' || c < 0x20 || c == 0x7f))
            table[c] |= kInQuoted;
    }
    return table;
}();

constexpr bool is(char c, unsigned char cls)
{
    return kClass[static_cast<unsigned char>(c)] & cls;
}

// ASCII letters in lower case, every other byte as it is (the keywords are
// ASCII).
constexpr char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename Word>
Word load(const char *p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// a == b, for the short words compared here, inline (operator== calls
// memcmp): a word of 4 to 16 bytes as two loads of 4 or 8 bytes each, the
// first and the last ones, overlapping where the word is shorter than both.
constexpr bool same(std::string_view a, std::string_view b)
{
    const size_t n = a.size();
    if (n != b.size())
        return false;
    if (std::is_constant_evaluated() || n < 4 || n > 16) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    if (n >= 8)
        return load<std::uint64_t>(a.data()) == load<std::uint64_t>(b.data())
            && load<std::uint64_t>(a.data() + n - 8) == load<std::uint64_t>(b.data() + n - 8);
    return load<std::uint32_t>(a.data()) == load<std::uint32_t>(b.data())
        && load<std::uint32_t>(a.data() + n - 4) == load<std::uint32_t>(b.data() + n - 4);
}

inline int hexValue(char c)
{
    return is(c, kDigit) ? c - '0' : (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

// A bare word the daemon reads as a number: digits, after an optional '-'.
inline bool isNumber(std::string_view word)
{
    if (!word.empty() && word[0] == '-')
        word.remove_prefix(1);
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return is(c, kDigit); });
}

// --- the keywords ------------------------------------------------------------------

constexpr size_t kLongestKeyword = [] {
    size_t longest = 0;
    for (std::string_view k : kKeywords)
        longest = std::max(longest, k.size());
    return longest;
}();

// The keywords in an open-addressed hash table built at compile time: a slot
// holds 1 + the keyword's index in kKeywords, 0 when empty; a keyword that
// finds its slot taken goes to the next free one.  The hash mixes the
// length with the first, middle and last byte (in lower case, so that the
// lookup is without regard to case), which sets nearly every keyword apart;
// with a third of the slots used a lookup reads one slot, rarely more.
constexpr size_t kKeywordSlotBits = 9;
constexpr size_t kKeywordSlots = size_t(1) << kKeywordSlotBits;
static_assert(std::size(kKeywords) < 255 && std::size(kKeywords) * 2 < kKeywordSlots);

constexpr size_t keywordHash(std::string_view word) // word is not empty
{
    const auto byte = [word](size_t i) { return std::uint32_t(static_cast<unsigned char>(lower(word[i]))); };
    const std::uint32_t key =
        byte(0) | byte(word.size() - 1) << 8 | std::uint32_t(word.size()) << 16 | byte(word.size() / 2) << 24;
    return (key * 2654435761u) >> (32 - kKeywordSlotBits); // Knuth's multiplicative hash
}

constexpr std::array<unsigned char, kKeywordSlots> kKeywordTable = [] {
    std::array<unsigned char, kKeywordSlots> table {};
    for (size_t k = 0; k < std::size(kKeywords); ++k) {
        size_t slot = keywordHash(kKeywords[k]);
        while (table[slot] != 0)
            slot = (slot + 1) % kKeywordSlots;
        table[slot] = static_cast<unsigned char>(k + 1);
    }
    return table;
}();

// The index in kKeywords of the keyword that is `word` without regard to
// case, or -1.
constexpr int keywordIndex(std::string_view word)
{
    if (word.empty() || word.size() > kLongestKeyword)
        return -1;
    for (size_t slot = keywordHash(word);; slot = (slot + 1) % kKeywordSlots) {
        const unsigned entry = kKeywordTable[slot];
        if (entry == 0)
            return -1;
        const std::string_view k = kKeywords[entry - 1];
        if (k.size() != word.size())
            continue;
        size_t i = 0;
        while (i < k.size() && lower(word[i]) == k[i])
            ++i;
        if (i == k.size())
            return int(entry - 1);
    }
}

constexpr bool everyKeywordFound()
{
    for (size_t k = 0; k < std::size(kKeywords); ++k)
        if (keywordIndex(kKeywords[k]) != int(k))
            return false;
    return true;
}
static_assert(everyKeywordFound(), "each keyword is found, and only once in kKeywords");

// --- reading the text --------------------------------------------------------------

// A word for a message: printable ASCII as it is, anything else as \xNN, at
// most 40 bytes.
inline std::string shown(std::string_view word)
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

inline std::string atLine(int line, const std::string &what)
{
    return "line " + std::to_string(line) + ": " + what + " is not accepted in the run-control file";
}

enum class Kind : unsigned char { End, Bare, Quoted, Unreadable };

// A token: a view into the text, never a copy.  Its line is counted only
// for a message (Lexer::line).  Unreadable: the text cannot be read here,
// and the lexer's problem says why.
struct Token {
    Kind kind = Kind::End;
    bool plain = false;    // a bare word of name characters only (the other bare word is "*")
    std::string_view text; // a bare word, or what stands between the quotes; at the end, empty
};

// The daemon's lexer, restricted to what the generator writes: white space
// (blank, tab, line feed), comments from '#' to a line feed, quoted strings
// on one line with the escapes \\ and \xHH, and bare words of name
// characters (or "*").  A bare word or quoted string must be followed by
// white space or the end, so that it is one token to the daemon too (the
// daemon reads `"a"b` or `a#b` as one string).
//
// Tokens are read when asked for, one ahead at most (peek), so that a fault
// further on is not reported before one here.
class Lexer {
public:
    explicit Lexer(std::string_view text)
        : begin_(text.data())
        , p_(text.data())
        , end_(text.data() + text.size())
        , endsInFeed_(!text.empty() && text.back() == '\n')
    { }

    // Takes the next token; Unreadable with problem set where the text
    // cannot be read.
    Token next(std::string &problem)
    {
        // One token, returned in place (see set()).
        Token token;
        if (peeked_) {
            peeked_ = false;
            token = ahead_;
        } else {
            read(token, problem);
        }
        return token;
    }

    // The next token, left to be taken by next().
    const Token &peek(std::string &problem)
    {
        if (!peeked_) {
            read(ahead_, problem);
            peeked_ = true;
        }
        return ahead_;
    }

    // Takes the next token when it is the bare word `word` (of name
    // characters, or "*"), as next() would read it, without classifying its
    // bytes: most of a statement is words known in advance.  False, with
    // nothing taken, where next() is to read the token.
    bool take(std::string_view word)
    {
        if (peeked_)
            return false;
        const char *p = p_;
        while (p != end_ && is(*p, kBlank))
            ++p;
        if (size_t(end_ - p) < word.size() || !same({p, word.size()}, word))
            return false;
        const char *const after = p + word.size();
        // Where next() ends the word too.
        if (after != end_ && !is(*after, kEndsBare))
            return false;
        p_ = after;
        return true;
    }

    // Where the lexer is, to try a statement and go back; no token may be
    // waiting (peeked).
    const char *mark() const { return p_; }
    void goBack(const char *mark)
    {
        p_ = mark;
        peeked_ = false;
    }

    // The line of a place in the text, counting from 1.  Every line feed
    // before a token lies in white space, so this is the line the daemon
    // reports too.
    int line(const char *at) const { return 1 + int(std::count(begin_, at, '\n')); }
    int line(const Token &t) const { return line(t.text.data()); }
    // Whether a lies further in the text than b.
    static bool further(const Token &a, const Token &b) { return a.text.data() > b.text.data(); }

private:
    // The token is written field by field where it goes: a token built
    // elsewhere and copied in whole is read back before the processor has
    // stored it, and waits.
    static void set(Token &token, Kind kind, bool plain, std::string_view text)
    {
        token.kind = kind;
        token.plain = plain;
        token.text = text;
    }
    static void unreadable(Token &token) { set(token, Kind::Unreadable, false, {}); }

    void read(Token &token, std::string &problem)
    {
        for (;;) {
            if (p_ == end_)
                return set(token, Kind::End, false, {end_, 0});
            const char c = *p_;
            if (is(c, kBlank)) {
                ++p_;
            } else if (c == '#') {
                const void *feed = std::memchr(p_, '\n', size_t(end_ - p_));
                if (!feed) {
                    // The daemon reads a comment only up to a line feed.
                    problem = atLine(line(p_), "a comment without a line feed at the end of the file");
                    return unreadable(token);
                }
                p_ = static_cast<const char *>(feed);
            } else if (c == '"') {
                return quoted(token, problem);
            } else {
                return bare(token, problem);
            }
        }
    }

    void quoted(Token &token, std::string &problem)
    {
        const char *const open = p_;
        const char *q = p_ + 1;
        for (;;) {
            // Most bytes of a string stop nothing.
            q = skip<kInQuoted>(q);
            if (q == end_ || *q == '\n') {
                problem = atLine(line(open), "a quoted string that does not end on its line");
                return unreadable(token);
            }
            if (*q == '"')
                break;
            if (*q != '\\') {
                problem = atLine(line(open), "a quoted string holding a control character");
                return unreadable(token);
            }
            if (end_ - q > 1 && q[1] == '\\') {
                q += 2;
            } else if (end_ - q > 3 && q[1] == 'x' && is(q[2], kHexDigit) && is(q[3], kHexDigit)) {
                q += 4;
            } else {
                problem = atLine(line(open), "a quoted string with an escape other than \\\\ and \\xHH");
                return unreadable(token);
            }
        }
        const char *const after = q + 1;
        if (after != end_ && !is(*after, kBlank)) {
            problem = atLine(line(open), "\"" + shown({after, 1}) + "\" straight after a quoted string");
            return unreadable(token);
        }
        p_ = after;
        set(token, Kind::Quoted, false, {open + 1, size_t(q - open - 1)});
    }

    void bare(Token &token, std::string &problem)
    {
        const char *const start = p_;
        const char *q = p_;
        q = skip<kNameChar>(q);
        if (q != start && (q == end_ || is(*q, kEndsBare))) {
            p_ = q;
            return set(token, Kind::Bare, true, {start, size_t(q - start)});
        }
        // Not a name.  The daemon's own separators (= ; : , and the carriage
        // return), which the generator does not write, stand alone; any other
        // word runs on to where the daemon ends it.
        if (q == start && is(*q, kEndsBare))
            ++q;
        else
            while (q != end_ && !is(*q, kEndsBare))
                ++q;
        const std::string_view word(start, size_t(q - start));
        if (word != "*") {
            problem = atLine(line(start), "\"" + shown(word) + "\"");
            return unreadable(token);
        }
        p_ = q;
        set(token, Kind::Bare, false, word);
    }

    // The bytes from q on up to the first not of class cls.  A text that
    // ends in a line feed (as the generator writes it) needs no test for
    // its end here when the line feed is of none of the classes scanned
    // for: the scan stops at the line feed at the latest.
    template <unsigned char cls>
    const char *skip(const char *q) const
    {
        static_assert(!(kClass['\n'] & cls));
        if (endsInFeed_) {
            while (is(*q, cls))
                ++q;
        } else {
            while (q != end_ && is(*q, cls))
                ++q;
        }
        return q;
    }

    const char *begin_;
    const char *p_;
    const char *end_;
    bool endsInFeed_;
    bool peeked_ = false;
    Token ahead_;
};

} // namespace corvane::runcontrol
