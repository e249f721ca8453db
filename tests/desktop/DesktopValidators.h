// SPDX-License-Identifier: GPL-3.0-or-later
// The validators distributions run on a desktop entry, AppStream metadata
// and icons, each returning what it objected to ("" when the file is clean).
// Shared by the source-tree test and the package test.
#pragma once

#include "testutil.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace corvane::test {

inline constexpr const char *kAppId = "io.github.corvane.gateway";
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

inline std::string validatorComplaints(const std::vector<std::string> &argv)
{
    RunOptions o;
    o.env = {kFixedPath, "LANG=C.UTF-8"};
    o.timeoutSeconds = 60;
    const RunResult r = run(argv, o);
    if (r.exitCode() != 0)
        return "exit " + std::to_string(r.exitCode()) + ":\n" + r.out + r.err;
    // appstreamcli names each finding on a line "E: ", "W: ", "I: " or "P: "
    // (pedantic) and still exits 0 for the last three.
    std::istringstream lines(r.out + r.err);
    std::string complaints;
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line[1] == ':' && line[2] == ' ')
            complaints += line + "\n";
    return complaints;
}

// desktop-file-validate prints every error, warning and hint; a clean entry
// gives no output at all.
inline std::string desktopEntryComplaints(const std::string &path)
{
    RunOptions o;
    o.env = {kFixedPath, "LANG=C.UTF-8"};
    const RunResult r = run({"/usr/bin/desktop-file-validate", path}, o);
    return r.exitCode() == 0 && r.out.empty() && r.err.empty()
        ? ""
        : "exit " + std::to_string(r.exitCode()) + ":\n" + r.out + r.err;
}

inline std::string metainfoComplaints(const std::string &path)
{
    return validatorComplaints({"/usr/bin/appstreamcli", "validate", "--pedantic", "--no-net", path});
}

// Width and height of a PNG file from its header; {0, 0} when it is none.
inline std::pair<uint32_t, uint32_t> pngSize(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char *>(head), sizeof head)
        || std::string(reinterpret_cast<char *>(head), 8) != "\x89PNG\r\n\x1a\n"
        || std::string(reinterpret_cast<char *>(head) + 12, 4) != "IHDR")
        return {0, 0};
    const auto be32 = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8
            | uint32_t(head[at + 3]);
    };
    return {be32(16), be32(20)};
}

} // namespace corvane::test
