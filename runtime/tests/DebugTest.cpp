/*
 * Checks that text written to the debug stream reaches the kernel complete, in order and in pieces
 * of at most 80 bytes, and that different threads get the same stream.
 */
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class DebugTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(DebugTest, TextGoesToTheKernelInPiecesOfEightyBytes)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += char('A' + i % 26);
    Ref<OutStrm> out = Debug::out();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->write(text.data(), 200), 200u);
    auto calls = kernel.callsOf(KernelCall::debugWrite);
    ASSERT_EQ(calls.size(), 3u);
    std::vector<uint32_t> lengths;
    std::string sent;
    for (auto const& call : calls) {
        lengths.push_back(call.in.debugLength);
        // Only debugLength bytes of each recorded buffer belong to the piece.
        sent.append(reinterpret_cast<char const*>(call.transferIn.data()), call.in.debugLength);
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t> { 80, 80, 40 }));
    EXPECT_EQ(sent, text);
    EXPECT_EQ(kernel.debugText(), text);

    kernel.clearCalls();
    // Writing nothing must not reach the kernel at all.
    EXPECT_EQ(out->write("", 0), 0u);
    EXPECT_EQ(kernel.countOf(KernelCall::debugWrite), 0u);
}

TEST_F(DebugTest, OneStreamForTheWholeProcess)
{
    OutStrm* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own slot, and the slots are read after the joins, so no lock is
    // needed.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] { seen[i] = Debug::out().get(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* stream : seen)
        EXPECT_EQ(stream, Debug::out().get());
}

}
