#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/78xx/tests/Fake78xx.h"
#include "drivers/scsi/osm/OsmRules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace Chip78xx;
using namespace Chip78xx::Testing;
using namespace ChipLayer;

namespace {

constexpr uint8_t peripheralAbsentForTest = 0x7F;
constexpr uint32_t scanAnswerBytes = 32; // the scan's INQUIRY allocation length

uint32_t get32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One module request: its IoBlock, request area, CDB, data list and sense buffer.
struct Request {
    std::array<uint8_t, 96> io = {};
    alignas(8) std::array<uint8_t, requestAreaSize> area = {};
    std::array<uint8_t, 16> cdb = {};
    std::array<DataListElement, 3> list = {};
    std::array<uint8_t, 32> sense = {};

    IoBlock* block() { return reinterpret_cast<IoBlock*>(io.data()); }
    IoBlockView view() { return ioView(block()); }
    RequestBlock* request() { return requestOf(area.data()); }

    void set(uint32_t function, ChipHandle handle, uint32_t cdbLength = 10, uint32_t elements = 2, bool sense = false)
    {
        IoBlockView v = view();
        v.set(IoField::ChipAreaBus, uint32_t(uintptr_t(area.data())));
        v.set(IoField::ChipAreaLength, requestAreaSize);
        v.set(IoField::ChipArea, uint32_t(uintptr_t(area.data())));
        v.set(IoField::Function, function);
        v.set(IoField::Handle, handle);
        v.set(IoField::Completion, uint32_t(uintptr_t(&recordCompletion)));
        v.set(IoField::Options, sense ? uint32_t(OptionAutoSense) : 0u);
        for (uint32_t i = 0; i < cdb.size(); ++i)
            cdb[i] = uint8_t(0x28 + i);
        v.set(IoField::CommandAddress, uint32_t(uintptr_t(cdb.data())));
        v.set(IoField::CommandLength, cdbLength);
        for (uint32_t i = 0; i < elements; ++i)
            list[i] = { 0x100000u * (i + 1), 0x1000u | (i + 1 == elements ? dataListLast : 0u) };
        v.set(IoField::DataListBus, 0xABC000);
        v.set(IoField::DataListLength, elements * 8);
        v.set(IoField::DataListVirtual, uint32_t(uintptr_t(list.data())));
        v.set(IoField::SenseBuffer, uint32_t(uintptr_t(this->sense.data())));
        v.set(IoField::SenseLength, sense ? 18 : 0);
        v.set(IoField::TagType, TagUntagged);
    }
};

struct Layer : testing::Test {
    std::vector<std::vector<uint8_t>> targetMemory;

    ChipHandle target(Adapter& a, uint32_t t, uint32_t u = 0)
    {
        a.block()->presentUnits.set(t, u);
        targetMemory.emplace_back(sizeof(TargetBlock));
        return a.table().createTargetBlock(a.handle, 0, targetMemory.back().data());
    }

    uint32_t statusOf(Request& r)
    {
        for (auto& c : completions)
            if (c.first == r.block())
                return c.second;
        return 0xDEAD;
    }

    // The sequencer finishes a slot: a queue-out entry and the completion flag.
    void complete(Adapter& a, uint8_t slot)
    {
        HardwareState* hw = a.hw();
        uint8_t* e = hw->queueOutFifo + hw->queueOutPosition * queueEntryBytes;
        e[0] = slot;
        e[queueOutGenerationOffset] = hw->queueOutGeneration;
        a.chip.reg[RegInterruptStatus] |= InterruptCompletions;
    }

    // The module's interrupt thread after the line rose.
    void interrupt(Adapter& a)
    {
        ChipEntryTable const t = a.table();
        OsmRules::serveInterrupt(t, a.handle, chip78xxLayout.pollsInterrupt);
    }
};

TEST_F(Layer, EntryTableShape)
{
    Adapter a(mode3Id);
    ChipEntryTable t;
    memset(&t, 0xAB, sizeof t);
    chip78xxFillEntryTable(&t, entryTableBytes);
    EXPECT_EQ(t.version, entryTableVersion);
    EXPECT_EQ(entryTableBytes, chip78xxLayout.entryTableBytes);
    EXPECT_NE(t.readSettings, nullptr);
    EXPECT_EQ(t.readSettings(), stubAnswer);
    // Nothing past the 35 slots is touched.
    EXPECT_EQ(reinterpret_cast<uint8_t const*>(&t)[entryTableBytes], 0xAB);
    // The entry answers the live list, a family entry with its mask.
    uint32_t bus = 7, mask = 7;
    EXPECT_EQ(t.nextSupportedId(0, &bus, &mask), 0x78959004u);
    EXPECT_EQ(bus, uint32_t(BusTypePci));
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    EXPECT_EQ(t.nextSupportedId(1, &bus, &mask), 0x50789004u);
    EXPECT_EQ(mask, 0xF8FFFFFFu);
    EXPECT_EQ(t.nextSupportedId(supportedIdCount, &bus, &mask), 0u);
    EXPECT_EQ(answerSupportedId(supportedIds, supportedIdCount, 29, &bus, &mask), 0x87789004u);
    bus = mask = 7;
    EXPECT_EQ(answerSupportedId(supportedIds, supportedIdCount, 30, &bus, &mask), 0u);
    EXPECT_EQ(bus, 7u);
    EXPECT_EQ(sizeof(ChipConfig), chip78xxLayout.configBytes);
    EXPECT_EQ(sizeof(AdapterProfile), chip78xxLayout.profileBytes);
    EXPECT_EQ(profileRequestAreaWord * 4, chip78xxLayout.profileChipAreaOffset);
}

TEST_F(Layer, ConfigurationCountAndMemorySizes)
{
    Adapter a(mode0Id, DeviceConfigExternalMemory);
    ChipEntryTable const t = a.table();
    ChipHandle const init = t.createInitBlock(a.initMemory.data());
    ChipConfig c;
    t.getConfig(init, &c, a.pciId);
    EXPECT_EQ(c.word[ConfigRequestArea], requestAreaSize);
    for (uint32_t bad : { 3u, 256u }) {
        ChipConfig d = c;
        d.word[ConfigCommandBlocks] = bad;
        EXPECT_EQ(t.setConfig(init, &d, a.pciId), Rejected) << bad;
    }
    ChipConfig d = c;
    d.word[ConfigRegisterMapping] = 3;
    EXPECT_EQ(t.setConfig(init, &d, a.pciId), Rejected);
    d = c;
    d.word[ConfigRequestArea] = requestAreaSize + 1;
    EXPECT_EQ(t.setConfig(init, &d, a.pciId), Rejected);
    d = c;
    d.word[ConfigCommandBlocks] = 4;
    EXPECT_EQ(t.setConfig(init, &d, a.pciId), Accepted);
    uint32_t kind, second, third, fourth;
    // Sized before the chip is known: the larger of both modes.
    EXPECT_EQ(t.memoryNeeded(init, 0, mode0Id, CatCommandBlocks, &kind, &second, &third, &fourth), 4u * 64);
    EXPECT_EQ(t.memoryNeeded(init, 0, mode3Id, CatCommandBlocks, &kind, &second, &third, &fourth), 4u * 32);
    EXPECT_EQ(t.memoryNeeded(init, 0, mode0Id, CatQueueIn, &kind, &second, &third, &fourth), 8u * 4 + 8);
    EXPECT_EQ(t.memoryNeeded(init, 0, mode3Id, CatQueueIn, &kind, &second, &third, &fourth), 4u + 1);
    EXPECT_EQ(t.memoryNeeded(init, 0, mode3Id, CatUnused, &kind, &second, &third, &fourth), emptyCategoryBytes);
    EXPECT_EQ(t.memoryNeeded(init, 0, mode3Id, CatOwnScan, &kind, &second, &third, &fourth),
              ownScanHeadBytes + requestAreaSize);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(t.memoryNeeded(init, 0, mode3Id, CatOwnIoBlock + 1, &kind, &second, &third, &fourth), 0u);
    EXPECT_EQ(t.setMemory(0, CatOwnIoBlock + 1, 0, nullptr, 4), 1u);
}

TEST_F(Layer, ModeChoice)
{
    struct Case {
        uint32_t id;
        uint32_t deviceConfig;
        uint8_t atCreate;
        uint8_t afterVerify;
    };
    Case const cases[] = {
        { 0x78959004, DeviceConfigExternalMemory, Mode0, Mode0 },
        { 0x78959004, 0, Mode0, Mode3 }, // no external slot memory
        { 0x78909004, DeviceConfigExternalMemory, Mode0, Mode0 },
        { 0x71789004, DeviceConfigExternalMemory, Mode3, Mode3 },
        { 0x50789004, 0, Mode3, Mode3 },
    };
    for (Case const& c : cases) {
        Adapter a(c.id, c.deviceConfig);
        pciConfig[PciSubsystem / 4] = 0x78959004;
        ChipEntryTable const t = a.table();
        a.init = t.createInitBlock(a.initMemory.data());
        a.handle = t.createAdapterBlock(a.init, a.adapterMemory.data(), nullptr, PciLocation { 0, 0, 5, 0 }, c.id);
        EXPECT_EQ(a.hw()->modeIndex, c.atCreate) << std::hex << c.id;
        t.setOsmCallbacks(a.handle, &a.callbacks, callbackBytes78xx);
        ASSERT_EQ(t.verifyAdapter(a.handle), Accepted) << std::hex << c.id;
        EXPECT_EQ(a.hw()->modeIndex, c.afterVerify) << std::hex << c.id;
        EXPECT_EQ(a.hw()->modeTable->commandBlockSize, c.afterVerify == Mode0 ? 64u : 32u);
        EXPECT_EQ(a.block()->buildCommandBlock, c.afterVerify == Mode0 ? buildCommandBlock64 : buildCommandBlock32);
    }
    EXPECT_EQ(modeTables[1], nullptr);
    EXPECT_EQ(modeTables[2], nullptr);
    EXPECT_EQ(mode0Table.modifyPointerAddress, 0x3ECu);
    EXPECT_EQ(mode3Table.modifyPointerAddress, 0x2D0u);
    EXPECT_EQ(mode0Table.openWindow != nullptr, true);
    EXPECT_EQ(mode3Table.openWindow, nullptr);
    EXPECT_EQ(mode0Table.errorHook, nullptr);
    EXPECT_NE(mode3Table.errorHook, nullptr);
}

TEST_F(Layer, SubsystemListDecidesForTheBoardsThatNeedIt)
{
    struct Case {
        uint32_t id;
        uint8_t revision;
        uint32_t subsystem;
        uint32_t answer;
    };
    Case const cases[] = {
        { 0x78959004, 4, 0x12345678, Rejected }, { 0x78959004, 4, 0x78979004, Accepted },
        { 0x78959004, 5, 0x12345678, Accepted }, { 0x78609004, 9, 0x38699004, Accepted },
        { 0x38609004, 9, 0x78989004, Rejected }, { 0x71789004, 0, 0x12345678, Accepted },
    };
    for (Case const& c : cases) {
        Adapter a(c.id);
        pciConfig[PciRevision / 4] = c.revision;
        pciConfig[PciSubsystem / 4] = c.subsystem;
        EXPECT_EQ(a.verify(), c.answer) << std::hex << c.id << " " << c.subsystem;
    }
    // The register range must be decoded.
    Adapter off(mode3Id);
    pciConfig[PciCommand / 4] = 0;
    EXPECT_EQ(off.verify(), Rejected);
    // A different id than the module named.
    Adapter other(mode3Id);
    pciConfig[0] = 0x72789004;
    EXPECT_EQ(other.verify(), Rejected);
}

TEST_F(Layer, ProgramLoadReadsEveryByteBackAndAMismatchFails)
{
    for (auto const& [id, config, bytes, mode] :
         { std::tuple { mode3Id, 0u, programBytesMode3, '3' },
           std::tuple { mode0Id, uint32_t(DeviceConfigExternalMemory), programBytesMode0, '0' } }) {
        Adapter a(id, config);
        ASSERT_EQ(a.verify(), Accepted);
        ASSERT_EQ(a.start(), 0u);
        EXPECT_EQ(a.chip.programWrites, bytes);
        EXPECT_EQ(a.chip.programReads, bytes);
        std::string const header = std::string(placeholderHeaderStart) + mode + placeholderHeaderEnd;
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(a.chip.program), header.size()), header);
        EXPECT_EQ(a.chip.reg[RegHostControl], HostInterruptEnable); // running, interrupts on
    }
    Adapter bad(mode3Id);
    bad.chip.corruptAt = 1000;
    ASSERT_EQ(bad.verify(), Accepted);
    EXPECT_EQ(bad.start(), uint32_t(-1));
    EXPECT_EQ(bad.chip.reg[RegSequencerControl], SequencerLoad); // left in load mode
    EXPECT_EQ(bad.chip.programReads, 1001u);
}

// A chip whose program never answers: each wait of the start (the bus reset's,
// the timed waits after it) ends on the clock, which goes on 10 ms at each look
// here, and a timed wait of thousands of units stops at the first unit that does
// not end, where it used to wait out every unit's bound.
TEST_F(Layer, ASilentChipsStartEndsItsTimedWaitsAtTheFirstUnit)
{
    constexpr uint32_t lookMs = 10;
    Adapter a(mode3Id);
    a.chip.silent = true;
    ASSERT_EQ(a.verify(), Accepted);
    a.hw()->adapterFlags |= AdResetBus;
    uint32_t now = 0;
    FakeKernel& kernel = FakeKernel::start();
    kernel.answer(KernelCall::sysInfo, [&now](KernelCallBlock& block) {
        block.result = block.sysArgs[0] == SysInfo::ticks ? (now += lookMs) : 0;
        block.errorCode = 0;
    });
    a.start();
    kernel.reset();
    kernel.setRecording(false);
    EXPECT_EQ(a.chip.timedRuns, 0u);
    EXPECT_EQ(a.chip.delayStarts, 3u) << "the bus reset, then one unit of each of its two timed waits";
}

TEST_F(Layer, SlotProbeFindsAliasingSlotMemory)
{
    struct Case {
        uint32_t chipSlots;
        uint8_t count;
        bool all;
    };
    for (Case const& c : { Case { 64, 64, false }, Case { 128, 128, false }, Case { 256, 255, true } }) {
        Adapter a(mode0Id, DeviceConfigExternalMemory, c.chipSlots);
        a.chip.slots[0xFF % c.chipSlots * slotWindowBytes] = 0x42;
        ASSERT_EQ(a.verify(), Accepted);
        EXPECT_EQ(a.hw()->requestSlotCount, c.count) << c.chipSlots;
        EXPECT_EQ((a.hw()->adapterFlags & AdSlots255) != 0, c.all);
        EXPECT_EQ(a.chip.slots[0xFF % c.chipSlots * slotWindowBytes], 0x42); // put back
    }
    Adapter three(mode3Id);
    ASSERT_EQ(three.verify(), Accepted);
    EXPECT_EQ(three.hw()->requestSlotCount, 255);
}

TEST_F(Layer, FreeSlotStoresOfBothModes)
{
    // Mode 0 with N = 4: slot 2 is never handed out.
    Adapter a(mode0Id, DeviceConfigExternalMemory);
    ASSERT_EQ(a.verify(), Accepted);
    a.hw()->requestSlotCount = 4;
    ASSERT_EQ(a.start(), 0u);
    RequestBlock untagged = {};
    std::vector<uint8_t> got;
    for (uint8_t s; (s = mode0Table.takeSlot(a.hw(), &untagged)) != Chip78xx::noSlotByte;)
        got.push_back(s);
    EXPECT_EQ(got, (std::vector<uint8_t> { 0, 1, 3 }));

    // Mode 3: untagged requests take only slots below 30.
    Adapter b(mode3Id);
    ASSERT_EQ(b.verify(), Accepted);
    ASSERT_EQ(b.start(), 0u);
    RequestBlock tagged = {};
    tagged.head.flags = ReqTagged;
    uint32_t low = 0;
    while (mode3Table.takeSlot(b.hw(), &untagged) != Chip78xx::noSlotByte)
        ++low;
    EXPECT_EQ(low, 30u);
    EXPECT_EQ(mode3Table.takeSlot(b.hw(), &tagged), 254);
    mode3Table.returnSlot(b.hw(), 7);
    EXPECT_EQ(mode3Table.takeSlot(b.hw(), &untagged), 7);
}

TEST_F(Layer, ImmediateAnswersComeBeforeQueueIobReturns)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    ChipHandle const t0 = target(a, 0);
    struct Case {
        uint32_t function;
        bool onTarget;
        uint32_t status;
    };
    Case const cases[] = {
        { FnUnsupported, true, StNotSupported },
        { FnNothing, false, StGood },
        { FnIdleQuery, false, StGood },
        { FnCommand, false, StBadHandle },
        { 12, true, StNotDefined },
        { FnAbort, true, StNotDefined },
        { FnAdapterCheck, false, 0 }, // the status word is left as it was
    };
    for (Case const& c : cases) {
        Request r;
        r.set(c.function, c.onTarget ? t0 : a.handle);
        completions.clear();
        a.table().queueIob(r.block());
        ASSERT_EQ(completions.size(), 1u) << c.function << " " << c.onTarget;
        EXPECT_EQ(completions[0].second, c.status) << c.function;
    }
    // A handle of any other kind.
    uint32_t bogus[4] = { 7, 0, 0, 0 };
    Request r;
    r.set(FnReset, ChipHandle(uintptr_t(bogus)));
    completions.clear();
    a.table().queueIob(r.block());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].second, StBadHandle);
}

TEST_F(Layer, CommandBlocksOfBothModes)
{
    // Mode 3: a 10-byte CDB travels inside the block; the FIFO takes the slot.
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    ChipHandle const t2 = target(a, 2, 1);
    Request r;
    r.set(FnCommand, t2);
    a.table().queueIob(r.block());
    RequestBlock* rb = r.request();
    ASSERT_NE(rb->head.slot, Chip78xx::noSlotByte);
    uint8_t const* cb = rb->commandBlock;
    EXPECT_EQ(cb[Cb3Target], 2);
    EXPECT_EQ(cb[Cb3Unit], 1);
    EXPECT_EQ(cb[Cb3Length], 10);
    EXPECT_EQ(cb[Cb3Control] & ControlMore, ControlMore);
    EXPECT_EQ(get32(cb + Cb3SecondElement), 0xABC008u);
    EXPECT_EQ(cb[Cb3Cdb], 0x28);
    EXPECT_EQ(get32(cb + Cb3FirstAddress), 0x100000u);
    EXPECT_EQ(get32(cb + Cb3FirstLength) & 0xFFFFFF, 0x1000u);
    EXPECT_EQ(a.hw()->queueInFifo[0], rb->head.slot);
    EXPECT_EQ(a.chip.reg[mode3Registers.queueIn], 1);
    // A 16-byte CDB is copied to the request area and reached by its address.
    Request longer;
    longer.set(FnCommand, target(a, 3), 16, 1);
    a.table().queueIob(longer.block());
    uint8_t const* cb16 = longer.request()->commandBlock;
    EXPECT_EQ(get32(cb16 + Cb3Cdb), uint32_t(uintptr_t(longer.area.data())));
    EXPECT_EQ(longer.area[15], 0x28 + 15);
    EXPECT_EQ(cb16[Cb3Length], 16 | LengthLastElement);

    // Mode 0: 64-byte blocks, FIFO entries of bus address and slot.
    Adapter b(mode0Id, DeviceConfigExternalMemory);
    ASSERT_EQ(b.verify(), Accepted);
    ASSERT_EQ(b.start(), 0u);
    Request z;
    z.set(FnCommand, target(b, 4), 6, 0);
    b.table().queueIob(z.block());
    uint8_t const* cb0 = z.request()->commandBlock;
    EXPECT_EQ(cb0[Cb0Length], 6 | LengthNoData);
    EXPECT_EQ(cb0[Cb0Target], 4);
    EXPECT_EQ(cb0[Cb0Control], ControlDisconnect);
    EXPECT_EQ(get32(b.hw()->queueInFifo), z.request()->commandBlockBusAddress);
    EXPECT_EQ(b.hw()->queueInFifo[queueInSlotOffset], z.request()->head.slot);
    EXPECT_EQ(z.request()->commandBlockBusAddress - uint32_t(uintptr_t(b.hw()->commandBlocks)),
              z.request()->head.slot * 64u);
}

TEST_F(Layer, PostAndCompleteThroughTheInterruptEntries)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r;
    r.set(FnCommand, target(a, 1));
    a.table().queueIob(r.block());
    EXPECT_TRUE(completions.empty());
    complete(a, r.request()->head.slot);
    interrupt(a);
    EXPECT_EQ(statusOf(r), StGood);
    EXPECT_EQ(a.hw()->pendingCompletions, 0);
    // The slot is free again: the adapter is idle.
    EXPECT_EQ(reinterpret_cast<uint32_t (*)(ChipHandle)>(reinterpret_cast<void (*)()>(a.table().adapterIdle))(a.handle),
              1u);
}

TEST_F(Layer, RepeatedQueueOutEntryDoesNotEndTheRequestThatTookTheSlot)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r[2];
    r[0].set(FnCommand, target(a, 1));
    a.table().queueIob(r[0].block());
    uint8_t const slot = r[0].request()->head.slot;
    // No low slot is free: the second request waits for the first one's.
    a.hw()->freeLow = lowSlotsEnd;
    r[1].set(FnCommand, target(a, 2));
    a.table().queueIob(r[1].block());
    ASSERT_EQ(r[1].request()->head.slot, ChipLayer::noSlot);
    // The sequencer names the slot twice.
    complete(a, slot);
    HardwareState* hw = a.hw();
    uint8_t* again = hw->queueOutFifo + (hw->queueOutPosition + 1u) * queueEntryBytes;
    again[0] = slot;
    again[queueOutGenerationOffset] = hw->queueOutGeneration;
    interrupt(a);
    EXPECT_EQ(statusOf(r[0]), StGood);
    EXPECT_EQ(statusOf(r[1]), 0xDEADu);
    EXPECT_EQ(r[1].request()->head.slot, slot);
    EXPECT_EQ(hw->slotTable[slot], r[1].request());
    // Its own completion ends it.
    complete(a, slot);
    interrupt(a);
    EXPECT_EQ(statusOf(r[1]), StGood);
}

// The sequencer's side of the queue-out FIFO, kept apart from the layer's: its
// own write position over N + 1 entries and a generation one more on each lap.
struct QueueOutWriter {
    uint32_t entries;
    uint32_t position = 0;
    uint8_t generation = 0;

    void complete(Adapter& a, uint8_t slot)
    {
        uint8_t* e = a.hw()->queueOutFifo + position * queueEntryBytes;
        e[0] = slot;
        e[queueOutGenerationOffset] = generation;
        if (++position == entries) {
            position = 0;
            ++generation;
        }
        a.chip.reg[RegInterruptStatus] |= InterruptCompletions;
    }
};

TEST_F(Layer, CompletionsKeepComingOverManyLapsOfTheQueueOutFifo)
{
    struct Case {
        char const* name;
        uint32_t id;
        uint32_t deviceConfig;
        uint32_t chipSlots;
    };
    Case const cases[] = {
        { "mode 3, 255 slots", mode3Id, 0, 256 },
        { "mode 0, 255 slots", mode0Id, DeviceConfigExternalMemory, 256 },
        { "mode 0, 64 slots", mode0Id, DeviceConfigExternalMemory, 64 },
    };
    constexpr uint32_t targets = 6;
    constexpr uint32_t laps = 3;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.id, c.deviceConfig, c.chipSlots);
        ASSERT_EQ(a.verify(), Accepted);
        ASSERT_EQ(a.start(), 0u);
        uint8_t const count = a.chip.reg[a.hw()->modeTable->slotCountRegister];
        QueueOutWriter chip { count ? count : 256u };
        ChipHandle handles[targets];
        for (uint32_t t = 0; t < targets; ++t)
            handles[t] = target(a, t);
        Request r[targets];
        uint32_t done = 0;
        // Rounds of one to six requests, each round's completions written in
        // reverse order, so the laps end at every place in a round.
        for (uint32_t round = 0; done < laps * chip.entries; ++round) {
            uint32_t const n = 1 + round % targets;
            completions.clear();
            for (uint32_t i = 0; i < n; ++i) {
                r[i] = Request {};
                r[i].set(FnCommand, handles[i]);
                a.table().queueIob(r[i].block());
                ASSERT_NE(r[i].request()->head.slot, ChipLayer::noSlot);
            }
            for (uint32_t i = n; i-- > 0;)
                chip.complete(a, r[i].request()->head.slot);
            interrupt(a);
            ASSERT_EQ(completions.size(), n) << "after " << done << " completions";
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_EQ(statusOf(r[i]), StGood) << "after " << done << " completions";
            done += n;
        }
    }
}

TEST_F(Layer, InterruptDecisions)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    ChipEntryTable const t = a.table();
    // A completion flag without new entries: one more look, then acknowledged.
    a.chip.reg[RegInterruptStatus] = InterruptCompletions;
    EXPECT_EQ(t.irqPending(a.handle), 0u);
    EXPECT_EQ(a.chip.reg[RegInterruptStatus], 0);
    // No chip.
    a.chip.reg[RegInterruptStatus] = InterruptGone;
    EXPECT_EQ(t.irqPending(a.handle), 0u);
    EXPECT_EQ(a.hw()->pendingCauses, 0);
    // Nothing at all.
    a.chip.reg[RegInterruptStatus] = 0;
    EXPECT_EQ(t.irqPending(a.handle), 0u);
    // A sequencer interrupt pauses the sequencer and latches code and cause.
    a.chip.reg[RegInterruptStatus] = InterruptSequencer | CodeStatusDone;
    a.chip.reg[RegHostControl] = HostInterruptEnable;
    EXPECT_EQ(t.irqPending(a.handle), 1u);
    EXPECT_EQ(a.hw()->pendingCauses, InterruptSequencer | CodeStatusDone);
    EXPECT_EQ(a.chip.reg[RegHostControl], HostPause);
    EXPECT_EQ(a.hw()->hostControlSeen, HostInterruptEnable);
}

TEST_F(Layer, SelectionTimeoutWithSenseWantedNeverFetchesSense)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r;
    r.set(FnCommand, target(a, 5), 6, 0, true);
    a.table().queueIob(r.block());
    a.chip.reg[mode3Registers.selectingSlot] = r.request()->head.slot;
    a.chip.reg[RegScsiInterrupt] = ScsiSelectionTimeout;
    a.chip.reg[RegInterruptStatus] = InterruptScsi;
    interrupt(a);
    EXPECT_EQ(statusOf(r), StSelectionTimeout);
    EXPECT_NE(r.request()->state, RqSense);
}

TEST_F(Layer, NoCurrentRequestIsTreatedAsAbortPhaseAndRecovers)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r;
    r.set(FnCommand, target(a, 6));
    a.table().queueIob(r.block());
    a.chip.reg[mode3Registers.currentSlot] = Chip78xx::noSlotByte;
    a.chip.reg[RegInterruptStatus] = InterruptSequencer | CodeNegotiate;
    interrupt(a);
    // Recovery: held (event 4), the request ended by the adapter, event 3.
    EXPECT_EQ(statusOf(r), StRecovery);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), 4u);
    EXPECT_EQ(events.back(), 3u);
    EXPECT_EQ(a.hw()->targetQueues[6].holdBits, 0u);
}

TEST_F(Layer, CheckConditionFetchesSenseFirstInLine)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r;
    r.set(FnCommand, target(a, 2), 10, 1, true);
    a.table().queueIob(r.block());
    RequestBlock* rb = r.request();
    uint8_t const slot = rb->head.slot;
    a.chip.reg[mode3Registers.queueInFetch] = 1; // the sequencer fetched the block
    a.chip.reg[mode3Registers.currentSlot] = slot;
    a.chip.reg[mode3Registers.status] = ScsiCheckCondition;
    a.chip.reg[RegInterruptStatus] = InterruptSequencer | CodeStatusDone;
    interrupt(a);
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(rb->state, RqSense);
    uint8_t const* cb = rb->commandBlock;
    EXPECT_EQ(cb[Cb3Cdb], 0x03); // REQUEST SENSE
    EXPECT_EQ(cb[Cb3Cdb + 4], 18);
    EXPECT_EQ(cb[Cb3Length], 0x86);
    EXPECT_EQ(get32(cb + Cb3FirstAddress), uint32_t(uintptr_t(r.sense.data())));
    // Put in front of the sequencer's fetch position.
    EXPECT_EQ(a.chip.reg[mode3Registers.queueInFetch], 0);
    EXPECT_EQ(a.hw()->queueInFifo[0], slot);
    complete(a, slot);
    interrupt(a);
    EXPECT_EQ(statusOf(r), StCheckSense);
    EXPECT_EQ(r.view().get(IoField::SenseReceived), 18u);
}

TEST_F(Layer, AbortOfAPostedRequestNotNextInLineTakesItBack)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r[3];
    for (uint32_t i = 0; i < 3; ++i) {
        r[i].set(FnCommand, target(a, i + 1));
        a.table().queueIob(r[i].block());
    }
    uint8_t const third = r[2].request()->head.slot;
    Request abort;
    abort.set(FnAbort, a.handle);
    abort.view().set(IoField::OtherBlock, uint32_t(uintptr_t(r[1].block())));
    a.table().queueIob(abort.block());
    EXPECT_EQ(statusOf(r[1]), StTargetAbort);
    EXPECT_EQ(statusOf(abort), StGood);
    EXPECT_EQ(a.hw()->queueInPosition, 2);
    EXPECT_EQ(a.chip.reg[mode3Registers.queueIn], 2);
    EXPECT_EQ(a.hw()->queueInFifo[1], third);
    EXPECT_EQ(statusOf(r[0]), 0xDEADu);
}

TEST_F(Layer, DataOverrunEndsWithTheResidualStatus)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r;
    r.set(FnCommand, target(a, 3), 10, 1);
    a.table().queueIob(r.block());
    uint8_t const slot = r.request()->head.slot;
    a.chip.reg[mode3Registers.currentSlot] = slot;
    // The target wants more data than the list holds: the rest is drained.
    a.chip.reg[RegBusSignals] = PhaseDataIn | SignalReq;
    a.chip.reg[RegScsiInterrupt] = ScsiDataDone;
    a.chip.reg[RegInterruptStatus] = InterruptSequencer | Chip78xx::CodeResidual;
    interrupt(a);
    EXPECT_EQ(r.request()->head.completionCode, ChipLayer::CodeResidual);
    EXPECT_EQ(a.chip.reg[RegScsiControl] & 0x80, 0); // discarding ends again
    a.chip.reg[mode3Registers.status] = ScsiGood;
    a.chip.reg[RegInterruptStatus] = InterruptSequencer | CodeStatusDone;
    interrupt(a);
    EXPECT_EQ(statusOf(r), StResidual);
    EXPECT_EQ(r.view().get(IoField::Residual), 0u);
}

// The residual walk adds the elements after the chip's one up to the last,
// never past the list's length: a list of two elements whose second lacks the
// last mark ends there.
TEST_F(Layer, ResidualWalkEndsAtTheListsLength)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    Request r;
    r.set(FnCommand, target(a, 3), 10, 2);
    r.list[1].byteCount = 0x1000;
    r.list[2] = { 0x300000, 0x5000 | dataListLast };
    a.table().queueIob(r.block());
    // Mode 3, in the slot's window: the count at 0xB8-0xBA, the element's
    // address at 0xA8-0xAB, its flags at 0xAC.
    a.chip.reg[RegSlotSelect] = r.request()->head.slot;
    *a.chip.windowByte(0xB8) = 0x10;
    *a.chip.windowByte(0xB9) = 0;
    *a.chip.windowByte(0xBA) = 0;
    for (uint32_t i = 0; i < 4; ++i)
        *a.chip.windowByte(0xA8 + i) = i == 2 ? 0x10 : 0; // 0x100000, the first element
    *a.chip.windowByte(0xAC) = 0;
    EXPECT_EQ(a.hw()->modeTable->residual(a.hw(), r.request()), 0x10u + 0x1000u);
}

TEST_F(Layer, DeviceResetEndsTheTargetsOtherRequestsOnceTheMessageIsOut)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    ChipHandle const t4 = target(a, 4);
    Request r[2];
    for (Request& q : r) {
        q.set(FnCommand, t4);
        a.table().queueIob(q.block());
    }
    Request reset;
    reset.set(FnReset, t4);
    a.table().queueIob(reset.block());
    RequestBlock* rb = reset.request();
    EXPECT_EQ(rb->state, RqResetAsked);
    EXPECT_EQ(a.chip.reg[RegSequencerControl] & SequencerAttention, SequencerAttention);
    EXPECT_EQ(rb->commandBlock[Cb3Message], MessageDeviceReset);
    EXPECT_EQ(a.hw()->targetQueues[4].holdBits, uint32_t(HoldDeviceReset));
    // The sequencer asks for attention: the reset goes first in line.
    a.chip.reg[RegInterruptStatus] = InterruptAttention;
    interrupt(a);
    EXPECT_EQ(rb->state, RqResetSent);
    EXPECT_EQ(a.hw()->queueInFifo[a.chip.reg[mode3Registers.queueInFetch]], rb->head.slot);
    EXPECT_TRUE(completions.empty());
    // The target takes the message.
    a.chip.reg[mode3Registers.currentSlot] = rb->head.slot;
    a.chip.reg[RegBusSignals] = PhaseMessageOut;
    a.chip.reg[RegInterruptStatus] = InterruptSequencer | CodeAbortPhase;
    interrupt(a);
    EXPECT_EQ(statusOf(r[0]), StDeviceReset);
    EXPECT_EQ(statusOf(r[1]), StDeviceReset);
    EXPECT_EQ(statusOf(reset), StGood);
    EXPECT_EQ(a.hw()->targetQueues[4].holdBits, 0u);
    EXPECT_EQ(a.hw()->targetQueues[4].accepted, 0u);
    EXPECT_EQ(a.hw()->targetSettings[4].current, SettingNegotiate); // negotiation due again
}

TEST_F(Layer, ScanReportsPresentUnitsOnce)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    for (uint32_t i = 0; i < targetsMax; ++i)
        a.block()->unitsPerTarget[i] = 2;
    a.block()->scanMask = 0x0003; // targets 0 and 1
    Request scan;
    scan.set(FnRescan, a.handle);
    a.table().queueIob(scan.block());
    // Target 0 answers on unit 0 only; target 1 is not there.
    AdapterBlock* b = a.block();
    uint8_t* inquiry = b->ownScanMemory + sizeof(DataListElement);
    for (int step = 0; step < 8 && statusOf(scan) == 0xDEADu; ++step) {
        RequestBlock* own = requestOf(b->ownScanMemory + ownScanHeadBytes);
        TargetBlock const& tb = b->ownTargetBlock;
        if (tb.target == 0) {
            inquiry[0] = tb.unit == 0 ? 0x00 : peripheralAbsentForTest;
            inquiry[2] = 5;
            inquiry[7] = 0x02;
            complete(a, own->head.slot);
        } else {
            a.chip.reg[mode3Registers.selectingSlot] = own->head.slot;
            a.chip.reg[RegScsiInterrupt] = ScsiSelectionTimeout;
            a.chip.reg[RegInterruptStatus] = InterruptScsi;
        }
        interrupt(a);
    }
    EXPECT_EQ(statusOf(scan), StGood);
    ChipEntryTable const t = a.table();
    EXPECT_EQ(t.checkTarget(a.handle, 0), 1u);
    std::vector<uint8_t> memory(sizeof(TargetBlock));
    auto* tb = reinterpret_cast<TargetBlock*>(uintptr_t(t.createTargetBlock(a.handle, 0, memory.data())));
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->target, 0u);
    EXPECT_EQ(tb->unit, 0u);
    EXPECT_EQ(tb->flags, targetBlockTagged);
    EXPECT_EQ(t.validateTarget(ChipHandle(uintptr_t(tb))), 0u);
    EXPECT_EQ(t.checkTarget(a.handle, 1), 0u);
}

// Target 0 answers a whole INQUIRY that allows command queuing; target 1
// writes only its first 5 bytes, target 2 all of them but says 5 arrived
// (residual 27): neither takes command queuing from bytes that did not arrive.
TEST_F(Layer, AShortInquiryAfterAFullOneTakesNoQueuingFromIt)
{
    Adapter a(mode3Id);
    ASSERT_EQ(a.verify(), Accepted);
    ASSERT_EQ(a.start(), 0u);
    for (uint32_t i = 0; i < targetsMax; ++i)
        a.block()->unitsPerTarget[i] = 1;
    a.block()->scanMask = 0x0007;
    Request scan;
    scan.set(FnRescan, a.handle);
    a.table().queueIob(scan.block());
    AdapterBlock* b = a.block();
    uint8_t* inquiry = b->ownScanMemory + sizeof(DataListElement);
    for (int step = 0; step < 8 && statusOf(scan) == 0xDEADu; ++step) {
        RequestBlock* own = requestOf(b->ownScanMemory + ownScanHeadBytes);
        uint32_t const target = b->ownTargetBlock.target;
        uint32_t const written = target == 1 ? 5 : scanAnswerBytes;
        for (uint32_t i = 0; i < written; ++i)
            inquiry[i] = i == 2 ? 5 : i == 7 ? 0x02 : 0;
        if (target != 0) {
            own->head.completionCode = ChipLayer::CodeResidual;
            own->residual = scanAnswerBytes - 5;
        }
        complete(a, own->head.slot);
        interrupt(a);
    }
    EXPECT_EQ(statusOf(scan), StGood);
    for (uint32_t t = 0; t < 3; ++t)
        EXPECT_TRUE(b->presentUnits.test(t, 0)) << t;
    EXPECT_EQ(b->queuingMask, 0x0001u);
}

}
