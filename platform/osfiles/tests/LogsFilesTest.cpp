#include "hostkernel/devices/HostLogs.h"
#include "hostkernel/devices/tests/support/HostLogsFixture.h"
#include "platform/osfiles/Directory.h"
#include "platform/osfiles/File.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace HostDeviceTest;

namespace {

std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; string && i < string->length(); ++i)
        result += string->at(i);
    return result;
}

class LogsFilesTest : public HostLogsFixture {};

}

TEST_F(LogsFilesTest, theLogsAreListedInNameOrderAndReadBackWhole)
{
    std::string const big(5000, 'b');
    writeFile(directory + "/ide.0.log", "ide line\n");
    writeFile(directory + "/ahci.1.log", big);
    makeDirectory(directory + "/sub");
    for (char const* path : { "/logs/", "/logs" }) {
        Ref<Directory> listing = Directory::open(str(path), false);
        ASSERT_TRUE(listing) << path;
        ASSERT_EQ(listing->count(), 2u);
        EXPECT_EQ(text(listing->entry(0)->name()), "ahci.1.log");
        EXPECT_EQ(text(listing->entry(1)->name()), "ide.0.log");
        EXPECT_FALSE(listing->entry(2));
    }

    Ref<File> file = File::open(str("/logs/ahci.1.log"), false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), big.size());
    std::string read;
    char buffer[512];
    while (uint32_t got = file->read(buffer, sizeof buffer))
        read.append(buffer, got);
    EXPECT_EQ(read, big);
    EXPECT_EQ(file->read(nullptr, 1), 0u);
}

TEST_F(LogsFilesTest, otherPathsAndWritingAreRefused)
{
    writeFile(directory + "/a.log", "a\n");
    writeFile(scratch.path("outside.log"), "secret\n");
    for (char const* path : { "/logs/missing.log", "/logs/../outside.log", "/logs/sub/a.log", "/other/a.log",
                              "logs/a.log", "/logs/", "/logs", "/logs/." }) {
        EXPECT_FALSE(File::open(str(path), false)) << path;
    }
    EXPECT_FALSE(File::open(Ref<String>(), false));
    EXPECT_FALSE(File::open(str("/logs/a.log"), true));
    EXPECT_TRUE(File::open(str("/logs/a.log"), false));
    for (char const* path : { "/logs//", "/log", "/", "", "/logs/a.log", "/LOGS/" })
        EXPECT_FALSE(Directory::open(str(path), false)) << path;
    EXPECT_FALSE(Directory::open(str("/logs/"), true));

    HostKernel::resetLogsDirectory();
    EXPECT_FALSE(Directory::open(str("/logs/"), false));
    EXPECT_FALSE(File::open(str("/logs/a.log"), false));
}
