#include "runtime/ShMem.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

class ShMemTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    // Leaves stale words in the block, as earlier calls would.
    void dirtyBlock()
    {
        KernelCallBlock* block = KernelCall::block();
        block->shMemHandle = 0xDEAD;
        block->shMemId = 0xBEEF;
        block->shMemAddress = 0x1234000;
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(ShMemTest, CreateTakesTheKernelsWordsAndClosesItsHandleAtTheEnd)
{
    kernel.answerOnce(KernelCall::createShMem, [](KernelCallBlock& block) {
        block.result = 1;
        block.errorCode = 0;
        block.shMemHandle = 0x61;
        block.shMemId = 0x9001;
        block.shMemAddress = 0x20000000;
    });
    Ref<ShMem> shared = ShMem::create(0x3000, 2, reinterpret_cast<void*>(0x20000000));
    ASSERT_TRUE(shared);
    auto created = kernel.callsOf(KernelCall::createShMem);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].in.shMemAddress, 0x20000000u);
    EXPECT_EQ(created[0].in.shMemSize, 0x3000u);
    EXPECT_EQ(created[0].in.shMemType, 2u);
    EXPECT_EQ(shared->id(), 0x9001u);
    EXPECT_EQ(shared->size(), 0x3000u);
    EXPECT_EQ(shared->type(), 2u);
    EXPECT_EQ(shared->address(), reinterpret_cast<void*>(0x20000000));
    EXPECT_EQ(shared->addressAt(0x10), reinterpret_cast<void*>(0x20000010));

    shared->map(0x44);
    shared->unmap(0x44);
    auto grants = kernel.callsOf(KernelCall::mapShMem);
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].in.shMemHandle, 0x61u);
    EXPECT_EQ(grants[0].in.shMemGrant, 1u);
    EXPECT_EQ(grants[0].in.shMemProcess, 0x44u);
    EXPECT_EQ(grants[1].in.shMemGrant, 0u);

    kernel.clearCalls();
    shared.release();
    auto closes = kernel.callsOf(KernelCall::closeHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].in.handleKind, uint32_t(KernelHandleKind::sharedMemory));
    EXPECT_EQ(closes[0].in.handle, 0x61u);
}

TEST_F(ShMemTest, DefaultsAreTypeZeroAnywhere)
{
    ShMem::create(100);
    auto created = kernel.callsOf(KernelCall::createShMem);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].in.shMemType, 0u);
    EXPECT_EQ(created[0].in.shMemAddress, 0u);
}

TEST_F(ShMemTest, AnUnknownTypeMakesNoCall)
{
    EXPECT_TRUE(ShMem::create(100, 3).isEmpty());
    EXPECT_TRUE(kernel.calls().empty());
}

TEST_F(ShMemTest, ARefusedBlockHasNoHandleAndNoAddress)
{
    // The kernel writes nothing back; earlier words must not be taken for its answer.
    kernel.answerOnce(KernelCall::createShMem, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = KernelError::noSuchObject;
    });
    dirtyBlock();
    Ref<ShMem> refused = ShMem::create(0x1000, 1, reinterpret_cast<void*>(0x1234000));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->address(), nullptr);
    kernel.clearCalls();
    refused.release();
    EXPECT_EQ(kernel.countOf(KernelCall::closeHandle), 0u);
}

TEST_F(ShMemTest, OpenTakesTheBlockAsTheKernelDescribesIt)
{
    kernel.answerOnce(KernelCall::openShMem, [](KernelCallBlock& block) {
        block.result = 1;
        block.errorCode = 0;
        block.shMemHandle = 0x62;
        block.shMemAddress = 0x30000000;
        block.shMemSize = 0x5000;
        block.shMemType = 1;
    });
    Ref<ShMem> opened = ShMem::open(0x9002);
    ASSERT_TRUE(opened);
    EXPECT_EQ(kernel.callsOf(KernelCall::openShMem)[0].in.shMemId, 0x9002u);
    EXPECT_EQ(opened->id(), 0x9002u);
    EXPECT_EQ(opened->address(), reinterpret_cast<void*>(0x30000000));
    EXPECT_EQ(opened->size(), 0x5000u);
    EXPECT_EQ(opened->type(), 1u);

    // Not granted to this process: the kernel gives no handle.
    kernel.answerOnce(KernelCall::openShMem, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = 0;
    });
    dirtyBlock();
    EXPECT_TRUE(ShMem::open(0x9003).isEmpty());
}

}
