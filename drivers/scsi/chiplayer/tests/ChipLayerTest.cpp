#include "drivers/scsi/chiplayer/ChipBlocks.h"
#include "drivers/scsi/chiplayer/LayerBlocks.h"
#include "drivers/scsi/chiplayer/RequestQueues.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ChipLayer;

namespace {

TEST(ChipLayerStatus, TableOfOutcomes)
{
    struct Case {
        uint8_t cls;
        uint8_t code;
        uint8_t scsi;
        bool senseAsked;
        uint32_t senseLength;
        bool setStatus;
        uint32_t status;
        bool setResidual;
        bool setSense;
        uint32_t senseCount;
    };
    Case const cases[] = {
        { ClassGood, CodeNone, 0x00, false, 0, true, StGood, false, false, 0 },
        { ClassCondition, CodeNone, 0x04, false, 0, true, StGood, false, false, 0 },
        { ClassCondition, CodeResidual, 0x10, false, 0, true, StResidual, true, false, 0 },
        { ClassCondition, CodeNone, 0x02, true, 32, true, StCheckSense, false, true, 18 },
        // A sense length above 255 adds the excess to the bytes received.
        { ClassCondition, CodeNone, 0x02, true, 300, true, StCheckSense, false, true, 18 + 45 },
        { ClassCondition, CodeResidual, 0x02, false, 32, true, StCheck, true, false, 0 },
        { ClassCondition, CodeNone, 0x08, false, 0, true, StBusyStatus, false, false, 0 },
        { ClassCondition, CodeNone, 0x18, false, 0, true, StConflict, false, false, 0 },
        { ClassCondition, CodeNone, 0x28, false, 0, true, StQueueFull, false, false, 0 },
        { ClassCondition, CodeNone, 0x40, false, 0, true, StOtherStatus, false, false, 0 },
        { ClassCondition, CodeSelectionTimeout, 0, true, 32, true, StSelectionTimeout, false, false, 0 },
        { ClassCondition, CodeBusFree, 0, false, 0, true, StBusFree, false, false, 0 },
        { ClassCondition, CodeRecovery32, 0, false, 0, true, StRecovery, false, false, 0 },
        { ClassCondition, CodeSenseFailed, 0, false, 0, true, StSenseFailed, false, false, 0 },
        { ClassCondition, CodeAbortNotFound, 0, false, 0, true, StAbortNotFound, false, false, 0 },
        { ClassCondition, CodeAbortFinished, 0, false, 0, true, StAbortFinished, false, false, 0 },
        { ClassCondition, CodeError72, 0, false, 0, true, StError72, false, false, 0 },
        { ClassTerminated, CodeAbort, 0, false, 0, true, StTargetAbort, false, false, 0 },
        { ClassTerminated, Code5, 0, false, 0, true, StTerminated42, false, false, 0 },
        { ClassTerminated, CodeBusReset, 0, false, 0, true, StBusReset, false, false, 0 },
        { ClassTerminated, CodeResetSeen, 0, false, 0, true, StBusResetSeen, false, false, 0 },
        { ClassTerminated, CodeDeviceReset, 0, false, 0, true, StDeviceReset, false, false, 0 },
        { ClassTerminated, CodeRecovery, 0, false, 0, true, StRecovery, false, false, 0 },
        { ClassNone, CodeAbortCaught, 0, false, 0, true, StAbortCaught, false, false, 0 },
        // Combinations the table does not list leave the words alone.
        { ClassNone, CodeNone, 0, false, 0, false, 0, false, false, 0 },
        { ClassTerminated, CodeSelectionTimeout, 0, false, 0, false, 0, false, false, 0 },
    };
    for (Case const& c : cases) {
        Outcome o = {};
        o.completionClass = c.cls;
        o.completionCode = c.code;
        o.scsiStatus = c.scsi;
        o.senseAsked = c.senseAsked;
        o.senseLength = c.senseLength;
        o.senseReceived = 18;
        o.residual = 77;
        StatusWords const w = translateOutcome(o);
        SCOPED_TRACE(testing::Message() << int(c.cls) << "/" << int(c.code) << "/" << int(c.scsi));
        EXPECT_EQ(w.setStatus, c.setStatus);
        EXPECT_EQ(w.status, c.setStatus ? c.status : 0u);
        EXPECT_EQ(w.setResidual, c.setResidual);
        EXPECT_EQ(w.residual, c.setResidual ? 77u : 0u);
        EXPECT_EQ(w.setSenseCount, c.setSense);
        EXPECT_EQ(w.senseCount, c.setSense ? c.senseCount : 0u);
    }
}

TEST(ChipLayerMemory, AnswersAndMerge)
{
    MemoryRequirement a[2] = { { MemoryDma, 31, 1, 32, 320, 128, 0 }, { MemoryHeap, 3, 0, 0, 0, 0, 0 } };
    MemoryRequirement const b[2] = { { MemoryDma, 63, 1, 64, 640, 256, 0 }, { MemoryHeap, 3, 0, 0, 0, 0, 0 } };
    uint32_t kind = 9, second = 9, third = 9, fourth = 9;
    EXPECT_EQ(answerRequirement(a[0], &kind, &second, &third, &fourth), 320u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(second, 128u);
    EXPECT_EQ(third, 32u);
    EXPECT_EQ(fourth, 31u);
    // An empty category still answers 4, with second and fourth 0.
    EXPECT_EQ(answerRequirement(a[1], &kind, &second, &third, &fourth), emptyCategoryBytes);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(fourth, 0u);
    mergeRequirements(a, b, 2);
    EXPECT_EQ(a[0].size, 640);
    EXPECT_EQ(a[0].minimumSize, 256);
    EXPECT_EQ(a[0].alignMask, 31); // only the sizes are raised
}

TEST(ChipLayerEntries, SupportedIdsEndAtZeroOrCount)
{
    SupportedId const table[3] = { { 0x11119004, 0xF8FFFFFF }, { 0x22229004, 0xFFFFFFFF }, { 0, 0 } };
    uint32_t bus = 7, mask = 7;
    EXPECT_EQ(answerSupportedId(table, 3, 0, &bus, &mask), 0x11119004u);
    EXPECT_EQ(bus, uint32_t(BusTypePci));
    EXPECT_EQ(mask, 0xF8FFFFFFu);
    bus = mask = 7;
    EXPECT_EQ(answerSupportedId(table, 3, 2, &bus, &mask), 0u);
    EXPECT_EQ(answerSupportedId(table, 2, 2, &bus, &mask), 0u);
    EXPECT_EQ(bus, 7u); // the outputs are left alone past the end
    EXPECT_EQ(mask, 7u);
}

// ---- the request life cycle over a small layer of its own ----

struct Hw;
struct Req {
    ChipLayer::RequestHead head;
    uint32_t senseAddress;
    uint8_t senseReceived;
    uint32_t residual;
    Req* link;
    uint8_t state;
    uint8_t messageState;
    Hw* hw;
    uint32_t target;
};

struct Hw {
    WaitList<Req> adapterWait;
    TargetQueue<Req> targetQueues[targetsMax];
    Req* slots[8];
    Req* ring[8];
    Req** slotTable = slots;
    Req** completionRing = ring;
    uint8_t ringWrite = 0;
    uint8_t ringRead = 0;
    uint8_t requestSlotCount = 8;
    std::vector<uint8_t> freeSlots;
    std::vector<Req*> posted;
    std::vector<Req*> delivered;
};

struct Traits : QueueTraitsBase<Req, Hw> {
    using Request = Req;
    using Hardware = Hw;
    static TargetQueue<Req>* queueOf(Req* r) { return &r->hw->targetQueues[r->target]; }
    static Hw* hardwareOf(Req* r) { return r->hw; }
    static uint8_t takeSlot(Hw* hw, Req*)
    {
        if (hw->freeSlots.empty())
            return noSlot;
        uint8_t const s = hw->freeSlots.back();
        hw->freeSlots.pop_back();
        return s;
    }
    static void returnSlot(Hw* hw, uint8_t s) { hw->freeSlots.push_back(s); }
    static Req* dequeueWaiting(Hw* hw, uint8_t) { return hw->adapterWait.popHead(); }
    static void post(Hw* hw, Req* r)
    {
        hw->slotTable[r->head.slot] = r;
        hw->posted.push_back(r);
    }
    static void startInChip(Hw* hw, Req* r) { post(hw, r); }
    static bool targetInChip(Hw* hw, TargetQueue<Req>* q)
    {
        for (Req* r : hw->slots)
            if (r && r != listEnd<Req>() && queueOf(r) == q)
                return true;
        return false;
    }
    static void resetTargetSetting(Req*) {}
    static void abortInChip(Hw*, Req*) {}
    static void busReset(Hw*, Req*) {}
    static void terminateTarget(Hw*, Req*) {}
    static void prepareRescan(Hw*) {}
    static IoBlockView ioView(Req*) { return IoBlockView(nullptr, ioBlockNarrow); }
    static void startScan(Hw*, Req*) {}
};
using Queues = RequestQueues<Traits>;

struct LifeCycle : testing::Test {
    Hw hw;
    std::vector<Req> reqs = std::vector<Req>(8);

    void SetUp() override
    {
        hw.adapterWait.reset();
        for (auto& q : hw.targetQueues)
            q.reset(2, 4);
        for (Req*& s : hw.slots)
            s = listEnd<Req>();
        for (uint8_t s = 4; s-- > 0;)
            hw.freeSlots.push_back(s);
        for (Req& r : reqs)
            r = Req { { nullptr, KindCommand, 0, 0, 0, noSlot, 0 }, 0, 0, 0, nullptr, 0, 0, &hw, 3 };
    }

    void finish(Req& r, uint8_t status)
    {
        r.head.scsiStatus = status;
        Queues::finishRequest(&hw, &r);
    }

    uint32_t ringCount() const { return uint32_t((hw.ringWrite + 8 - hw.ringRead) % 8); }
};

TEST_F(LifeCycle, LimitAHoldsTheThirdUntaggedRequestUntilOneFinishes)
{
    for (int i = 0; i < 3; ++i)
        Queues::startCommand(&reqs[i]);
    EXPECT_EQ(hw.posted.size(), 2u);
    EXPECT_EQ(hw.targetQueues[3].accepted, 3u);
    EXPECT_EQ(hw.targetQueues[3].wait.head, &reqs[2]);
    finish(reqs[0], ScsiGood);
    ASSERT_EQ(hw.posted.size(), 3u);
    EXPECT_EQ(hw.posted[2], &reqs[2]);
    EXPECT_EQ(reqs[0].head.completionClass, ClassGood);
    EXPECT_EQ(ringCount(), 1u);
    EXPECT_EQ(hw.targetQueues[3].accepted, 2u);
}

TEST_F(LifeCycle, NoSlotWaitsOnTheAdapterListAndTakesTheFreedSlot)
{
    for (int i = 0; i < 5; ++i) {
        reqs[i].target = uint32_t(i);
        Queues::startCommand(&reqs[i]);
    }
    EXPECT_EQ(hw.posted.size(), 4u);
    EXPECT_EQ(hw.adapterWait.head, &reqs[4]);
    uint8_t const freed = reqs[1].head.slot;
    finish(reqs[1], ScsiGood);
    EXPECT_EQ(reqs[4].head.slot, freed);
    EXPECT_TRUE(hw.adapterWait.empty());
}

TEST_F(LifeCycle, TwoTaskSetFullResultsHalveLimitBToOneNeverZero)
{
    TargetQueue<Req>& q = hw.targetQueues[3];
    for (uint32_t round = 0; round < 3; ++round) {
        reqs[round].head.flags = ReqTagged;
        Queues::startCommand(&reqs[round]);
        finish(reqs[round], ScsiQueueFull);
        EXPECT_EQ(q.holdBits, uint32_t(HoldCheck)); // queue-full released, check held
        Req release = { nullptr, KindReleaseQueue, 0, 0, 0, noSlot, 0, 0, 0, 0, nullptr, 0, 0, &hw, 3 };
        Queues::startInternal(&release);
        EXPECT_EQ(q.holdBits, 0u);
    }
    EXPECT_EQ(q.limitB, 1u);
    EXPECT_EQ(q.limitA, 2u);
}

TEST_F(LifeCycle, RequestFailedOnAWaitListNeverTakesASlot)
{
    for (int i = 0; i < 3; ++i)
        Queues::startCommand(&reqs[i]);
    Req reset = { nullptr, KindAbortTarget, 0, 0, 0, noSlot, 0, 0, 0, 0, nullptr, 0, 0, &hw, 3 };
    Queues::startInternal(&reset);
    EXPECT_EQ(reqs[2].head.completionClass, ClassTerminated);
    EXPECT_EQ(reqs[2].head.completionCode, CodeAbort);
    EXPECT_EQ(reqs[2].head.slot, noSlot);
    EXPECT_EQ(hw.targetQueues[3].holdBits, 0u);
    EXPECT_EQ(hw.targetQueues[3].accepted, 2u);
}

TEST_F(LifeCycle, ResetPathReturnsSlotsInsteadOfStartingWaiters)
{
    for (int i = 0; i < 5; ++i) {
        reqs[i].target = uint32_t(i);
        Queues::startCommand(&reqs[i]);
    }
    reqs[0].head.completionClass = ClassTerminated;
    reqs[0].head.completionCode = CodeResetSeen;
    Queues::finishRequest(&hw, &reqs[0], false);
    EXPECT_EQ(reqs[0].head.completionClass, ClassTerminated); // reset ends skip the normalising
    EXPECT_EQ(hw.adapterWait.head, &reqs[4]); // still waiting: the chip's queues are emptied next
    EXPECT_EQ(hw.freeSlots.size(), 1u);
}

TEST(ChipLayerQueue, HoldSetsLimitsAsideUntilTheLastRelease)
{
    TargetQueue<Req> q;
    q.reset(2, 4);
    q.hold(HoldAdapter);
    q.hold(HoldCheck);
    EXPECT_EQ(q.limitA, 0u);
    EXPECT_FALSE(q.release(HoldAdapter));
    EXPECT_EQ(q.limitB, 0u);
    EXPECT_TRUE(q.release(HoldCheck));
    EXPECT_EQ(q.limitA, 2u);
    EXPECT_EQ(q.limitB, 4u);
}

}
