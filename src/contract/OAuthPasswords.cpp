// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthPasswords.h"

#include "RunControlLexer.h"

#include <algorithm>

namespace corvane {

namespace {

using namespace runcontrol;

constexpr std::string_view kPrefix = kOAuthPasswordPrefix;

// A quoted string's text as the daemon reads it (the lexer lets only \\ and
// \xHH through).
std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (text[i + 1] == '\\') {
            out += '\\';
            i += 1;
        } else {
            // text[i + 1] is the 'x'. The two hex digits follow it, and all three are skipped.
            out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        }
    }
    return out;
}

bool isBare(const Token &t, std::string_view word)
{
    return t.kind == Kind::Bare && t.text == word;
}

// The entry an OAuth2 placeholder may stand in, read after its "poll".
struct ProxyEntry {
    bool is = false;
    int port = 0;
    std::string protocol; // "imap" or "pop3"
};

// Reads "127.0.0.1 service PORT proto IMAP|POP3 auth password" when that
// follows; otherwise goes back to where it began.
ProxyEntry readProxyEntry(Lexer &lexer, std::string &problem)
{
    const char *const start = lexer.mark();
    ProxyEntry entry;
    const Token server = lexer.next(problem);
    // Not the proxy address: going back to the start lets the caller read this token as an
    // ordinary one.
    if (!isBare(server, kOAuthProxyAddress)) {
        lexer.goBack(start);
        return entry;
    }
    const char *const afterServer = lexer.mark();
    const Token service = lexer.next(problem);
    const Token port = lexer.next(problem);
    const Token proto = lexer.next(problem);
    const Token protocol = lexer.next(problem);
    const Token auth = lexer.next(problem);
    const Token password = lexer.next(problem);
    const bool imap = isBare(protocol, "IMAP");
    if (!isBare(service, "service") || port.kind != Kind::Bare || !isBare(proto, "proto")
        || !(imap || isBare(protocol, "POP3")) || !isBare(auth, "auth") || !isBare(password, "password")) {
        // Going back only to after the address: the caller re-reads the rest, and the returned
        // entry has `is` false.
        lexer.goBack(afterServer);
        return entry;
    }
    // Builds the port from the token's characters: "1143" gives 1143. fillOAuthPasswords compares
    // this with the account's listenPort.
    int value = 0;
    for (const char c : port.text)
        value = value * 10 + (c - '0');
    entry.is = true;
    entry.port = value;
    // Written in lower case, the form compared with OAuthProxyAccount::protocol.
    entry.protocol = imap ? "imap" : "pop3";
    return entry;
}

std::string atLineOf(const Lexer &lexer, const Token &t, const std::string &what)
{
    return "line " + std::to_string(lexer.line(t)) + ": " + what;
}

} // namespace

bool isOAuthSecret(std::string_view secret)
{
    // The length is checked first, so an empty or 31-byte secret fails before any character is
    // looked at. A 64-digit hex string passes.
    return secret.size() >= 32 && secret.size() <= 128 && std::all_of(secret.begin(), secret.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool hasOAuthPlaceholder(std::string_view text)
{
    // Searches the raw text, without unescaping. Escaped spellings are left to fillOAuthPasswords.
    return text.find(kPrefix) != std::string_view::npos;
}

std::optional<std::string> fillOAuthPasswords(std::string_view text, const std::vector<OAuthProxyAccount> &accounts,
    const OAuthSecretLookup &secretOf, std::string *problem, bool *missingSecret)
{
    std::string why;
    auto fail = [&](std::string message, bool noSecret = false) -> std::optional<std::string> {
        if (problem)
            *problem = std::move(message);
        if (missingSecret)
            *missingSecret = noSecret;
        return std::nullopt;
    };
    // Placeholders are only recorded while the text is checked. The copy is built afterwards, so a
    // refusal part-way through fills in nothing.
    struct Fill {
        size_t at, length;
        std::string secret;
    };
    std::vector<Fill> fills;
    Lexer lexer(text);
    ProxyEntry entry;
    Token previous;
    for (;;) {
        const Token t = lexer.next(why);
        if (t.kind == Kind::Unreadable)
            return fail(why);
        if (t.kind == Kind::End)
            break;
        // Each "poll" replaces the entry, so a placeholder counts only for the entry it stands in.
        // A poll that is not a proxy entry leaves `is` false.
        if (isBare(t, "poll")) {
            entry = readProxyEntry(lexer, why);
            previous = t;
            continue;
        }
        if (t.kind == Kind::Quoted) {
            const std::string value = unescaped(t.text);
            // Compared on the text as the daemon reads it, so an escaped spelling of the prefix is
            // still caught here.
            if (value.compare(0, kPrefix.size(), kPrefix) == 0) {
                const std::string id = value.substr(kPrefix.size());
                if (!isBare(previous, "pass") || !entry.is)
                    return fail(atLineOf(lexer, t,
                        "an OAuth2 placeholder password is accepted only in an entry \"poll "
                            + std::string(kOAuthProxyAddress) + " service PORT proto IMAP|POP3 auth password\""));
                // A placeholder must equal its unescaped value. One spelled with escapes is
                // refused even when it names a valid account.
                if (t.text != value || !isOAuthAccountId(id))
                    return fail(atLineOf(lexer, t, "the OAuth2 placeholder password does not name an account ID"));
                const auto account = std::find_if(
                    accounts.begin(), accounts.end(), [&id](const OAuthProxyAccount &a) { return a.id == id; });
                if (account == accounts.end())
                    return fail(atLineOf(lexer, t,
                        "account " + id
                            + " is not in the OAuth2 proxy's configuration (write it with --writeoauth "
                              "first)"));
                if (account->listenPort != entry.port || account->protocol != entry.protocol)
                    return fail(atLineOf(lexer, t,
                        "the OAuth2 proxy's configuration gives account " + id + " port "
                            + std::to_string(account->listenPort) + " and protocol " + account->protocol
                            + ", not the entry's port " + std::to_string(entry.port) + " and protocol "
                            + entry.protocol));
                const std::optional<std::string> secret = secretOf(id);
                // The only failure that flags a missing secret. The message gives the secret's
                // file path, never its content.
                if (!secret || !isOAuthSecret(*secret))
                    return fail(atLineOf(lexer, t,
                                    "account " + id + " has no usable secret (" + std::string(kOAuthStateFolder) + "/"
                                        + id + kOAuthSecretSuffix + "; --writeoauth makes it)"),
                        true);
                // t.text lies inside `text`, so the pointer difference is its offset. Only the
                // part between the quotes is replaced; the quotes stay.
                fills.push_back({size_t(t.text.data() - text.data()), t.text.size(), *secret});
            }
        }
        previous = t;
    }
    std::string out;
    size_t from = 0;
    // Fills come in the order of their tokens, so offsets rise. For a placeholder at offset 40
    // with length 14, `out` gets text[0, 40), then the secret, and copying resumes at 54.
    for (const Fill &f : fills) {
        out.append(text.substr(from, f.at - from));
        out.append(f.secret);
        from = f.at + f.length;
    }
    // The rest after the last placeholder. With no placeholders, `out` is the whole text
    // unchanged.
    out.append(text.substr(from));
    return out;
}

} // namespace corvane
