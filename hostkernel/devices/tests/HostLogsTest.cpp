#include "hostkernel/devices/HostLogs.h"
#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/HostRunReport.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "platform/hostcall/HostCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace HostKernel;
using namespace HostDeviceTest;
using namespace HostCall::Logs;

namespace {

std::string fileText(std::string const& path)
{
    std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

uint32_t put(void* log, std::string const& text)
{
    return hostLogWrite(log, text.data(), uint32_t(text.size()));
}

class HostLogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = scratch.path("logs");
        std::string error;
        ASSERT_TRUE(setLogsDirectory(directory, error)) << error;
    }
    void TearDown() override
    {
        resetLogsDirectory();
        EXPECT_EQ(openLogCount(), 0u);
    }

    ScratchDirectory scratch;
    std::string directory;
};

}

TEST_F(HostLogsTest, theDirectoryIsMadeAndABadOneIsRefused)
{
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    writeFile(scratch.path("file"), "x");
    std::string error;
    EXPECT_FALSE(setLogsDirectory(scratch.path("file"), error));
    EXPECT_EQ(error, "logs " + scratch.path("file") + ": not a directory");
    EXPECT_FALSE(setLogsDirectory(scratch.path("missing/deeper"), error));
    EXPECT_EQ(error, "logs " + scratch.path("missing/deeper") + ": No such file or directory");
}

TEST_F(HostLogsTest, aLogIsAppendedToOrEmptiedAtOpenAndReadBack)
{
    writeFile(directory + "/a.log", "old\n");
    void* log = hostLogOpen("a.log", appendMode, 1000);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(put(log, "one\n"), 4u);
    hostLogClose(log);
    EXPECT_EQ(fileText(directory + "/a.log"), "old\none\n");

    log = hostLogOpen("a.log", emptyMode, 1000);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(hostLogSize(log), 0u);
    put(log, "two\n");
    hostLogClose(log);
    EXPECT_EQ(fileText(directory + "/a.log"), "two\n");

    void* reading = hostLogOpen("a.log", readMode, 0);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(hostLogSize(reading), 4u);
    char buffer[16] = {};
    EXPECT_EQ(hostLogWrite(reading, "x", 1), 0u);
    EXPECT_EQ(hostLogRead(reading, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "two\n");
    EXPECT_EQ(hostLogRead(reading, buffer, sizeof buffer), 0u);
    hostLogClose(reading);
    EXPECT_EQ(hostLogOpen("missing.log", readMode, 0), nullptr);
}

TEST_F(HostLogsTest, aFullLogDropsLaterLinesAndSaysSoOnceWithinItsLimit)
{
    std::string const notice = logFullNotice;
    uint32_t const limit = uint32_t(10 + notice.size());
    void* log = hostLogOpen("full.log", emptyMode, limit);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(put(log, "12345\n"), 6u);
    EXPECT_EQ(put(log, "toolong\n"), 8u); // taken, dropped
    EXPECT_EQ(put(log, "ab\n"), 3u); // after the notice nothing more, even what would fit
    hostLogClose(log);
    std::string const text = fileText(directory + "/full.log");
    EXPECT_EQ(text, "12345\n" + notice);
    EXPECT_LE(text.size(), limit);

    // An appending open of a log with no room left for the notice adds nothing.
    log = hostLogOpen("full.log", appendMode, limit);
    ASSERT_NE(log, nullptr);
    put(log, "more\n");
    hostLogClose(log);
    EXPECT_EQ(fileText(directory + "/full.log"), text);
}

// A log that is another file's name too (a hard link to a disk image, say) is not
// emptied or written under either mode; it still reads.
TEST_F(HostLogsTest, aLogWithAnotherNameIsNeitherEmptiedNorWritten)
{
    writeFile(scratch.path("disk.img"), "the user's data\n");
    ASSERT_EQ(link(scratch.path("disk.img").c_str(), (directory + "/korvane.log").c_str()), 0);
    EXPECT_EQ(hostLogOpen("korvane.log", emptyMode, 1000), nullptr);
    EXPECT_EQ(hostLogOpen("korvane.log", appendMode, 1000), nullptr);
    EXPECT_EQ(fileText(scratch.path("disk.img")), "the user's data\n");
    void* reading = hostLogOpen("korvane.log", readMode, 0);
    EXPECT_NE(reading, nullptr);
    hostLogClose(reading);
}

// Service logs on a full file system: the first write each loses is said once on
// standard error, naming the log and the reason, and the run's end says them again
// with status 1.
TEST_F(HostLogsTest, aWriteThatFailsIsSaidOnceForEachLogAndAgainAtTheEnd)
{
    HostDeviceTest::Mount tmpfs;
    if (geteuid() != 0 || !tmpfs.mount("korvane-test", directory, "-t tmpfs -o size=4k"))
        GTEST_SKIP() << "a small tmpfs needs root";
    // Gone before the mount: the directory in use would hold it.
    struct Reset {
        ~Reset()
        {
            resetRunReport();
            resetLogsDirectory();
        }
    } const reset;
    std::string error;
    ASSERT_TRUE(setLogsDirectory(directory, error)) << error;
    writeFile(directory + "/filler", std::string(4096, 'x'));
    ::testing::internal::CaptureStderr();
    std::vector<void*> opened;
    for (char const* name : { "a.log", "b.log" }) {
        opened.push_back(hostLogOpen(name, emptyMode, 1000));
        EXPECT_NE(opened.back(), nullptr) << name;
        EXPECT_EQ(put(opened.back(), "one\n"), 0u) << name;
        EXPECT_EQ(put(opened.back(), "two\n"), 0u) << name;
    }
    for (void* log : opened)
        hostLogClose(log);
    std::string const lost = "No space left on device";
    std::string const said = "choice: log " + directory + "/a.log: " + lost
        + "; the log is incomplete from here on\nchoice: log " + directory + "/b.log: " + lost
        + "; the log is incomplete from here on\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), said);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(endOfRunStatus(0), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "choice: log " + directory + "/a.log is incomplete (" + lost + ")\nchoice: log " + directory
                  + "/b.log is incomplete (" + lost + ")\n");
}

TEST_F(HostLogsTest, namesCannotLeaveTheDirectoryNorOpenAnythingButAFile)
{
    writeFile(scratch.path("outside.log"), "secret\n");
    makeLink(scratch.path("outside.log"), directory + "/link.log");
    makeDirectory(directory + "/sub");
    ASSERT_EQ(mkfifo((directory + "/fifo").c_str(), 0600), 0);
    std::string const longName(300, 'a');
    for (char const* name : { "", ".", "..", "../outside.log", "sub/x.log", "..\\outside.log", "link.log", "sub",
                              "fifo", longName.c_str() }) {
        EXPECT_EQ(hostLogOpen(name, readMode, 0), nullptr) << name;
        EXPECT_EQ(hostLogOpen(name, appendMode, 100), nullptr) << name;
    }
    EXPECT_EQ(hostLogOpen(nullptr, appendMode, 100), nullptr);
    EXPECT_EQ(hostLogOpen("a.log", 3, 100), nullptr);
    EXPECT_EQ(fileText(scratch.path("outside.log")), "secret\n");
    EXPECT_NE(access((directory + "/sub/x.log").c_str(), F_OK), 0);

    resetLogsDirectory();
    EXPECT_EQ(hostLogOpen("a.log", appendMode, 100), nullptr);
    EXPECT_EQ(hostLogListOpen(), nullptr);
}

TEST_F(HostLogsTest, theListingHoldsTheFilesInNameOrderAndHandlesAreChecked)
{
    writeFile(directory + "/b.log", "b");
    writeFile(directory + "/a.log", "a");
    makeDirectory(directory + "/sub");
    void* list = hostLogListOpen();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(hostLogListCount(list), 2u);
    char name[8];
    ASSERT_EQ(hostLogListName(list, 0, name, sizeof name), 1u);
    EXPECT_STREQ(name, "a.log");
    ASSERT_EQ(hostLogListName(list, 1, name, sizeof name), 1u);
    EXPECT_STREQ(name, "b.log");
    EXPECT_EQ(hostLogListName(list, 2, name, sizeof name), 0u);
    EXPECT_EQ(hostLogListName(list, 0, name, 5), 0u); // no room for the terminating zero
    hostLogListClose(list);

    int bogus = 0;
    EXPECT_EQ(hostLogListCount(list), 0u);
    EXPECT_EQ(hostLogWrite(&bogus, "x", 1), 0u);
    EXPECT_EQ(hostLogSize(&bogus), 0u);
    hostLogClose(&bogus);
}

TEST_F(HostLogsTest, theSetIsReachedThroughLoadLibrary)
{
    uint32_t const library = hostLoadLibrary(HostCall::logsLibrary);
    ASSERT_NE(library, 0u);
    EXPECT_EQ(hostGetProcAddress(library, openName), reinterpret_cast<void*>(&hostLogOpen));
    EXPECT_EQ(hostGetProcAddress(library, listCloseName), reinterpret_cast<void*>(&hostLogListClose));
    EXPECT_EQ(hostGetProcAddress(library, "openFile"), nullptr);
    EXPECT_EQ(hostFreeLibrary(library), 1u);
}
