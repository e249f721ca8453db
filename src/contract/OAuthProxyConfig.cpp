// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthProxyConfig.h"

#include <charconv>
#include <set>

namespace corvane {

namespace {

// The parser compares the first line with this exactly, so a trailing space or a carriage return
// before the line feed refuses the whole text.
constexpr char kHeader[] = "# Created by Corvane Gateway";
// 1 MiB, 1048576 bytes; a longer text is refused before it is split into lines.
constexpr size_t kMaxText = 1024 * 1024;
constexpr size_t kMaxQuoted = 2048;
constexpr size_t kMaxHost = 253;

bool isHostName(std::string_view host)
{
    if (host.empty() || host.size() > kMaxHost || host.front() == '-' || host.front() == '.')
        return false;
    for (char c : host) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Each number has one spelling: a leading zero refuses "0" and "080". More than five digits are
// refused before from_chars, so the int cannot overflow. For example, "41001" with lowest 1024
// gives 41001, while "80" with lowest 1024 gives nullopt.
std::optional<int> portNumber(std::string_view text, int lowest)
{
    int value = 0;
    if (text.empty() || text.size() > 5 || text.front() == '0')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lowest || value > 65535)
        return std::nullopt;
    return value;
}

// Splits "key rest" after the leading tab.
bool splitStatement(std::string_view line, std::string_view *key, std::string_view *rest)
{
    // The line must hold the tab and at least one more character.
    if (line.size() < 2 || line.front() != '\t')
        return false;
    line.remove_prefix(1);
    const size_t space = line.find(' ');
    // A space at once after the tab would make an empty key, as in "\t listen 41001", so that is
    // refused. The rest may still be empty.
    if (space == std::string_view::npos || space == 0)
        return false;
    *key = line.substr(0, space);
    *rest = line.substr(space + 1);
    return true;
}

std::optional<std::string> quoted(std::string_view rest)
{
    // A lone '"' is refused by the size check. '""' leaves an empty value, which
    // isOAuthQuotedValue refuses.
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
        return std::nullopt;
    rest = rest.substr(1, rest.size() - 2);
    if (!isOAuthQuotedValue(rest))
        return std::nullopt;
    return std::string(rest);
}

} // namespace

bool isOAuthAccountId(std::string_view id)
{
    // Upper-case hex is refused, so each ID has one spelling.
    if (id.size() != 16)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool isOAuthQuotedValue(std::string_view value)
{
    if (value.empty() || value.size() > kMaxQuoted)
        return false;
    for (char c : value)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    return true;
}

std::optional<std::vector<OAuthProxyAccount>> parseOAuthProxyConfig(std::string_view text, std::string *problem)
{
    std::vector<OAuthProxyAccount> accounts;
    // Line numbers in messages count from 1. The lambda returns std::nullopt, which converts to
    // the function's empty optional.
    auto fail = [problem](size_t line, const std::string &why) {
        if (problem)
            *problem = "line " + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    // An empty text gives no accounts and needs no header.
    if (text.empty())
        return accounts;
    if (text.size() > kMaxText)
        return fail(1, "the configuration is longer than 1 MiB");
    // Because the last byte is a line feed, each find in the split loop succeeds, so end is never
    // npos.
    if (text.back() != '\n')
        return fail(1, "the configuration does not end with a line feed");

    std::vector<std::string_view> lines;
    // "A\nB\n" splits into "A" and "B", with no empty last line, because the loop stops at
    // text.size().
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.front() != kHeader)
        return fail(1, "the first line is not \"# Created by Corvane Gateway\"");

    // Each block: account, listen, protocol, server, user, token-endpoint,
    // client-id, [client-secret], scope, blank.
    std::set<std::string> ids;
    std::set<int> ports;
    // i indexes lines from 0; the user sees line i + 1. Index 0 is the header.
    size_t i = 1;
    while (i < lines.size()) {
        const size_t first = i + 1;
        std::string_view line = lines[i];
        constexpr std::string_view accountWord = "account ";
        if (line.substr(0, accountWord.size()) != accountWord)
            return fail(first, "an account block must start with \"account ID\"");
        OAuthProxyAccount account;
        account.id = std::string(line.substr(accountWord.size()));
        if (!isOAuthAccountId(account.id))
            return fail(first, "the account ID is not 16 lower-case hex digits");
        if (!ids.insert(account.id).second)
            return fail(first, "the account ID is given twice");
        ++i;

        // The lambda advances i only when the key matches. On a mismatch, i still points at the
        // offending line, which lets an optional key be skipped.
        auto next = [&](std::string_view wanted, std::string_view *rest) -> bool {
            std::string_view key;
            if (i >= lines.size() || !splitStatement(lines[i], &key, rest) || key != wanted)
                return false;
            ++i;
            return true;
        };
        std::string_view rest;
        if (!next("listen", &rest))
            return fail(i + 1, "expected \"listen PORT\"");
        const auto listen = portNumber(rest, 1024);
        if (!listen)
            return fail(i, "the listen port is not a number from 1024 to 65535");
        // Listen ports must be unique across all accounts; server ports may repeat.
        if (!ports.insert(*listen).second)
            return fail(i, "the listen port is given twice");
        account.listenPort = *listen;

        if (!next("protocol", &rest))
            return fail(i + 1, "expected \"protocol imap\" or \"protocol pop3\"");
        if (rest != "imap" && rest != "pop3")
            return fail(i, "the protocol is neither imap nor pop3");
        account.protocol = std::string(rest);

        if (!next("server", &rest))
            return fail(i + 1, "expected \"server HOST PORT tls|starttls\"");
        const size_t space1 = rest.find(' ');
        // For "host 993 tls", space1 is 4 and space2 is 8, giving host "host", port "993" and TLS
        // "tls". An extra space makes the port or TLS part fail.
        const size_t space2 = space1 == std::string_view::npos ? space1 : rest.find(' ', space1 + 1);
        if (space2 == std::string_view::npos)
            return fail(i, "expected \"server HOST PORT tls|starttls\"");
        const std::string_view host = rest.substr(0, space1);
        const auto serverPort = portNumber(rest.substr(space1 + 1, space2 - space1 - 1), 1);
        const std::string_view tls = rest.substr(space2 + 1);
        if (!isHostName(host))
            return fail(i, "the server is not a host name or an IPv4 address");
        if (!serverPort)
            return fail(i, "the server port is not a number from 1 to 65535");
        if (tls != "tls" && tls != "starttls")
            return fail(i, "the server's TLS is neither tls nor starttls");
        account.server = std::string(host);
        account.serverPort = *serverPort;
        account.implicitTls = tls == "tls";

        // Each field ties its key to the account member it fills, so one loop reads them in file
        // order.
        struct QuotedField {
            std::string_view key;
            std::string *value;
            bool optional;
        };
        const QuotedField fields[] = {
            {"user", &account.user, false},
            {"token-endpoint", &account.tokenEndpoint, false},
            {"client-id", &account.clientId, false},
            {"client-secret", &account.clientSecret, true},
            {"scope", &account.scope, false},
        };
        // The line number is taken before next advances i, because the https check runs only after
        // the loop.
        size_t tokenEndpointLine = 0;
        for (const QuotedField &field : fields) {
            if (field.value == &account.tokenEndpoint)
                tokenEndpointLine = i + 1;
            if (!next(field.key, &rest)) {
                // A missing client-secret leaves clientSecret empty; the generator then omits the
                // line, so the text reads back the same.
                if (field.optional)
                    continue;
                return fail(i + 1, "expected \"" + std::string(field.key) + " \"...\"\"");
            }
            auto value = quoted(rest);
            if (!value)
                return fail(i,
                    "the " + std::string(field.key)
                        + " is not quoted, empty, too long, or holds a quote, a backslash or a byte outside printable "
                          "ASCII");
            *field.value = std::move(*value);
        }
        constexpr std::string_view https = "https://";
        // Spaces are checked here because a quoted value may hold them.
        if (account.tokenEndpoint.substr(0, https.size()) != https
            || account.tokenEndpoint.find(' ') != std::string::npos)
            return fail(tokenEndpointLine, "the token endpoint is not an https:// address");
        // Running out of lines without the blank line is refused too.
        if (i >= lines.size() || !lines[i].empty())
            return fail(i + 1, "an account block must end with a blank line");
        ++i;
        accounts.push_back(std::move(account));
    }
    return accounts;
}

// Writes the blocks in exactly the order the parser expects, so parsing the result of valid
// accounts gives them back. No accounts gives "", which the parser reads as no accounts.
std::string oauthProxyConfigText(const std::vector<OAuthProxyAccount> &accounts)
{
    if (accounts.empty())
        return {};
    std::string text = std::string(kHeader) + "\n";
    for (const OAuthProxyAccount &a : accounts) {
        text += "account " + a.id + "\n";
        text += "\tlisten " + std::to_string(a.listenPort) + "\n";
        text += "\tprotocol " + a.protocol + "\n";
        text +=
            "\tserver " + a.server + " " + std::to_string(a.serverPort) + (a.implicitTls ? " tls\n" : " starttls\n");
        text += "\tuser \"" + a.user + "\"\n";
        text += "\ttoken-endpoint \"" + a.tokenEndpoint + "\"\n";
        text += "\tclient-id \"" + a.clientId + "\"\n";
        // An empty secret is omitted because a quoted value may not be empty.
        if (!a.clientSecret.empty())
            text += "\tclient-secret \"" + a.clientSecret + "\"\n";
        text += "\tscope \"" + a.scope + "\"\n\n";
    }
    return text;
}

} // namespace corvane
