// SPDX-License-Identifier: GPL-3.0-or-later
// The window's desktop entry and AppStream metadata as they are in the
// source tree, run through desktop-file-validate and appstreamcli, their
// names consistent with each other and with the running application, and
// the icon rendered in every size. The package test checks the installed
// copies the same way.
#include "DesktopValidators.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace t = corvane::test;
namespace fs = std::filesystem;

namespace {

const std::string kDesktopEntry = CORVANE_SOURCE_DIR "/src/gui/" + std::string(t::kAppId) + ".desktop";
const std::string kMetainfo = CORVANE_SOURCE_DIR "/platform/linux/desktop/" + std::string(t::kAppId) + ".metainfo.xml";

void skipWithout(const char *program, const char *package)
{
    if (!fs::exists(program))
        GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs " << package << ")";
}

// The first submatch of `pattern` in the file, or "" with a failure.
std::string field(const std::string &path, const std::string &pattern)
{
    const std::string text = t::readFile(path).value_or("");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex(pattern))) << pattern << " not in " << path;
    return m.size() > 1 ? m[1].str() : "";
}

} // namespace

TEST(DesktopMetadata, DesktopEntryValidates)
{
    skipWithout("/usr/bin/desktop-file-validate", "desktop-file-utils");
    EXPECT_EQ(t::desktopEntryComplaints(kDesktopEntry), "");
}

TEST(DesktopMetadata, MetainfoValidatesPedantically)
{
    skipWithout("/usr/bin/appstreamcli", "appstream");
    EXPECT_EQ(t::metainfoComplaints(kMetainfo), "");
}

// A desktop shows the window with the entry's name and icon only when the
// window names the entry (Wayland's app id, Qt's desktop file name) or its
// X11 class matches StartupWMClass, and a software centre finds the program
// only through the launchable.
TEST(DesktopMetadata, OneApplicationIdEverywhere)
{
    EXPECT_EQ(field(kMetainfo, "<id>([^<]*)</id>"), t::kAppId);
    EXPECT_EQ(
        field(kMetainfo, "<launchable type=\"desktop-id\">([^<]*)</launchable>"), fs::path(kDesktopEntry).filename());
    EXPECT_EQ(field(kMetainfo, "<icon type=\"stock\">([^<]*)</icon>"), t::kAppId);
    EXPECT_EQ(field(kDesktopEntry, "\nIcon=([^\n]*)\n"), t::kAppId);
    const std::string application = CORVANE_SOURCE_DIR "/src/gui/Application.cpp";
    EXPECT_EQ(field(application, "setDesktopFileName\\(QStringLiteral\\(\"([^\"]*)\"\\)\\)"), t::kAppId);
    EXPECT_EQ(field(kDesktopEntry, "\nStartupWMClass=([^\n]*)\n"),
        field(application, "setApplicationName\\(QStringLiteral\\(\"([^\"]*)\"\\)\\)"));
    EXPECT_TRUE(fs::exists(CORVANE_SOURCE_DIR "/platform/linux/desktop/" + std::string(t::kAppId) + ".svg"));
}

TEST(DesktopMetadata, IconRenderedInEverySize)
{
    for (const int size : t::kIconSizes) {
        const std::string png = CORVANE_BINARY_DIR "/icons/" + std::to_string(size) + "x" + std::to_string(size)
            + "/apps/" + t::kAppId + ".png";
        EXPECT_EQ(t::pngSize(png), std::make_pair(uint32_t(size), uint32_t(size))) << png;
    }
}
