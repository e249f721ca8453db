// SPDX-License-Identifier: GPL-3.0-or-later
// The OAuth2 proxy's configuration: the file root keeps for
// corvane-oauth-proxy, the per-account files beside it, and the run-control
// entries that point the daemon at the proxy.
//
// An account that signs in with OAuth2 is collected by the daemon from the
// proxy on loopback, never from its server directly:
//
//   poll 127.0.0.1 service LISTEN proto IMAP ... user "U" with pass "oauth2:ID" ...
//
// The application writes the placeholder password "oauth2:ID"; the helper
// accepts it only on the loopback entry whose port the proxy configuration
// gives to account ID, and replaces it with that account's secret (made by
// the helper, kept in kOAuthStateFolder/ID.secret) as it writes root's file.
// The secret never passes through an administrator's process.
//
// The configuration text, one block per account, in this order and no other
// (the helper writes only the canonical text that oauthProxyConfigText makes
// of what parseOAuthProxyConfig read):
//
//   # Created by Corvane Gateway
//   account 0123456789abcdef
//   	listen 41001
//   	protocol imap
//   	server outlook.office365.com 993 tls
//   	user "joe@contoso.example"
//   	token-endpoint "https://login.example/oauth2/v2.0/token"
//   	client-id "00000000-0000-0000-0000-000000000000"
//   	client-secret "..."            (optional line)
//   	scope "https://outlook.office365.com/IMAP.AccessAsUser.All offline_access"
//
// with a blank line after each block.  The refresh token is never in this
// file: it is in kOAuthStateFolder/ID.token (root's, 0600), written by the
// helper's --writetoken from standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Where root keeps the proxy's files (0700, root's).
inline constexpr char kOAuthStateFolder[] = "/var/lib/corvane-gateway/oauth";
// The configuration (0600, root's); absent or empty: no account uses OAuth2
// and the proxy is not started.
inline constexpr char kOAuthProxyConfigPath[] = "/var/lib/corvane-gateway/oauth/proxy.conf";
// Per account: kOAuthStateFolder + "/" + ID + one of these (0600, root's).
inline constexpr char kOAuthTokenSuffix[] = ".token";   // the refresh token, one line
inline constexpr char kOAuthSecretSuffix[] = ".secret"; // the daemon's password at the proxy
// The proxy program and the pid file it keeps while it runs as a daemon.
inline constexpr char kOAuthProxyPath[] = "/usr/libexec/corvane-gateway/corvane-oauth-proxy";
inline constexpr char kOAuthProxyPidFile[] = "/run/corvane-oauth-proxy.pid";
// The syslog identity of the proxy's lines (facility mail, so they land in
// the mail log beside the daemon's).
inline constexpr char kOAuthProxySyslogIdent[] = "corvane-oauth-proxy";
// The run-control password of an OAuth2 account before the helper fills in
// its secret: the prefix, then the account's ID.
inline constexpr char kOAuthPasswordPrefix[] = "oauth2:";
// The loopback address the proxy listens on, and the first port handed out.
inline constexpr char kOAuthProxyAddress[] = "127.0.0.1";
inline constexpr int kOAuthProxyFirstPort = 41001;
// Longest refresh token the helper stores (bytes, without the line feed).
inline constexpr size_t kOAuthTokenMaxBytes = 16384;

struct OAuthProxyAccount {
    std::string id;          // 16 lower-case hex digits
    int listenPort = 0;      // 1024..65535, on kOAuthProxyAddress
    std::string protocol;    // "imap" or "pop3"
    std::string server;      // host name (letters, digits, '.', '-') or IPv4 address
    int serverPort = 0;      // 1..65535
    bool implicitTls = true; // "tls": TLS from the first byte; "starttls": STARTTLS / STLS
    std::string user, tokenEndpoint, clientId, clientSecret, scope;
};

// True for 16 lower-case hex digits.
bool isOAuthAccountId(std::string_view id);
// True for a value that may stand between the quotes: 1 to 2048 printable
// ASCII bytes without '"' or '\\'.
bool isOAuthQuotedValue(std::string_view value);

// Reads a configuration text; nullopt with *problem ("line N: ...") when a
// line is not one the format above allows, a value breaks its rule (an
// endpoint that is not https://, a port out of range, a listen port or ID
// given twice), or the text is longer than 1 MiB.  Quoted values are never
// quoted in the message.  An empty text is no accounts.
std::optional<std::vector<OAuthProxyAccount>> parseOAuthProxyConfig(std::string_view text, std::string *problem);

// The canonical text of the accounts (assumed valid); "" for none.
std::string oauthProxyConfigText(const std::vector<OAuthProxyAccount> &accounts);

} // namespace corvane
