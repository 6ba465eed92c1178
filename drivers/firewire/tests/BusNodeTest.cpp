#include "drivers/firewire/BusNode.h"

#include "platform/ohci1394/Ieee1394.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Ieee1394;

namespace {

// The controller's request side: records each request and answers as scripted;
// the script may deliver the response at once, as the controller thread would.
struct FakeSender : Object, AsyncSender {
    struct Sent {
        uint32_t tcode, destination, offsetLow, value, length, label, speed, generation;
    };
    std::vector<Sent> sent;
    std::function<uint32_t(Sent const&)> answer = [](Sent const&) { return uint32_t(AckComplete); };

    uint32_t record(Sent const& s)
    {
        sent.push_back(s);
        return answer(s);
    }
    uint32_t sendQuadletReadRequest(uint32_t d, uint32_t o, uint32_t l, uint32_t s, uint32_t g) override
    {
        return record({ TcodeReadQuadletRequest, d, o, 0, 4, l, s, g });
    }
    uint32_t sendQuadletWriteRequest(uint32_t d, uint32_t o, uint32_t q, uint32_t l, uint32_t s, uint32_t g) override
    {
        return record({ TcodeWriteQuadletRequest, d, o, q, 4, l, s, g });
    }
    uint32_t sendBlockReadRequest(uint32_t d, uint32_t o, uint32_t n, uint32_t l, uint32_t s, uint32_t g) override
    {
        return record({ TcodeReadBlockRequest, d, o, 0, n, l, s, g });
    }
    uint32_t sendBlockWriteRequest(uint32_t d, uint32_t o, uint32_t a, uint32_t n, uint32_t l, uint32_t s,
                                   uint32_t g) override
    {
        return record({ TcodeWriteBlockRequest, d, o, a, n, l, s, g });
    }
};

struct OhciBusNode : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    Ref<FakeSender> sender = new FakeSender();
    Ref<BusNode> node = BusNode::create(sender, 0xFFC2, SpeedS400, false, 3);
};

TEST_F(OhciBusNode, LabelsWrapAfter64)
{
    ASSERT_TRUE(node);
    for (uint32_t i = 0; i < 65; ++i)
        ASSERT_TRUE(node->writeQuadlet(0xFFFF, 0xF0000400, i));
    ASSERT_EQ(65u, sender->sent.size());
    for (uint32_t i = 0; i < 65; ++i)
        EXPECT_EQ(i % 64, sender->sent[i].label) << i;
    EXPECT_EQ(0xFFC2FFFFu, sender->sent[0].destination);
    EXPECT_EQ(3u, sender->sent[0].generation);
    EXPECT_EQ(uint32_t(SpeedS400), sender->sent[0].speed);
}

TEST_F(OhciBusNode, AcksAndResponsesDecideTheOutcome)
{
    struct Case {
        char const* what;
        bool write;
        uint32_t ack;
        bool respond;
        uint32_t rcode;
        bool success;
    };
    Case const cases[] = {
        { "read acked complete", false, AckComplete, false, 0, false },
        { "read pending, response complete", false, AckPending, true, RcodeComplete, true },
        { "read pending, address error", false, AckPending, true, RcodeAddressError, false },
        { "read refused by the controller", false, AsyncSender::noCompletion, false, 0, false },
        { "read acked busy", false, AckBusyX, false, 0, false },
        { "write acked complete", true, AckComplete, false, 0, true },
        { "write pending, response complete", true, AckPending, true, RcodeComplete, true },
        { "write pending, type error", true, AckPending, true, RcodeTypeError, false },
        { "write with a data error", true, AckDataError, false, 0, false },
    };
    for (Case const& c : cases) {
        sender->answer = [&](FakeSender::Sent const& s) {
            if (c.respond) {
                if (c.write)
                    node->onWriteResponse(s.label, c.rcode);
                else
                    node->onQuadletResponse(s.label, c.rcode, 0x12345678);
            }
            return c.ack;
        };
        uint32_t quadlet = 0;
        bool done = c.write ? node->writeQuadlet(0, 0x100, 1) : node->readQuadlet(0, 0x100, quadlet);
        EXPECT_EQ(c.success, done) << c.what;
        if (c.success && !c.write) {
            EXPECT_EQ(0x12345678u, quadlet) << c.what;
        }
    }
}

TEST_F(OhciBusNode, BlockResponseOfAnotherLengthCopiesNothing)
{
    uint8_t const data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    uint32_t responseLength = 8;
    sender->answer = [&](FakeSender::Sent const& s) {
        node->onBlockResponse(s.label, RcodeComplete, data, responseLength);
        return uint32_t(AckPending);
    };
    uint8_t buffer[8] = {};
    ASSERT_TRUE(node->readBlock(0xFFFF, 0xF0000400, buffer, 8));
    EXPECT_EQ(0, memcmp(data, buffer, 8));
    EXPECT_EQ(8u, sender->sent.back().length);

    uint8_t untouched[8] = {};
    uint8_t const zeros[8] = {};
    responseLength = 4;
    EXPECT_TRUE(node->readBlock(0xFFFF, 0xF0000400, untouched, 8));
    EXPECT_EQ(0, memcmp(zeros, untouched, 8));
}

TEST_F(OhciBusNode, EndOfGenerationFailsTheWaitingAndEveryLaterTransaction)
{
    sender->answer = [&](FakeSender::Sent const&) {
        node->invalidate();
        return uint32_t(AckPending);
    };
    uint32_t quadlet = 0;
    EXPECT_FALSE(node->readQuadlet(0xFFFF, 0xF0000400, quadlet));
    EXPECT_TRUE(node->isInvalid());
    size_t sent = sender->sent.size();
    EXPECT_FALSE(node->writeQuadlet(0xFFFF, 0xF0000400, 1));
    EXPECT_FALSE(node->readBlock(0xFFFF, 0xF0000400, reinterpret_cast<uint8_t*>(&quadlet), 4));
    EXPECT_EQ(sent, sender->sent.size());
}

TEST_F(OhciBusNode, StrayResponseLeavesTheTransactionToTimeOut)
{
    // A response with another label ends the wait's chance: no signal, a bounded time-out.
    sender->answer = [&](FakeSender::Sent const& s) {
        node->onQuadletResponse((s.label + 1) % 64, RcodeComplete, 1);
        node->onQuadletResponse(s.label, RcodeComplete, 2);
        return uint32_t(AckPending);
    };
    uint32_t quadlet = 0;
    EXPECT_FALSE(node->readQuadlet(0, 0, quadlet));
    EXPECT_EQ(0u, quadlet);
}

} // namespace
