#include "corvanehelper.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

int codeFor(std::initializer_list<const char*> args)
{
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    return checkoptions(static_cast<int>(args.size()), argv.data());
}

TEST(CheckOptions, CommandLines)
{
    struct Case {
        std::initializer_list<const char*> argv;
        int code;
    };
    const Case cases[] = {
        {{"h"}, kActionNone},
        {{"h", "--start"}, kActionNone},
        {{"h", "--start", "/f"}, kActionStart},
        {{"h", "--start", "/f", "unused", "unused"}, kActionStart},
        {{"h", "--stop"}, kActionStop},
        {{"h", "--stop", "x", "y"}, kActionStop},
        {{"h", "--writerc"}, kActionNone},
        {{"h", "--writerc", ""}, kActionWriteRC},
        {{"h", "--writerc", "a", "b"}, kActionNone},
        {{"h", "--writess", "/f"}, kActionNone},
        {{"h", "--writess", "/f", "text"}, kActionWriteSS},
        {{"h", "--writess", "/f", "text", "more"}, kActionNone},
        // exact and case-sensitive names
        {{"h", "--START", "/f"}, kActionNone},
        {{"h", "--stop "}, kActionNone},
        {{"h", "-stop"}, kActionNone},
        {{"h", "--writerc=x", "x"}, kActionNone},
        {{"h", ""}, kActionNone},
        // only the first argument selects
        {{"h", "x", "--stop"}, kActionNone},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.argv)
            shown += std::string("'") + a + "' ";
        EXPECT_EQ(codeFor(c.argv), c.code) << shown;
    }
}

TEST(CheckOptions, EmptyArgumentVectorIsNoCommand)
{
    // argc 0: the vector holds only its terminating null, nothing past it
    // may be read.
    const char* const empty[] = {nullptr};
    EXPECT_EQ(checkoptions(0, empty), kActionNone);
    EXPECT_EQ(checkoptions(0, nullptr), kActionNone);
    // A count that disagrees with a shorter vector is not trusted either.
    const char* const onlyName[] = {"h", nullptr};
    EXPECT_EQ(checkoptions(3, onlyName), kActionNone);
    const char* const startWithoutFolder[] = {"h", "--start", nullptr};
    EXPECT_EQ(checkoptions(3, startWithoutFolder), kActionNone);
}

TEST(CheckOptions, OnlyTheStartupItemFolderIsAllowed)
{
    EXPECT_TRUE(folderallowed("/Library/StartupItems/CorvaneGateway"));
    for (const char* f : {"", "/", "/tmp/x", "/Library/StartupItems/CorvaneGateway/",
                          "/Library/StartupItems/CorvaneGateway/../CorvaneGateway",
                          "/Library/StartupItems//CorvaneGateway", "Library/StartupItems/CorvaneGateway",
                          "/Library/StartupItems/CorvaneGateway2", "/library/startupitems/corvanegateway"})
        EXPECT_FALSE(folderallowed(f)) << f;
}

} // namespace
