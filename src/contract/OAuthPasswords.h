// SPDX-License-Identifier: GPL-3.0-or-later
// Filling in the placeholder passwords of OAuth2 accounts in a run-control
// text: the pure text part of the helper's --writerc (the files are read by
// the helper).
//
// A placeholder is the quoted password "oauth2:ID" (kOAuthPasswordPrefix and
// an account ID).  It is accepted only as the password of an entry of
// exactly this form
//
//   poll 127.0.0.1 service PORT proto IMAP|POP3 auth password
//
// where the proxy configuration gives account ID the listen port PORT and
// the same protocol.  Anywhere else, a quoted string that the daemon reads
// as beginning with "oauth2:" is refused, so that an account's secret only
// ever goes to the proxy.
#pragma once

#include "OAuthProxyConfig.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// True when a secret can stand between the quotes as it is: 32 to 128 bytes
// of letters, digits, '-' and '_' (hex or base64url).
bool isOAuthSecret(std::string_view secret);

// The accounts' secrets, by ID; nullopt when the account has none.
using OAuthSecretLookup = std::function<std::optional<std::string>(const std::string &id)>;

// Whether the text holds the prefix as it stands: only then are the files
// read and the text filled in (fillOAuthPasswords checks every placeholder,
// also one spelled with escapes).  A text without it is written as it is: a
// password spelled with escapes goes to its server as the daemon reads it,
// with no secret in it.
bool hasOAuthPlaceholder(std::string_view text);

// The text with every placeholder replaced by its account's secret, for a
// text that runControlRefusal accepted.  nullopt with *problem set
// ("line N: ...") for a placeholder that is not accepted, and with
// *missingSecret set too when an account's secret is missing or unusable.
// Secrets are never quoted in the message.
std::optional<std::string> fillOAuthPasswords(std::string_view text, const std::vector<OAuthProxyAccount> &accounts,
    const OAuthSecretLookup &secretOf, std::string *problem, bool *missingSecret = nullptr);

} // namespace corvane
