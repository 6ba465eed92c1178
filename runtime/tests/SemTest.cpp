#include "runtime/Sem.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

class SemTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(SemTest, CountsThroughTheKernelAndClosesItsHandle)
{
    Ref<Sem> sem = Sem::create(2);
    auto creates = kernel.callsOf(KernelCall::createSem);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].inWord(152), 2u);
    uint32_t handle = creates[0].outWord(156);

    EXPECT_TRUE(sem->wait(0));
    EXPECT_TRUE(sem->wait());
    EXPECT_FALSE(sem->wait(20));
    sem->signal();
    EXPECT_TRUE(sem->wait(0));

    kernel.clearCalls();
    sem.release();
    auto closes = kernel.callsOf(KernelCall::closeHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].inWord(352), uint32_t(KernelHandleKind::semaphore));
    EXPECT_EQ(closes[0].inWord(356), handle);
}

TEST_F(SemTest, ASemaphoreTheKernelDidNotMakeHasHandleZero)
{
    size_t before = kernel.liveSemaphores();
    kernel.answerOnce(KernelCall::createSem, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = KernelError::resourceFailure;
    });
    Ref<Sem> sem = Sem::create(1);
    ASSERT_FALSE(sem.isEmpty());
    EXPECT_FALSE(sem->wait(0)); // the kernel knows no handle 0
    kernel.clearCalls();
    sem.release();
    EXPECT_EQ(kernel.countOf(KernelCall::closeHandle), 0u);
    EXPECT_EQ(kernel.liveSemaphores(), before);
}

}
