// The sequencer's queues from the host's side on a register-only chip with
// on-chip slot memory: the set-up of each mode, posting, the completion ring,
// busy targets, putting a block first, the sense fetch, taking a block back,
// the target reset block, the residual and the mode-0 entry check.
#include "drivers/scsi/u160/U160Ring.h"
#include "drivers/scsi/u160/U160Direct.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Withdraw.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

constexpr uint32_t requestCount = 8;

uint32_t busOf(void const* p)
{
    return uint32_t(uintptr_t(p));
}

struct Bench {
    explicit Bench(uint8_t modeIndex, uint8_t slots = 15)
        : adapter(std::make_unique<FakeAdapter>(pciIdOf(modeIndex)))
    {
        Hw& h = hw();
        h.modeIndex = modeIndex;
        h.variantIndex = variantOfMode(modeIndex);
        EXPECT_TRUE(bindTables(&h));
        mode = *h.modeTable;
        nextAt = commandBlockLayouts[modeIndex].nextSlot;
        h.modeTable = &mode;
        h.requestSlotCount = slots;
        h.busyTableBound = slots;
        ring.assign((slots + 1u) * ringEntryBytes, 0);
        blocks.assign(slots * commandBlockBytesLarge, 0);
        table.assign(slots, nullptr);
        descriptors.assign(slots, {});
        h.completionRing = ring.data();
        h.commandBlocks = blocks.data();
        h.slotTable = table.data();
        h.slotDescriptors = descriptors.data();
        h.ownId = 7;
        adapter->block.callbacks.GetBusAddress = [](OsmAdapterContext*, uint32_t, void* v) { return busOf(v); };
        initSlotPool(&h);
        // On-chip slot memory behind the window.
        window.assign(256 * slotWindowBytes, 0);
        FakeChip& chip = adapter->chip;
        auto at = [this](uint8_t r) -> uint8_t& {
            return window[adapter->chip.reg[RegSlotSelect] * slotWindowBytes + (r - RegSlotWindow)];
        };
        auto inWindow = [](uint8_t r) { return r >= RegSlotWindow && r < RegSlotWindow + slotWindowBytes; };
        chip.readHook = [at, inWindow](uint8_t r, uint8_t& value) {
            if (!inWindow(r))
                return false;
            value = at(r);
            return true;
        };
        chip.writeHook = [at, inWindow](uint8_t r, uint8_t value) {
            if (!inWindow(r))
                return false;
            at(r) = value;
            return true;
        };
        for (uint8_t t = 0; t < requestCount; ++t) {
            units[t] = { &h, t, 0, &h.targetSettings[t], &h.targetQueues[t] };
            io[t].assign(ioBlockWide.size, 0);
            request[t].head.kind = ChipLayer::KindCommand;
            request[t].head.owner = &units[t];
            request[t].ioBlock = reinterpret_cast<IoBlock*>(io[t].data());
        }
    }

    static uint32_t pciIdOf(uint8_t m)
    {
        Variant const v = variantOfMode(m);
        return v == Variant0 ? pciId(vendorOlder, 0x7895) : pciId(vendorNewer, v == Variant1 ? 0x0050 : 0x00C0);
    }

    Hw& hw() { return adapter->hw(); }
    FakeChip& chip() { return adapter->chip; }
    uint8_t& reg(uint8_t r) { return chip().reg[r]; }
    uint8_t slotByte(uint8_t slot, uint8_t offset) { return window[slot * slotWindowBytes + offset]; }
    ModeRegisters const& v() { return mode.registerMap; }

    // Request i of target `target` in slot `slot`.
    Req* place(uint32_t i, uint8_t slot, uint8_t target)
    {
        Req* r = &request[i];
        units[i].target = target;
        units[i].settings = &hw().targetSettings[target];
        r->head.slot = slot;
        r->slotDescriptor = &descriptors[slot];
        table[slot] = r;
        return r;
    }
    IoBlockView view(uint32_t i) { return IoBlockView(request[i].ioBlock, ioBlockWide); }
    uint8_t* block(uint8_t slot) { return descriptors[slot].hostAddress; }

    std::unique_ptr<FakeAdapter> adapter;
    ModeTable mode;
    uint8_t nextAt; // where the mode's blocks keep their next slot
    std::vector<uint8_t> ring, blocks, window;
    std::vector<Req*> table;
    std::vector<SlotDescriptor> descriptors;
    TargetUnit units[requestCount];
    std::vector<uint8_t> io[requestCount];
    RequestBlock request[requestCount] = {};
};

// Set-up: every mode empties its queues and ring and tells the program the
// count in its own form. 255 blocks make a 256-entry ring, whose count
// register wraps to 0 in modes 0 and 3 and whose code is 6 in modes 4-7.
TEST(U160Ring, ResetSequencerQueuesInEveryMode)
{
    struct Case {
        uint8_t mode;
        uint8_t slots;
        uint8_t countRegister;
    };
    Case const cases[] = { { Mode0, 3, 4 },     { Mode0, 255, 0 },    { Mode3, 3, 4 },
                           { Mode3, 255, 0 },   { Mode4, 3, 0xA8 },   { Mode4, 255, 0xAE },
                           { Mode5, 15, 0xAA }, { Mode6, 255, 0xAE }, { Mode7, 3, 0xA8 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " slots " << int(c.slots));
        Bench b(c.mode, c.slots);
        b.reg(b.v().slotCount) = 0xAD; // modes 4-7 keep bits 3-7
        b.reg(b.v().queueIn) = b.reg(b.v().queueOut) = 9;
        b.reg(b.v().activeSlot) = b.reg(b.v().selectingSlot) = 1;
        b.hw().postedCount = 9;
        b.hw().ringRead = 2;
        b.hw().ringPhase = 5;
        b.table[0] = &b.request[0];
        b.hw().targetSettings[2].wanted = WantedSync;
        b.mode.resetSequencerQueues(&b.hw());

        EXPECT_EQ(b.reg(b.v().slotCount), c.countRegister);
        EXPECT_EQ(b.reg(b.v().nextSlot), b.hw().freeHead->index);
        EXPECT_EQ(b.reg(b.v().queueIn), 0);
        EXPECT_EQ(b.reg(b.v().queueOut), 0);
        EXPECT_EQ(b.reg(b.v().activeSlot), 0xFF);
        EXPECT_EQ(b.reg(b.v().selectingSlot), 0xFF);
        EXPECT_EQ(b.hw().postedCount, 0);
        EXPECT_EQ(b.hw().ringRead, 0);
        EXPECT_EQ(b.hw().ringPhase, 0);
        EXPECT_EQ(b.ring.size(), (c.slots + 1u) * 8);
        for (uint8_t x : b.ring)
            ASSERT_EQ(x, 0xFF);
        EXPECT_EQ(b.table[0], ChipLayer::listEnd<Req>());
        uint32_t ring = 0;
        for (uint32_t i = 0; i < 4; ++i)
            ring |= uint32_t(b.reg(uint8_t(b.v().ringAddress + i))) << (8 * i);
        EXPECT_EQ(ring, busOf(b.ring.data()));
        EXPECT_EQ(b.mode.getTargetTransfer(&b.hw(), 2), transferNegotiate);
    }
}

// Mode 0 also tells the program which targets take no tags and where the
// next free block lies; modes 3, 5, 7 where the block area lies.
TEST(U160Ring, ResetWritesTheModesOwnVariables)
{
    Bench m0(Mode0);
    m0.hw().targetSettings[0].flags = SetTagged;
    m0.hw().targetSettings[9].flags = SetTagged;
    m0.mode.resetSequencerQueues(&m0.hw());
    EXPECT_EQ(m0.reg(0x30), 0xFE);
    EXPECT_EQ(m0.reg(0x31), 0xFD);
    EXPECT_EQ(m0.reg(m0.v().nextFreeAddress), uint8_t(busOf(m0.hw().freeHead->hostAddress)));
    EXPECT_EQ(m0.reg(m0.v().selectionHead), 0xFF);

    for (uint8_t mode : { Mode3, Mode5 }) {
        Bench b(mode);
        b.mode.resetSequencerQueues(&b.hw());
        uint8_t const area = mode == Mode3 ? regBlockAreaMode3 : regBlockAreaOdd;
        EXPECT_EQ(b.reg(area), uint8_t(busOf(b.blocks.data())));
        EXPECT_EQ(b.reg(uint8_t(area + 3)), uint8_t(busOf(b.blocks.data()) >> 24));
    }
}

// Reading the ring: an empty ring and the previous lap's entries stay unread;
// the read position wraps after entry N and the phase grows.
TEST(U160Ring, CompletionRingWrapsAndChangesPhase)
{
    Bench b(Mode4, 3);
    Hw* hw = &b.hw();
    b.mode.resetSequencerQueues(hw);
    EXPECT_EQ(nextCompletion(hw), ChipLayer::noSlot);
    EXPECT_EQ(countCompletions(hw), 0);
    EXPECT_EQ(hw->ringRead, 0);

    auto fill = [&](uint32_t entry, uint8_t slot, uint8_t phase) {
        b.ring[entry * 8] = slot;
        b.ring[entry * 8 + 7] = phase;
    };
    for (uint8_t e = 0; e < 4; ++e)
        fill(e, uint8_t(10 + e), 0);
    EXPECT_EQ(countCompletions(hw), 4);
    EXPECT_EQ(hw->ringRead, 0);
    for (uint8_t e = 0; e < 4; ++e)
        EXPECT_EQ(nextCompletion(hw), 10 + e);
    EXPECT_EQ(hw->ringRead, 0);
    EXPECT_EQ(hw->ringPhase, 1);
    // Entry 0 still carries the old phase: nothing new.
    EXPECT_EQ(nextCompletion(hw), ChipLayer::noSlot);
    fill(0, 7, 1);
    fill(1, 8, 1);
    EXPECT_EQ(countCompletions(hw), 2);
    EXPECT_EQ(nextCompletion(hw), 7);
    EXPECT_EQ(b.ring[0], 7); // the entry is left as it was

    // A ring of 256 entries all written in the current phase counts 255 at
    // most past a wrap: the next lap's phase stops the walk.
    Bench big(Mode0, 255);
    big.mode.resetSequencerQueues(&big.hw());
    for (uint32_t e = 0; e < 256; ++e)
        big.ring[e * 8 + 7] = 0;
    big.hw().ringRead = 1;
    EXPECT_EQ(countCompletions(&big.hw()), 255);
}

// Posting counts the block in (modulo 256) after the mode's per-target bytes.
TEST(U160Ring, PostRequestCountsInAndPreparesTheBlock)
{
    struct Case {
        uint8_t mode;
        uint8_t at;
        uint8_t expected[2];
    };
    // Target settings: current 0x128F, flags tagged + fast-20 in force; the request is tagged.
    Case const cases[] = { { Mode3, 29, { 0x8F, 0 } },
                           { Mode4, 3, { 0x8F, 0x12 } },
                           { Mode5, 36, { 0x8F, 0x12 } },
                           { Mode6, 3, { 4, 0 } },
                           { Mode7, 36, { 4, 0 } } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bench b(c.mode);
        static uint32_t built;
        built = 0;
        b.adapter->block.buildCommandBlock = [](RequestBlock*, AdapterBlock*) { ++built; };
        Req* r = b.place(0, 5, 2);
        r->head.flags = ChipLayer::ReqTagged;
        b.hw().targetSettings[2].current = 0x128F;
        b.hw().targetSettings[2].flags = SetTagged | SetFast20InForce;
        b.hw().postedCount = 255;
        postRequest(&b.hw(), r);
        EXPECT_EQ(built, 1u);
        EXPECT_EQ(b.hw().postedCount, 0);
        EXPECT_EQ(b.reg(b.v().queueIn), 0);
        EXPECT_EQ(b.block(5)[c.at], c.expected[0]);
        if (c.mode == Mode4 || c.mode == Mode5) {
            EXPECT_EQ(b.block(5)[c.at + 1], c.expected[1]);
        }
        if (c.mode == Mode3) {
            EXPECT_EQ(b.block(5)[1], blockFast20Bit);
        }
    }
}

// Busy targets: the even modes free the entry of the target (and unit with
// 256 slots) in a slot byte, the odd modes one of 16 registers.
TEST(U160Ring, ClearTargetRowFreesTheRightEntry)
{
    struct Case {
        uint8_t mode;
        bool slots255;
        uint8_t target, unit;
        uint8_t entry; // slot (even modes) or register (odd modes)
    };
    Case const cases[] = { { Mode0, true, 5, 2, 37 },  { Mode0, false, 5, 2, 5 },   { Mode4, true, 3, 1, 19 },
                           { Mode3, false, 9, 2, 41 }, { Mode5, false, 9, 0, 121 }, { Mode7, true, 15, 3, 127 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bench b(c.mode);
        if (c.slots255)
            b.hw().adapterFlags |= AdSlots255;
        Req* r = b.place(0, 6, c.target);
        b.units[0].unit = c.unit;
        b.reg(RegSlotSelect) = 11;
        b.mode.clearTargetRow(&b.hw(), r);
        if (modeHasSlots(c.mode)) {
            EXPECT_EQ(b.slotByte(c.entry, slotBusyTargetOffset), 0xFF);
            EXPECT_EQ(b.reg(RegSlotSelect), 11);
        } else {
            EXPECT_EQ(b.reg(c.entry), 0xFF);
        }
    }
    // All rows: entries 0 to the bound, inclusive, even at 255.
    Bench even(Mode6, 255);
    even.hw().busyTableBound = 255;
    even.mode.clearAllTargetRows(&even.hw());
    for (uint32_t s = 0; s < 256; ++s)
        ASSERT_EQ(even.slotByte(uint8_t(s), slotBusyTargetOffset), 0xFF) << s;
    Bench odd(Mode3);
    odd.mode.clearAllTargetRows(&odd.hw());
    for (uint8_t t = 0; t < 16; ++t)
        EXPECT_EQ(odd.reg(uint8_t(0x20 + t)), 0xFF);
    EXPECT_EQ(odd.reg(0x30), 0);
}

// The selection queue: an empty queue makes the request head and tail; a
// CHECK CONDITION request goes before a selection under way for its own
// target, which comes second; one for another target is left alone.
TEST(U160Direct, InsertAtSelectionHead)
{
    for (uint8_t mode : { Mode0, Mode4 }) {
        SCOPED_TRACE(int(mode));
        uint8_t const link = commandBlockLayouts[mode].nextSlot;
        Bench b(mode);
        uint8_t const head = b.v().selectionHead;
        b.reg(head) = 0xFF;
        Req* r = b.place(0, 4, 3);
        b.reg(RegSlotSelect) = 9;
        insertAtSelectionHead(&b.hw(), r);
        EXPECT_EQ(b.reg(head), 4);
        EXPECT_EQ(b.reg(uint8_t(head + 1)), 4);
        EXPECT_EQ(b.slotByte(4, link), 0xFF);
        EXPECT_EQ(b.reg(RegSlotSelect), 9);

        for (uint8_t other : { uint8_t(3), uint8_t(4) }) {
            SCOPED_TRACE(int(other));
            Bench s(mode);
            s.reg(head) = 2;
            Req* sense = s.place(0, 4, 3);
            sense->head.scsiStatus = ChipLayer::ScsiCheckCondition;
            s.place(1, 6, other);
            s.reg(s.v().selectingSlot) = 6;
            s.reg(RegScsiSequence) = 0x4C;
            insertAtSelectionHead(&s.hw(), sense);
            EXPECT_EQ(s.reg(head), 4);
            if (other == 3) {
                EXPECT_EQ(s.slotByte(4, link), 6);
                EXPECT_EQ(s.slotByte(6, link), 2);
                EXPECT_EQ(s.reg(RegScsiSequence), 0x4C & scsiSequenceKeep);
            } else {
                EXPECT_EQ(s.slotByte(4, link), 2);
                EXPECT_EQ(s.reg(RegScsiSequence), 0x4C);
            }
        }
    }
}

// The new-request queue of the odd modes: the request heads it and the
// program takes one block more; a stopped selection of its target follows it.
TEST(U160Direct, InsertAtQueueHead)
{
    for (uint8_t mode : { Mode3, Mode5, Mode7 }) {
        SCOPED_TRACE(int(mode));
        Bench b(mode);
        Req* r = b.place(0, 4, 3);
        r->head.scsiStatus = ChipLayer::ScsiCheckCondition;
        b.place(1, 6, 3);
        b.reg(b.v().nextSlot) = 2;
        b.reg(b.v().queueOut) = 5;
        b.reg(b.v().selectingSlot) = 6;
        b.reg(RegScsiSequence) = 0x40;
        b.reg(regFetchSlot) = b.reg(RegSlotSelect); // no fetched block elsewhere
        insertAtQueueHead(&b.hw(), r);
        EXPECT_EQ(b.reg(b.v().nextSlot), 4);
        EXPECT_EQ(b.block(4)[b.nextAt], 6);
        EXPECT_EQ(b.block(6)[b.nextAt], 2);
        EXPECT_EQ(b.reg(b.v().queueOut), 3);
        EXPECT_EQ(b.reg(RegScsiSequence), 0);
    }
    // Already the head: nothing changes.
    Bench b(Mode3);
    Req* r = b.place(0, 4, 3);
    b.reg(b.v().nextSlot) = 4;
    b.reg(b.v().queueOut) = 5;
    insertAtQueueHead(&b.hw(), r);
    EXPECT_EQ(b.reg(b.v().queueOut), 5);
}

// Modes 5, 7 while the chip fetches a block into another slot: the request's
// block is copied over the fetched one and heads the queue.
TEST(U160Direct, InsertAtQueueHeadOverAFetchedBlock)
{
    Bench b(Mode7);
    Req* r = b.place(0, 4, 3);
    b.place(1, 2, 5);
    b.block(2)[b.nextAt] = 9;
    b.block(4)[0] = 0x5A;
    b.reg(b.v().nextSlot) = 2;
    b.reg(b.v().queueOut) = 5;
    b.reg(regFetchStatus) = fetchUnderway | FetchEnded;
    b.reg(RegSlotSelect) = 1;
    b.reg(regFetchSlot) = 8;
    insertAtQueueHead(&b.hw(), r);
    EXPECT_EQ(b.slotByte(8, 0), 0x5A);
    EXPECT_EQ(b.slotByte(8, b.nextAt), 2);
    EXPECT_EQ(b.reg(RegSlotSelect), 1);
    EXPECT_EQ(b.reg(b.v().nextSlot), 4);
    EXPECT_EQ(b.reg(b.v().queueOut), 4);

    // A selection of the same target stopped first stays reachable: it
    // follows the request, and the old head follows it.
    Bench s(Mode5);
    Req* sense = s.place(0, 4, 3);
    sense->head.scsiStatus = ChipLayer::ScsiCheckCondition;
    s.place(1, 2, 5);
    s.place(2, 6, 3);
    s.reg(s.v().nextSlot) = 2;
    s.reg(s.v().selectingSlot) = 6;
    s.reg(RegScsiSequence) = scsiSelecting;
    s.reg(RegSlotSelect) = 1;
    s.reg(regFetchSlot) = 8;
    insertAtQueueHead(&s.hw(), sense);
    EXPECT_EQ(s.slotByte(8, s.nextAt), 6);
    EXPECT_EQ(s.block(6)[s.nextAt], 2);
    EXPECT_EQ(s.reg(s.v().nextSlot), 4);
}

// Putting a posted block first: when it is the next block, the even modes
// move the next-block registers to its successor, the odd modes only count
// it in; further down the chain it is unlinked and put first.
TEST(U160Direct, ResumeRequest)
{
    Bench even(Mode4);
    Req* r = even.place(0, 3, 1);
    even.reg(even.v().nextSlot) = 3;
    even.reg(even.v().selectionHead) = 0xFF;
    even.mode.resumeRequest(&even.hw(), r);
    SlotDescriptor const* next = even.descriptors[3].next;
    EXPECT_EQ(even.reg(even.v().nextSlot), next->index);
    EXPECT_EQ(even.reg(even.v().nextFreeAddress), uint8_t(busOf(next->hostAddress)));
    EXPECT_EQ(even.reg(even.v().selectionHead), 3);

    Bench chain(Mode0);
    Req* a = chain.place(0, 1, 1);
    Req* victim = chain.place(1, 5, 2);
    chain.block(1)[chain.nextAt] = 5;
    chain.reg(chain.v().nextSlot) = 1;
    chain.reg(chain.v().selectionHead) = 0xFF;
    chain.mode.resumeRequest(&chain.hw(), victim);
    EXPECT_EQ(chain.block(1)[chain.nextAt], chain.descriptors[5].next->index);
    EXPECT_EQ(chain.mode.getLink32(&chain.hw(), a), chain.descriptors[5].next->busAddress);
    EXPECT_EQ(chain.reg(chain.v().selectionHead), 5);

    Bench odd(Mode5);
    Req* q = odd.place(0, 3, 1);
    odd.reg(odd.v().nextSlot) = 3;
    odd.hw().postedCount = 7;
    odd.mode.resumeRequest(&odd.hw(), q);
    EXPECT_EQ(odd.hw().postedCount, 8);
    EXPECT_EQ(odd.reg(odd.v().queueIn), 8);
    EXPECT_EQ(odd.reg(odd.v().nextSlot), 3);
}

// The sense fetch: the REQUEST SENSE lands where each mode keeps its command,
// with the sense buffer and its length; the request is marked, its busy entry
// freed and it goes first.
TEST(U160Direct, StartDirectRequestWritesTheSenseCommand)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Bench b(mode);
        Req* r = b.place(0, 4, 3);
        b.units[0].unit = 2;
        b.view(0).set(IoField::SenseBuffer, 0x12345678);
        b.view(0).set(IoField::SenseLength, 300);
        b.reg(RegSlotSelect) = 4;
        b.reg(b.v().selectionHead) = 0xFF;
        if (!modeHasSlots(mode))
            std::memset(b.block(4), 0xEE, commandBlockBytesLarge);
        else
            for (uint8_t i = 0; i < 64; ++i)
                b.window[4 * slotWindowBytes + i] = 0xEE;
        b.mode.startDirectRequest(&b.hw(), r);

        SenseBlockFields const& f = senseBlockTable[mode];
        auto byte = [&](uint8_t at) { return modeHasSlots(mode) ? b.slotByte(4, at) : b.block(4)[at]; };
        uint8_t const command[6] = { 0x03, 0x40, 0, 0, 255, 0 };
        for (uint8_t i = 0; i < 6; ++i)
            EXPECT_EQ(byte(uint8_t(f.command + i)), command[i]);
        EXPECT_EQ(byte(f.bufferAddress), 0x78);
        EXPECT_EQ(byte(uint8_t(f.bufferAddress + 3)), 0x12);
        EXPECT_EQ(byte(f.bufferCount), 255);
        EXPECT_EQ(byte(uint8_t(f.bufferCount + 1)), 0);
        EXPECT_EQ(r->state, StateSenseFetch);
        if (modeHasSlots(mode)) {
            EXPECT_EQ(b.reg(b.v().selectionHead), 4);
            EXPECT_EQ(byte(39), mode == Mode0 ? 2 : 0); // cleared, or the unit (mode 0)
        } else {
            EXPECT_EQ(b.reg(b.v().nextSlot), 4);
            EXPECT_EQ(b.reg(uint8_t(b.v().busyTarget + 3)), 0xFF);
            EXPECT_EQ(byte(uint8_t(f.bufferCount + 3)), 0xEE); // kept
        }
    }
    // Mode 3 at bytes 8-13 of its 32-byte block, modes 5 and 7 at 24-29.
    EXPECT_EQ(senseBlockTable[Mode3].command, 8);
    EXPECT_EQ(senseBlockTable[Mode5].command, 24);
    EXPECT_EQ(senseBlockTable[Mode4].target, 1);
}

// Taking a block back off the odd modes' queue: from the head, from the
// middle, or not found; the queue-in count drops by one when found.
TEST(U160Withdraw, UnlinkQueuedBlock)
{
    struct Case {
        uint8_t victimSlot;
        bool found;
        uint8_t head; // afterwards
    };
    // Chain 1 -> 4 -> 6, three blocks not yet taken.
    Case const cases[] = { { 1, true, 4 }, { 4, true, 1 }, { 7, false, 1 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.victimSlot));
        Bench b(Mode5);
        b.place(0, 1, 1);
        b.place(1, 4, 2);
        b.place(2, 6, 3);
        Req* victim = b.place(3, c.victimSlot, 4);
        b.block(1)[b.nextAt] = 4;
        b.block(4)[b.nextAt] = 6;
        b.block(6)[b.nextAt] = 0xFF;
        b.reg(b.v().nextSlot) = 1;
        b.reg(b.v().queueOut) = 10;
        b.hw().postedCount = 13;
        EXPECT_EQ(unlinkQueuedBlock(&b.hw(), victim, ChipLayer::CodeAbort), c.found);
        EXPECT_EQ(b.reg(b.v().nextSlot), c.head);
        EXPECT_EQ(b.hw().postedCount, c.found ? 12 : 13);
        if (c.victimSlot == 4) {
            EXPECT_EQ(b.block(1)[b.nextAt], 6);
        }
        if (c.found) {
            EXPECT_EQ(victim->head.completionClass, ChipLayer::ClassTerminated);
            EXPECT_EQ(victim->head.completionCode, ChipLayer::CodeAbort);
        }
    }
    // The chip's selection of the block it executes is stopped instead.
    Bench b(Mode3);
    Req* r = b.place(0, 2, 1);
    b.reg(RegScsiSequence) = 0x44;
    b.reg(b.v().selectingSlot) = b.reg(b.v().activeSlot) = 2;
    b.mode.removeRequest(&b.hw(), r);
    EXPECT_EQ(r->state, StateCannotStop);
    EXPECT_EQ(b.reg(RegScsiSequence), 0x00);
}

// A target reset in mode 0 clears the slot's 40 bytes before its six fields;
// the host-memory layouts clear the whole block and name the next slot.
TEST(U160Withdraw, StartBreakRequestBuildsTheResetBlock)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Bench b(mode);
        Req* r = b.place(0, 4, 9);
        b.units[0].unit = 1;
        b.reg(RegSlotSelect) = 2;
        std::memset(b.block(4), 0xEE, commandBlockBytesLarge);
        for (uint8_t i = 0; i < 64; ++i)
            b.window[4 * slotWindowBytes + i] = 0xEE;
        startBreakRequest(&b.hw(), r);
        BreakBlockFields const& f = breakBlockTable[mode];
        bool const slots = modeHasSlots(mode);
        auto byte = [&](uint8_t at) { return slots ? b.slotByte(4, at) : b.block(4)[at]; };
        EXPECT_EQ(byte(f.control), 8);
        EXPECT_EQ(byte(f.target), mode == Mode4 || mode == Mode6 ? 0x79 : 9);
        EXPECT_EQ(byte(f.unit), 1);
        EXPECT_EQ(byte(f.message), 0x0C);
        EXPECT_EQ(byte(f.messageZero), 0);
        uint32_t others = 0;
        uint32_t const cleared = slots ? breakClearBytes : b.mode.commandBlockSize;
        for (uint8_t i = 0; i < cleared; ++i)
            others += byte(i);
        uint32_t const fields = 8 + byte(f.target) + 1 + byte(f.flags) + 0x0C
            + (f.nextSlot != noRegister ? byte(f.nextSlot) : 0);
        EXPECT_EQ(others, fields);
        if (f.nextSlot != noRegister) {
            EXPECT_EQ(byte(f.nextSlot), b.descriptors[4].next->index);
        }
        if (slots) {
            EXPECT_EQ(b.slotByte(4, 40), 0xEE);
        }
        EXPECT_EQ(b.reg(RegSlotSelect), 2);
        EXPECT_EQ(b.table[4], r);
        EXPECT_EQ(r->state, StateResetWaiting);
        EXPECT_TRUE(b.hw().chipFlags & ChSeqEventPending);
    }
}

// The residual: nothing when done; the chip's count alone inside the last
// segment; else the count plus every entry after the chip's position.
TEST(U160Withdraw, ComputeResidual)
{
    DataListElement list[4] = {
        { 0x1000, 0x200 }, { 0x2000, 0x300 }, { 0x3000, 0x400 }, { 0x4000, 0x500 | dataListLast }
    };
    struct Case {
        uint8_t mode;
        bool done, last;
        uint32_t position; // the list entry the chip names
        uint8_t entryOffset;
        uint32_t expected;
    };
    Case const cases[] = {
        { Mode4, true, false, 1, 0, 0 },
        { Mode4, false, true, 1, 0, 0x10 },
        { Mode4, false, false, 1, 0, 0x10 + 0x300 + 0x400 + 0x500 },
        { Mode4, false, false, 1, 16, 0x10 + 0x500 }, // two entries further
        { Mode3, false, false, 2, 0, 0x10 + 0x22 + 0x400 + 0x500 }, // plus the extra byte
        { Mode0, false, false, 3, 0, 0x10 + 0x22 + 0x500 },
        { Mode7, false, false, 4, 0, 0x10 }, // the last entry's position
        { Mode5, false, false, 99, 0, 0x10 }, // a position outside the list
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " position " << c.position);
        Bench b(c.mode);
        Req* r = b.place(0, 2, 1);
        b.view(0).set(IoField::DataListVirtual, busOf(list));
        b.view(0).set(IoField::DataListBus, 0x80000);
        b.view(0).set(IoField::DataListLength, sizeof(list));
        ResidualRegisters const& t = residualTable[c.mode];
        // The registers are bytes of the selected slot.
        auto poke = [&](uint8_t reg, uint8_t value) { b.window[2 * slotWindowBytes + reg - RegSlotWindow] = value; };
        b.reg(RegSlotSelect) = 2;
        if (c.done)
            poke(t.done, t.doneBit);
        if (c.last)
            poke(t.lastA, t.lastBit);
        poke(t.countA, 0x10);
        poke(uint8_t(t.countA + 3), 0x77); // not part of the count
        if (t.extraA != noRegister)
            poke(t.extraA, 0x22);
        uint32_t const at = 0x80000 + 8 * c.position;
        for (uint32_t i = 0; i < 4; ++i)
            poke(uint8_t(t.addressA + i), uint8_t(at >> (8 * i)));
        if (t.entryA != noRegister)
            poke(t.entryA, uint8_t(b.window[2 * slotWindowBytes + t.entryA - RegSlotWindow] | c.entryOffset));
        EXPECT_EQ(b.mode.computeResidual(&b.hw(), r), c.expected);
    }
}

// Mode 0's entry check: four equal entries clear the restart address's high
// byte; a high byte of 2 or more costs one more read.
TEST(U160Withdraw, CheckRepeatedEntries)
{
    struct Case {
        std::vector<uint8_t> reads;
        bool cleared;
        uint32_t count;
    };
    Case const cases[] = { { { 1, 0, 1, 0, 1, 0, 1, 0 }, true, 8 },
                           { { 1, 0, 1, 0, 2, 0, 1, 0 }, false, 8 },
                           { { 1, 3, 1, 3, 1, 3, 1, 3, 9 }, true, 9 } };
    for (Case const& c : cases) {
        Bench b(Mode0);
        size_t next = 0;
        b.chip().readHook = [&](uint8_t r, uint8_t& value) {
            if (r != regRepeatedEntries)
                return false;
            value = next < c.reads.size() ? c.reads[next] : 0;
            ++next;
            return true;
        };
        b.reg(RegSequencerAddressHigh) = 5;
        b.mode.checkRepeatedEntries(&b.hw());
        EXPECT_EQ(b.reg(RegSequencerAddressHigh), c.cleared ? 0 : 5);
        EXPECT_EQ(next, c.count);
    }
}

}

namespace {

std::vector<uint8_t>* released = nullptr;

// Recall: the target's blocks leave the selection, the selection queue and
// the new-request queue; the head moves to the first block of another
// target, the queue-in count drops by one per block, and the requests wait
// again at the front of their target's queue, before those that waited for a
// slot.
TEST(U160Withdraw, AbortTargetRequestsGivesTheTargetsBlocksBack)
{
    for (uint8_t mode : { Mode3, Mode4, Mode5, Mode6, Mode7 }) {
        SCOPED_TRACE(int(mode));
        Bench b(mode);
        std::vector<uint8_t> freed;
        released = &freed;
        b.mode.releaseSlot = [](Hw*, Req* r) { released->push_back(r->head.slot); };
        // Queue 1 -> 4 -> 6 -> 2 -> 0xFF; targets 3, 3, 5, 3.
        Req* a = b.place(0, 1, 3);
        b.place(1, 4, 3);
        Req* other = b.place(2, 6, 5);
        b.place(3, 2, 3);
        uint8_t const chain[] = { 1, 4, 6, 2 };
        for (uint32_t i = 0; i < 4; ++i)
            b.block(chain[i])[b.nextAt] = i + 1 < 4 ? chain[i + 1] : 0xFF;
        b.reg(b.v().nextSlot) = 1;
        b.reg(b.v().queueOut) = 20;
        b.hw().postedCount = 24;
        b.hw().adapterWait.reset();
        for (auto& q : b.hw().targetQueues)
            q.reset(2, 4);
        Req* waiting = b.place(4, 9, 3);
        b.table[9] = ChipLayer::listEnd<Req>();
        b.hw().adapterWait.append(waiting);
        Req* stranger = b.place(5, 10, 5);
        b.table[10] = ChipLayer::listEnd<Req>();
        b.hw().adapterWait.append(stranger);

        abortTargetRequests(&b.hw(), a);

        EXPECT_EQ(b.reg(b.v().nextSlot), 6);
        EXPECT_EQ(b.hw().postedCount, 21);
        EXPECT_EQ(b.reg(b.v().queueIn), 21);
        EXPECT_EQ(b.block(6)[b.nextAt], 0xFF);
        EXPECT_EQ(freed, (std::vector<uint8_t> { 1, 4, 2 }));
        for (uint8_t s : { 1, 4, 2 })
            EXPECT_EQ(b.table[s], ChipLayer::listEnd<Req>());
        EXPECT_EQ(b.table[6], other);
        auto& q = b.hw().targetQueues[3];
        EXPECT_TRUE(q.holdBits & ChipLayer::HoldRecall);
        std::vector<Req*> order;
        while (!q.wait.empty())
            order.push_back(q.wait.popHead());
        EXPECT_EQ(order, (std::vector<Req*> { a, &b.request[1], &b.request[3], waiting }));
        EXPECT_EQ(b.hw().adapterWait.popHead(), stranger);
        EXPECT_EQ(a->head.slot, ChipLayer::noSlot);
    }
    released = nullptr;
}

// Modes 4, 6: the chip's selection and its selection queue give their blocks
// of the target back too; a fetched block of the target is dropped.
TEST(U160Withdraw, AbortTargetRequestsClearsSelection)
{
    Bench b(Mode6);
    std::vector<uint8_t> freed;
    released = &freed;
    b.mode.releaseSlot = [](Hw*, Req* r) { released->push_back(r->head.slot); };
    Req* r = b.place(0, 1, 3); // selecting
    b.place(1, 4, 3); // selection queue head
    b.place(2, 6, 5); // selection queue, then tail
    b.place(3, 7, 3);
    uint8_t const link = commandBlockLayouts[Mode6].nextSlot;
    uint8_t const head = b.v().selectionHead;
    b.reg(head) = 4;
    b.window[4 * slotWindowBytes + link] = 6;
    b.window[6 * slotWindowBytes + link] = 7;
    b.window[7 * slotWindowBytes + link] = 0xFF;
    b.reg(uint8_t(head + 1)) = 7;
    b.reg(RegScsiSequence) = 0x44;
    b.reg(b.v().selectingSlot) = 1;
    b.reg(b.v().nextSlot) = 0xFF;
    b.reg(regFetchStatus) = FetchWaiting;
    b.hw().adapterWait.reset();
    for (auto& q : b.hw().targetQueues)
        q.reset(2, 4);
    abortTargetRequests(&b.hw(), r);
    EXPECT_EQ(b.reg(RegScsiSequence), 0x44 & scsiSequenceKeep);
    EXPECT_EQ(freed, (std::vector<uint8_t> { 1, 4, 7 }));
    EXPECT_EQ(b.reg(head), 6);
    EXPECT_EQ(b.reg(uint8_t(head + 1)), 6);
    EXPECT_EQ(b.slotByte(6, link), 0xFF);
    EXPECT_EQ(b.reg(regFetchStatus), FetchWaiting); // the queue's head is no block of the target

    // A fetched block of the target at the queue's head (or, in modes 4 and 6,
    // right behind it) is dropped; the even modes count one block less taken.
    for (uint8_t mode : { Mode4, Mode5 }) {
        for (uint8_t secondTarget : { uint8_t(3), uint8_t(5) }) {
            Bench f(mode);
            f.mode.releaseSlot = [](Hw*, Req* r) { released->push_back(r->head.slot); };
            Req* asker = f.place(0, 1, 3);
            f.table[1] = ChipLayer::listEnd<Req>();
            f.place(1, 4, 5);
            f.place(2, 6, secondTarget);
            f.block(4)[f.nextAt] = 6;
            f.block(6)[f.nextAt] = 0xFF;
            f.reg(f.v().nextSlot) = 4;
            f.reg(f.v().queueOut) = 9;
            f.hw().postedCount = 9;
            f.reg(regFetchStatus) = FetchWaiting;
            f.hw().adapterWait.reset();
            abortTargetRequests(&f.hw(), asker);
            bool const dropped = mode == Mode4 && secondTarget == 3;
            EXPECT_EQ(f.reg(regFetchStatus), dropped ? 0 : FetchWaiting) << int(mode) << " " << int(secondTarget);
            EXPECT_EQ(f.reg(f.v().queueOut), dropped ? 8 : 9);
        }
    }
    released = nullptr;
}

}

namespace {

// The chains are the chip's: one that loops back on itself ends the walks
// after one pass of the slots instead of holding the interrupt thread.
TEST(U160Direct, LoopingChainsEnd)
{
    Bench even(Mode0);
    even.place(0, 1, 1);
    even.place(1, 4, 2);
    Req* r = even.place(2, 5, 3);
    even.block(1)[even.nextAt] = 4;
    even.block(4)[even.nextAt] = 1;
    even.reg(even.v().nextSlot) = 1;
    even.reg(even.v().selectionHead) = 0xFF;
    even.mode.resumeRequest(&even.hw(), r);
    EXPECT_EQ(even.reg(even.v().selectionHead), 5);
    EXPECT_EQ(even.block(1)[even.nextAt], 4);

    Bench recall(Mode4);
    Req* asker = recall.place(0, 1, 3);
    recall.table[1] = ChipLayer::listEnd<Req>();
    recall.place(1, 4, 5);
    recall.place(2, 6, 5);
    recall.block(4)[recall.nextAt] = 6;
    recall.block(6)[recall.nextAt] = 4;
    uint8_t const link = commandBlockLayouts[Mode4].nextSlot;
    recall.window[4 * slotWindowBytes + link] = 6;
    recall.window[6 * slotWindowBytes + link] = 4;
    recall.reg(recall.v().selectionHead) = 4;
    recall.reg(recall.v().nextSlot) = 4;
    recall.hw().adapterWait.reset();
    for (auto& q : recall.hw().targetQueues)
        q.reset(2, 4);
    abortTargetRequests(&recall.hw(), asker);
    EXPECT_EQ(recall.reg(recall.v().selectionHead), 4);
    EXPECT_EQ(recall.reg(recall.v().nextSlot), 4);
    EXPECT_TRUE(recall.hw().targetQueues[3].wait.empty());
}

}
