#include "runtime/textio/StdIO.h"

#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}
