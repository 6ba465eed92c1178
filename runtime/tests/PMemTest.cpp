/*
 * Tests PMem, which asks the kernel for a block with some slack and places an aligned range inside
 * it. The first fixture uses memory that the fake really maps, so the bytes can be written. The
 * other two script the kernel's answers with made-up addresses, which are compared but not read or
 * written, to check the offset arithmetic and the handle's path from create or open to
 * closeHandle.
 */
#include "runtime/PMem.h"
#include "runtime/KernelCall.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class PMemTest : public ::testing::Test {
protected:
    void SetUp() override { kernel = &FakeKernel::start(); }
    FakeKernel* kernel = nullptr;
};

TEST_F(PMemTest, MemoryIsAlignedAndAddressedByOffset)
{
    // The heap's page for the objects comes with the first one and stays.
    ASSERT_TRUE(PMem::create(0x1000, false, 0));
    // Taken after the first block has been released, so the count holds just what stays mapped.
    size_t const regionsBefore = kernel->mappedRegions();
    // An alignment of 0 is treated as one page, 0x1000.
    for (uint32_t alignment : { 0u, 0x1000u, 0x10000u, 0x40000u }) {
        Ref<PMem> memory = PMem::create(0x30000, false, alignment);
        ASSERT_TRUE(memory) << alignment;
        EXPECT_EQ(memory->size(), 0x30000u);
        uint32_t const wanted = alignment ? alignment : 0x1000u;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory->address(0)) % wanted, 0u) << alignment;
        EXPECT_EQ(memory->address(0x2FFFF), memory->address(0) + 0x2FFFF);
        // The offset is checked against the requested size: 0x2FFFF is the last valid one, and the
        // size itself gives null.
        EXPECT_EQ(memory->address(0x30000), nullptr);
        // Writes the whole range, which would fault if the aligned part reached past the mapped
        // memory.
        std::memset(memory->address(0), 0xA5, memory->size());
    }
    // Every piece went back to the kernel with its last reference.
    EXPECT_EQ(kernel->mappedRegions(), regionsBefore);
}

TEST_F(PMemTest, ImpossibleRequestsGiveNothing)
{
    EXPECT_FALSE(PMem::create(0, false, 0x10000));
    EXPECT_FALSE(PMem::create(4096, true, 0x3000)); // not a power of two
    // The slack for this alignment is 0xF000, and 0xFFFFF000 + 0xF000 wraps to 0xE000 in 32 bits,
    // far too small a block.
    EXPECT_FALSE(PMem::create(0xFFFFF000u, false, 0x10000)); // size plus slack wraps
}

}

namespace {

class PMemCallsTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }
    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(PMemCallsTest, CreateAsksTheKernelWithSlackAndClosesTheHandleAtTheEnd)
{
    // The words past the block's named fields are read in the answers.
    uint32_t askedSize = 0;
    uint8_t askedFlag = 0;
    kernel.answerOnce(KernelCall::createPMem, [&](KernelCallBlock& block) {
        askedSize = kernelBlockWord(&block, KernelBlockOffset::pmemSize);
        askedFlag = reinterpret_cast<uint8_t const*>(&block)[KernelBlockOffset::pmemFlag];
        block.result = 1;
        setKernelBlockWord(&block, KernelBlockOffset::pmemHandle, 0x71);
        setKernelBlockWord(&block, KernelBlockOffset::pmemId, 0x9002);
        // The next multiple of 0x10000 is 0x20010000, which gives the block offset 0xD000. The
        // physical address is the same here, so aligning either one has the same result.
        setKernelBlockWord(&block, KernelBlockOffset::pmemAddress, 0x20003000);
        setKernelBlockWord(&block, KernelBlockOffset::pmemPhysical, 0x20003000);
    });
    Ref<PMem> memory = PMem::create(0x8000, true, 0x10000);
    ASSERT_TRUE(memory);
    // Slack is the alignment minus one page, 0x10000 - 0x1000. Blocks start on a page, so the
    // aligned start is at most 0xF000 in and the requested size still fits behind it.
    EXPECT_EQ(askedSize, 0x8000u + 0xF000u);
    EXPECT_EQ(askedFlag, 1u);
    EXPECT_EQ(memory->id(), 0x9002u);
    EXPECT_EQ(memory->blockOffset(), 0xD000u);
    EXPECT_EQ(memory->address(0), reinterpret_cast<uint8_t*>(0x20010000));
    EXPECT_EQ(memory->size(), 0x8000u);

    std::vector<uint32_t> grants; // handle, process, flag of each call
    kernel.answer(KernelCall::mapPMem, [&](KernelCallBlock& block) {
        for (uint32_t offset :
             { KernelBlockOffset::pmemHandle, KernelBlockOffset::pmemProcess, KernelBlockOffset::pmemGrant })
            grants.push_back(kernelBlockWord(&block, offset));
        // Three words are noted per call, so the first call sees 3 and succeeds, while the second
        // sees 6 and is refused.
        block.result = grants.size() == 3;
    });
    EXPECT_TRUE(memory->map(0x44));
    EXPECT_FALSE(memory->unmap(0x44)); // the second answer refuses
    // Both calls name the handle and the process; the last word is 1 to grant and 0 to take back.
    EXPECT_EQ(grants, (std::vector<uint32_t> { 0x71, 0x44, 1, 0x71, 0x44, 0 }));

    kernel.clearCalls();
    memory.release();
    auto closes = kernel.callsOf(KernelCall::closeHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].in.handleKind, uint32_t(KernelHandleKind::physicalMemory));
    EXPECT_EQ(closes[0].in.handle, 0x71u);
}

TEST_F(PMemCallsTest, OpenGivesTheWholeBlockOrNothing)
{
    // No answer is scripted yet, so the open fails and gives an empty Ref.
    EXPECT_FALSE(PMem::open(0x9002)) << "a refused open";
    uint32_t askedId = 0;
    kernel.answerOnce(KernelCall::openPMem, [&](KernelCallBlock& block) {
        askedId = kernelBlockWord(&block, KernelBlockOffset::pmemId);
        block.result = 1;
        setKernelBlockWord(&block, KernelBlockOffset::pmemHandle, 0x72);
        setKernelBlockWord(&block, KernelBlockOffset::pmemAddress, 0x30000000);
        // The size comes from the kernel and covers the whole block, slack included. The opener
        // starts at offset 0, so it has to learn the creator's blockOffset in some other way to
        // find the aligned part.
        setKernelBlockWord(&block, KernelBlockOffset::pmemSize, 0x17000);
    });
    Ref<PMem> opened = PMem::open(0x9002);
    ASSERT_TRUE(opened);
    EXPECT_EQ(askedId, 0x9002u);
    EXPECT_EQ(opened->id(), 0x9002u);
    EXPECT_EQ(opened->size(), 0x17000u);
    EXPECT_EQ(opened->blockOffset(), 0u);
    EXPECT_EQ(opened->address(0x16FFF), reinterpret_cast<uint8_t*>(0x30016FFF));
    EXPECT_EQ(opened->address(0x17000), nullptr);
}

}

namespace {

class PMemPhysicalTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }
    FakeKernel& kernel = FakeKernel::start();

    // The kernel's answer: a block at address with that physical address.
    void answerCreate(uint32_t address, uint32_t physical)
    {
        // Captures by value, because the answer runs after this function has returned.
        kernel.answerOnce(KernelCall::createPMem, [=](KernelCallBlock& block) {
            block.result = 1;
            setKernelBlockWord(&block, KernelBlockOffset::pmemHandle, 0x73);
            setKernelBlockWord(&block, KernelBlockOffset::pmemId, 0x9003);
            setKernelBlockWord(&block, KernelBlockOffset::pmemAddress, address);
            setKernelBlockWord(&block, KernelBlockOffset::pmemPhysical, physical);
        });
    }
};

// Devices see the physical address: on a machine that is the one aligned, and the
// process address moves with it.
TEST_F(PMemPhysicalTest, OnAMachineThePhysicalAddressIsAligned)
{
    // Physical 0x105000 rounds up to 0x110000, an offset of 0xB000. The same offset takes the
    // process address to 0x2000E000, which is not itself aligned to 0x10000.
    answerCreate(0x20003000, 0x00105000);
    Ref<PMem> memory = PMem::create(0x8000, false, 0x10000);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->blockOffset(), 0xB000u);
    EXPECT_EQ(memory->physicalAddress(0), 0x110000u);
    EXPECT_EQ(memory->address(0), reinterpret_cast<uint8_t*>(0x2000E000));
    EXPECT_EQ(memory->physicalAddress(0x7FFF), 0x117FFFu);
    // Past the end the physical address is 0, the counterpart of the null from address().
    EXPECT_EQ(memory->physicalAddress(0x8000), 0u);
}

TEST_F(PMemPhysicalTest, HostedThereIsNoPhysicalAddress)
{
    // A physical address of 0 means there is none, so the process address is aligned instead:
    // 0x20003000 goes to 0x20010000.
    answerCreate(0x20003000, 0);
    Ref<PMem> memory = PMem::create(0x8000, false, 0x10000);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->address(0), reinterpret_cast<uint8_t*>(0x20010000));
    EXPECT_EQ(memory->physicalAddress(0), 0u);
}

}
