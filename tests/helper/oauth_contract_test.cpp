// SPDX-License-Identifier: GPL-3.0-or-later
// What the helper checks of OAuth2 accounts, without the helper: the proxy's
// configuration text, read and printed, and the placeholder passwords of a
// run-control text filled in with the accounts' secrets.
#include "OAuthPasswords.h"
#include "OAuthProxyConfig.h"
#include "RunControlAllowlist.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using corvane::OAuthProxyAccount;

// One account block as the printer writes it: "account" and 16 lower-case hex digits, then
// tab-indented lines in a fixed order, ending with a blank line; this block has no client-secret
// line.
const std::string kBlock = "account 0123456789abcdef\n"
                           "\tlisten 41001\n"
                           "\tprotocol imap\n"
                           "\tserver outlook.office365.com 993 tls\n"
                           "\tuser \"joe@contoso.example\"\n"
                           "\ttoken-endpoint \"https://login.example/oauth2/v2.0/token\"\n"
                           "\tclient-id \"00000000-0000-0000-0000-000000000000\"\n"
                           "\tscope \"https://outlook.office365.com/IMAP.AccessAsUser.All offline_access\"\n"
                           "\n";
const std::string kHeader = "# Created by Corvane Gateway\n";
// The second block differs in protocol, a numeric server, "starttls", and the optional
// client-secret line, placed between client-id and scope.
const std::string kSecondBlock = "account fedcba9876543210\n"
                                 "\tlisten 41002\n"
                                 "\tprotocol pop3\n"
                                 "\tserver 10.0.0.7 110 starttls\n"
                                 "\tuser \"ann\"\n"
                                 "\ttoken-endpoint \"https://auth.test:8443/token\"\n"
                                 "\tclient-id \"corvane\"\n"
                                 "\tclient-secret \"not-so-secret\"\n"
                                 "\tscope \"https://mail.google.com/\"\n"
                                 "\n";

// Parsing and printing are exact inverses on canonical text: "tls" reads as implicit TLS and
// "starttls" as not, and a missing client-secret reads as empty. Printing the accounts gives back
// the input byte for byte. An empty text parses to an empty list, not a failure, and an empty list
// prints as an empty string without the header.
TEST(OAuthProxyConfig, ReadsAndPrintsTheCanonicalText)
{
    const std::string text = kHeader + kBlock + kSecondBlock;
    std::string problem;
    const auto accounts = corvane::parseOAuthProxyConfig(text, &problem);
    ASSERT_TRUE(accounts) << problem;
    ASSERT_EQ(accounts->size(), 2u);
    const OAuthProxyAccount &a = (*accounts)[0];
    EXPECT_EQ(a.id, "0123456789abcdef");
    EXPECT_EQ(a.listenPort, 41001);
    EXPECT_EQ(a.protocol, "imap");
    EXPECT_EQ(a.server, "outlook.office365.com");
    EXPECT_EQ(a.serverPort, 993);
    EXPECT_TRUE(a.implicitTls);
    EXPECT_EQ(a.user, "joe@contoso.example");
    EXPECT_EQ(a.clientSecret, "");
    const OAuthProxyAccount &b = (*accounts)[1];
    EXPECT_FALSE(b.implicitTls);
    EXPECT_EQ(b.clientSecret, "not-so-secret");
    EXPECT_EQ(b.protocol, "pop3");
    EXPECT_EQ(corvane::oauthProxyConfigText(*accounts), text);

    const auto none = corvane::parseOAuthProxyConfig("", &problem);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(corvane::oauthProxyConfigText({}), "");
}

// Replaces the first occurrence only; a missing `from` is reported as a failure and the text is
// returned unchanged.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(OAuthProxyConfig, RefusesWhatItDoesNotWrite)
{
    const std::string good = kHeader + kBlock;
    struct Case {
        std::string text;
        const char *problem; // the start of the message
    };
    const Case cases[] = {
        {kBlock, "line 1: the first line"},
        {good.substr(0, good.size() - 2), "line 1: the configuration does not end"},
        {kHeader + kBlock.substr(0, kBlock.size() - 1), "line 10: an account block must end with a blank line"},
        {replaced(good, "account 0123456789abcdef", "account 0123456789ABCDEF"), "line 2: the account ID"},
        {replaced(good, "account 0123456789abcdef", "account 0123"), "line 2: the account ID"},
        {replaced(good, "account ", "acount "), "line 2: an account block must start"},
        {kHeader + kBlock + kBlock, "line 11: the account ID is given twice"},
        {kHeader + kBlock + replaced(kSecondBlock, "41002", "41001"), "line 12: the listen port is given twice"},
        {replaced(good, "listen 41001", "listen 1023"), "line 3: the listen port"},
        {replaced(good, "listen 41001", "listen 041001"), "line 3: the listen port"},
        {replaced(good, "listen 41001", "listen 65536"), "line 3: the listen port"},
        {replaced(good, "\tlisten", "    listen"), "line 3: expected \"listen PORT\""},
        {replaced(good, "protocol imap", "protocol smtp"), "line 4: the protocol"},
        {replaced(good, "protocol imap", "protocol IMAP"), "line 4: the protocol"},
        {replaced(good, " 993 tls", " 993 ssl"), "line 5: the server's TLS"},
        {replaced(good, " 993 tls", " 0 tls"), "line 5: the server port"},
        {replaced(good, " 993 tls", " tls"), "line 5: expected"},
        {replaced(good, "outlook.office365.com", "mail;rm -rf"), "line 5: "},
        {replaced(good, "outlook.office365.com", "-oProxyCommand"), "line 5: the server is not"},
        {replaced(good, "\"joe@contoso.example\"", "joe"), "line 6: the user"},
        {replaced(good, "\"joe@contoso.example\"", "\"\""), "line 6: the user"},
        {replaced(good, "joe@contoso.example", "joe\"x"), "line 6: "},
        {replaced(good, "joe@contoso.example", "jo\\e"), "line 6: the user"},
        {replaced(good, "joe@contoso.example", "jo\x7f"), "line 6: the user"},
        {replaced(good, "joe@contoso.example", std::string(2049, 'j')), "line 6: the user"},
        {replaced(good, "https://login.example", "http://login.example"), "line 7: the token endpoint"},
        {replaced(good, "\tclient-id", "\tclientid"), "line 8: expected \"client-id"},
        {replaced(good, "\tscope", "\tscopes"), "line 9: expected \"scope"},
        // the optional line in its place only
        {replaced(good, "\tscope", "\tclient-secret \"s\"\n\tclient-secret \"s\"\n\tscope"),
            "line 10: expected \"scope"},
        {replaced(good, "offline_access\"\n", "offline_access\"\n\tlisten 1\n"), "line 10: an account block must end"},
        {good + "\n", "line 11: an account block must start"},
        {std::string(1024 * 1024 + 1, '#'), "line 1: the configuration is longer than 1 MiB"},
    };
    for (const Case &c : cases) {
        std::string problem;
        const auto accounts = corvane::parseOAuthProxyConfig(c.text, &problem);
        EXPECT_FALSE(accounts) << c.text;
        // `rfind(prefix, 0) == 0` checks that the message begins with the wanted text.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem << "\nwanted: " << c.problem << "\n" << c.text;
        // A quoted value is never quoted back.
        EXPECT_EQ(problem.find("joe"), std::string::npos) << problem;
    }
}

// --- placeholder passwords ---------------------------------------------------

const std::string kSecretA(64, 'a');
// The secrets use only letters, digits, hyphen and underscore, with lengths 64 and 44, so they
// need no quoting where they are filled in.
const std::string kSecretB = std::string(40, 'B') + "-_09";

// Parses the two-block configuration from the round-trip test and dereferences the result
// unchecked.
std::vector<OAuthProxyAccount> proxyAccounts()
{
    return *corvane::parseOAuthProxyConfig(kHeader + kBlock + kSecondBlock, nullptr);
}

const std::string kTop = "#Created by Corvane Gateway\nset syslog\nset postmaster \"pm\"\nset daemon 300\n\n";
// The form of a proxy entry: the loopback address, the account's listen port as service, its
// protocol, "auth password", and a password of "oauth2:" followed by the account ID.
const std::string kImapEntry = "poll 127.0.0.1 service 41001 proto IMAP auth password\n"
                               "\tuser \"joe@contoso.example\" with pass \"oauth2:0123456789abcdef\" to * here\n\n";
const std::string kPopEntry = "poll 127.0.0.1 service 41002 proto POP3 auth password\n"
                              "\tenvelope \"Delivered-To\"\n"
                              "\tuser \"ann\" with pass \"oauth2:fedcba9876543210\" is \"ann\" here keep\n\n";
// A plain entry whose escaped password must pass through filling untouched.
const std::string kPlainEntry = "poll mail.example.org proto IMAP service 993\n"
                                "\tuser \"u\" with pass \"p\\x22w\" to * here ssl\n\n";

// Holds what `fillOAuthPasswords` returns: the filled text, or no text on a refusal, plus the
// message and whether the refusal came from a missing or unusable secret.
struct Filled {
    std::optional<std::string> text;
    std::string problem;
    bool missingSecret = false;
};

Filled fill(const std::string &text,
    std::map<std::string, std::string> secrets = {{"0123456789abcdef", kSecretA}, {"fedcba9876543210", kSecretB}})
{
    Filled f;
    // Answers no value for an ID absent from the map, which is how a test withholds an account's
    // secret.
    const auto lookup = [&secrets](const std::string &id) -> std::optional<std::string> {
        const auto it = secrets.find(id);
        return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    f.text = corvane::fillOAuthPasswords(text, proxyAccounts(), lookup, &f.problem, &f.missingSecret);
    return f;
}

// Each "oauth2:ID" is replaced by that account's secret at that place only, and the rest of the
// text is unchanged. The result still passes `runControlRefusal`, and a text without a placeholder
// comes back as given.
TEST(OAuthPasswords, FillsEachPlaceholderOnItsProxyEntry)
{
    const std::string text = kTop + kPlainEntry + kImapEntry + kPopEntry;
    ASSERT_EQ(corvane::runControlRefusal(text), "");
    EXPECT_TRUE(corvane::hasOAuthPlaceholder(text));
    const Filled f = fill(text);
    ASSERT_TRUE(f.text) << f.problem;
    std::string expected = replaced(text, "oauth2:0123456789abcdef", kSecretA);
    expected = replaced(expected, "oauth2:fedcba9876543210", kSecretB);
    EXPECT_EQ(*f.text, expected);
    // What the helper then writes is still a text it accepts.
    EXPECT_EQ(corvane::runControlRefusal(*f.text), "");

    // Without a placeholder the text stays as it is.
    const std::string plain = kTop + kPlainEntry;
    EXPECT_EQ(fill(plain).text, plain);
    // "oauth2" with no colon and no ID is not a placeholder.
    EXPECT_FALSE(corvane::hasOAuthPlaceholder(kTop + "poll a proto IMAP\n\tuser u with pass \"oauth2\" to * here\n"));
}

// Every case text passes `runControlRefusal`, which is asserted, yet filling refuses it. The
// message starts with "line " and contains the case's phrase, and it never contains secret A. Only
// account 0123456789abcdef gets a secret, so the POP entry's account has none, and only that case
// sets `missingSecret`.
TEST(OAuthPasswords, RefusesAPlaceholderAnywhereElse)
{
    struct Case {
        const char *what;
        std::string text;
        const char *problem;
        bool missingSecret = false;
    };
    const std::string imap = kTop + kImapEntry;
    const Case cases[] = {
        {"a remote server",
            replaced(imap, "poll 127.0.0.1 service 41001 proto IMAP auth password",
                "poll evil.example proto IMAP service 41001"),
            "an OAuth2 placeholder password is accepted only"},
        {"loopback without the proxy's form",
            replaced(imap, "poll 127.0.0.1 service 41001 proto IMAP auth password",
                "poll 127.0.0.1 proto IMAP service 41001"),
            "an OAuth2 placeholder password is accepted only"},
        {"another account's port", replaced(imap, "41001", "41002"), "the OAuth2 proxy's configuration gives"},
        {"another protocol", replaced(imap, "proto IMAP", "proto POP3"), "the OAuth2 proxy's configuration gives"},
        {"an unknown account", replaced(imap, "oauth2:0123456789abcdef", "oauth2:1111111111111111"),
            "account 1111111111111111 is not in"},
        {"no ID", replaced(imap, "oauth2:0123456789abcdef", "oauth2:"), "the OAuth2 placeholder password does not"},
        {"an upper-case ID", replaced(imap, "oauth2:0123456789abcdef", "oauth2:0123456789ABCDEF"),
            "the OAuth2 placeholder password does not"},
        {"an escaped placeholder", replaced(imap, "oauth2:", "oauth2\\x3a"),
            "the OAuth2 placeholder password does not"},
        {"an escaped placeholder elsewhere", kTop + replaced(kPlainEntry, "p\\x22w", "\\x6fauth2:0123456789abcdef"),
            "an OAuth2 placeholder password is accepted only"},
        {"the postmaster", replaced(imap, "\"pm\"", "\"oauth2:0123456789abcdef\""),
            "an OAuth2 placeholder password is accepted only"},
        {"a user name", replaced(imap, "\"joe@contoso.example\"", "\"oauth2:0123456789abcdef\""),
            "an OAuth2 placeholder password is accepted only"},
        {"another statement of the entry",
            replaced(imap, "auth password\n", "auth password\n\tqvirtual \"oauth2:0123456789abcdef\"\n"),
            "an OAuth2 placeholder password is accepted only"},
        {"no secret", kTop + kPopEntry, "account fedcba9876543210 has no usable secret", true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(corvane::runControlRefusal(c.text), "") << c.what;
        const Filled f = fill(c.text, {{"0123456789abcdef", kSecretA}});
        EXPECT_FALSE(f.text) << c.what;
        EXPECT_NE(f.problem.find(c.problem), std::string::npos) << c.what << ": " << f.problem;
        EXPECT_EQ(f.problem.rfind("line ", 0), 0u) << c.what << ": " << f.problem;
        EXPECT_EQ(f.missingSecret, c.missingSecret) << c.what;
        EXPECT_EQ(f.problem.find(kSecretA), std::string::npos) << c.what;
    }
    // A secret that would need quoting is no secret.
    for (const std::string &bad : {std::string(31, 'a'), std::string(129, 'a'), std::string(63, 'a') + "\"",
             std::string(63, 'a') + "\\", std::string(63, 'a') + " "}) {
        const Filled f = fill(kTop + kImapEntry, {{"0123456789abcdef", bad}});
        EXPECT_FALSE(f.text) << bad;
        EXPECT_TRUE(f.missingSecret) << bad;
    }
}

// `runControlRefusal` returns an empty string on acceptance. Each refused entry changes one part
// of the proxy form: the protocol, the "auth password" clause, the loopback address, the service
// port's presence, or the port's value.
TEST(OAuthPasswords, ProxyEntryIsAcceptedOnlyInItsOwnForm)
{
    EXPECT_EQ(corvane::runControlRefusal(kTop + kImapEntry + kPopEntry), "");
    const std::string refused[] = {
        replaced(kImapEntry, "proto IMAP", "proto APOP"),
        replaced(kImapEntry, " auth password", ""),
        replaced(kImapEntry, "auth password", "auth cram-md5"),
        replaced(kImapEntry, "127.0.0.1", "127.0.0.2"),
        replaced(kImapEntry, "service 41001 ", ""),
        replaced(kImapEntry, "41001", "0"),
    };
    for (const std::string &entry : refused)
        EXPECT_NE(corvane::runControlRefusal(kTop + entry), "") << entry;
}

} // namespace
