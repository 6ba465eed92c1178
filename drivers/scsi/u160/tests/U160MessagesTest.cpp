// The message phases on a fake chip whose bus has a target behind it: the
// layer's own negotiation with targets of several kinds (the shared target
// side of the simulated machine answers), the answers to negotiations a
// target starts, the messages the layer refuses, and the single-byte
// message-in handling.
#include "drivers/scsi/u160/U160Messages.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"
#include "hardware/scsi/SpiNegotiator.h"
#include "platform/scsi/SpiMessages.h"

#include <deque>
#include <gtest/gtest.h>
#include <vector>

using namespace U160;
using namespace U160::Testing;
using HostKernel::SpiAbility;
using HostKernel::SpiAgreement;
using HostKernel::SpiNegotiator;
using Phase = SpiNegotiator::Phase;

namespace {

constexpr uint8_t targetId = 5;

// A target that plays a fixed message-in script and records what it gets in
// message out; attention at the end of the script takes it to message out.
struct ScriptTarget {
    std::deque<uint8_t> script;
    std::vector<uint8_t> received;
    Phase state = Phase::messageIn;
    bool atn = false;
    bool dropWithNext = false;

    Phase phase() const { return state; }
    bool attention() const { return atn; }
    uint8_t offered() const { return state == Phase::messageIn && !script.empty() ? script.front() : 0; }
    void setAttention(bool on) { atn = on; }
    void dropAttentionWithNextByte() { dropWithNext = true; }
    void take()
    {
        if (state != Phase::messageIn)
            return;
        script.pop_front();
        if (script.empty())
            state = atn ? Phase::messageOut : Phase::command;
    }
    void receive(uint8_t byte)
    {
        if (state != Phase::messageOut)
            return;
        received.push_back(byte);
        if (dropWithNext) {
            atn = dropWithNext = false;
            state = Phase::command;
        }
    }
};

// The bus signals of the fake chip follow the target: register 0x03 its
// phase and attention, 0x0C a REQ while it holds the bus, 0x06 and 0x12 the
// byte with and without handshake. Attention rises with 0xF0 in register
// 0x03 and falls with the byte after register 0x0C's 0x40.
template <class Target> void wireBus(FakeChip& chip, Target& target)
{
    chip.readHook = [&target](uint8_t reg, uint8_t& value) {
        switch (reg) {
        case RegBusSignals: {
            Phase const p = target.phase();
            value = p == Phase::messageOut ? PhaseMessageOut
                : p == Phase::messageIn    ? PhaseMessageIn
                : p == Phase::command      ? PhaseCommand
                                           : 0;
            if (target.attention())
                value |= SignalAtn;
            return true;
        }
        case RegScsiEvent:
            value = target.phase() == Phase::free ? ScsiBusFree : U160::ScsiRequest;
            return true;
        case RegScsiDataPeek:
            value = target.offered();
            return true;
        case RegScsiData:
            value = target.offered();
            target.take();
            return true;
        default:
            return false;
        }
    };
    chip.writeHook = [&target](uint8_t reg, uint8_t value) {
        if (reg == RegBusSignals && value == RaiseAtn)
            target.setAttention(true);
        if (reg == RegScsiEvent && (value & ScsiClearAtn))
            target.dropAttentionWithNextByte();
        if (reg == RegScsiData) {
            target.receive(value);
            return true;
        }
        return false;
    };
}

// An adapter in one mode with a request of target 5.
struct Adapter {
    explicit Adapter(uint8_t mode)
    {
        hw().modeIndex = mode;
        hw().variantIndex = variantOfMode(mode);
        EXPECT_TRUE(bindTables(&hw()));
        // A recovery sets the sequencer's queues up again: it finds a ring.
        hw().completionRing = ring;
        unit = { &hw(), targetId, 0, &settings(), nullptr };
        request.head.kind = ChipLayer::KindCommand;
        request.head.owner = &unit;
        // A slot pool of one, for the queues a bus recovery sets up anew.
        pool = { 0, 0, commandBlockBytesLarge, block, &pool };
        hw().slotDescriptors = hw().freeHead = hw().freeTail = &pool;
        hw().requestSlotCount = 1;
        hw().slotTable = &slot;
        hw().completionRing = ring;
    }
    Hw& hw() { return fake.hw(); }
    FakeChip& chip() { return fake.chip; }
    TargetSettings& settings() { return hw().targetSettings[targetId]; }
    TransferWord transfer() { return hw().modeTable->getTargetTransfer(&hw(), targetId); }
    uint32_t restartAddress()
    {
        return uint32_t(chip().reg[RegSequencerAddressHigh]) << 10 | uint32_t(chip().reg[RegSequencerAddressLow]) << 2;
    }

    FakeAdapter fake;
    uint8_t ring[256 * ringEntryBytes] = {}; // room for the largest ring
    TargetUnit unit;
    RequestBlock request = {};
    SlotDescriptor pool;
    uint8_t block[commandBlockBytesLarge] = {};
    Req* slot = nullptr;
};

// The sequencer's part: the layer is called for message out (code 0x00), then
// for every extended message the target offers (code 0x40).
void runNegotiation(Adapter& a, SpiNegotiator& target)
{
    target.select(true);
    handleMessageOutRequest(&a.hw(), &a.request);
    for (int stops = 0; stops < 4 && target.phase() == Phase::messageIn; ++stops)
        handleUnexpectedMessageIn(&a.hw(), &a.request);
}

constexpr uint16_t syncWideAllowed = SetSyncAllowed | SetWideAllowed;
constexpr SpiAbility wideDt {};
constexpr SpiAbility narrowSync { Spi::Factor40, 0x7F, false, false, 0 };
constexpr SpiAbility wideAsync { Spi::Factor40, 0, true, false, 0 };
constexpr SpiAbility noWdtr { Spi::Factor40, 0x7F, true, false, 0, false };

TEST(U160Messages, NegotiatesWithEachKindOfTarget)
{
    struct Case {
        char const* name;
        uint8_t mode;
        SpiAbility target;
        uint16_t flags;
        uint8_t wanted;
        uint8_t rateCode;
        uint8_t maxOffset;
        SpiAgreement agreed; // period, offset, width, options
    };
    Case const cases[] = {
        // Variant 0: WDTR then SDTR at 10 MT/s, 8 bytes wide or 15 narrow.
        { "older wide", Mode0, wideDt, syncWideAllowed, WantedAny, 0, 0, { 25, 8, 1, 0 } },
        { "older fast-20", Mode3, wideDt, syncWideAllowed | SetFast20Allowed, WantedAny, 0, 0, { 12, 8, 1, 0 } },
        { "older narrow", Mode0, narrowSync, syncWideAllowed, WantedAny, 0, 0, { 25, 15, 0, 0 } },
        { "asynchronous", Mode0, wideAsync, syncWideAllowed, WantedAny, 0, 0, { 25, 0, 1, 0 } },
        { "refuses WDTR", Mode0, noWdtr, syncWideAllowed, WantedAny, 0, 0, { 25, 15, 0, 0 } },
        { "sync not allowed", Mode0, wideDt, SetWideAllowed, WantedAny, 0, 0, { 25, 0, 1, 0 } },
        { "narrow wanted", Mode4, wideDt, syncWideAllowed, WantedSync, 0x13, 0x20, { 10, 0x20, 0, 0 } },
        // Variant 1: the configured rate and the target's offset.
        { "newer wide", Mode5, wideDt, syncWideAllowed, WantedAny, 0x15, 0x3F, { 12, 0x3F, 1, 0 } },
        // Variant 2 with a DT rate: PPR, or WDTR and SDTR when PPR is refused.
        { "ppr",
          Mode6,
          wideDt,
          syncWideAllowed | SetPprAllowed,
          WantedAny,
          0x42,
          0x7F,
          { 9, 0x7F, 1, Spi::OptionDoubleTransition } },
        { "ppr refused",
          Mode7,
          narrowSync,
          syncWideAllowed | SetPprAllowed,
          WantedAny,
          0x42,
          0x40,
          { 10, 0x40, 0, 0 } },
        { "ppr not allowed", Mode6, wideDt, syncWideAllowed, WantedAny, 0x42, 0x7F, { 10, 0x7F, 1, 0 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.mode);
        a.settings().flags = c.flags;
        a.settings().wanted = c.wanted;
        a.settings().rateCode = c.rateCode;
        a.settings().maxOffset = c.maxOffset;
        a.chip().reg[RegChipConfig] = chipConfigWide;
        SpiNegotiator target(c.target);
        wireBus(a.chip(), target);
        runNegotiation(a, target);

        SpiAgreement const& got = target.agreement();
        EXPECT_EQ(got.width, c.agreed.width);
        EXPECT_EQ(got.offset, c.agreed.offset);
        EXPECT_EQ(got.options, c.agreed.options);
        if (c.agreed.offset) {
            EXPECT_EQ(got.period, c.agreed.period);
        }
        // Never faster than the bus allows for the options in force.
        EXPECT_GE(got.period, Spi::fastestFactorFor(got.options));
        EXPECT_EQ(a.request.messageState, MessageNone);
        EXPECT_EQ(target.phase(), Phase::command);

        // The layer's records say what the target agreed.
        bool const dt = got.options & Spi::OptionDoubleTransition;
        TransferWord const wide = got.width ? transferWide : 0;
        EXPECT_EQ(a.transfer(),
                  TransferWord(wide | encodeTransferWord(a.hw().variantIndex, dt, got.period, got.offset)));
        EXPECT_EQ(bool(a.settings().flags & SetWideInForce), got.width == Spi::WidthWide);
        EXPECT_EQ(bool(a.settings().flags & SetSyncInForce), got.offset != 0);
        EXPECT_EQ(bool(a.settings().flags2 & Set2DtClocking), dt);
    }
}

// The target's message arrives through code 0x40; the answer waits for code
// 0x20 and goes out whole.
TEST(U160Messages, AnswersNegotiationsTheTargetStarts)
{
    struct Case {
        char const* name;
        uint8_t mode;
        uint16_t flags;
        uint8_t wanted;
        bool wideBus;
        bool wideInForce; // before the message
        std::vector<uint8_t> message;
        std::vector<uint8_t> answer;
        uint8_t state;
    };
    uint16_t const all = syncWideAllowed | SetPprAllowed;
    Case const cases[] = {
        { "sdtr offset 200 narrow",
          Mode0,
          all,
          WantedAny,
          true,
          false,
          { 1, 3, 1, 25, 200 },
          { 1, 3, 1, 25, 15 },
          MessageSdtrAnswer },
        { "sdtr offset 200 wide",
          Mode0,
          all,
          WantedAny,
          true,
          true,
          { 1, 3, 1, 25, 200 },
          { 1, 3, 1, 25, 8 },
          MessageSdtrAnswer },
        { "sdtr faster than the layer",
          Mode0,
          all,
          WantedAny,
          true,
          false,
          { 1, 3, 1, 10, 8 },
          { 1, 3, 1, 25, 8 },
          MessageSdtrAnswer },
        { "sdtr too slow",
          Mode0,
          all,
          WantedAny,
          true,
          false,
          { 1, 3, 1, 100, 8 },
          { 1, 3, 1, 25, 0 },
          MessageSdtrAnswer },
        { "sync not wanted",
          Mode4,
          all,
          WantedWide,
          true,
          false,
          { 1, 3, 1, 25, 8 },
          { 1, 3, 1, 25, 0 },
          MessageSdtrAnswer },
        { "wdtr", Mode0, all, WantedAny, true, false, { 1, 2, 3, 1 }, { 1, 2, 3, 1 }, MessageWdtrAnswer },
        { "wdtr narrow bus", Mode0, all, WantedAny, false, false, { 1, 2, 3, 1 }, { 1, 2, 3, 0 }, MessageWdtrAnswer },
        { "wdtr wide not allowed",
          Mode0,
          SetSyncAllowed,
          WantedAny,
          true,
          false,
          { 1, 2, 3, 1 },
          { 1, 2, 3, 0 },
          MessageWdtrAnswer },
        { "ppr dt variant 2",
          Mode6,
          all,
          WantedAny,
          true,
          false,
          { 1, 6, 4, 9, 0, 0x7F, 1, 2 },
          { 1, 6, 4, 10, 0, 0x40, 1, 2 },
          MessagePprAnswer },
        { "ppr dt variant 0",
          Mode0,
          all,
          WantedAny,
          true,
          false,
          { 1, 6, 4, 9, 0, 0x7F, 1, 2 },
          { 1, 6, 4, 25, 0, 8, 1, 0 },
          MessagePprAnswer },
        { "ppr dt variant 1",
          Mode4,
          all,
          WantedAny,
          true,
          false,
          { 1, 6, 4, 9, 0, 0x7F, 1, 2 },
          { 1, 6, 4, 10, 0, 0x40, 1, 0 },
          MessagePprAnswer },
        { "ppr wide on a narrow bus",
          Mode6,
          all,
          WantedAny,
          false,
          false,
          { 1, 6, 4, 9, 0, 0x7F, 1, 2 },
          { 1, 6, 4, 10, 0, 0x40, 0, 0 },
          MessagePprAnswer },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.mode);
        a.settings().flags = c.flags;
        a.settings().wanted = c.wanted;
        a.settings().rateCode = a.hw().variantIndex == Variant2 ? 0x43 : 0x13;
        a.settings().maxOffset = 0x40;
        a.chip().reg[RegChipConfig] = c.wideBus ? chipConfigWide : 0;
        a.hw().modeTable->setTargetTransfer(&a.hw(), targetId, c.wideInForce ? transferWide : 0);
        ScriptTarget target;
        target.script.assign(c.message.begin(), c.message.end());
        wireBus(a.chip(), target);

        handleUnexpectedMessageIn(&a.hw(), &a.request);
        EXPECT_EQ(a.request.messageState, c.state);
        ASSERT_EQ(target.phase(), Phase::messageOut) << "attention raised for the answer";
        sendPendingMessage(&a.hw(), &a.request);
        EXPECT_EQ(target.received, c.answer);
        EXPECT_EQ(a.request.messageState, MessageNone);
        EXPECT_FALSE(target.attention());

        // The setting in force is what was answered.
        std::vector<uint8_t> const& m = c.answer;
        bool const dt = m[2] == Spi::ExtendedPpr && m[7] == Spi::OptionDoubleTransition;
        bool const wide = m[2] == Spi::ExtendedWdtr ? m[3] : m[2] == Spi::ExtendedPpr ? m[6] : c.wideInForce;
        uint8_t const offset = m[2] == Spi::ExtendedSdtr ? m[4] : m[2] == Spi::ExtendedPpr ? m[5] : 0;
        EXPECT_EQ(bool(a.settings().flags & SetWideInForce), m[2] == Spi::ExtendedSdtr ? false : wide);
        EXPECT_EQ(bool(a.settings().flags2 & Set2DtClocking), dt);
        if (m[2] != Spi::ExtendedWdtr)
            EXPECT_EQ(
                a.transfer(),
                TransferWord((wide ? transferWide : 0) | encodeTransferWord(a.hw().variantIndex, dt, m[3], offset)));
        else
            EXPECT_EQ(a.transfer(), wide ? transferWide : 0);
    }
}

// What the layer refuses gets MESSAGE REJECT once the target's bytes are
// taken; the program goes on where the mode continues after a reject.
TEST(U160Messages, RefusesMessagesItCannotTake)
{
    struct Case {
        char const* name;
        uint8_t mode;
        std::vector<uint8_t> message;
        uint32_t restart;
    };
    Case const cases[] = {
        { "modify data pointer", Mode0, { 1, 5, 0, 0, 0, 2, 0 }, entryRejectResumeMode0 },
        { "modify data pointer mode 3", Mode3, { 1, 5, 0, 0, 0, 2, 0 }, entryRejectResumeMode3 },
        { "modify data pointer mode 6", Mode6, { 1, 5, 0, 0, 0, 2, 0 }, entryResume },
        { "length 0 (256 bytes)", Mode4, { 1, 0, 9, 9, 9, 9 }, entryResume },
        { "sdtr of the wrong length", Mode4, { 1, 2, 1, 25 }, entryResume },
        { "unknown message", Mode0, { 0x0A }, 0 },
        { "unknown message of two bytes", Mode4, { 0x20, 0x11 }, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.mode);
        a.settings().flags = syncWideAllowed;
        a.settings().wanted = WantedAny;
        ScriptTarget target;
        target.script.assign(c.message.begin(), c.message.end());
        target.received.clear();
        wireBus(a.chip(), target);
        handleUnexpectedMessageIn(&a.hw(), &a.request);
        EXPECT_TRUE(target.script.empty()) << "every byte taken";
        EXPECT_EQ(target.received, std::vector<uint8_t> { Spi::MessageReject });
        EXPECT_EQ(a.transfer(), 0);
        EXPECT_EQ(a.request.messageState, MessageNone);
        EXPECT_EQ(a.restartAddress(), c.restart);
    }
}

// A length byte above what the buffer holds is refused unread: the request's
// fields behind the buffer stay as they were.
TEST(U160Messages, LongExtendedMessageIsRefusedUnread)
{
    Adapter a(Mode4);
    ScriptTarget target;
    target.script = { 1, 200 };
    target.script.insert(target.script.end(), 200, 0xEE);
    wireBus(a.chip(), target);
    a.request.pendingMessage = 0x5A;
    a.request.holdCount = 0x12345678;
    IoBlock* const io = a.request.ioBlock;

    handleUnexpectedMessageIn(&a.hw(), &a.request);
    EXPECT_EQ(a.request.pendingMessage, 0x5A);
    EXPECT_EQ(a.request.holdCount, 0x12345678u);
    EXPECT_EQ(a.request.ioBlock, io);
    EXPECT_EQ(target.received, std::vector<uint8_t> { Spi::MessageReject });
    EXPECT_TRUE(target.script.empty());

    // The same length handed over by the program for code 0x70.
    Adapter b(Mode0);
    ScriptTarget second;
    second.script.assign(200, 0xEE);
    wireBus(b.chip(), second);
    b.chip().reg[modeRegisterTable[Mode0].handOver] = 200;
    b.request.holdCount = 7;
    handleExtendedMessage(&b.hw(), &b.request);
    EXPECT_EQ(b.request.holdCount, 7u);
    EXPECT_EQ(second.received, std::vector<uint8_t> { Spi::MessageReject });
}

// A target that never leaves message in while the layer refuses its message
// is given up after one message's worth of bytes: the bus is recovered and no
// MESSAGE REJECT goes out.
TEST(U160Messages, EndlessMessageInIsGivenUp)
{
    for (uint8_t const first : { uint8_t(0x0A), uint8_t(Spi::MessageExtended) }) {
        Adapter a(Mode4);
        ScriptTarget target;
        target.script = { first, 0 }; // an extended message of 256 bytes, or an unknown one
        target.script.insert(target.script.end(), 4000, 0x11);
        wireBus(a.chip(), target);
        size_t const offered = target.script.size();
        handleUnexpectedMessageIn(&a.hw(), &a.request);
        EXPECT_LE(offered - target.script.size(), messageBytesMax + 2);
        EXPECT_TRUE(target.received.empty());
    }
}

// An answer to the layer's own SDTR or PPR slower than the chip runs
// synchronously is rejected and nothing is set; an answer of another kind
// than the pending one is left alone.
TEST(U160Messages, JudgesAnswersToItsOwnMessages)
{
    struct Case {
        char const* name;
        uint8_t mode;
        uint8_t state;
        std::vector<uint8_t> message;
        bool rejected;
        uint8_t stateAfter;
    };
    Case const cases[] = {
        { "sdtr too slow", Mode0, MessageSdtrSent, { 1, 3, 1, 69, 8 }, true, MessageNone },
        { "sdtr slowest", Mode0, MessageSdtrSent, { 1, 3, 1, 68, 8 }, false, MessageNone },
        { "sdtr slow and asynchronous", Mode0, MessageSdtrSent, { 1, 3, 1, 200, 0 }, false, MessageNone },
        { "ppr too slow", Mode6, MessagePprSent, { 1, 6, 4, 101, 0, 8, 1, 0 }, true, MessageNone },
        { "sdtr while ppr pending", Mode6, MessagePprSent, { 1, 3, 1, 25, 8 }, false, MessagePprSent },
        // More offset than the layer offered (15 narrow on variant 0, the
        // configured 0x40 on variant 2) would be cut to a wrong one.
        { "sdtr offset above the offer", Mode0, MessageSdtrSent, { 1, 3, 1, 25, 16 }, true, MessageNone },
        { "sdtr largest offset", Mode0, MessageSdtrSent, { 1, 3, 1, 25, 15 }, false, MessageNone },
        { "ppr offset above the offer", Mode6, MessagePprSent, { 1, 6, 4, 10, 0, 0x41, 1, 0 }, true, MessageNone },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.mode);
        a.settings().flags = syncWideAllowed;
        a.settings().wanted = WantedAny;
        a.settings().maxOffset = 0x40;
        a.request.messageState = c.state;
        ScriptTarget target;
        target.script.assign(c.message.begin(), c.message.end());
        wireBus(a.chip(), target);
        handleUnexpectedMessageIn(&a.hw(), &a.request);
        EXPECT_EQ(a.request.messageState, c.stateAfter);
        EXPECT_EQ(target.received.empty(), !c.rejected);
        if (c.rejected) {
            EXPECT_EQ(a.transfer(), 0);
        }
    }
}

TEST(U160Messages, SingleByteMessages)
{
    // IGNORE WIDE RESIDUE: the data pointer goes back by the count.
    {
        Adapter a(Mode0);
        VariantTable variant = *a.hw().variantTable;
        static uint8_t rewound;
        rewound = 0;
        variant.rewindDataPointer = [](Hw*, Req*, uint8_t count) { rewound = count; };
        a.hw().variantTable = &variant;
        ScriptTarget target;
        target.script = { Spi::MessageIgnoreWideResidue, 1 };
        wireBus(a.chip(), target);
        handleUnexpectedMessageIn(&a.hw(), &a.request);
        EXPECT_EQ(rewound, 1);
        EXPECT_TRUE(target.script.empty());
    }
    // MESSAGE REJECT of a message the program was sending: ABORT and the
    // request ends; of anything else: taken.
    for (uint8_t const programBits : { uint8_t(0x20), uint8_t(0) }) {
        Adapter a(Mode4);
        a.chip().reg[modeRegisterTable[Mode4].handOverSecond] = programBits;
        ScriptTarget target;
        target.script = { Spi::MessageReject };
        wireBus(a.chip(), target);
        handleUnexpectedMessageIn(&a.hw(), &a.request);
        EXPECT_TRUE(target.script.empty());
        if (programBits) {
            EXPECT_EQ(target.received, std::vector<uint8_t> { Spi::MessageAbortTaskSet });
            EXPECT_EQ(a.request.head.completionCode, 0x71);
        } else {
            EXPECT_TRUE(target.received.empty());
            EXPECT_EQ(a.request.head.completionCode, 0);
        }
    }
}

// The bus lost in the middle of the layer's message: the send answers the
// failure, and the negotiation goes no further.
TEST(U160Messages, BusLostDuringSend)
{
    Adapter a(Mode0);
    a.settings().flags = syncWideAllowed;
    a.settings().wanted = WantedAny;
    ScriptTarget target;
    target.state = Phase::messageOut;
    target.atn = true;
    wireBus(a.chip(), target);
    a.chip().writeHook = [&target](uint8_t reg, uint8_t value) {
        if (reg != RegScsiData)
            return false;
        target.received.push_back(value);
        if (target.received.size() == 2)
            target.state = Phase::free;
        return true;
    };
    EXPECT_EQ(sendWdtr(&a.hw(), &a.request), messageBusFailed);
    EXPECT_EQ(target.received.size(), 2u);
    EXPECT_EQ(a.restartAddress(), entryIdle);
}

TEST(U160Messages, SuspendAndResumeNegotiation)
{
    for (uint8_t const mode : { Mode0, Mode4 }) {
        Adapter a(mode);
        a.settings().wanted = WantedAny;
        a.hw().modeTable->setTargetTransfer(&a.hw(), targetId, transferNegotiate);
        suspendNegotiation(&a.unit);
        EXPECT_EQ(a.transfer(), 0);
        EXPECT_TRUE(a.settings().flags2 & Set2NegotiationSuspended);
        resumeNegotiation(&a.unit);
        EXPECT_EQ(a.transfer(), transferNegotiate);
        EXPECT_FALSE(a.settings().flags2 & Set2NegotiationSuspended);
        a.settings().wanted = 0;
        resumeNegotiation(&a.unit);
        EXPECT_EQ(a.transfer(), 0);
    }
}

}
