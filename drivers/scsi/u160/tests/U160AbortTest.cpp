// Taking a request back from the sequencer program in each mode: the even
// modes' selection queue and finished list of on-chip slots, the new-request
// queue (its first two blocks only marked), the completion ring, the block
// being selected or fetched, the deferred abort and the armed abort message.
#include "drivers/scsi/u160/U160Abort.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

constexpr uint8_t slotCount = 7; // a ring of 8 entries
constexpr uint8_t reasonAbort = ChipLayer::CodeAbort;
constexpr uint8_t reasonReset = ChipLayer::CodeDeviceReset;

// An adapter in one mode: on-chip slots behind the slot window, a request of
// target 3 in every slot with its command block in host memory, an empty
// completion ring.
struct Rig {
    explicit Rig(Mode m)
        : mode(m)
    {
        hw().modeIndex = m;
        hw().variantIndex = variantOfMode(m);
        hw().requestSlotCount = slotCount;
        EXPECT_TRUE(bindTables(&hw()));
        chip().readHook = [this](uint8_t r, uint8_t& v) {
            if (r < RegSlotWindow || r >= RegSlotWindow + slotWindowBytes)
                return false;
            v = slots[chip().reg[RegSlotSelect]][r - RegSlotWindow];
            return true;
        };
        chip().writeHook = [this](uint8_t r, uint8_t v) {
            if (r < RegSlotWindow || r >= RegSlotWindow + slotWindowBytes)
                return false;
            slots[chip().reg[RegSlotSelect]][r - RegSlotWindow] = v;
            return true;
        };
        unit = { &hw(), 3, 0, &hw().targetSettings[3], nullptr };
        for (uint8_t i = 0; i < slotCount; ++i) {
            descriptors[i] = { i, 0, commandBlockBytesLarge, blocks[i], nullptr };
            requests[i].head.kind = ChipLayer::KindCommand;
            requests[i].head.owner = &unit;
            requests[i].head.slot = i;
            requests[i].slotDescriptor = &descriptors[i];
            table[i] = &requests[i];
        }
        hw().slotTable = table;
        hw().completionRing = ring;
        std::fill(std::begin(ring), std::end(ring), ringEmpty);
        ModeRegisters const& v = hw().modeTable->registerMap;
        for (uint8_t reg : { v.activeSlot, v.selectingSlot, v.nextSlot })
            chip().reg[reg] = slotLast;
        if (modeHasSlots(m)) {
            chip().reg[v.selectionHead] = chip().reg[v.selectionHead + 1] = slotLast;
            chip().reg[v.finishedHead] = slotLast;
        }
        chip().reg[RegSlotSelect] = savedSelect;
    }
    Rig(Rig const&) = delete;

    Hw& hw() { return adapter.hw(); }
    FakeChip& chip() { return adapter.chip; }
    ModeTable const& routines() { return *hw().modeTable; }
    Req* req(uint8_t i) { return &requests[i]; }
    bool finished(uint8_t i) { return table[i] == ChipLayer::listEnd<Req>(); }
    uint8_t linkOf(uint8_t slot) { return slots[slot][commandBlockLayouts[mode].nextSlot]; }

    // A list of on-chip slots (selection queue or finished list).
    void slotList(uint8_t headRegister, bool tail, std::vector<uint8_t> const& order)
    {
        chip().reg[headRegister] = order.empty() ? slotLast : order.front();
        if (tail)
            chip().reg[headRegister + 1] = order.empty() ? slotLast : order.back();
        for (size_t k = 0; k < order.size(); ++k)
            slots[order[k]][commandBlockLayouts[mode].nextSlot] = k + 1 < order.size() ? order[k + 1] : slotLast;
    }
    std::vector<uint8_t> walkSlots(uint8_t headRegister)
    {
        std::vector<uint8_t> out;
        for (uint8_t i = chip().reg[headRegister]; i != slotLast && out.size() <= slotCount; i = linkOf(i))
            out.push_back(i);
        return out;
    }

    // The new-request queue: blocks linked in host memory, the posted count
    // ahead of the program's by their number.
    void newRequests(std::vector<uint8_t> const& order)
    {
        ModeTable const& t = routines();
        chip().reg[t.registerMap.nextSlot] = order.front();
        for (size_t k = 0; k < order.size(); ++k) {
            uint8_t const next = k + 1 < order.size() ? order[k + 1] : order.front() ^ 0x80;
            t.setNextSlot(&hw(), req(order[k]), next);
            if (t.setLink32)
                t.setLink32(&hw(), req(order[k]), 0x1000u * (next + 1));
        }
        hw().postedCount = 20;
        chip().reg[t.registerMap.queueOut] = uint8_t(20 - order.size());
    }
    std::vector<uint8_t> walkNewRequests()
    {
        std::vector<uint8_t> out;
        uint8_t i = chip().reg[routines().registerMap.nextSlot];
        for (uint32_t n = uint8_t(hw().postedCount - chip().reg[routines().registerMap.queueOut]); n--;) {
            out.push_back(i);
            i = routines().getNextSlot(&hw(), req(i));
        }
        return out;
    }

    // Completion-ring entries from index `at` in phase `phase`, wrapping.
    void completions(uint8_t at, uint8_t phase, std::vector<uint8_t> const& order)
    {
        hw().ringRead = at;
        hw().ringPhase = phase;
        hw().pendingCompletions = uint8_t(order.size());
        for (uint8_t slot : order) {
            ring[at * ringEntryBytes] = slot;
            ring[at * ringEntryBytes + ringPhaseOffset] = phase;
            if (++at == slotCount + 1) {
                at = 0;
                ++phase;
            }
        }
    }
    // What the interrupt entry would take from the ring.
    std::vector<uint8_t> drain()
    {
        std::vector<uint8_t> out;
        uint8_t at = hw().ringRead;
        uint8_t phase = hw().ringPhase;
        while (ring[at * ringEntryBytes + ringPhaseOffset] == phase && out.size() <= slotCount) {
            out.push_back(ring[at * ringEntryBytes]);
            if (++at == slotCount + 1) {
                at = 0;
                ++phase;
            }
        }
        return out;
    }

    static constexpr uint8_t savedSelect = 0x5A;
    Mode mode;
    FakeAdapter adapter;
    uint8_t slots[256][slotWindowBytes] = {};
    uint8_t blocks[slotCount][commandBlockBytesLarge] = {};
    SlotDescriptor descriptors[slotCount];
    RequestBlock requests[slotCount] = {};
    Req* table[slotCount];
    uint8_t ring[(slotCount + 1) * ringEntryBytes];
    TargetUnit unit;
};

constexpr Mode evenModes[] = { Mode0, Mode4, Mode6 };
constexpr Mode oddModes[] = { Mode3, Mode5, Mode7 };

TEST(U160Abort, SelectionQueueUnlinksAndKeepsItsTailRight)
{
    struct Case {
        std::vector<uint8_t> queue;
        uint8_t victim;
        std::vector<uint8_t> left;
        uint8_t tail;
    };
    Case const cases[] = {
        { { 2, 5, 1 }, 2, { 5, 1 }, 1 }, // the head: tail unchanged
        { { 2, 5, 1 }, 5, { 2, 1 }, 1 },
        { { 2, 5, 1 }, 1, { 2, 5 }, 5 }, // the tail moves back
        { { 4 }, 4, {}, 4 }, // empty now; the tail register is left
    };
    for (Mode m : evenModes)
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " victim " << int(c.victim));
            Rig rig(m);
            uint8_t const head = rig.routines().registerMap.selectionHead;
            rig.slotList(head, true, c.queue);
            ASSERT_TRUE(rig.routines().unlinkFromListB(&rig.hw(), rig.req(c.victim), 0x31, true));
            EXPECT_EQ(rig.walkSlots(head), c.left);
            EXPECT_EQ(rig.chip().reg[head + 1], c.tail);
            EXPECT_EQ(rig.req(c.victim)->head.completionCode, 0x31);
            EXPECT_EQ(rig.req(c.victim)->state, StateTakenBack);
            EXPECT_TRUE(rig.finished(c.victim));
            EXPECT_EQ(rig.chip().reg[RegSlotSelect], Rig::savedSelect);
            // Not there: false, nothing changed.
            EXPECT_FALSE(rig.routines().unlinkFromListB(&rig.hw(), rig.req(6), 0x31, true));
            EXPECT_FALSE(rig.finished(6));
            EXPECT_EQ(rig.req(6)->state, StateNone);
        }
}

TEST(U160Abort, FinishedListUnlinksWithoutTouchingTheCode)
{
    for (Mode m : evenModes) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        uint8_t const head = rig.routines().registerMap.finishedHead;
        rig.slotList(head, false, { 3, 0, 6 });
        rig.req(0)->head.completionCode = 0x11;
        ASSERT_TRUE(rig.routines().unlinkFromListA(&rig.hw(), rig.req(0), true));
        EXPECT_EQ(rig.walkSlots(head), (std::vector<uint8_t> { 3, 6 }));
        EXPECT_EQ(rig.req(0)->head.completionCode, 0x11);
        EXPECT_EQ(rig.req(0)->state, StateCannotStop);
        EXPECT_TRUE(rig.finished(0));
        // Unlinked but not finished.
        ASSERT_TRUE(rig.routines().unlinkFromListA(&rig.hw(), rig.req(6), false));
        EXPECT_EQ(rig.walkSlots(head), (std::vector<uint8_t> { 3 }));
        EXPECT_FALSE(rig.finished(6));
    }
}

TEST(U160Abort, ALoopingSlotListEndsTheWalk)
{
    Rig rig(Mode4);
    uint8_t const head = rig.routines().registerMap.selectionHead;
    rig.slotList(head, true, { 1, 2 });
    rig.slots[2][commandBlockLayouts[Mode4].nextSlot] = 1; // 1 -> 2 -> 1 ...
    EXPECT_FALSE(rig.routines().unlinkFromListB(&rig.hw(), rig.req(5), 0x31, true));
    EXPECT_EQ(rig.chip().reg[RegSlotSelect], Rig::savedSelect);
}

TEST(U160Abort, NewRequestQueueMarksItsFirstTwoBlocksAndUnlinksTheRest)
{
    std::vector<uint8_t> const queue = { 4, 1, 5, 0, 2 };
    for (Mode m : sequencerModes)
        for (size_t k = 0; k < queue.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " position " << k);
            Rig rig(m);
            rig.newRequests(queue);
            uint8_t const victim = queue[k];
            CommandBlockLayout const& f = commandBlockLayouts[m];
            ASSERT_TRUE(rig.routines().unlinkFromWaitingChain(&rig.hw(), rig.req(victim), reasonAbort));
            EXPECT_EQ(rig.req(victim)->head.completionCode, reasonAbort);
            EXPECT_EQ(rig.req(victim)->state, StateTakenBack);
            uint8_t const queueIn = rig.routines().registerMap.queueIn;
            if (k < 2) {
                EXPECT_EQ(rig.walkNewRequests(), queue);
                EXPECT_EQ(rig.hw().postedCount, 20);
                EXPECT_EQ(rig.blocks[victim][f.mark] & f.markBit, f.markBit);
                EXPECT_FALSE(rig.finished(victim));
            } else {
                std::vector<uint8_t> left = queue;
                left.erase(left.begin() + k);
                EXPECT_EQ(rig.walkNewRequests(), left);
                EXPECT_EQ(rig.hw().postedCount, 19);
                EXPECT_EQ(rig.chip().reg[queueIn], 19);
                EXPECT_EQ(rig.blocks[victim][f.mark] & f.markBit, 0);
                EXPECT_TRUE(rig.finished(victim));
                if (rig.routines().getLink32) {
                    Req* before = rig.req(queue[k - 1]);
                    EXPECT_EQ(rig.routines().getLink32(&rig.hw(), before),
                              0x1000u * (rig.routines().getNextSlot(&rig.hw(), before) + 1));
                }
            }
        }
}

TEST(U160Abort, ABlockOutsideTheNewRequestQueueIsNotFound)
{
    for (Mode m : sequencerModes) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        rig.newRequests({ 4, 1 });
        EXPECT_FALSE(rig.routines().unlinkFromWaitingChain(&rig.hw(), rig.req(6), reasonAbort));
        EXPECT_EQ(rig.req(6)->state, StateNone);
        EXPECT_EQ(rig.hw().postedCount, 20);
    }
}

TEST(U160Abort, RemovingFromTheRingKeepsTheOtherEntriesInOrder)
{
    struct Case {
        uint8_t at;
        uint8_t phase;
        std::vector<uint8_t> filled;
        uint8_t victim;
        bool found;
    };
    Case const cases[] = {
        { 0, 0, { 6, 2, 4, 1, 3 }, 4, true }, // the 3rd of 5
        { 5, 9, { 6, 2, 4, 1, 3 }, 1, true }, // across the wrap
        { 5, 255, { 6, 2, 4, 1, 3 }, 6, true }, // the first entry; the phase wraps too
        { 2, 3, { 6, 2 }, 4, false },
    };
    for (Mode m : { Mode0, Mode7 })
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " at " << int(c.at));
            Rig rig(m);
            rig.completions(c.at, c.phase, c.filled);
            EXPECT_EQ(rig.routines().removeFromCompletionRing(&rig.hw(), rig.req(c.victim)), c.found);
            std::vector<uint8_t> left = c.filled;
            if (c.found)
                left.erase(std::find(left.begin(), left.end(), c.victim));
            EXPECT_EQ(rig.drain(), left);
            EXPECT_EQ(rig.hw().ringRead, c.found ? (c.at + 1) % (slotCount + 1) : c.at);
            EXPECT_EQ(rig.hw().pendingCompletions, left.size());
            EXPECT_EQ(rig.finished(c.victim), c.found);
            EXPECT_EQ(rig.req(c.victim)->state, c.found ? StateCannotStop : StateNone);
        }
}

TEST(U160Abort, ARingOfThePreviousLapIsEmpty)
{
    Rig rig(Mode3);
    rig.completions(0, 4, { 2, 3 });
    rig.hw().ringPhase = 5;
    EXPECT_FALSE(rig.routines().removeFromCompletionRing(&rig.hw(), rig.req(2)));
    EXPECT_FALSE(rig.finished(2));
}

TEST(U160Abort, CancelFoundNowhereDefersAndKeepsTheFirstReason)
{
    for (Mode m : sequencerModes) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        rig.newRequests({ 0, 1, 2 });
        Req* r = rig.req(5);
        r->head.completionCode = ChipLayer::CodeSelectionTimeout;
        rig.routines().cancelRequest(&rig.hw(), r, reasonAbort);
        EXPECT_EQ(r->head.completionCode, ChipLayer::CodeSelectionTimeout);
        EXPECT_EQ(r->state, StateAbortDeferred);
        EXPECT_TRUE(rig.hw().chipFlags & ChSeqEventPending);
        EXPECT_FALSE(rig.finished(5));
        // The program's break at its next safe point.
        uint8_t const breakRegister = m == Mode0 || m == Mode3 ? uint8_t(RegSequencerControl)
                                                               : rig.routines().registerMap.hostRequest;
        uint8_t const breakBit = m == Mode0 || m == Mode3 ? uint8_t(SequencerBreakEnable) : breakFirst;
        EXPECT_TRUE(rig.chip().reg[breakRegister] & breakBit);
    }
}

TEST(U160Abort, CancelTakesTheReasonWhereItFindsTheRequest)
{
    for (Mode m : sequencerModes) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        rig.newRequests({ 0, 1, 2 });
        rig.completions(3, 0, { 6 });
        rig.routines().cancelRequest(&rig.hw(), rig.req(2), reasonAbort);
        EXPECT_EQ(rig.req(2)->head.completionCode, reasonAbort);
        EXPECT_EQ(rig.req(2)->state, StateTakenBack);
        EXPECT_TRUE(rig.finished(2));
        rig.routines().cancelRequest(&rig.hw(), rig.req(6), reasonAbort);
        EXPECT_EQ(rig.req(6)->state, StateCannotStop);
        EXPECT_TRUE(rig.finished(6));
        EXPECT_FALSE(rig.hw().chipFlags & ChSeqEventPending);
    }
}

TEST(U160Abort, CancelForATargetResetFinishesWhatItFindsNowhere)
{
    for (Mode m : sequencerModes) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        rig.routines().cancelRequest(&rig.hw(), rig.req(3), reasonReset);
        EXPECT_EQ(rig.req(3)->head.completionClass, ChipLayer::ClassTerminated);
        EXPECT_EQ(rig.req(3)->head.completionCode, reasonReset);
        EXPECT_TRUE(rig.finished(3));
        EXPECT_FALSE(rig.hw().chipFlags & ChSeqEventPending);
    }
    // The even modes look in the selection queue too.
    Rig rig(Mode0);
    uint8_t const head = rig.routines().registerMap.selectionHead;
    rig.slotList(head, true, { 1, 3 });
    rig.routines().cancelRequest(&rig.hw(), rig.req(3), reasonReset);
    EXPECT_EQ(rig.walkSlots(head), (std::vector<uint8_t> { 1 }));
    EXPECT_EQ(rig.req(3)->state, StateTakenBack);
}

TEST(U160Abort, CancelMarksTheBlockAFetchHolds)
{
    for (Mode m : { Mode0, Mode4, Mode5, Mode6, Mode7 }) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        CommandBlockLayout const& f = commandBlockLayouts[m];
        bool const odd = m == Mode5 || m == Mode7;
        // A running fetch ends after three polls.
        uint32_t polls = 0;
        rig.chip().reg[regFetchStatus] = FetchRunning;
        auto window = rig.chip().readHook;
        rig.chip().readHook = [&](uint8_t r, uint8_t& v) {
            if (r == regFetchStatus && ++polls == 3)
                rig.chip().reg[regFetchStatus] = FetchWaiting | FetchEnded;
            return window(r, v);
        };
        rig.chip().reg[regFetchSlot] = odd ? 1 : 4;
        if (odd) { // the block at 0x2000 + 4 * 64 is being fetched
            rig.chip().reg[regBlockAreaOdd + 1] = 0x20;
            rig.chip().reg[regFetchAddress] = 0x01;
            rig.chip().reg[regFetchAddress + 1] = 0x21;
        }
        rig.routines().cancelRequest(&rig.hw(), rig.req(4), reasonAbort);
        EXPECT_EQ(rig.req(4)->state, StateTakenBack);
        EXPECT_EQ(rig.req(4)->head.completionCode, reasonAbort);
        EXPECT_EQ(rig.slots[odd ? 1 : 4][f.mark] & f.markBit, f.markBit);
        EXPECT_FALSE(rig.finished(4));
        EXPECT_EQ(rig.chip().reg[RegSlotSelect], Rig::savedSelect);
        EXPECT_EQ(rig.adapter.chip.delays, 1u);
        EXPECT_EQ(rig.hw().markedBlockCount, m == Mode7 ? 1u : 0u);
        if (m == Mode7) {
            EXPECT_EQ(rig.chip().reg[regMarkedBlocks7] & markedBlocksQueued, markedBlocksQueued);
        }
    }
    // Mode 3 has no fetch to look at.
    Rig rig(Mode3);
    rig.chip().reg[regFetchStatus] = FetchWaiting;
    rig.routines().cancelRequest(&rig.hw(), rig.req(4), reasonAbort);
    EXPECT_EQ(rig.chip().countReads(regFetchStatus), 0u);
    EXPECT_EQ(rig.req(4)->state, StateAbortDeferred);
}

TEST(U160Abort, WithdrawLeavesARequestPastStoppingToItsCompletion)
{
    for (Mode m : { Mode0, Mode4, Mode5, Mode6, Mode7 })
        for (auto [reg, bits] :
             { std::pair { uint8_t(RegStatusEB), busOwnedEB }, std::pair { uint8_t(regFetchStatus), uint8_t(0x08) },
               std::pair { uint8_t(RegTransferReset), uint8_t(0x20) } }) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " register " << int(reg));
            Rig rig(m);
            rig.chip().reg[rig.routines().registerMap.activeSlot] = 2;
            rig.chip().reg[reg] = bits;
            rig.req(2)->head.completionClass = ChipLayer::ClassTerminated;
            rig.routines().withdrawRequest(&rig.hw(), rig.req(2));
            EXPECT_EQ(rig.req(2)->state, StateCannotStop);
            EXPECT_EQ(rig.req(2)->head.completionClass, ChipLayer::ClassNone);
            EXPECT_FALSE(rig.finished(2));
        }
}

TEST(U160Abort, WithdrawMarksTheBlockBeingSelected)
{
    struct Case {
        Mode mode;
        uint8_t markedSlot;
    };
    // Mode 3 marks slot 1; modes 5, 7 the other of the two slots.
    Case const cases[] = { { Mode0, 2 }, { Mode3, 1 },
                           { Mode4, 2 }, { Mode5, Rig::savedSelect ^ 1 },
                           { Mode6, 2 }, { Mode7, Rig::savedSelect ^ 1 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Rig rig(c.mode);
        CommandBlockLayout const& f = commandBlockLayouts[c.mode];
        rig.chip().reg[RegScsiSequence] = scsiSelecting;
        rig.chip().reg[rig.routines().registerMap.selectingSlot] = 2;
        rig.routines().withdrawRequest(&rig.hw(), rig.req(2));
        EXPECT_EQ(rig.req(2)->state, StateTakenBack);
        EXPECT_EQ(rig.slots[c.markedSlot][f.mark] & f.markBit, f.markBit);
        EXPECT_EQ(rig.chip().reg[RegSlotSelect], Rig::savedSelect);
        EXPECT_FALSE(rig.finished(2));
    }
}

TEST(U160Abort, WithdrawArmsTheAbortMessageAndPutsTheBlockFirst)
{
    struct Case {
        uint16_t flags;
        uint8_t message;
    };
    Case const messages[] = { { 0, ChipLayer::MessageAbort },
                              { ChipLayer::ReqTagged, ChipLayer::MessageAbortTag },
                              { ChipLayer::ReqTagged | reqHeadOfQueue, ChipLayer::MessageAbort } };
    for (Mode m : sequencerModes)
        for (Case const& c : messages) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " flags " << c.flags);
            Rig rig(m);
            CommandBlockLayout const& f = commandBlockLayouts[m];
            rig.req(5)->head.flags = c.flags;
            rig.chip().reg[rig.routines().registerMap.activeSlot] = 1; // another request on the bus
            rig.routines().withdrawRequest(&rig.hw(), rig.req(5));
            EXPECT_EQ(rig.req(5)->state, StateAbortArmed);
            EXPECT_FALSE(rig.finished(5));
            // Even modes arm the on-chip slot, odd modes the block in host memory.
            uint8_t const* b = modeHasSlots(m) ? rig.slots[5] : rig.blocks[5];
            EXPECT_EQ(b[f.mark] & f.markBit, f.markBit);
            EXPECT_EQ(b[f.messageFlag] & blockSendMessage, blockSendMessage);
            EXPECT_EQ(b[f.message], c.message);
            if (modeHasSlots(m)) {
                EXPECT_EQ(rig.walkSlots(rig.routines().registerMap.selectionHead), (std::vector<uint8_t> { 5 }));
            } else {
                EXPECT_EQ(rig.chip().reg[rig.routines().registerMap.nextSlot], 5);
            }
            EXPECT_EQ(rig.chip().reg[RegSlotSelect], Rig::savedSelect);
            EXPECT_EQ(rig.hw().markedBlockCount, m == Mode7 ? 1u : 0u);
        }
}

TEST(U160Abort, WithdrawInModes5And7EndsWheneverAFetchedBlockWaits)
{
    // Whether or not the fetched block is r's; r is not on the bus.
    for (Mode m : { Mode5, Mode7 })
        for (uint8_t fetched : { uint8_t(2), uint8_t(6) }) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m) << " fetched " << int(fetched));
            Rig rig(m);
            rig.chip().reg[regFetchStatus] = FetchWaiting;
            rig.chip().reg[regFetchSlot] = fetched;
            rig.routines().withdrawRequest(&rig.hw(), rig.req(2));
            EXPECT_EQ(rig.req(2)->state, StateTakenBack);
            EXPECT_FALSE(rig.finished(2));
            EXPECT_EQ(rig.hw().markedBlockCount, m == Mode7 ? 1u : 0u);
            EXPECT_EQ(rig.blocks[2][commandBlockLayouts[m].messageFlag] & blockSendMessage, 0);
        }
}

TEST(U160Abort, WithdrawInMode7DefersARequestNotYetStarted)
{
    Rig rig(Mode7);
    rig.chip().reg[rig.routines().registerMap.activeSlot] = 2;
    rig.routines().withdrawRequest(&rig.hw(), rig.req(2));
    EXPECT_TRUE(rig.hw().chipFlags & ChSeqEventPending);
    EXPECT_EQ(rig.req(2)->state, StateNone);
    EXPECT_EQ(rig.blocks[2][commandBlockLayouts[Mode7].messageFlag] & blockSendMessage, 0);
}

TEST(U160Abort, WithdrawInMode3NeverLooksAtTheActiveBlock)
{
    Rig rig(Mode3);
    rig.chip().reg[rig.routines().registerMap.activeSlot] = 2;
    rig.chip().reg[RegStatusEB] = busOwnedEB;
    rig.routines().withdrawRequest(&rig.hw(), rig.req(2));
    EXPECT_EQ(rig.chip().countReads(rig.routines().registerMap.activeSlot), 0u);
    EXPECT_EQ(rig.req(2)->state, StateAbortArmed);
}

TEST(U160Abort, EvenModesWithdrawFromTheirListsBeforeArming)
{
    for (Mode m : evenModes) {
        SCOPED_TRACE(int(m));
        Rig rig(m);
        uint8_t const head = rig.routines().registerMap.selectionHead;
        rig.slotList(head, true, { 0, 2, 6 });
        rig.req(2)->head.completionCode = reasonAbort;
        rig.routines().withdrawRequest(&rig.hw(), rig.req(2));
        EXPECT_EQ(rig.walkSlots(head), (std::vector<uint8_t> { 0, 6 }));
        EXPECT_EQ(rig.req(2)->state, StateTakenBack);
        EXPECT_EQ(rig.req(2)->head.completionCode, reasonAbort);
        EXPECT_TRUE(rig.finished(2));
    }
}

}
