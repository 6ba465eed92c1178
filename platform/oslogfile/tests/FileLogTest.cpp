#include "platform/oslogfile/FileLog.h"
#include "hostkernel/devices/HostLogs.h"
#include "hostkernel/devices/tests/support/HostLogsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace HostDeviceTest;

namespace {

void put(Ref<OutStrm> const& stream, std::string const& text)
{
    EXPECT_EQ(stream->write(text.data(), uint32_t(text.size())), text.size());
}

class FileLogTest : public HostLogsFixture {
protected:
    std::string logText(std::string const& name)
    {
        std::vector<uint8_t> bytes = readFile(directory + "/" + name);
        return std::string(bytes.begin(), bytes.end());
    }
};

}

TEST_F(FileLogTest, linesLandWholeAndTheRestAtTheEnd)
{
    Ref<OutStrm> log = FileLog::out(str("app.log"), false, 0x20000);
    ASSERT_TRUE(log);
    put(log, "first ");
    EXPECT_EQ(logText("app.log"), ""); // a line is kept until it ends
    put(log, "line\nsecond");
    EXPECT_EQ(logText("app.log"), "first line\n");
    log.release();
    EXPECT_EQ(logText("app.log"), "first line\nsecond");
}

TEST_F(FileLogTest, appendKeepsWhatIsThereAndNoAppendEmptiesItAtOpen)
{
    writeFile(directory + "/a.log", "old\n");
    Ref<OutStrm> log = FileLog::out(str("a.log"), true, 1000);
    put(log, "new\n");
    log.release();
    EXPECT_EQ(logText("a.log"), "old\nnew\n");
    log = FileLog::out(str("a.log"), false, 1000);
    EXPECT_EQ(logText("a.log"), "");
    log.release();
}

TEST_F(FileLogTest, theLimitHoldsForALongLogWrittenAByteAtATime)
{
    uint32_t const limit = 300;
    Ref<OutStrm> log = FileLog::out(str("limited.log"), false, limit);
    for (int i = 0; i < 100; ++i) {
        std::string const line = "line " + std::to_string(i) + "\n";
        for (char character : line)
            log->write(&character, 1);
    }
    // A line longer than the line buffer goes out in pieces, each within the limit.
    put(log, std::string(2000, 'x') + "\n");
    log.release();
    std::string const text = logText("limited.log");
    EXPECT_LE(text.size(), limit);
    std::string const notice = HostKernel::logFullNotice;
    ASSERT_GE(text.size(), notice.size());
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);
    EXPECT_EQ(text.rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_EQ(text.find(notice), text.size() - notice.size()); // said once
}

TEST_F(FileLogTest, aLogThatCannotBeOpenedTakesEveryByteAndKeepsNone)
{
    for (char const* name : { "../escape.log", "", "sub/x.log" }) {
        Ref<OutStrm> log = FileLog::out(str(name), true, 1000);
        ASSERT_TRUE(log) << name;
        put(log, "lost\n");
    }
    EXPECT_TRUE(FileLog::out(Ref<String>(), true, 1000));
    HostKernel::resetLogsDirectory();
    Ref<OutStrm> log = FileLog::out(str("a.log"), true, 1000);
    ASSERT_TRUE(log);
    put(log, "lost\n");
    log.release();
    std::string error;
    ASSERT_TRUE(HostKernel::setLogsDirectory(directory, error));
    void* list = HostKernel::hostLogListOpen();
    EXPECT_EQ(HostKernel::hostLogListCount(list), 0u);
    HostKernel::hostLogListClose(list);
    EXPECT_NE(access(scratch.path("escape.log").c_str(), F_OK), 0);
}

namespace {

Ref<String> lastName;

Ref<OutStrm> makeNothing(Ref<String> name, bool, uint32_t)
{
    lastName = name;
    return Ref<OutStrm>();
}

}

TEST_F(FileLogTest, anInstalledFactoryMakesTheStreams)
{
    EXPECT_EQ(FileLog::setFactory(&makeNothing), nullptr);
    EXPECT_FALSE(FileLog::out(str("x.log"), true, 10));
    EXPECT_EQ(FileLog::setFactory(nullptr), &makeNothing);
    ASSERT_TRUE(lastName);
    EXPECT_EQ(lastName->length(), 5u);
    lastName.release();
    EXPECT_TRUE(FileLog::out(str("x.log"), true, 10));
}
