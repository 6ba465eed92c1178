// The request path of the U160 layer on a register-only chip: the command
// blocks of every mode, the layer's status table, queueIob through the request
// life cycle, and the bus scan's start.

#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <vector>

namespace U160 {
namespace {

using namespace ChipLayer;
using Testing::FakeAdapter;

constexpr uint8_t slotCount = 8;
constexpr uint8_t unitNumber = 5;
constexpr uint8_t targetNumber = 3;

std::vector<IoBlock*> completed;

uint32_t onDone(IoBlock* b)
{
    completed.push_back(b);
    return 0;
}

uint32_t status(IoBlock* b)
{
    return ioView(b).get(IoField::Status);
}

// An adapter after initAdapter in one mode: slot pool, queues, target block.
struct Adapter {
    FakeAdapter fake;
    std::vector<uint8_t> blocks = std::vector<uint8_t>(slotCount * commandBlockBytesLarge);
    SlotDescriptor descriptors[slotCount] = {};
    RequestBlock* slotTable[slotCount] = {};
    TargetBlock target = {};

    explicit Adapter(uint8_t mode, uint8_t slots = slotCount)
    {
        AdapterBlock& a = fake.block;
        Hw& hw = fake.hw();
        a.callbacks.GetBusAddress = [](OsmAdapterContext*, uint32_t, void* p) { return uint32_t(uintptr_t(p)); };
        hw.modeIndex = mode;
        hw.variantIndex = variantOfMode(mode);
        EXPECT_TRUE(bindTables(&hw));
        a.own.commandBlockSize = commandBlockBytesByMode[mode];
        a.buildCommandBlock = builderFor(mode);
        hw.requestSlotCount = slots;
        hw.commandBlocks = blocks.data();
        hw.slotDescriptors = descriptors;
        hw.slotTable = slotTable;
        hw.queueLimitADefault = 2;
        hw.queueLimitBDefault = 4;
        hw.ownId = 7;
        initSlotPool(&hw);
        target.kind = uint32_t(BlockKind::Target);
        target.adapter = &a;
        target.target = targetNumber;
        target.unit = unitNumber;
        initTargetUnit(&hw, &target.unitRecord, targetNumber, unitNumber);
        target.unitRecord.queue = &hw.targetQueues[targetNumber];
        completed.clear();
    }

    Hw& hw() { return fake.hw(); }
};

// An IoBlock with its request area, CDB and data list.
struct Io {
    alignas(8) uint8_t block[ioBlockWide.size] = {};
    alignas(8) uint8_t area[requestAreaSize] = {};
    uint8_t cdb[16] = { 0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0, 0, 0, 0x44, 0x55, 0x66, 0x77 };
    DataListElement list[2] = {};

    Io(uint32_t function, void* handle)
    {
        IoBlockView io = view();
        io.set(IoField::ChipArea, uint32_t(uintptr_t(area)));
        io.set(IoField::ChipAreaBus, 0x00A00000);
        io.set(IoField::Function, function);
        io.set(IoField::Handle, uint32_t(uintptr_t(handle)));
        io.set(IoField::Completion, uint32_t(uintptr_t(&onDone)));
        io.set(IoField::CommandAddress, uint32_t(uintptr_t(cdb)));
        io.set(IoField::CommandLength, 10);
        io.set(IoField::TagType, TagUntagged);
        noData();
    }

    IoBlockView view() { return ioView(io()); }
    IoBlock* io() { return reinterpret_cast<IoBlock*>(block); }
    RequestBlock* request() { return requestOf(area); }

    void noData()
    {
        list[0] = { 0, dataListNone };
        setList(sizeof(DataListElement));
    }
    void oneElement()
    {
        list[0] = { 0x00123400, 0x200 | dataListLast };
        setList(sizeof(DataListElement));
    }
    void twoElements()
    {
        list[0] = { 0x00123400, 0x1000 };
        list[1] = { 0x00200000, 0x800 | dataListLast };
        setList(sizeof(list));
    }
    void setList(uint32_t bytes)
    {
        view().set(IoField::DataListBus, 0x00B00000);
        view().set(IoField::DataListLength, bytes);
        view().set(IoField::DataListVirtual, uint32_t(uintptr_t(list)));
    }
};

uint32_t get32(uint8_t const* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// ---- command blocks ----

enum Data { NoData, OneElement, TwoElements };
struct Field {
    uint8_t offset;
    uint32_t value;
    uint8_t bytes; // 1 or 4 (3: 24 bits)
};
struct BuildCase {
    char const* name;
    uint8_t mode;
    bool targetTagged; // the target's settings allow tagged queuing
    uint32_t tagType;
    Data data;
    std::vector<Field> fields;
};

TEST(U160Requests, CommandBlocksOfEveryMode)
{
    // Slot 0 is taken first; the free list's head (slot 1, block 64 or 32
    // bytes further) is the slot the sequencer uses next.
    BuildCase const cases[] = {
        { "mode 0, untagged, one element",
          Mode0,
          false,
          TagUntagged,
          OneElement,
          { { 0, 0x28, 1 },
            { 12, 0x40, 1 },
            { 13, targetNumber, 1 },
            { 14, 10 | 0x80, 1 },
            { 15, 8, 1 },
            { 16, 0, 4 },
            { 24, 0x00123400, 4 },
            { 28, 0x200, 3 },
            { 35, 0, 1 },
            { 38, 1, 1 },
            { 39, unitNumber, 1 } } },
        { "mode 0, tagged ordered, a list",
          Mode0,
          true,
          TagOrdered,
          TwoElements,
          { { 12, 0x62 | 0x80, 1 }, { 14, 10, 1 }, { 16, 0x00B00000, 4 }, { 28, 0x1000, 3 } } },
        { "mode 0, no data",
          Mode0,
          false,
          TagUntagged,
          NoData,
          { { 12, 0x40, 1 }, { 14, 10 | 0x40, 1 }, { 15, 0, 1 }, { 24, 0, 4 } } },
        { "mode 3, tagging allowed, untagged request",
          Mode3,
          true,
          TagUntagged,
          OneElement,
          { { 0, 0, 1 },
            { 1, 0x40, 1 },
            { 2, targetNumber, 1 },
            { 3, 10 | 0x80, 1 },
            { 4, 0x00B00008, 4 },
            { 8, 0x28, 1 },
            { 20, 0x00123400, 4 },
            { 24, 0x200, 3 },
            { 28, 1, 1 },
            { 31, unitNumber, 1 } } },
        { "mode 3, target without tagging", Mode3, false, TagUntagged, NoData, { { 1, 0, 1 }, { 3, 10 | 0x40, 1 } } },
        { "mode 4, tag type 1",
          Mode4,
          true,
          TagOrdered,
          OneElement,
          { { 0, 0x22, 1 },
            { 1, targetNumber, 1 },
            { 2, unitNumber | 0x40, 1 },
            { 5, 1, 1 },
            { 6, 10, 1 },
            { 7, 10, 1 },
            { 8, 0x00B00000, 4 },
            { 16, 0x28, 1 },
            { 28, 0, 1 },
            { 40, 0x00123400, 4 },
            { 44, 0x200, 3 } } },
        { "mode 6, head of queue, a list", Mode6, true, TagHeadOfQueue, TwoElements, { { 0, 0x21, 1 }, { 7, 8, 1 } } },
        { "mode 6, untagged, no data",
          Mode6,
          false,
          TagUntagged,
          NoData,
          { { 0, 0, 1 }, { 2, unitNumber | 0x40, 1 }, { 7, 9, 1 } } },
        { "mode 5, tag type 0",
          Mode5,
          true,
          TagSimple,
          OneElement,
          { { 0, 0x00123400, 4 },
            { 4, 0x200, 3 },
            { 11, 1, 1 },
            { 12, targetNumber, 1 },
            { 13, unitNumber | 0x40, 1 },
            { 14, 10, 1 },
            { 15, 10, 1 },
            { 16, 0x00B00000, 4 },
            { 24, 0x28, 1 },
            { 38, 0x20, 1 } } },
        { "mode 7, target without tagging",
          Mode7,
          false,
          TagUntagged,
          NoData,
          { { 13, unitNumber, 1 }, { 15, 9, 1 }, { 38, 0, 1 } } },
    };
    for (BuildCase const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter ad(c.mode);
        if (c.targetTagged) {
            ad.hw().targetSettings[targetNumber].flags |= SetTagged;
            ad.target.flags = targetBlockTagged;
        }
        Io io(FnCommand, &ad.target);
        io.view().set(IoField::TagType, c.tagType);
        if (c.data == OneElement)
            io.oneElement();
        if (c.data == TwoElements)
            io.twoElements();
        // Stale bytes of an earlier request go.
        std::fill(ad.blocks.begin(), ad.blocks.end(), 0xEE);
        EXPECT_EQ(queueIob(io.io()), 0u);
        ASSERT_EQ(ad.slotTable[0], io.request());
        uint8_t const* cb = ad.blocks.data();
        for (Field const& f : c.fields) {
            SCOPED_TRACE(f.offset);
            uint32_t const got = f.bytes == 1 ? cb[f.offset]
                : f.bytes == 3                ? get32(cb + f.offset) & 0xFFFFFF
                                              : get32(cb + f.offset);
            EXPECT_EQ(got, f.value);
        }
        if (c.mode == Mode0 || c.mode == Mode4 || c.mode == Mode6) {
            uint8_t const at = c.mode == Mode0 ? 40 : 32;
            EXPECT_EQ(get32(cb + at), uint32_t(uintptr_t(ad.blocks.data() + commandBlockBytesByMode[c.mode])));
        }
        EXPECT_TRUE(completed.empty());
    }
}

TEST(U160Requests, LongCdbGoesToTheRequestArea)
{
    Adapter ad(Mode5);
    Io io(FnCommand, &ad.target);
    io.view().set(IoField::CommandLength, 16);
    queueIob(io.io());
    EXPECT_EQ(get32(ad.blocks.data() + commandLayoutModes57.cdb), 0x00A00000u);
    EXPECT_EQ(ad.blocks[commandLayoutModes57.cdbLength], 16);
    EXPECT_EQ(0, std::memcmp(io.area, io.cdb, 16));
}

// ---- the status table ----

TEST(U160Requests, StatusTable)
{
    struct Case {
        uint8_t completionClass;
        uint8_t code;
        uint8_t scsi;
        bool setsStatus;
        uint32_t status;
    };
    Case const cases[] = {
        { ClassGood, 0, 0, true, StGood },
        { ClassTerminated, CodeErrorEvent, 0, true, StErrorEvent },
        { ClassCondition, 97, 0, true, StBusResetFailed },
        { ClassCondition, 113, 0, true, StMessageRejected },
        { ClassTerminated, 97, 0, false, 0 },
        { ClassCondition, CodeErrorEvent, 0, false, 0 },
        { ClassCondition, ChipLayer::CodeResidual, ScsiGood, true, StResidual },
        { ClassCondition, CodeNone, ScsiQueueFull, true, StQueueFull },
        { ClassTerminated, CodeResetSeen, 0, true, StBusResetSeen },
        { ClassNone, CodeAbortCaught, 0, true, StAbortCaught },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.completionClass) << "/" << int(c.code));
        Outcome o = {};
        o.completionClass = c.completionClass;
        o.completionCode = c.code;
        o.scsiStatus = c.scsi;
        StatusWords const w = translateStatus(o);
        EXPECT_EQ(w.setStatus, c.setsStatus);
        if (c.setsStatus) {
            EXPECT_EQ(w.status, c.status);
        }
    }
}

// ---- queueIob and the life cycle ----

TEST(U160Requests, OwnerKinds)
{
    Adapter ad(Mode4);
    RequestBlock r = {};
    r.head.owner = &ad.target.unitRecord;
    for (uint8_t kind : { KindCommand, KindDeviceReset, KindAbortTarget, KindReleaseQueue }) {
        r.head.kind = kind;
        EXPECT_EQ(targetOf(&r), &ad.target.unitRecord) << int(kind);
        EXPECT_EQ(hardwareOf(&r), &ad.hw()) << int(kind);
    }
    r.head.owner = &ad.hw();
    for (uint8_t kind : { KindBusReset, KindNoOp, KindRescan }) {
        r.head.kind = kind;
        EXPECT_EQ(targetOf(&r), nullptr) << int(kind);
        EXPECT_EQ(hardwareOf(&r), &ad.hw()) << int(kind);
    }
}

// One slot always stays in reserve: with three free, two requests start and
// the third waits; a finished request hands its slot straight to it.
TEST(U160Requests, ReserveSlotAndHandOn)
{
    Adapter ad(Mode4, 4); // slot 2 is skipped: 0, 1, 3 free
    ASSERT_EQ(ad.hw().freeSlotCount, 3);
    TargetBlock targets[3];
    std::vector<Io*> ios;
    for (uint8_t t = 0; t < 3; ++t) {
        targets[t] = ad.target;
        targets[t].target = t;
        initTargetUnit(&ad.hw(), &targets[t].unitRecord, t, 0);
        targets[t].unitRecord.queue = &ad.hw().targetQueues[t];
        ios.push_back(new Io(FnCommand, &targets[t]));
        queueIob(ios.back()->io());
    }
    EXPECT_EQ(ad.slotTable[0], ios[0]->request());
    EXPECT_EQ(ad.slotTable[1], ios[1]->request());
    EXPECT_EQ(ad.slotTable[3], listEnd<RequestBlock>());
    EXPECT_EQ(ad.hw().adapterWait.head, ios[2]->request());
    EXPECT_EQ(ad.hw().freeSlotCount, 1);

    Queues::finishRequest(&ad.hw(), ios[0]->request());
    EXPECT_EQ(ad.slotTable[0], ios[2]->request());
    EXPECT_EQ(ios[2]->request()->slotDescriptor, &ad.descriptors[0]);
    EXPECT_TRUE(ad.hw().adapterWait.empty());
    EXPECT_TRUE(completed.empty()); // delivery waits for the completed list's drain
    Queues::deliverCompletions(&ad.hw());
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], ios[0]->io());
    EXPECT_EQ(status(ios[0]->io()), StGood);

    // Without a waiter the slot goes back to the free list's tail.
    Queues::finishRequest(&ad.hw(), ios[1]->request());
    EXPECT_EQ(ad.hw().freeSlotCount, 2);
    EXPECT_EQ(ad.hw().freeTail, &ad.descriptors[1]);
    for (Io* io : ios)
        delete io;
}

// Entries 21 and 23: the adapter is idle only while no request waits or holds
// a slot; a target with a request waiting or in the chip stays, one without
// leaves the present and reported maps; nothing is removed while scanning is off.
TEST(U160Requests, IdleQueryAndTargetRemoval)
{
    ChipEntryTable entries {};
    u160FillEntryTable(&entries, u160Layout.entryTableBytes);
    using Entry = uint32_t (*)(ChipHandle);
    auto const idle = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entries.adapterIdle));
    auto const remove = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entries.removeTarget));
    for (bool const waiting : { false, true }) {
        SCOPED_TRACE(waiting ? "the request waits at its held target" : "the request holds a slot");
        Adapter ad(Mode4);
        AdapterBlock& a = ad.fake.block;
        ChipHandle const adapter = ChipHandle(uintptr_t(&a));
        ChipHandle const target = ChipHandle(uintptr_t(&ad.target));
        a.presentUnits.set(targetNumber, unitNumber);
        a.reportedUnits.set(targetNumber, unitNumber);
        EXPECT_EQ(idle(adapter), 1u);
        EXPECT_EQ(remove(target), 1u) << "scanning is off";
        ad.hw().adapterFlags2 |= Ad2ScanEnabled;
        if (waiting)
            ad.hw().targetQueues[targetNumber].hold(HoldCheck);
        Io io(FnCommand, &ad.target);
        queueIob(io.io());
        EXPECT_EQ(ad.slotTable[0] == io.request(), !waiting);
        EXPECT_EQ(idle(adapter), 2u);
        EXPECT_EQ(remove(target), 6u);
        EXPECT_TRUE(a.presentUnits.test(targetNumber, unitNumber));
        if (waiting) {
            ad.hw().targetQueues[targetNumber].wait.remove(io.request());
            --ad.hw().targetQueues[targetNumber].accepted;
        } else {
            Queues::finishRequest(&ad.hw(), io.request());
            Queues::deliverCompletions(&ad.hw());
        }
        EXPECT_EQ(idle(adapter), 1u);
        EXPECT_EQ(remove(target), 0u);
        EXPECT_FALSE(a.presentUnits.test(targetNumber, unitNumber));
        EXPECT_FALSE(a.reportedUnits.test(targetNumber, unitNumber));
    }
}

TEST(U160Requests, InternalFunctionsReport)
{
    struct Case {
        char const* name;
        uint32_t function;
        bool onTarget;
        uint32_t status;
    };
    Case const cases[] = {
        { "adapter check gets a status", FnAdapterCheck, false, StGood },
        { "release queue", FnReleaseQueue, true, StGood },
        { "abort of all a target's requests", FnAbortTarget, true, StGood },
        { "unknown function", 0x33, true, StNotDefined },
        { "command on the adapter", FnCommand, false, StBadHandle },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter ad(Mode7);
        Io io(c.function, c.onTarget ? static_cast<void*>(&ad.target) : static_cast<void*>(&ad.fake.block));
        io.view().set(IoField::Status, 0xDEAD);
        queueIob(io.io());
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(status(io.io()), c.status);
    }
}

// ---- the bus scan ----

TEST(U160Requests, ScanWithoutUnitsEndsAtOnce)
{
    Adapter ad(Mode0);
    AdapterBlock& a = ad.fake.block;
    alignas(8) uint8_t scanMemory[ownScanBytes] = {};
    alignas(8) uint8_t ownIo[ownIoBlockBytes] = {};
    a.ownScanMemory = scanMemory;
    a.ownIoBlock = ownIo;
    ad.hw().adapterFlags |= AdResetRecovery;
    Io io(FnRescan, &a);
    queueIob(io.io());
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], io.io());
    EXPECT_EQ(status(io.io()), StGood);
    EXPECT_FALSE(ad.hw().adapterFlags & AdResetRecovery);
    for (RequestBlock* r : ad.slotTable)
        EXPECT_EQ(r, listEnd<RequestBlock>());
}

TEST(U160Requests, ScanAsksTheFirstTargetWithUnits)
{
    Adapter ad(Mode4);
    AdapterBlock& a = ad.fake.block;
    alignas(8) uint8_t scanMemory[ownScanBytes] = {};
    alignas(8) uint8_t ownIo[ownIoBlockBytes] = {};
    a.ownScanMemory = scanMemory;
    a.ownIoBlock = ownIo;
    a.scanMask = 0xFFFF;
    a.unitsPerTarget[5] = 2;
    a.unitsPerTarget[7] = 8; // the adapter's own id
    Io io(FnRescan, &a);
    queueIob(io.io());
    EXPECT_TRUE(completed.empty());
    RequestBlock* inquiry = ad.slotTable[0];
    ASSERT_NE(inquiry, listEnd<RequestBlock>());
    EXPECT_EQ(targetOf(inquiry)->target, 5);
    EXPECT_EQ(ad.blocks[commandLayoutModes46.cdb], 0x12);
    EXPECT_EQ(ad.blocks[commandLayoutModes46.target], 5);
    EXPECT_EQ(ad.blocks[commandLayoutModes46.dataFlags], CbDataLastElement);
}

}
}
