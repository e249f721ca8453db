// SPDX-License-Identifier: GPL-3.0-or-later
// The command line is the headless front end: it must run on a server that
// has no window system libraries at all. Its ELF file names the shared
// objects it needs; none of the window's may be among them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> neededLibraries(const std::string &program)
{
    std::vector<std::string> needed;
    const std::string command = "readelf -d '" + program + "'";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return needed;
    std::array<char, 512> line {};
    while (std::fgets(line.data(), int(line.size()), pipe.get())) {
        const std::string text = line.data();
        if (text.find("(NEEDED)") == std::string::npos)
            continue;
        const auto open = text.find('[');
        const auto close = text.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            needed.push_back(text.substr(open + 1, close - open - 1));
    }
    return needed;
}

TEST(CommandLineLinks, NeedsNoWindowLibrary)
{
    const std::string cli = CORVANE_BUNDLE_DIR "/Contents/bin/corvane-gateway-cli";
    const std::vector<std::string> needed = neededLibraries(cli);
    ASSERT_FALSE(needed.empty()) << "readelf found no NEEDED entry in " << cli;
    std::string all;
    for (const std::string &library : needed)
        all += library + " ";
    // Qt Network and Qt Network Authorization (the OAuth2 sign-in) are
    // allowed: they need Qt Core alone.
    for (const char *windowLibrary :
        {"libQt6Widgets", "libQt6Gui", "libX11", "libxcb", "libGL", "libEGL", "libfontconfig", "libfreetype"}) {
        for (const std::string &library : needed)
            EXPECT_NE(library.rfind(windowLibrary, 0), 0u) << cli << " needs " << library << " (all: " << all << ")";
    }
    // What it does need: the settings' file format, Qt Core and D-Bus.
    for (const char *expected : {"libplist-2.0", "libQt6Core", "libQt6DBus"}) {
        bool found = false;
        for (const std::string &library : needed)
            found = found || library.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << expected << " missing from " << all;
    }
}

} // namespace
