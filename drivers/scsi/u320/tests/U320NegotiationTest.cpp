#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Messages.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320FakeChip.h"
#include "platform/scsi/SpiMessages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

constexpr uint8_t target = 5;
constexpr uint8_t dt = OptionDoubleTransition;
constexpr uint8_t iu = OptionUnits;

// A target on the fake chip's bus: it offers its message bytes one by one in
// message in and goes to message out once they are taken.
struct Script {
    std::vector<uint8_t> in;
    size_t taken = 0;
};
Script* script;

uint8_t scriptedRead(IoHandle h, uint32_t r)
{
    uint32_t const reg = h.base + r;
    if (script && reg == RegBusBytePeek)
        return script->taken < script->in.size() ? script->in[script->taken] : 0;
    if (script && reg == RegBusByte && script->taken < script->in.size()) {
        if (++script->taken == script->in.size())
            fake->reg[RegBusSignals] = PhaseMessageOut | BusAttention;
        return 0;
    }
    return fake->read(reg);
}

// A late chip on a wide differential bus, with the target's request up in
// the phase given and a command request of the target.
struct Bench {
    Load load { 0x8010, 0x10, 16, 0 };
    TargetHwRecord record {};
    IoRequest request {};

    explicit Bench(uint8_t phase = PhaseMessageOut | BusAttention)
    {
        load.hw.modeIndex = ModeLate;
        bindModeRecord(&load.hw);
        load.hw.targetCount = targetsMax;
        load.access.Read8 = scriptedRead;
        script = nullptr;
        FakeChip& c = load.chip;
        c.reg[RegBusWidth] = BusWide;
        c.reg[RegEnables4D] = 0;
        c.reg[RegBusSignals] = phase;
        c.reg[RegBusEvents] = BusRequest;
        record = { &load.hw, target, 0, &load.hw.targets[target], nullptr };
        request.subject = &record;
        request.function = FunctionCommand;
        request.index = 9;
    }

    TargetSettings& settings() { return load.hw.targets[target]; }
    void allow(TransferSettings inUse, TransferSettings limits, uint16_t flags = 0)
    {
        TargetSettings& s = settings();
        s.selector[1] = SetLimits;
        s.selector[2] = SetDefault;
        s.set[SetLimits] = limits;
        s.set[SetDefault] = inUse;
        s.flags = flags;
    }
    // The bytes the layer sent.
    std::vector<uint8_t> sent() const
    {
        std::vector<uint8_t> bytes;
        for (auto const& [reg, value] : load.chip.writes)
            if (reg == RegBusByte)
                bytes.push_back(value);
        return bytes;
    }
    uint32_t restart() const
    {
        return (load.chip.reg[RegProgramCounterHigh] << 10) | (load.chip.reg[RegProgramCounterLow] << 2);
    }
};

bool same(TransferSettings const& a, TransferSettings const& b)
{
    return a.period == b.period && a.offset == b.offset && a.options == b.options && a.flags == b.flags;
}

TEST(U320Negotiation, LimitTransferGivesWhatTheTargetTheBusAndTheChipAllowNow)
{
    constexpr uint16_t ppr = targetFlagPprRunning;
    struct Case {
        char const* what;
        TransferSettings inUse, limits;
        uint16_t flags;
        uint8_t bus4A, bus4D;
        uint8_t revision;
        TransferSettings out;
    };
    Case const cases[] = {
        { "no PPR running: factor 0x0A and no options",
          { 0x08, 0x7F, dt | iu, 1 },
          { 0x08, 0x7F, dt | iu, 1 },
          0,
          BusWide,
          0,
          0x10,
          { 0x0A, 0x7F, 0, 1 } },
        { "double transition without units",
          { 0x08, 0x7F, dt, 1 },
          { 0x08, 0x7F, dt, 1 },
          ppr,
          BusWide,
          0,
          0x10,
          { 0x09, 0x7F, dt, 1 } },
        { "with units",
          { 0x08, 0x7F, dt | iu, 1 },
          { 0x08, 0x7F, dt | iu, 1 },
          ppr,
          BusWide,
          0,
          0x10,
          { 0x08, 0x7F, dt | iu, 1 } },
        { "the limits bound it",
          { 0x08, 0x7F, dt | iu, 1 },
          { 0x0C, 0x20, dt, 0 },
          ppr,
          BusWide,
          0,
          0x10,
          { 0x0C, 0x20, dt, 0 } },
        { "during the scan",
          { 0x08, 0x7F, dt | iu, 1 },
          { 0x08, 0x7F, dt | iu, 1 },
          ppr | TargetFlagScanHold,
          BusWide,
          0,
          0x10,
          { 0x0A, 0, 0, 0 } },
        { "a narrow bus",
          { 0x08, 0x7F, dt | iu, 1 },
          { 0x08, 0x7F, dt | iu, 1 },
          ppr,
          0,
          0,
          0x10,
          { 0x0A, 0x7F, 0, 0 } },
        { "a single-ended bus",
          { 0x08, 0x7F, dt | iu, 1 },
          { 0x08, 0x7F, dt | iu, 1 },
          ppr,
          BusWide | BusSingleEnded,
          0,
          0x10,
          { 0x0C, 0x7F, 0, 1 } },
        { "register 0x4D",
          { 0x09, 0x7F, dt, 1 },
          { 0x09, 0x7F, dt, 1 },
          ppr,
          BusWide,
          BusNarrowTiming,
          0x10,
          { 0x0C, 0x7F, 0, 1 } },
        { "an early chip takes no factor 7",
          { 0x07, 0x7F, dt | iu, 1 },
          { 0x07, 0x7F, dt | iu, 1 },
          ppr,
          BusWide,
          0,
          0x03,
          { 0x08, 0x7F, dt | iu, 1 } },
        { "a late chip does",
          { 0x07, 0x7F, dt | iu, 1 },
          { 0x07, 0x7F, dt | iu, 1 },
          ppr,
          BusWide,
          0,
          0x10,
          { 0x07, 0x7F, dt | iu, 1 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.load.hw.revision = c.revision;
        b.allow(c.inUse, c.limits, c.flags);
        b.load.chip.reg[RegBusWidth] = c.bus4A;
        b.load.chip.reg[RegEnables4D] = c.bus4D;
        size_t const writes = b.load.chip.writes.size();
        TransferSettings out {};
        limitTransfer(b.load.chipOf(), target, &out);
        EXPECT_TRUE(same(out, c.out)) << std::hex << int(out.period) << " " << int(out.offset) << " "
                                      << int(out.options) << " " << int(out.flags);
        EXPECT_EQ(b.load.chip.writes.size(), writes) << "registers are only read";
    }
}

TEST(U320Negotiation, SendPprAdjustsPeriodOffsetAndOptionsToTheRequestAndTheChip)
{
    struct Case {
        char const* what;
        TransferSettings allowed;
        bool tagged;
        uint8_t revision;
        std::vector<uint8_t> sent;
    };
    Case const cases[] = {
        { "untagged at factor 8", { 0x08, 0x40, dt | iu | 0x40, 1 }, false, 0x10, { 1, 6, 4, 0x09, 0, 0x40, 1, dt } },
        { "tagged with units at factor 9",
          { 0x09, 0x90, dt | iu | 0x40 | 0x08, 1 },
          true,
          0x10,
          { 1, 6, 4, 0x09, 0, 0x7F, 1, dt | iu } },
        { "tagged at factor 8 on an early chip",
          { 0x08, 0x90, dt | iu | 0x40, 1 },
          true,
          0x03,
          { 1, 6, 4, 0x08, 0, 0x7F, 1, dt | iu } },
        { "tagged at factor 8 on a late chip",
          { 0x08, 0x90, dt | iu | 0x40, 1 },
          true,
          0x10,
          { 1, 6, 4, 0x08, 0, 0x90, 1, dt | iu | 0x40 } },
        { "narrow", { 0x08, 0x90, dt | iu, 0 }, true, 0x10, { 1, 6, 4, 0x0A, 0, 0x90, 0, 0 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.load.hw.revision = c.revision;
        b.allow(c.allowed, { 0x07, 0xFE, 0xFF, 1 }, targetFlagPprRunning);
        b.load.chip.reg[RegBusWidth] = c.allowed.flags ? BusWide : 0;
        b.request.flags = c.tagged ? RequestTagged : 0;
        EXPECT_EQ(sendPpr(b.load.chipOf(), &b.request), 0);
        EXPECT_EQ(b.sent(), c.sent);
        EXPECT_EQ(b.request.messageState, MessagePprSent);
    }
}

TEST(U320Negotiation, AnSdtrReplyIsTakenOrRejectedByWhatItAsks)
{
    struct Case {
        char const* what;
        uint8_t period, offset;
        bool accepted;
    };
    Case const cases[] = {
        { "offer taken", 0x0C, 0x10, true },
        { "slower, smaller", 0x19, 0x08, true },
        { "offset 0 whatever its period", 0xFF, 0, true },
        { "period beyond 0x32 with an offset", 0x33, 0x08, false },
        { "faster than offered", 0x0A, 0x10, false },
        { "a larger offset than offered", 0x0C, 0x40, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.allow({ 0x0C, 0x20, 0, 1 }, { 0x0C, 0x20, 0, 1 });
        b.settings().set[SetChip] = { 0x32, 0, 0, 1 };
        b.request.messageState = MessageSdtrSent;
        b.request.message[0] = Spi::ExtendedSdtr;
        b.request.message[1] = c.period;
        b.request.message[2] = c.offset;
        handleSdtrReply(b.load.chipOf(), &b.request);
        TransferSettings const& now = b.settings().set[SetChip];
        if (c.accepted) {
            EXPECT_TRUE(same(now, { c.period, c.offset, 0, 1 }));
            EXPECT_TRUE(b.sent().empty());
            EXPECT_EQ(b.request.answerFlag, 1);
        } else {
            EXPECT_TRUE(same(now, { 0x32, 0, 0, 1 })) << "the settings stay";
            EXPECT_EQ(b.sent(), std::vector<uint8_t> { Spi::MessageReject });
            EXPECT_EQ(b.restart(), b.load.hw.modeRecord->resumeAfterMessage);
        }
        EXPECT_EQ(b.request.messageState, MessageIdle);
        EXPECT_EQ(b.settings().selector[2], SetNegotiated);
    }
}

// The length of an extended message comes from the target: one the buffer
// cannot hold, none, or one that does not fit its code is rejected.
TEST(U320Negotiation, AnExtendedMessageOfAWrongLengthIsRejected)
{
    struct Case {
        char const* what;
        uint8_t count;
        std::vector<uint8_t> bytes; // offered in message in
    };
    Case const cases[] = {
        { "no bytes", 0, {} },
        { "longer than the buffer", 10, {} },
        { "far longer", 0xFF, {} },
        { "an SDTR of two bytes", 2, { Spi::ExtendedSdtr, 0x0C } },
        { "a WDTR of three bytes", 3, { Spi::ExtendedWdtr, 1, 0 } },
        { "code 0", 5, { 0, 1, 2, 3, 4 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(c.bytes.empty() ? PhaseMessageOut | BusAttention : PhaseMessageIn);
        Script s { c.bytes };
        script = &s;
        b.request.messageState = MessageSdtrSent;
        b.settings().set[SetChip] = { 0x32, 0, 0, 0 };
        b.load.chip.reg[b.load.hw.modeRecord->statusRegister] = c.count;
        IoRequest const before = b.request;
        handleExtendedMessageIn(b.load.chipOf(), &b.request);
        script = nullptr;
        EXPECT_EQ(b.sent(), std::vector<uint8_t> { Spi::MessageReject });
        EXPECT_EQ(b.request.messageState, before.messageState);
        EXPECT_EQ(memcmp(b.request.message + c.bytes.size(), before.message + c.bytes.size(),
                         messageBufferBytes - c.bytes.size()),
                  0);
        EXPECT_TRUE(same(b.settings().set[SetChip], { 0x32, 0, 0, 0 }));
    }
    Bench b;
    EXPECT_EQ(readMessageBytes(b.load.chipOf(), &b.request, messageBufferBytes + 1), 0);
}

TEST(U320Negotiation, MessageOutWithoutAttentionSendsNoOperation)
{
    Bench b(PhaseMessageOut);
    b.request.messageState = MessageWaits5;
    handleMessageOut(b.load.chipOf(), &b.request);
    EXPECT_EQ(b.sent(), std::vector<uint8_t> { Spi::MessageNoOperation });
    EXPECT_EQ(b.request.messageState, MessageWaits5);
}

TEST(U320Negotiation, ATargetStartedSdtrIsAnsweredWithinTheLimits)
{
    struct Case {
        char const* what;
        uint8_t period, offset;
        TransferSettings answer;
    };
    Case const cases[] = {
        { "within", 0x19, 0x08, { 0x19, 0x08, 0, 1 } },
        { "faster than allowed", 0x09, 0x40, { 0x0C, 0x20, 0, 1 } },
        { "period beyond 0x32", 0x40, 0x08, { 0x0C, 0, 0, 1 } },
        { "offset 0", 0x19, 0, { 0x0C, 0, 0, 1 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.allow({ 0x0C, 0x20, dt, 1 }, { 0x0C, 0x20, dt, 1 });
        b.settings().set[SetChip] = { 0x32, 0, 0, 1 };
        b.request.message[1] = c.period;
        b.request.message[2] = c.offset;
        answerSdtr(b.load.chipOf(), &b.request);
        EXPECT_TRUE(same(b.settings().set[SetChip], c.answer));
        uint8_t const message[] = { 1, 3, 1, c.answer.period, c.answer.offset };
        EXPECT_EQ(memcmp(b.request.message, message, sizeof message), 0);
        EXPECT_EQ(b.request.messageState, MessageWaits5);
        EXPECT_EQ(b.load.chip.reg[RegExpectedPhase], PhaseMessageIn | BusAttention);
    }
}

TEST(U320Negotiation, APprReplySetsTheTransfersItAgrees)
{
    constexpr uint8_t wide = SettingsWide;
    struct Case {
        char const* what;
        TransferSettings offered;
        std::vector<uint8_t> reply; // period, reserved, offset, width, options
        bool rejected;
        TransferSettings now;
    };
    Case const cases[] = {
        { "double transition", { 0x09, 0x40, dt, wide }, { 0x09, 0, 0x20, 1, dt }, false, { 0x09, 0x20, dt, wide } },
        { "narrow at factor 9 without options",
          { 0x09, 0x40, dt, wide },
          { 0x09, 0, 0x20, 0, 0 },
          false,
          { 0x32, 0, 0, 0 } },
        { "single transition", { 0x09, 0x40, dt, wide }, { 0x0A, 0, 0x20, 1, 0 }, false, { 0x0A, 0x20, 0, wide } },
        { "period beyond 0x32", { 0x09, 0x40, dt, wide }, { 0x33, 0, 0x08, 1, dt }, true, { 0x32, 0, 0, 0 } },
        { "a larger offset than offered", { 0x09, 0x40, dt, wide }, { 0x09, 0, 0x41, 1, dt }, true, { 0x32, 0, 0, 0 } },
        { "wide when narrow was offered", { 0x0A, 0x40, 0, 0 }, { 0x0A, 0, 0x20, 1, 0 }, false, { 0x0A, 0x20, 0, 0 } },
        { "units that were not offered",
          { 0x09, 0x40, dt, wide },
          { 0x09, 0, 0x20, 1, dt | iu },
          false,
          { 0x09, 0x20, dt, wide } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.allow(c.offered, c.offered, targetFlagPprRunning);
        b.settings().set[SetChip] = { 0x32, 0, 0, 0 };
        b.request.messageState = MessagePprSent;
        b.request.message[0] = Spi::ExtendedPpr;
        std::copy(c.reply.begin(), c.reply.end(), b.request.message + 1);
        handlePprReply(b.load.chipOf(), &b.request);
        EXPECT_TRUE(same(b.settings().set[SetChip], c.now))
            << std::hex << int(b.settings().set[SetChip].period) << " " << int(b.settings().set[SetChip].offset) << " "
            << int(b.settings().set[SetChip].options) << " " << int(b.settings().set[SetChip].flags);
        EXPECT_EQ(b.sent(), c.rejected ? std::vector<uint8_t> { Spi::MessageReject } : std::vector<uint8_t> {});
        EXPECT_EQ(b.request.messageState, MessageIdle);
        EXPECT_EQ(b.load.hw.adapterFlags2 & adapterFlagPacketized, 0);
    }
}

TEST(U320Negotiation, AParityErrorInMessageInDropsTheByte)
{
    Bench b(PhaseMessageIn);
    Script s { { 0xAA, Spi::MessageReject } };
    script = &s;
    b.load.chip.reg[RegBusEvents] = BusRequest | BusEventParity;
    EXPECT_EQ(waitForBusRequest(b.load.chipOf()), PhaseMessageIn);
    EXPECT_EQ(s.taken, 1u);
    EXPECT_EQ(b.load.chip.reg[RegBusEvents], BusRequest);
    script = nullptr;
}

TEST(U320Negotiation, IgnoreWideResidueAddsItsCountToWhatIsLeft)
{
    for (uint8_t count : { 0, 1 }) {
        SCOPED_TRACE(int(count));
        Bench b(PhaseMessageIn);
        Script s { { Spi::MessageIgnoreWideResidue, count } };
        script = &s;
        *b.load.chip.pageByte(RegChannelCount) = 5;
        handleMessageIn(b.load.chipOf(), &b.request);
        script = nullptr;
        EXPECT_EQ(*b.load.chip.pageByte(RegChannelCount), 5 + count);
        EXPECT_TRUE(b.sent().empty());
    }
}

}
