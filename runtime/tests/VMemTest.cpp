#include "runtime/VMem.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

class VMemTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(VMemTest, PagesComeAndGoThroughTheirCalls)
{
    size_t const regions = kernel.mappedRegions();
    void* committed = VMem::commit(10000);
    ASSERT_NE(committed, nullptr);
    static_cast<uint8_t*>(committed)[9999] = 1;
    void* reserved = VMem::alloc(8192);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(VMem::commit(4096, 0, reserved), reserved);
    VMem::decommit(reserved, 4096);
    VMem::free(reserved);
    VMem::free(committed);
    EXPECT_EQ(kernel.mappedRegions(), regions);

    auto calls = kernel.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].number, uint32_t(KernelCall::vmemCommit));
    EXPECT_EQ(calls[0].in.vmemSize, 10000u);
    EXPECT_EQ(calls[0].in.vmemAddress, 0u);
    EXPECT_EQ(calls[1].number, uint32_t(KernelCall::vmemAlloc));
    EXPECT_EQ(calls[1].in.vmemAddress, 0u);
    EXPECT_EQ(calls[2].in.vmemAddress, reinterpret_cast<uint32_t>(reserved));
    EXPECT_EQ(calls[3].number, uint32_t(KernelCall::vmemRelease));
    EXPECT_EQ(calls[3].in.vmemAddress, reinterpret_cast<uint32_t>(reserved));
    EXPECT_EQ(calls[3].in.vmemSize, 4096u);
    EXPECT_EQ(calls[4].number, uint32_t(KernelCall::vmemFree));
}

TEST_F(VMemTest, ReservedAddressSpaceUsesItsOwnCalls)
{
    void* range = VMem::reserve(0x20000);
    ASSERT_NE(range, nullptr);
    VMem::unreserve(range);
    auto calls = kernel.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].number, uint32_t(KernelCall::reserveAddressSpace));
    EXPECT_EQ(calls[0].in.shMemSize, 0x20000u);
    EXPECT_EQ(calls[1].number, uint32_t(KernelCall::releaseAddressSpace));
    EXPECT_EQ(calls[1].in.shMemAddress, reinterpret_cast<uint32_t>(range));
}

TEST_F(VMemTest, MapAnswersTheAddressOfThePhysicalByte)
{
    kernel.answer(KernelCall::vmemMapPhysical, [](KernelCallBlock& block) {
        block.result = 0x7700000;
        block.errorCode = 0;
    });
    EXPECT_EQ(VMem::map(0x5678, 0x100, true), reinterpret_cast<void*>(0x7700678));
    EXPECT_EQ(VMem::map(0xFEC00000, 0x1000, false, true), reinterpret_cast<void*>(0x7700000));
    auto calls = kernel.callsOf(KernelCall::vmemMapPhysical);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].in.physicalAddress, 0x5678u);
    EXPECT_EQ(calls[0].in.vmemAddress, 0u);
    EXPECT_EQ(calls[0].in.vmemSize, 0x100u);
    EXPECT_EQ(calls[0].in.mapFlagA, 1u);
    EXPECT_EQ(calls[0].in.mapFlagB, 0u);
    EXPECT_EQ(calls[1].in.mapFlagA, 0u);
    EXPECT_EQ(calls[1].in.mapFlagB, 1u);

    // No mapping (as on the host): null, not the page offset.
    kernel.answer(KernelCall::vmemMapPhysical, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = 0;
    });
    EXPECT_EQ(VMem::map(0x5678, 0x100, true), nullptr);
}

}
