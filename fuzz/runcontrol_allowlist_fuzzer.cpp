// SPDX-License-Identifier: GPL-3.0-or-later
// The helper's check of a run-control text before it writes the file the
// daemon reads as root: the text comes from the caller.
#include "RunControlAllowlist.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::string refusal = corvane::runControlRefusal(text);
    // A refusal names its line and never echoes more than one word of the
    // text, so a password in a quoted string cannot leak through it.
    if (!refusal.empty() && refusal.rfind("line ", 0) != 0)
        abort();
    // A bare name is one the daemon reads back as that name: no keyword.
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    if (corvane::isRunControlBareName(firstLine) && corvane::isRunControlKeyword(firstLine))
        abort();
    return 0;
}
