#include "copyengine/Log.h"

#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = &FakeKernel::start();
        kernel->reset();
        // The tick count that the prefix shows.
        kernel->answer(KernelCall::sysInfo,
                       [](KernelCallBlock& block) { block.result = block.sysArgs[0] == 0 ? 4660 : 0; });
    }

    void TearDown() override
    {
        // The log outlives the test; let go of its capture stream.
        Log::instance()->setOutput(0, Debug::out());
        kernel->reset();
    }

    // Sends the log to a fresh capture stream at the default level.
    Ref<CaptureOutStrm> capture()
    {
        auto stream = CaptureOutStrm::create();
        Log::instance()->setLevel(Log::defaultMaxLevel);
        EXPECT_TRUE(Log::instance()->setOutput(0, stream));
        return stream;
    }

    FakeKernel* kernel = nullptr;
};

// Runs first: until an opener switches the output, lines go to the debug output.
TEST_F(LogTest, LinesGoToTheDebugOutputUntilTheOutputIsSwitched)
{
    kernel->clearCalls();
    (Log::instance()->line(LogLevel::Info) << "Copying...")->endl();
    EXPECT_EQ(kernel->debugText(), "[4660 INFO] Copying...\r\n");
}

TEST_F(LogTest, OneLogForTheProcess)
{
    EXPECT_EQ(Log::instance(), Log::instance());
}

TEST_F(LogTest, LinesCarryTicksAndTheLevelWord)
{
    auto stream = capture();
    Ref<Log> log = Log::instance();
    ((log->line(LogLevel::Info) << "DMA memory size: ")->hex() << uint32_t(0x40000))->endl();
    ((log->line(LogLevel::Error) << "Read error at block ")->hex() << uint32_t(0xABC) << " of " << uint32_t(100))
        ->endl();
    (log->line(LogLevel::Fatal) << "stop")->endl();
    EXPECT_EQ(stream->text(),
              "[4660 INFO] DMA memory size: 40000\r\n"
              "[4660 ERROR] Read error at block ABC of 100\r\n"
              "[4660 FATAL] stop\r\n");
}

TEST_F(LogTest, LinesAboveTheMaximumLeaveNoTrace)
{
    auto stream = capture();
    Ref<Log> log = Log::instance();
    Ref<CharPrinter> dropped = log->line(LogLevel::Warning);
    ASSERT_TRUE(dropped);
    EXPECT_NE(dropped, log->line(LogLevel::Info));
    stream->pieces.clear();
    (dropped << "retrying " << uint32_t(7))->endl();
    EXPECT_EQ(stream->text(), "");

    // Raising the maximum lets warnings through; levels without a word get no prefix.
    EXPECT_TRUE(log->setLevel(9));
    (log->line(LogLevel::Warning) << "late")->endl();
    (log->line(9) << "bare")->endl();
    (log->line(10) << "gone")->endl();
    EXPECT_EQ(stream->text(), "[4660 WARNING] late\r\nbare\r\n");
    log->setLevel(Log::defaultMaxLevel);
}

TEST_F(LogTest, OnlyChannelZeroSwitchesTheOutput)
{
    auto stream = capture();
    auto other = CaptureOutStrm::create();
    EXPECT_FALSE(Log::instance()->setOutput(1, other));
    (Log::instance()->line(LogLevel::Info) << "kept")->endl();
    EXPECT_EQ(other->text(), "");
    EXPECT_EQ(stream->text(), "[4660 INFO] kept\r\n");

    // The last opener wins.
    EXPECT_TRUE(Log::instance()->setOutput(0, other));
    (Log::instance()->line(LogLevel::Error) << "moved")->endl();
    EXPECT_EQ(other->text(), "[4660 ERROR] moved\r\n");
}

// Threads that log at the same moment each get their lines out whole: one write
// per line, with the number in the format its own line asked for.
TEST_F(LogTest, LinesOfSeveralThreadsStayWhole)
{
    auto stream = capture();
    constexpr uint32_t threads = 4;
    constexpr uint32_t lines = 100;
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (uint32_t i = 0; i < lines; ++i) {
                Ref<CharPrinter> line = Log::instance()->line(LogLevel::Error);
                (line << "thread ")->dec() << t;
                (line << " block ")->hex() << (0xA00u + i);
                line->endl();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    std::set<std::string> expected;
    for (uint32_t t = 0; t < threads; ++t) {
        for (uint32_t i = 0; i < lines; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "[4660 ERROR] thread %u block %X\r\n", t, 0xA00u + i);
            expected.insert(line);
        }
    }
    ASSERT_EQ(stream->pieces.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(stream->pieces.begin(), stream->pieces.end()), expected);
}

}
