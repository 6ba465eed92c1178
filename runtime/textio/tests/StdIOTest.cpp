#include "runtime/textio/StdIO.h"

#include "runtime/textio/LinePrinter.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class StdIOTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        stdIoStart();
    }
    void TearDown() override { StdIO::stdOut(Ref<OutStrm>()); }
};

TEST_F(StdIOTest, TheStandardPrinterIsOneObject)
{
    Ref<CharPrinter> printer = StdIO::stdOutPrinter();
    ASSERT_TRUE(printer);
    EXPECT_EQ(StdIO::stdOutPrinter(), printer);
    stdIoStart(); // a second start changes nothing
    EXPECT_EQ(StdIO::stdOutPrinter(), printer);
}

TEST_F(StdIOTest, OutputFollowsTheSwitch)
{
    auto first = CaptureOutStrm::create();
    auto second = CaptureOutStrm::create();
    Ref<CharPrinter> printer = StdIO::stdOutPrinter();

    printer << "lost";
    StdIO::stdOut(first);
    (printer << "one")->endl();
    StdIO::stdOut(second);
    printer->hex() << 255u;
    StdIO::stdOut(Ref<OutStrm>());
    printer << "vanishes";

    EXPECT_EQ(first->text(), "one\r\n");
    EXPECT_EQ(second->text(), "FF");
}

TEST_F(StdIOTest, ThreadsPrintingTogetherKeepTheirWritesWhole)
{
    auto capture = CaptureOutStrm::create();
    StdIO::stdOut(capture);
    constexpr int threads = 4;
    constexpr int items = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            Ref<String> item = String::create(std::string(40, char('a' + t)).c_str());
            for (int i = 0; i < items; ++i)
                StdIO::stdOutPrinter() << item;
        });
    }
    for (auto& worker : workers)
        worker.join();
    StdIO::stdOut(Ref<OutStrm>());

    ASSERT_EQ(capture->pieces.size(), size_t(threads * items));
    for (auto const& piece : capture->pieces) {
        ASSERT_EQ(piece.size(), 40u);
        EXPECT_EQ(std::count(piece.begin(), piece.end(), piece[0]), 40);
    }
}

// Each thread prints numbered lines in pieces and in hex through a line printer of
// its own: every line reaches the stream in one write, with its own format.
TEST_F(StdIOTest, LinePrintersOfSeveralThreadsWriteEachLineWhole)
{
    auto capture = CaptureOutStrm::create();
    StdIO::stdOut(capture);
    constexpr uint32_t threads = 4;
    constexpr uint32_t lines = 200;
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            Ref<CharPrinter> out = StdIO::linePrinter();
            for (uint32_t i = 0; i < lines; ++i) {
                (out << "thread ")->dec() << t;
                (out << " line ")->hex() << (0x1000u + i);
                (out << " end")->endl();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    StdIO::stdOut(Ref<OutStrm>());

    std::set<std::string> expected;
    for (uint32_t t = 0; t < threads; ++t) {
        for (uint32_t i = 0; i < lines; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "thread %u line %X end\r\n", t, 0x1000u + i);
            expected.insert(line);
        }
    }
    ASSERT_EQ(capture->pieces.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(capture->pieces.begin(), capture->pieces.end()), expected);
}

// What is left without a line end goes out when the printer is freed; a line longer
// than the printer holds goes out in full pieces, nothing lost.
TEST_F(StdIOTest, LinePrinterHandsOnTailsAndLongLines)
{
    auto capture = CaptureOutStrm::create();
    {
        Ref<CharPrinter> out = LinePrinter::create(capture);
        ASSERT_TRUE(out);
        out << "no line end";
        EXPECT_TRUE(capture->pieces.empty());
    }
    EXPECT_EQ(capture->pieces, std::vector<std::string> { "no line end" });

    capture->pieces.clear();
    std::string const longLine(LinePrinter::lineBytes + 10, 'x');
    (LinePrinter::create(capture) << longLine.c_str())->endl();
    ASSERT_EQ(capture->pieces.size(), 2u);
    EXPECT_EQ(capture->pieces[0].size(), size_t(LinePrinter::lineBytes));
    EXPECT_EQ(capture->text(), longLine + "\r\n");
}

}
