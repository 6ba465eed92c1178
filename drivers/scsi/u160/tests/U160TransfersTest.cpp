// A target's transfer setting in each sequencer mode: the host's record, the
// chip's live and per-target registers and the command blocks of its requests
// already in the chip (in the slot table or the sequencer's waiting chain);
// fast-20 in modes 0 and 3; the break enables, data-pointer registers, mode
// hooks and the transfer-change bracket.
#include "drivers/scsi/u160/U160Transfers.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/tests/U160TransferBench.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
using Loads = std::vector<std::pair<uint8_t, TransferWord>>;

// The mode's own table (its routines and register map).
void bindTransferSlots(ModeTable& table, uint8_t mode)
{
    table = *modeTables[mode];
}

// Requests of targets in slots 0..n-1, each with a command block of its own.
struct Slots {
    explicit Slots(Bench& bench, std::vector<uint8_t> const& targets)
        : units(targets.size())
        , requests(targets.size())
        , descriptors(targets.size())
        , blocks(targets.size(), std::vector<uint8_t>(commandBlockBytesLarge))
        , table(targets.size())
    {
        for (size_t i = 0; i < targets.size(); ++i) {
            units[i] = { &bench.hw(), targets[i], 0, &bench.hw().targetSettings[targets[i]], nullptr };
            requests[i].head.kind = ChipLayer::KindCommand;
            requests[i].head.owner = &units[i];
            requests[i].slotDescriptor = &descriptors[i];
            descriptors[i] = { uint8_t(i), 0, commandBlockBytesLarge, blocks[i].data(), nullptr };
            table[i] = &requests[i];
        }
        bench.hw().slotTable = table.data();
        bench.hw().requestSlotCount = uint8_t(table.size());
    }
    // Slot `from` is followed by slot `to` in the sequencer's waiting chain.
    void link(uint8_t from, uint8_t to) { descriptors[from].next = &descriptors[to]; }

    std::vector<TargetUnit> units;
    std::vector<RequestBlock> requests;
    std::vector<SlotDescriptor> descriptors;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<RequestBlock*> table;
};

TEST(U160Transfers, SetTargetTransferReachesRecordRegistersAndRequestsPerMode)
{
    struct Case {
        uint8_t mode;
        uint16_t chipFlags;
        uint8_t busTarget; // mode 3: register 0xA2 (bank 1); modes 4, 5: 0xA1 / 0xAC
        TransferWord word;
        Writes writes; // in order, host control and the bank's restore aside
        Loads live;
        uint8_t blockBytes[2]; // the command block's transfer bytes of target 5's request
        TransferWord current;
        uint16_t chipFlagsAfter;
    };
    Case const cases[] = {
        { Mode0, ChTransferToLive, 0, 0x1F, { { 0x25, 0x1F }, { 0x04, 0x1F } }, {}, { 0, 0 }, 0, 0 },
        { Mode0, 0, 0, 0x1F, { { 0x25, 0x1F } }, {}, { 0, 0 }, 0, 0 },
        { Mode3,
          ChTransferToLive,
          5,
          0x1F,
          { { 0x90, 0x01 }, { 0xBD, 0x1F }, { 0x90, 0x00 }, { 0x04, 0x1F } },
          {},
          { 0x1F, 0 },
          0x1F,
          0 },
        { Mode3, 0, 4, 0x1F, { { 0x90, 0x01 }, { 0x90, 0x00 } }, {}, { 0x1F, 0 }, 0x1F, 0 },
        { Mode4,
          ChTransferToLive,
          0x35,
          0x2013,
          { { 0xA3, 0x13 }, { 0xA4, 0x20 } },
          { { 5, 0x2013 } },
          { 0x13, 0x20 },
          0x2013,
          0 },
        { Mode4, 0, 0x34, 0x2013, {}, {}, { 0x13, 0x20 }, 0x2013, 0 },
        { Mode5, 0, 0x05, 0x2013, { { 0xC4, 0x13 }, { 0xC5, 0x20 } }, {}, { 0x13, 0x20 }, 0x2013, 0 },
        { Mode6, 0, 0, 0x2042, {}, { { 5, 0x2042 } }, { 1, 0 }, 0x2042, 0 },
        { Mode6, 0, 0, transferNegotiate, {}, {}, { 2, 0 }, transferNegotiate, 0 },
        { Mode7, 0, 0, transferNegotiate, {}, {}, { 2, 0 }, transferNegotiate, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " word " << c.word);
        Bench bench(Variant0);
        bench.useMode(c.mode);
        bindTransferSlots(bench.mode, c.mode);
        Slots slots(bench, { 2, 5, 7 });
        ModeTransferRegisters const& at = modeTransferTable[c.mode];
        if (c.mode == Mode3)
            bench.chip().reg[at.busTarget] = c.busTarget; // bank 1 and bank 0 alike
        else if (at.busTarget != noRegister)
            bench.chip().reg[at.busTarget] = c.busTarget;
        bench.chip().reg[RegHostControl] = HostPause;
        bench.hw().chipFlags = c.chipFlags;
        bench.chip().writes.clear();
        bench.mode.setTargetTransfer(&bench.hw(), 5, c.word);
        Writes writes;
        for (auto const& w : bench.chip().writes)
            if (w.first != RegHostControl)
                writes.push_back(w);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(bench.fake.liveLoads, c.live);
        uint8_t const offset = at.blockWord == noRegister ? 0 : at.blockWord;
        EXPECT_EQ(slots.blocks[1][offset], c.blockBytes[0]);
        EXPECT_EQ(slots.blocks[1][offset + 1], c.blockBytes[1]);
        EXPECT_EQ(slots.blocks[0][offset], 0); // another target's request
        EXPECT_EQ(bench.hw().targetSettings[5].current, c.current);
        EXPECT_EQ(bench.hw().chipFlags, c.chipFlagsAfter);
        EXPECT_EQ(bench.mode.getTargetTransfer(&bench.hw(), 5), c.mode == Mode0 ? uint8_t(c.word) : c.word);
    }

    // Mode 3 pauses a running sequencer for the bus target's register and restores it.
    Bench bench(Variant0);
    bench.useMode(Mode3);
    bindTransferSlots(bench.mode, Mode3);
    bench.chip().reg[RegHostControl] = HostInterruptEnable;
    bench.mode.storeTargetTransfer(&bench.hw(), 5, 0x10);
    ASSERT_GE(bench.chip().writes.size(), 2u);
    EXPECT_EQ(bench.chip().writes.front(),
              std::make_pair(uint8_t(RegHostControl), uint8_t(HostInterruptEnable | HostPause)));
    EXPECT_EQ(bench.chip().writes.back(), std::make_pair(uint8_t(RegHostControl), uint8_t(HostInterruptEnable)));

    // A request that flags itself carries 2 more in modes 6 and 7.
    bench.useMode(Mode6);
    Slots flagged(bench, { 5 });
    flagged.requests[0].head.flags = 0x02;
    setRequestTransfer67(&bench.hw(), &flagged.requests[0], transferNegotiate);
    EXPECT_EQ(flagged.blocks[0][0x03], 4);
}

TEST(U160Transfers, QueuedSettingReachesTheWaitingChainUpToThePostedCount)
{
    struct Case {
        uint8_t sequencerCount; // the sequencer's queue counter
        uint8_t posted;
        uint8_t head; // the slot the chain starts at
        std::vector<uint8_t> changed; // slots whose command block took the word
    };
    // The chain: slot 0 (target 5) → 1 (target 2) → 2 (target 5) → 3 (target 5), then an index past the table.
    Case const cases[] = {
        { 7, 7, 0, {} }, // nothing waits
        { 7, 8, 0, { 0 } },
        { 7, 10, 0, { 0, 2 } },
        { 0xFE, 0x04, 0, { 0, 2, 3 } }, // the counters wrap; the chain leaves the table first
        { 7, 10, 0xFF, {} }, // no head
        { 7, 9, 1, { 2 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.sequencerCount) << " to " << int(c.posted) << " from " << int(c.head));
        Bench bench(Variant1);
        bench.useMode(Mode5);
        bindTransferSlots(bench.mode, Mode5);
        Slots slots(bench, { 5, 2, 5, 5 });
        slots.link(0, 1);
        slots.link(1, 2);
        slots.link(2, 3);
        SlotDescriptor beyond = { 9, 0, 0, nullptr, nullptr };
        slots.descriptors[3].next = &beyond;
        ModeRegisters const& map = modeRegisterTable[Mode5];
        bench.chip().reg[map.queueOut] = c.sequencerCount;
        bench.chip().reg[map.nextSlot] = c.head;
        bench.hw().postedCount = c.posted;
        bench.mode.setTargetTransferQueued(&bench.hw(), 5, 0x1234);
        EXPECT_EQ(bench.hw().targetSettings[5].current, 0x1234);
        for (uint8_t slot = 0; slot < 4; ++slot) {
            bool const changed = std::find(c.changed.begin(), c.changed.end(), slot) != c.changed.end();
            EXPECT_EQ(slots.blocks[slot][0x24], changed ? 0x34 : 0) << int(slot);
        }
    }
}

TEST(U160Transfers, Fast20FollowsThePeriodInModes0And3)
{
    struct Case {
        uint8_t mode;
        uint8_t target;
        uint8_t factor;
        bool on;
        uint8_t bitmap; // mode 0: the register of the target's bit
        uint8_t bit;
    };
    Case const cases[] = {
        { Mode0, 5, 24, true, 0x76, 0x20 }, { Mode0, 5, 25, false, 0x76, 0x20 }, { Mode0, 12, 12, true, 0x77, 0x10 },
        { Mode3, 5, 24, true, 0, 0 },       { Mode3, 5, 25, false, 0, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " factor " << int(c.factor));
        Bench bench(Variant0);
        bench.useMode(c.mode);
        Slots slots(bench, { c.target, 1 });
        // Start from the other state, so both directions are seen.
        if (c.mode == Mode0) {
            bench.chip().reg[c.bitmap] = c.on ? 0 : 0xFF;
            bench.chip().reg[RegScsiTransferControl] = c.on ? 0 : 0xFF;
            setFast20ForPeriod0(&bench.hw(), c.target, c.factor);
            EXPECT_EQ(bench.chip().reg[c.bitmap], c.on ? c.bit : uint8_t(0xFF & ~c.bit));
            EXPECT_EQ(isFast20Enabled0(&bench.hw(), c.target), c.on);
            clearFast20Mode0(&bench.hw(), c.target);
            EXPECT_FALSE(isFast20Enabled0(&bench.hw(), c.target));
            EXPECT_EQ(bench.chip().reg[RegScsiTransferControl] & transferFast20, 0);
            clearAllFast20Mode0(&bench.hw());
            EXPECT_EQ(bench.chip().reg[0x76] | bench.chip().reg[0x77], 0);
            continue;
        }
        bench.hw().targetSettings[c.target].flags = c.on ? 0 : SetFast20InForce;
        bench.chip().reg[regLiveFast20] = c.on ? 0 : liveFast20Bit;
        bench.chip().reg[RegScsiTransferControl] = c.on ? 0 : transferFast20;
        for (auto& block : slots.blocks)
            block[0x01] = c.on ? 0 : blockFast20Bit;
        setFast20ForPeriod3(&bench.hw(), c.target, c.factor);
        EXPECT_EQ(isFast20Enabled3(&bench.hw(), c.target), c.on);
        EXPECT_EQ(bool(bench.chip().reg[regLiveFast20] & liveFast20Bit), c.on);
        EXPECT_EQ(bool(bench.chip().reg[RegScsiTransferControl] & transferFast20), c.on);
        EXPECT_EQ(bool(slots.blocks[0][0x01] & blockFast20Bit), c.on);
        EXPECT_EQ(bool(slots.blocks[1][0x01] & blockFast20Bit), !c.on); // target 1's request keeps its flag
        clearFast20Mode3(&bench.hw(), c.target);
        EXPECT_FALSE(isFast20Enabled3(&bench.hw(), c.target));
        EXPECT_EQ(slots.blocks[0][0x01] & blockFast20Bit, 0);
        bench.hw().targetSettings[9].flags = SetFast20InForce | SetSyncAllowed;
        clearAllFast20Mode3(&bench.hw());
        EXPECT_EQ(bench.hw().targetSettings[9].flags, SetSyncAllowed);
    }
    Bench bench(Variant1);
    EXPECT_FALSE(isFast20Never(&bench.hw(), 3));
}

TEST(U160Transfers, ResetTouchesTheAdaptersTargetsOnly)
{
    Bench bench(Variant1);
    bench.useMode(Mode5);
    bench.hw().targetSettings[1].wanted = WantedSync;
    bench.hw().targetSettings[2].wanted = WantedWide;
    bench.hw().targetSettings[3].wanted = 0x70;
    bench.hw().targetSettings[9].wanted = WantedAny;
    resetTargetTransfers(&bench.hw());
    EXPECT_EQ(bench.fake.loadedTargets, std::vector<uint8_t>({ 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ(bench.fake.loadedWords,
              std::vector<TransferWord>({ 0, transferNegotiate, transferNegotiate, 0, 0, 0, 0, 0 }));
}

TEST(U160Transfers, RegisterRoutinesWriteTheirModesRegisters)
{
    struct Case {
        uint8_t mode;
        Writes count; // setTransferCount 0x00ABCDEF
        Writes address; // setHostAddress 0x12345678
        Writes hooks; // setModeHookA 0x18, setModeHookB 3
        Writes breaks; // enableSeqBreak 3, then 2; disableSeqBreak 1, then 2
    };
    Writes const count46 = { { 0xCC, 0xEF }, { 0xCD, 0xCD }, { 0xCE, 0xAB } };
    Writes const count57 = { { 0xA4, 0xEF }, { 0xA5, 0xCD }, { 0xA6, 0xAB } };
    Writes const address46 = { { 0xC8, 0x78 }, { 0xC9, 0x56 }, { 0xCA, 0x34 }, { 0xCB, 0x12 } };
    Writes const address57 = { { 0xA0, 0x78 }, { 0xA1, 0x56 }, { 0xA2, 0x34 }, { 0xA3, 0x12 } };
    auto breaks = [](uint8_t reg) { return Writes { { reg, 0x01 }, { reg, 0x03 }, { reg, 0x02 }, { reg, 0x00 } }; };
    Case const cases[] = {
        { Mode4, count46, address46, { { 0x4B, 0x18 }, { 0x4C, 0x18 } }, breaks(0x4A) },
        { Mode5, count57, address57, { { 0x4B, 0x18 }, { 0x4C, 0x18 } }, breaks(0x49) },
        { Mode6, count46, address46, { { 0x4B, 0x18 }, { 0x4C, 0x18 } }, breaks(0x4D) },
        { Mode7, count57, address57, { { 0x4A, 0x18 }, { 0x4B, 0x18 }, { 0x4F, 0x03 }, { 0x50, 0x03 } }, breaks(0x4C) },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bench bench(Variant1);
        bench.useMode(c.mode);
        auto writesOf = [&](auto action) {
            bench.chip().writes.clear();
            action();
            return bench.chip().writes;
        };
        EXPECT_EQ(writesOf([&] { setTransferCount(&bench.hw(), 0x00ABCDEF); }), c.count);
        EXPECT_EQ(writesOf([&] { setHostAddress(&bench.hw(), 0x12345678); }), c.address);
        EXPECT_EQ(writesOf([&] {
                      setModeHookA(&bench.hw(), 0x18);
                      setModeHookB(&bench.hw(), 3);
                  }),
                  c.hooks);
        EXPECT_EQ(writesOf([&] {
                      enableSeqBreakNewer(&bench.hw(), 3); // the first break only
                      enableSeqBreakNewer(&bench.hw(), 2);
                      disableSeqBreakNewer(&bench.hw(), 1);
                      disableSeqBreakNewer(&bench.hw(), 2);
                  }),
                  c.breaks);
    }

    // Modes 0 and 3: the break through the sequencer control and the break registers.
    for (uint8_t mode : { Mode0, Mode3 }) {
        Bench bench(Variant0);
        bench.useMode(mode);
        bench.chip().reg[RegSequencerControl] = SequencerRun;
        enableSeqBreakOlder(&bench.hw(), 2);
        EXPECT_EQ(bench.chip().writes, Writes({ { 0x60, 0x38 } }));
        enableSeqBreakOlder(&bench.hw(), 1);
        EXPECT_EQ(bench.chip().reg[0x67], mode == Mode0 ? 0x0D : 0x01);
        EXPECT_EQ(bench.chip().reg[0x68], 0);
        disableSeqBreakOlder(&bench.hw(), 1);
        EXPECT_EQ(bench.chip().reg[0x68], 0x80);
    }

    // The status clears, and the transfer-change bracket of modes 6 and 7.
    Bench bench(Variant2);
    bench.useMode(Mode7);
    clearStatusRegistersA(&bench.hw());
    clearStatusRegistersB(&bench.hw());
    EXPECT_EQ(bench.chip().writes,
              Writes({ { 0xEE, 0 }, { 0xEB, 0 }, { 0xE4, 0 }, { 0xE5, 0 }, { 0xE6, 0 }, { 0xE7, 0 } }));
    bench.chip().reg[RegBankSelect] = 0x05;
    bench.chip().reg[RegTransferCount] = 0x11;
    bench.chip().writes.clear();
    beforeTransferChange(&bench.hw());
    EXPECT_EQ(bench.chip().writes, Writes({ { 0x9F, 0x85 }, { 0x08, 0x91 }, { 0x9F, 0x05 }, { 0x49, 1 } }));
    bench.chip().writes.clear();
    afterTransferChange(&bench.hw(), 0x2042);
    EXPECT_EQ(bench.chip().writes,
              Writes({ { 0x9F, 0x85 }, { 0x08, 0x11 }, { 0x9F, 0x05 }, { 0x49, 0 }, { 0x04, 0x42 }, { 0x05, 0x20 } }));
}

}
