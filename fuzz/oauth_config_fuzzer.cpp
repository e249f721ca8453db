// SPDX-License-Identifier: GPL-3.0-or-later
// The helper's readers of an OAuth2 proxy configuration and of the
// placeholder passwords in a run-control text: both texts come from the
// caller.  The input is the configuration, a NUL byte, the run-control text.
#include "OAuthPasswords.h"
#include "OAuthProxyConfig.h"
#include "RunControlAllowlist.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view config = input.substr(0, nul);
    const std::string_view rc = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    std::string problem;
    const auto accounts = corvane::parseOAuthProxyConfig(config, &problem);
    if (!accounts) {
        if (problem.rfind("line ", 0) != 0)
            abort();
        return 0;
    }
    // The canonical text reads back as the same text.
    const std::string canonical = corvane::oauthProxyConfigText(*accounts);
    const auto again = corvane::parseOAuthProxyConfig(canonical, &problem);
    if (!again || corvane::oauthProxyConfigText(*again) != canonical)
        abort();

    if (!corvane::runControlRefusal(rc).empty())
        return 0;
    const std::string secret(64, 'f');
    const auto filled = corvane::fillOAuthPasswords(
        rc, *accounts, [&secret](const std::string &) { return secret; }, &problem);
    if (!filled)
        return problem.rfind("line ", 0) == 0 ? 0 : (abort(), 0);
    // What the helper writes is still a text it accepts, and the secret
    // stands only as a password (where the text did not hold it already).
    if (!corvane::runControlRefusal(*filled).empty())
        abort();
    if (rc.find(secret) != std::string_view::npos)
        return 0;
    for (size_t at = filled->find(secret); at != std::string::npos; at = filled->find(secret, at + 1)) {
        if (at < 6 || filled->compare(at - 6, 6, "pass \"") != 0)
            abort();
    }
    return 0;
}
