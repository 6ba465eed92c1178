#include "runtime/PMem.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

class PMemTest : public ::testing::Test {
protected:
    void SetUp() override { kernel = &FakeKernel::start(); }
    FakeKernel* kernel = nullptr;
};

TEST_F(PMemTest, MemoryIsAlignedAndAddressedByOffset)
{
    size_t const regionsBefore = kernel->mappedRegions();
    for (uint32_t alignment : { 0u, 0x1000u, 0x10000u, 0x40000u }) {
        Ref<PMem> memory = PMem::create(0x30000, false, alignment);
        ASSERT_TRUE(memory) << alignment;
        EXPECT_EQ(memory->size(), 0x30000u);
        uint32_t const wanted = alignment ? alignment : 0x1000u;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory->address(0)) % wanted, 0u) << alignment;
        EXPECT_EQ(memory->address(0x2FFFF), memory->address(0) + 0x2FFFF);
        EXPECT_EQ(memory->address(0x30000), nullptr);
        std::memset(memory->address(0), 0xA5, memory->size());
    }
    // Every piece went back to the kernel with its last reference.
    EXPECT_EQ(kernel->mappedRegions(), regionsBefore);
}

TEST_F(PMemTest, ImpossibleRequestsGiveNothing)
{
    EXPECT_FALSE(PMem::create(0, false, 0x10000));
    EXPECT_FALSE(PMem::create(4096, true, 0x3000)); // not a power of two
    EXPECT_FALSE(PMem::create(0xFFFFF000u, false, 0x10000)); // size plus slack wraps
}

}
