// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartupScript.h"

namespace corvane {

// The script sources the two config files and runs only when MAILGATEWAY is "-YES-". It exits
// early if the network check fails. It starts the OAuth proxy only when proxy.conf is non-empty,
// then runs fetchmail with HOME set.
const char kStartupScriptTemplate[] = "#!/bin/sh\n"
                                      "\n"
                                      ". /etc/rc.common\n"
                                      ". /etc/corvaneconfig\n"
                                      "\n"
                                      "##\n"
                                      "# Start fetchmail server\n"
                                      "##\n"
                                      "\n"
                                      "if\n"
                                      "[ \"${MAILGATEWAY:=-NO-}\" = \"-YES-\" ]; then\n"
                                      "\n"
                                      "    CheckForNetwork\n"
                                      "    if [ \"${NETWORKUP}\" = \"-NO-\" ]; then\n"
                                      "        ConsoleMessage \"Corvane Gateway: network check failed\"\n"
                                      "        exit\n"
                                      "    fi\n"
                                      "\n"
                                      "    ConsoleMessage \"Starting Corvane Gateway services\"\n"
                                      "\n"
                                      "    if [ -s /var/lib/corvane-gateway/oauth/proxy.conf ]; then\n"
                                      "        /usr/libexec/corvane-gateway/corvane-oauth-proxy --daemon\n"
                                      "    fi\n"
                                      "\n"
                                      "    HOME=/private/var/root/\n"
                                      "    /usr/bin/fetchmail <verbose>\n"
                                      "\n"
                                      "fi\n";

// In the quiet text, removing the tag leaves the space before it, giving "fetchmail \n".
const char kStartupScriptVerboseTag[] = "<verbose>";

std::string startupScriptText(bool verbose)
{
    std::string script(kStartupScriptTemplate);
    const std::string_view tag(kStartupScriptVerboseTag);
    // Only the first occurrence is replaced. If the tag were absent, the template would be
    // returned unchanged for both flags.
    const size_t at = script.find(tag);
    if (at != std::string::npos)
        script.replace(at, tag.size(), verbose ? "-v" : "");
    return script;
}

bool isStartupScriptText(std::string_view text)
{
    // Both texts are built once, on the first call. The comparison is exact, so any byte added to
    // the template, or any change to the replacements, changes what is accepted.
    static const std::string quiet = startupScriptText(false);
    static const std::string verbose = startupScriptText(true);
    return text == quiet || text == verbose;
}

} // namespace corvane
