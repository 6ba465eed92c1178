/*
 * Runs OutMsg and InMsg against a fake kernel and checks both the bytes a caller sees and the
 * kernel calls made on the way. Tests that need incoming data get it from kernelMessage, which
 * issues createMessage itself and passes the new handle on to InMsg::create. The fake records the
 * block of a call before and after it ran, so a test clears the record just before the step it
 * measures. Handle ownership matters throughout: posting gives a message a handle, and its last
 * owner closes it.
 */
#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    // Byte i is seed + i * 13 modulo 256, so seed 5 gives 5, 18, 31. As 13 is odd, the values
    // repeat after 256 bytes and no sooner, so data shifted by less than that does not compare
    // equal.
    std::vector<uint8_t> pattern(uint32_t size, uint8_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(seed + i * 13);
        return bytes;
    }

    // A kernel message with these bytes, as a server would receive it.
    uint32_t kernelMessage(std::vector<uint8_t> const& bytes, uint32_t code)
    {
        // Serves as a buffer and is not posted. It goes away on return, so the address put in the
        // block holds good for the createMessage call alone.
        Ref<OutMsg> made = OutMsg::create();
        made->setCode(code);
        if (!bytes.empty())
            made->write(bytes.data(), uint32_t(bytes.size()));
        // Filled after write, because write may make kernel calls of its own for a large buffer.
        KernelCallBlock* block = KernelCall::block();
        // Up to kernelTransferSize bytes travel inside the block; a larger message is found by its
        // address, and copying it here would overrun the buffer.
        if (!bytes.empty() && bytes.size() <= kernelTransferSize)
            memcpy(block->transferBuffer, bytes.data(), bytes.size());
        block->messageCode = code;
        block->messageSize = uint32_t(bytes.size());
        block->messageData = reinterpret_cast<uint32_t>(made->data());
        KernelCall::invoke(block, KernelCall::createMessage);
        return block->messageHandle;
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(MessageTest, AppendingGrowsTheBufferAndReleasesTheOldOneByItsRule)
{
    PortKernel ports(kernel);
    // The size given to create reserves the buffer at once, so data() has an address before the
    // first write. The first 100 bytes fit; 100 + 4950 = 5050 exceeds 5000 and forces one move.
    Ref<OutMsg> message = OutMsg::create(5000);
    ASSERT_TRUE(message);
    void* first = message->data();
    ASSERT_NE(first, nullptr);
    auto hundred = pattern(100, 1);
    auto more = pattern(4950, 2);
    kernel.clearCalls();
    EXPECT_EQ(message->write(hundred.data(), 100), 100u);
    EXPECT_EQ(message->data(), first);
    EXPECT_EQ(message->write(more.data(), 4950), 4950u);
    EXPECT_EQ(message->size(), 5050u);
    EXPECT_NE(message->data(), first);

    auto commits = kernel.callsOf(KernelCall::vmemCommit);
    ASSERT_EQ(commits.size(), 1u);
    // A large buffer grows to the exact total, not to twice its old size.
    EXPECT_EQ(commits[0].in.vmemSize, 5050u);
    auto frees = kernel.callsOf(KernelCall::vmemFree);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].in.vmemAddress, reinterpret_cast<uint32_t>(first));

    auto const* bytes = static_cast<uint8_t const*>(message->data());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 100), hundred);
    EXPECT_EQ(std::vector<uint8_t>(bytes + 100, bytes + 5050), more);
}

TEST_F(MessageTest, SmallMessagesDoubleTheirHeapBuffer)
{
    PortKernel ports(kernel);
    Ref<OutMsg> message = OutMsg::create();
    EXPECT_EQ(message->data(), nullptr);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 300; ++i) {
        // Wraps after 255, so bytes 256 to 299 repeat the values 0 to 43.
        uint8_t byte = uint8_t(i);
        EXPECT_EQ(message->write(&byte, 1), 1u);
        expected.push_back(byte);
    }
    // Fetched after the last write, since growing may have moved the buffer.
    auto const* bytes = static_cast<uint8_t const*>(message->data());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + message->size()), expected);
    // Heap blocks only: no pages were asked for.
    EXPECT_EQ(kernel.countOf(KernelCall::vmemCommit), 0u);
}

TEST_F(MessageTest, PostingHandsTheDataOverOnceAndEndsAppending)
{
    PortKernel ports(kernel);
    // No data, the largest size that fits the transfer buffer, and one byte more.
    for (uint32_t size : { 0u, 4096u, 4097u }) {
        SCOPED_TRACE(size);
        Ref<OutMsg> message = OutMsg::create();
        message->setCode(0x77);
        auto bytes = pattern(size, 5);
        if (size)
            message->write(bytes.data(), size);
        // Mark the transfer buffer, to see whether the data went through it.
        memset(KernelCall::block()->transferBuffer, 0xEE, kernelTransferSize);
        kernel.clearCalls();
        uint32_t handle = message->post();
        EXPECT_NE(handle, 0u);
        // A second post returns the stored handle; the single createMessage below shows that the
        // kernel was not asked again.
        EXPECT_EQ(message->post(), handle);
        auto created = kernel.callsOf(KernelCall::createMessage);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].in.messageCode, 0x77u);
        EXPECT_EQ(created[0].in.messageSize, size);
        EXPECT_EQ(created[0].in.messageData, reinterpret_cast<uint32_t>(message->data()));
        // With 4096 bytes the data is in the transfer buffer; with 0 or 4097 the 0xEE mark is
        // still there, and the address alone describes the data.
        if (size > 0 && size <= 4096)
            EXPECT_EQ(std::vector<uint8_t>(created[0].transferIn.begin(), created[0].transferIn.begin() + size), bytes);
        else
            EXPECT_EQ(created[0].transferIn[0], 0xEE);

        uint8_t byte = 1;
        EXPECT_EQ(message->write(&byte, 1), 0u);
        EXPECT_EQ(message->size(), size);
    }
    EXPECT_EQ(ports.openHandles(), 0u);
}

TEST_F(MessageTest, ReceivedDataIsReadInOrderAndNeverPastItsEnd)
{
    PortKernel ports(kernel);
    for (uint32_t size : { 0u, 10u, 4096u, 4097u, 20000u }) {
        SCOPED_TRACE(size);
        auto bytes = pattern(size, 9);
        Ref<InMsg> message = InMsg::create(kernelMessage(bytes, 3));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->code(), 3u);
        EXPECT_EQ(message->size(), size);
        EXPECT_TRUE(message->connection().isEmpty());
        if (size == 0) {
            EXPECT_EQ(message->data(), nullptr);
            EXPECT_EQ(message->dataAt(0), nullptr);
        } else {
            EXPECT_EQ(message->dataAt(size / 2), static_cast<uint8_t*>(message->data()) + size / 2);
        }
        std::vector<uint8_t> back(size + 50, 0);
        // A short read first, then one that asks for more than is left. For size 10 they return 7
        // and 3, so the position carries over and the end limits the count.
        uint32_t got = message->read(back.data(), 7);
        got += message->read(back.data() + got, size + 50);
        EXPECT_EQ(got, size);
        back.resize(size);
        EXPECT_EQ(back, bytes);
        uint8_t byte;
        EXPECT_EQ(message->read(&byte, 1), 0u);
    }
    EXPECT_EQ(ports.openHandles(), 0u);
}

TEST_F(MessageTest, LargeReceivedDataIsThePagesTheKernelGaveAndGoesBack)
{
    PortKernel ports(kernel);
    auto bytes = pattern(9000, 4);
    uint32_t handle = kernelMessage(bytes, 1);
    // Drops the calls made while building the message, so the free found below belongs to the
    // InMsg.
    kernel.clearCalls();
    Ref<InMsg> message = InMsg::create(handle);
    auto opened = kernel.callsOf(KernelCall::openMessage);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].in.messageHandle, handle);
    // The InMsg uses the kernel's pages in place, without a copy, and therefore has to free them
    // as well as close the handle.
    EXPECT_EQ(reinterpret_cast<uint32_t>(message->data()), opened[0].out.messageData);
    message.release();
    auto frees = kernel.callsOf(KernelCall::vmemFree);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].in.vmemAddress, opened[0].out.messageData);
    auto closes = kernel.callsOf(KernelCall::closeHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].in.handleKind, uint32_t(KernelHandleKind::message));
    EXPECT_EQ(closes[0].in.handle, handle);
}

TEST_F(MessageTest, AnAnswerTakesOverTheRequestsHandle)
{
    PortKernel ports(kernel);
    // Without posting there is nothing to wait for.
    EXPECT_TRUE(OutMsg::create()->answer().isEmpty());

    // The kernel has no answer yet, then has one.
    Ref<OutMsg> request = OutMsg::create();
    uint32_t handle = request->post();
    // Result 0 with error 0 means that no reply has arrived; the request keeps its handle and can
    // be asked again.
    kernel.answerOnce(KernelCall::pollReply, [](KernelCallBlock& block) {
        block.result = 0;
        block.errorCode = 0;
    });
    EXPECT_TRUE(request->answer().isEmpty());
    kernel.answerOnce(KernelCall::pollReply, [](KernelCallBlock& block) {
        block.result = 1;
        block.errorCode = 0;
    });
    // Removes the unsuccessful poll, so index 0 below is the poll that found the reply.
    kernel.clearCalls();
    Ref<InMsg> answer = request->answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(kernel.callsOf(KernelCall::pollReply)[0].in.messageHandle, handle);
    EXPECT_EQ(kernel.callsOf(KernelCall::openMessage)[0].in.messageHandle, handle);
    // The handle has moved to the InMsg, so the request has nothing left to poll and closes
    // nothing when released.
    EXPECT_TRUE(request->answer().isEmpty());
    request.release();
    EXPECT_EQ(kernel.countOf(KernelCall::closeHandle), 0u);
    answer.release();
    auto closes = kernel.callsOf(KernelCall::closeHandle);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].in.handle, handle);
}

TEST_F(MessageTest, ReplyPostsTheAnswerAndNamesBothMessages)
{
    PortKernel ports(kernel);
    Ref<InMsg> request = InMsg::create(kernelMessage(pattern(8, 1), 2));
    Ref<OutMsg> answer = OutMsg::create();
    answer->setCode(5);
    kernel.clearCalls();
    request->reply(answer);
    auto created = kernel.callsOf(KernelCall::createMessage);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].in.messageCode, 5u);
    auto replies = kernel.callsOf(KernelCall::replyMessage);
    ASSERT_EQ(replies.size(), 1u);
    // The reply names the handle that createMessage returned, so the answer has to be posted
    // before replyMessage is called.
    EXPECT_EQ(replies[0].in.replyHandle, created[0].out.messageHandle);
    EXPECT_NE(replies[0].in.messageHandle, 0u);
    // An empty answer is no answer.
    kernel.clearCalls();
    request->reply(Ref<OutMsg>());
    EXPECT_TRUE(kernel.calls().empty());
}

}
