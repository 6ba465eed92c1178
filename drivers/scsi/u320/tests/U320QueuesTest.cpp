// The control-block index rings, the request queues with their limits and
// freezes, the special functions' drains and restarts, the memory
// distribution, and the completion queue as the chip fills it.
#include "drivers/scsi/osm/ChipInterface.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/tests/U320FakeAdapter.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

std::vector<IoBlock*> completed;

uint32_t recordCompletion(IoBlock* block)
{
    completed.push_back(block);
    return 0;
}

// A request in its I/O block's chip area, as the module hands it over.
struct Request {
    uint8_t io[ioBlockWide.size] = {};
    ChipArea area = {};

    explicit Request(TargetHwRecord* target, uint8_t function = FunctionCommand)
    {
        IoBlockView view(block(), ioBlockWide);
        view.set(IoField::Completion, uint32_t(uintptr_t(&recordCompletion)));
        view.set(IoField::ChipArea, uint32_t(uintptr_t(&area)));
        IoRequest& r = request();
        r.subject = target;
        r.function = function;
        r.index = indexNone;
        r.ioBlock = block();
    }

    IoBlock* block() { return reinterpret_cast<IoBlock*>(io); }
    IoRequest& request() { return area.request; }
    IoRequest* operator->() { return &area.request; }
};

// A started adapter on the fake chip with n control blocks and a target record
// per target id (LUN 0) and one for target 1, LUN 1.
struct Bench {
    Adapter adapter { 0x8010, 16 };
    Chip chip = {};
    TargetHwRecord targets[targetsMax] = {};
    TargetHwRecord target1Lun1 = {};
    std::vector<std::unique_ptr<Request>> requests;

    explicit Bench(uint32_t n)
    {
        FakeKernel::start(); // the refusals' log lines
        completed.clear();
        EXPECT_EQ(adapter.table.verifyAdapter(adapter.adapter), Accepted);
        adapter.giveMemory(n * controlBlockRecordBytes);
        EXPECT_EQ(adapter.table.initAdapter(adapter.adapter), Accepted);
        adapter.block().callbacks.OsmEvent = [](OsmAdapterContext*, uint32_t, uint32_t) {};
        chip = chipOf(&adapter.block());
        for (uint8_t t = 0; t < targetsMax; ++t)
            targets[t] = { &hw(), t, 0, &hw().targets[t], nullptr };
        target1Lun1 = { &hw(), 1, 1, &hw().targets[1], nullptr };
    }

    HwContext& hw() { return adapter.hw(); }
    TargetQueue& queue(uint32_t t) { return hw().targetQueues[t]; }

    Request& make(uint32_t target, uint8_t function = FunctionCommand)
    {
        requests.push_back(std::make_unique<Request>(&targets[target], function));
        return *requests.back();
    }

    // The command path's step: counted, then started, held back by the
    // target's limit, or passed through a frozen queue by its priority.
    IoRequest* submit(Request& request)
    {
        IoRequest* r = &request.request();
        TargetQueue& q = *queueOf(hw(), r);
        uint32_t const limit = (r->flags & RequestTagged) ? q.taggedLimit : q.untaggedLimit;
        ++q.outstanding;
        if (q.outstanding <= limit) {
            dispatch(chip, r);
        } else if (q.freeze && r->priority > priorityAboveFreeze) {
            ++q.priorityRunning;
            freezeTarget(q, FreezePriority);
            dispatch(chip, r);
        } else {
            q.waiting.append(r);
            ++q.waitingCount;
        }
        return r;
    }

    IoRequest* submit(uint32_t target, uint32_t priority = 0)
    {
        Request& request = make(target);
        request->priority = priority;
        return submit(request);
    }

    // What the interrupt entry does with a completion of r.
    void finish(IoRequest* r, uint8_t status = ScsiGood, uint8_t state = StateDone)
    {
        ASSERT_TRUE(running(r));
        hw().requestByIndex[r->index] = nullptr;
        r->scsiStatus = status;
        r->state = state;
        hw().modeRecord->routines.returnDescriptor(chip, r);
        queueFinished(chip, r);
    }

    bool running(IoRequest const* r) { return hasIndex(r->index) && hw().requestByIndex[r->index] == r; }

    std::vector<IoRequest*> waiting(uint32_t t)
    {
        std::vector<IoRequest*> list;
        for (IoRequest* x = queue(t).waiting.head; x; x = x->next)
            list.push_back(x);
        return list;
    }

    static bool done(IoRequest* r) { return std::count(completed.begin(), completed.end(), r->ioBlock) == 1; }
};

// Every index allocateIndex gives until none is left.
std::vector<uint16_t> drain(Chip const& chip, IoRequest* r)
{
    std::vector<uint16_t> got;
    for (uint32_t i = 0; i <= controlBlocksMax; ++i) {
        uint16_t const index = allocateIndex(chip, r);
        if (!hasIndex(index))
            break;
        got.push_back(index);
    }
    return got;
}

std::vector<uint16_t> range(uint16_t first, uint16_t end)
{
    std::vector<uint16_t> v;
    for (uint16_t i = first; i < end; ++i)
        v.push_back(i);
    return v;
}

std::vector<uint16_t> join(std::vector<uint16_t> a, std::vector<uint16_t> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each ring hands out its indices in order; ring A (256 and up) only to a
// target that accepts them, and first; one index of ring B is never used.
// Returned in any order, every index comes back exactly once; returned in the
// reverse order the same sequence follows again.
TEST(U320IndexRings, HandOutWrapAndExhaust)
{
    struct Case {
        uint32_t n;
        bool highTarget;
        std::vector<uint16_t> order;
    };
    Case const cases[] = {
        { 1, false, { 0 } },
        { 2, false, { 0 } },
        { 3, false, { 0, 1 } },
        { 256, true, range(0, 255) },
        { 300, true, join(range(256, 300), range(0, 255)) },
        { 300, false, range(0, 255) },
        { 512, true, join(range(256, 512), range(0, 255)) },
        { 512, false, range(0, 255) },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << (c.highTarget ? ", high indices" : ""));
        Bench b(c.n);
        ASSERT_EQ(b.hw().controlBlocks, c.n);
        b.hw().targets[0].set[SetChip].options = c.highTarget ? 0x01 : 0;
        IoRequest* r = &b.make(0).request();
        std::vector<uint16_t> const first = drain(b.chip, r);
        EXPECT_EQ(first, c.order);
        EXPECT_EQ(allocateIndex(b.chip, r), indexNone) << "exhausted";

        for (auto it = first.rbegin(); it != first.rend(); ++it) {
            r->index = *it;
            releaseIndex(b.chip, r);
            EXPECT_EQ(r->index, indexNone);
        }
        EXPECT_EQ(drain(b.chip, r), c.order) << "the reverse order gives the same sequence";

        // Every other one first, then the rest: each index once again.
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (uint32_t i = pass; i < first.size(); i += 2) {
                r->index = first[i];
                releaseIndex(b.chip, r);
            }
        std::vector<uint16_t> again = drain(b.chip, r);
        std::vector<uint16_t> sorted = c.order;
        std::sort(again.begin(), again.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(again, sorted);
    }
}

// An index out of range or one released twice is refused and leaves the
// rings as they were.
TEST(U320IndexRings, ForeignAndDoubleReleaseRefused)
{
    Bench b(8);
    IoRequest* r = &b.make(0).request();
    EXPECT_EQ(allocateIndex(b.chip, r), 0);
    EXPECT_EQ(allocateIndex(b.chip, r), 1);
    EXPECT_EQ(allocateIndex(b.chip, r), 2);
    r->index = 1;
    releaseIndex(b.chip, r);
    std::vector<uint16_t> const ring(b.hw().indexRingLow, b.hw().indexRingLow + 8);
    uint8_t const position = b.hw().ringPositionLow;
    // 1 a second time, 5 never taken, 7 never handed out, two out of range.
    for (uint16_t index : { uint16_t(1), uint16_t(5), uint16_t(7), uint16_t(8), uint16_t(300) }) {
        SCOPED_TRACE(index);
        r->index = index;
        releaseIndex(b.chip, r);
        EXPECT_EQ(std::vector<uint16_t>(b.hw().indexRingLow, b.hw().indexRingLow + 8), ring);
        EXPECT_EQ(b.hw().ringPositionLow, position);
    }
}

// The memory of each category as the table asks for it: n control blocks,
// their descriptors chained over the control-block memory, the completion
// queue, and rings that hold n - 1 usable indices. Memory that holds fewer
// descriptors than blocks, no whole block, or fewer than 4 completion entries
// is refused.
TEST(U320Memory, DistributionOverTheCategories)
{
    struct Case {
        uint32_t n;
        uint32_t cutCategory; // CategoryLast + 1: none
        uint32_t cutBytes;
        uint8_t result;
    };
    Case const cases[] = {
        { 1, CategoryLast + 1, 0, 0 },
        { 200, CategoryLast + 1, 0, 0 },
        { 300, CategoryLast + 1, 0, 0 },
        { 512, CategoryLast + 1, 0, 0 },
        { 300, CategoryDescriptors, 299 * descriptorBytes, 1 },
        { 300, CategoryControlBlocks, controlBlockRecordBytes - 1, 1 },
        { 300, CategoryCompletionQueue, 3 * completionEntryBytes, 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " cut " << c.cutCategory);
        MemoryCategory table[CategoryTableCount];
        buildMemoryTable(table, ModeLate, c.n);
        std::vector<std::vector<uint8_t>> memory;
        for (uint32_t k = 0; k < CategoryTableCount; ++k) {
            if (k == c.cutCategory)
                table[k].size = static_cast<uint16_t>(c.cutBytes);
            memory.emplace_back(table[k].size + 8);
            table[k].address = uint32_t(uintptr_t(memory.back().data()));
        }
        FakeKernel::start();
        Load load(0x8010, 0x10, 512, 0);
        load.callbacks.AddBusOffset = addBusOffsetFake;
        HwContext& hw = load.hw;
        hw.indexRingHigh = reinterpret_cast<uint16_t*>(table[CategoryHighIndexRing].address);
        hw.indexRingLow = reinterpret_cast<uint16_t*>(table[CategoryLowIndexRing].address);
        EXPECT_EQ(takeModeMemory(&hw, table, load.chipOf()), c.result);
        if (c.result != 0)
            continue;
        ASSERT_EQ(hw.controlBlocks, c.n);
        EXPECT_EQ(hw.descriptorCount, c.n);
        EXPECT_EQ(hw.completionEntries, table[CategoryCompletionQueue].size / completionEntryBytes);
        uint32_t const base = uint32_t(uintptr_t(table[CategoryControlBlocks].address));
        for (uint32_t i = 0; i < c.n; ++i) {
            Descriptor const& d = hw.descriptors[i];
            EXPECT_EQ(d.busAddress, base + i * controlBlockRecordBytes);
            EXPECT_EQ(d.block, reinterpret_cast<uint8_t*>(base) + i * controlBlockRecordBytes);
            EXPECT_EQ(d.index, descriptorFree);
            EXPECT_EQ(d.next, c.n == 1 ? &d : i + 1 < c.n ? &hw.descriptors[i + 1] : nullptr);
        }
        hw.modeRecord = &modeRecordLate;
        resetResources(load.chipOf());
        IoRequest r = {};
        TargetHwRecord target = { &hw, 0, 0, &hw.targets[0], nullptr };
        hw.targets[0].set[SetChip].options = 0x01;
        r.subject = &target;
        r.index = indexNone;
        std::vector<uint16_t> got = drain(load.chipOf(), &r);
        EXPECT_EQ(got.size(), c.n == 1 ? 1u : c.n - 1);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "no index twice";
        EXPECT_LT(got.back(), c.n);
    }
}

// A target runs as many requests as its limit lets through; the others wait in
// its queue and each completion starts exactly one of them, in order.
TEST(U320Queues, PerTargetLimit)
{
    Bench b(16);
    b.queue(3).untaggedLimit = 2;
    std::vector<IoRequest*> r;
    for (uint32_t i = 0; i < 5; ++i)
        r.push_back(b.submit(3));
    EXPECT_TRUE(b.running(r[0]) && b.running(r[1]));
    EXPECT_EQ(b.waiting(3), (std::vector<IoRequest*> { r[2], r[3], r[4] }));
    EXPECT_EQ(b.queue(3).outstanding, 5u);
    EXPECT_EQ(b.queue(3).waitingCount, 3u);
    IoRequest* other = b.submit(4);
    EXPECT_TRUE(b.running(other)) << "another target has its own limit";

    b.finish(r[0]);
    EXPECT_TRUE(b.running(r[2]));
    EXPECT_EQ(b.waiting(3), (std::vector<IoRequest*> { r[3], r[4] }));
    for (IoRequest* x : { r[1], r[2], r[3], r[4] }) {
        if (!b.running(x))
            ADD_FAILURE() << "started in order";
        else
            b.finish(x);
    }
    EXPECT_EQ(b.queue(3).outstanding, 0u);
    EXPECT_TRUE(completed.empty()) << "finished requests wait for the report";
    reportFinished(b.chip);
    EXPECT_EQ(completed,
              (std::vector<IoBlock*> { r[0]->ioBlock, r[1]->ioBlock, r[2]->ioBlock, r[3]->ioBlock, r[4]->ioBlock }));
    EXPECT_TRUE(b.hw().finished.empty());
}

// A frozen target holds its requests; one of priority above 127 passes and
// keeps the queue frozen (0x20) until it is done; a release thaws the
// recovery freeze and the held request starts.
TEST(U320Queues, FreezeAndPriorityPass)
{
    Bench b(16);
    TargetQueue& q = b.queue(2);
    freezeTarget(q, FreezeRecovery);
    EXPECT_EQ(q.untaggedLimit, 0u);
    EXPECT_EQ(q.savedUntaggedLimit, modeRecordLate.untaggedLimit);
    IoRequest* held = b.submit(2);
    IoRequest* edge = b.submit(2, priorityAboveFreeze);
    IoRequest* urgent = b.submit(2, priorityAboveFreeze + 1);
    EXPECT_FALSE(b.running(held));
    EXPECT_FALSE(b.running(edge)) << "127 is no priority";
    EXPECT_TRUE(b.running(urgent));
    EXPECT_EQ(q.freeze, FreezeRecovery | FreezePriority);
    EXPECT_EQ(q.priorityRunning, 1u);

    b.finish(urgent, ScsiBusy);
    EXPECT_EQ(q.freeze, FreezeRecovery) << "busy leaves the recovery freeze";
    EXPECT_EQ(q.priorityRunning, 0u);
    EXPECT_FALSE(b.running(held));

    Request& release = b.make(2, FunctionRelease);
    startSpecialFunction(b.chip, &release.request());
    EXPECT_EQ(q.freeze, 0u);
    EXPECT_EQ(q.untaggedLimit, modeRecordLate.untaggedLimit);
    EXPECT_TRUE(b.running(held));
    EXPECT_TRUE(b.running(edge));
    EXPECT_TRUE(Bench::done(&release.request()));
    EXPECT_EQ(release->state, StateDone);
}

// Thawing a queue that is not frozen leaves its limits alone (restoring the
// empty saved limits would stop the target for good).
TEST(U320Queues, ThawOfAnUnfrozenQueueKeepsItsLimits)
{
    TargetQueue q = {};
    q.untaggedLimit = 16;
    q.taggedLimit = 4;
    thawTarget(q, FreezeAll);
    EXPECT_EQ(q.untaggedLimit, 16u);
    EXPECT_EQ(q.taggedLimit, 4u);

    freezeTarget(q, FreezeHold);
    freezeTarget(q, FreezeReset);
    thawTarget(q, FreezeHold);
    EXPECT_EQ(q.untaggedLimit, 0u) << "still frozen by the reset";
    thawTarget(q, FreezeReset);
    EXPECT_EQ(q.untaggedLimit, 16u);
    EXPECT_EQ(q.taggedLimit, 4u);
    EXPECT_EQ(q.savedUntaggedLimit, 0u);
}

// TASK SET FULL freezes the target; while others still run each further one
// shrinks its queue depth for good; when none runs, the target thaws and its
// waiting requests start.
TEST(U320Queues, TaskSetFull)
{
    Bench b(16);
    TargetQueue& q = b.queue(5);
    q.taggedLimit = 3;
    std::vector<IoRequest*> r;
    for (uint32_t i = 0; i < 4; ++i) {
        Request& x = b.make(5);
        x->flags = RequestTagged;
        r.push_back(b.submit(x));
    }
    EXPECT_FALSE(b.running(r[3]));
    b.finish(r[0], ScsiTaskSetFull, StateAdapterDone);
    EXPECT_EQ(q.freeze, FreezeTaskSetFull);
    EXPECT_EQ(q.savedTaggedLimit, 2u) << "shrunk while two others run";
    b.finish(r[1], ScsiTaskSetFull, StateAdapterDone);
    EXPECT_EQ(q.savedTaggedLimit, 1u);
    EXPECT_FALSE(b.running(r[3]));
    b.finish(r[2]);
    EXPECT_EQ(q.freeze, 0u);
    EXPECT_EQ(q.taggedLimit, 1u);
    EXPECT_TRUE(b.running(r[3]));
}

// Only as many requests run as there are usable indices; the next one waits
// for an index and gets the first one released, unless the adapter holds.
TEST(U320Queues, WaitingForAnIndex)
{
    Bench b(3);
    IoRequest* a = b.submit(0);
    IoRequest* c = b.submit(1);
    IoRequest* d = b.submit(2);
    EXPECT_TRUE(b.running(a) && b.running(c));
    EXPECT_FALSE(b.running(d));
    EXPECT_EQ(b.hw().waitingForIndex.head, d);
    EXPECT_EQ(queuesIdle(b.hw()), 0);
    EXPECT_EQ(targetIdle(b.hw(), 0), 0);
    EXPECT_EQ(targetIdle(b.hw(), 2), 1);

    setHold(b.hw(), HoldAdapterEvent);
    b.finish(a);
    EXPECT_FALSE(b.running(d)) << "held";
    clearHold(b.hw(), HoldAdapterEvent);
    b.finish(c);
    EXPECT_TRUE(b.running(d));
    EXPECT_TRUE(b.hw().waitingForIndex.empty());
    b.finish(d);
    EXPECT_EQ(queuesIdle(b.hw()), 1);
}

// A request given back with state 5 is queued again at its target instead of
// being reported.
TEST(U320Queues, RequeuedRequestGoesBackToItsTarget)
{
    Bench b(8);
    IoRequest* r = b.submit(6);
    b.finish(r, ScsiGood, StateRequeue);
    EXPECT_EQ(b.waiting(6), std::vector<IoRequest*> { r });
    EXPECT_EQ(b.queue(6).outstanding, 1u);
    reportFinished(b.chip);
    EXPECT_TRUE(completed.empty());
}

// An abort of a request that still waits ends both at once: the victim with
// reason 4, the abort with state 1, and the adapter is not asked.
TEST(U320Special, AbortOfAWaitingRequest)
{
    Bench b(8);
    b.queue(1).untaggedLimit = 1;
    IoRequest* running = b.submit(1);
    IoRequest* victim = b.submit(1);
    Request& abort = b.make(1, FunctionAbort);
    abort->subject = victim;
    startSpecialFunction(b.chip, &abort.request());
    EXPECT_EQ(victim->state, StateTerminated);
    EXPECT_EQ(victim->reason, ReasonAborted);
    EXPECT_EQ(abort->state, StateDone);
    EXPECT_FALSE(hasIndex(abort->index));
    EXPECT_TRUE(Bench::done(victim) && Bench::done(&abort.request()));
    EXPECT_TRUE(b.waiting(1).empty());
    EXPECT_EQ(b.queue(1).outstanding, 1u);
    EXPECT_EQ(b.queue(1).waitingCount, 0u);
    EXPECT_TRUE(b.running(running));
}

// A bus reset holds every target and terminates every waiting request with
// reason 6; its completion thaws them all.
TEST(U320Special, BusResetDrainsAndThaws)
{
    Bench b(3);
    b.queue(0).untaggedLimit = 1;
    IoRequest* first = b.submit(0);
    IoRequest* second = b.submit(0);
    IoRequest* other = b.submit(1);
    IoRequest* noIndex = b.submit(2);
    EXPECT_EQ(b.hw().waitingForIndex.head, noIndex);
    Request& reset = b.make(0, FunctionBusReset);
    reset->subject = &b.hw();
    freezeTarget(b.queue(4), FreezeSettings);
    holdAll(b.hw());
    drainWaiting(b.chip, ReasonBusReset);
    drainAllTargets(b.chip, ReasonBusReset);
    for (IoRequest* x : { second, noIndex }) {
        EXPECT_EQ(x->state, StateTerminated);
        EXPECT_EQ(x->reason, ReasonBusReset);
        EXPECT_TRUE(Bench::done(x));
    }
    EXPECT_TRUE(b.running(first) && b.running(other));
    for (uint32_t t = 0; t < targetsMax; ++t)
        EXPECT_TRUE(b.queue(t).freeze & FreezeHold);
    finishSpecial(b.chip, &reset.request());
    for (uint32_t t = 0; t < targetsMax; ++t) {
        EXPECT_EQ(b.queue(t).freeze, 0u);
        EXPECT_NE(b.queue(t).untaggedLimit, 0u);
    }
    EXPECT_EQ(b.queue(0).outstanding, 1u);
    EXPECT_TRUE(Bench::done(&reset.request()));
}

// A target reset freezes its target, terminates the target's waiting
// requests with reason 8 (a LUN reset only those of its LUN, reason 10) and
// leaves other targets alone; its completion thaws and restarts the target.
TEST(U320Special, TargetAndLunReset)
{
    for (bool const lunReset : { false, true }) {
        SCOPED_TRACE(lunReset ? "LUN reset" : "target reset");
        Bench b(16);
        b.queue(1).untaggedLimit = 1;
        IoRequest* running = b.submit(1);
        IoRequest* lun0 = b.submit(1);
        Request& onLun1 = b.make(1);
        onLun1->subject = &b.target1Lun1;
        IoRequest* lun1 = b.submit(onLun1);
        IoRequest* otherTarget = b.submit(2);
        Request& reset = b.make(1, lunReset ? FunctionLunReset : FunctionTargetReset);
        if (lunReset)
            reset->subject = &b.target1Lun1;
        startSpecialFunction(b.chip, &reset.request());
        EXPECT_TRUE(b.queue(1).freeze & FreezeReset);
        EXPECT_EQ(b.queue(1).targetResets, 1u);
        EXPECT_EQ(lun1->state, StateTerminated);
        EXPECT_EQ(lun1->reason, lunReset ? ReasonLunReset : ReasonTargetReset);
        EXPECT_EQ(lun0->state, lunReset ? StateNotStarted : StateTerminated);
        EXPECT_EQ(b.waiting(1), lunReset ? std::vector<IoRequest*> { lun0 } : std::vector<IoRequest*> {});
        EXPECT_TRUE(b.running(running) && b.running(otherTarget));
        ASSERT_TRUE(hasIndex(reset->index));
        uint8_t const* block = reset->descriptor->block;
        EXPECT_EQ(block[CbTaskFunction], lunReset ? TaskLunReset : TaskTargetReset);
        EXPECT_EQ(block[CbMessage], lunReset ? MessageLunReset : MessageTargetReset);

        b.hw().requestByIndex[reset->index] = nullptr;
        b.hw().modeRecord->routines.returnDescriptor(b.chip, &reset.request());
        b.finish(running);
        finishSpecial(b.chip, &reset.request());
        EXPECT_EQ(b.queue(1).freeze, 0u);
        EXPECT_EQ(b.queue(1).targetResets, 0u);
        EXPECT_TRUE(Bench::done(&reset.request()));
        if (lunReset) {
            EXPECT_TRUE(b.running(lun0)) << "restarted";
        }
        EXPECT_EQ(b.queue(1).outstanding, lunReset ? 1u : 0u);
    }
}

// Adapter events: 1 terminates every waiting request with reason 7; 6 holds
// the adapter and every target, 7 releases them.
TEST(U320Special, AdapterEvents)
{
    Bench b(3);
    IoRequest* a = b.submit(0);
    IoRequest* c = b.submit(1);
    IoRequest* waitsForIndex = b.submit(2);
    adapterEvent(b.chip, EventHold);
    EXPECT_EQ(b.hw().holdBits, HoldAdapterEvent);
    EXPECT_TRUE(b.queue(9).freeze & FreezeHold);
    IoRequest* held = b.submit(3);
    EXPECT_FALSE(b.running(held));
    adapterEvent(b.chip, U320::EventBusReset);
    for (IoRequest* x : { waitsForIndex, held }) {
        EXPECT_EQ(x->reason, ReasonAdapterEvent1);
        EXPECT_TRUE(Bench::done(x));
    }
    adapterEvent(b.chip, EventRelease);
    EXPECT_EQ(b.hw().holdBits, 0);
    EXPECT_EQ(b.queue(9).freeze, 0u);
    EXPECT_TRUE(b.running(a) && b.running(c));
}

// A target recovery sets the target's requests aside and brings them back
// behind those queued since: the queue starts after the mark and ends with it.
TEST(U320Special, TargetRecoveryRotatesTheQueue)
{
    Bench b(3);
    TargetQueue& q = b.queue(0);
    q.untaggedLimit = 1;
    IoRequest* failed = b.submit(0);
    IoRequest* a = b.submit(0);
    IoRequest* c = b.submit(0);
    IoRequest* other = b.submit(1);
    IoRequest* d = &b.make(0).request();
    ++q.outstanding;
    dispatch(b.chip, d); // no index left
    EXPECT_EQ(b.hw().waitingForIndex.head, d);

    targetRecovery(b.chip, failed, RecoveryWithdraw);
    EXPECT_TRUE(b.hw().waitingForIndex.empty());
    EXPECT_EQ(q.mark, c);
    EXPECT_EQ(q.freeze, FreezeRecovery);
    b.finish(failed, ScsiBusy, StateRequeue);
    targetRecovery(b.chip, failed, RecoveryRestore);
    EXPECT_EQ(b.waiting(0), (std::vector<IoRequest*> { failed, d, a, c }));
    EXPECT_EQ(q.mark, nullptr);
    EXPECT_EQ(q.outstanding, 4u);
    EXPECT_EQ(q.waitingCount, 4u);
    EXPECT_EQ(q.freeze, FreezeRecovery);
    b.finish(other);
    targetRecovery(b.chip, failed, RecoverySettingsDone);
    EXPECT_FALSE(b.running(failed)) << "the recovery freeze stays";
    thawTarget(q, FreezeRecovery);
    restartTarget(b.chip, failed);
    EXPECT_TRUE(b.running(failed));
}

// The completion queue as the chip fills it: an entry is new while its pass
// byte is the one expected; after the wrap the expected pass is 1 and the
// entries of pass 0 are old.
TEST(U320Completion, PassAndWrap)
{
    Bench b(16);
    HwContext& hw = b.hw();
    ASSERT_GE(hw.completionEntries, completionEntriesMin);
    hw.completionEntries = completionEntriesMin; // the smallest queue
    memset(hw.completionQueue, 0xFF, completionEntriesMin * completionEntryBytes);
    hw.completionPosition = 0;
    hw.completionPass = 0;
    auto write = [&](uint32_t slot, uint16_t index, uint8_t pass) {
        uint8_t* e = hw.completionQueue + slot * completionEntryBytes;
        e[completionIndex] = uint8_t(index);
        e[completionIndex + 1] = uint8_t(index >> 8);
        e[completionPassByte] = pass;
    };
    uint16_t index = 0;
    EXPECT_EQ(countCompletions(hw), 0u);
    EXPECT_FALSE(takeCompletion(hw, &index)) << "0xFF is no pass value of a fresh queue";
    for (uint32_t i = 0; i < 4; ++i)
        write(i, uint16_t(0x100 + i), 0);
    EXPECT_EQ(countCompletions(hw), 4u);
    for (uint16_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(takeCompletion(hw, &index));
        EXPECT_EQ(index, 0x100 + i);
    }
    EXPECT_EQ(hw.completionPosition, 0);
    EXPECT_EQ(hw.completionPass, 1);
    EXPECT_EQ(countCompletions(hw), 0u) << "the first pass's entries are old";
    EXPECT_FALSE(takeCompletion(hw, &index));
    write(0, 7, 1);
    write(1, 9, 1);
    EXPECT_EQ(countCompletions(hw), 2u);

    IoRequest r = {};
    r.index = 9;
    EXPECT_EQ(findInCompletionQueue(b.chip, &r), 1);
    EXPECT_EQ(r.recoveryState, RecoveryCompleted);
    EXPECT_EQ(hw.completionPosition, 0) << "the look-up takes nothing";
    r.index = 3;
    r.recoveryState = 0;
    EXPECT_EQ(findInCompletionQueue(b.chip, &r), 0);
    EXPECT_EQ(r.recoveryState, 0);
    // A pass value that wraps at 256.
    hw.completionPass = 0xFF;
    hw.completionPosition = 3;
    write(3, 5, 0xFF);
    ASSERT_TRUE(takeCompletion(hw, &index));
    EXPECT_EQ(hw.completionPass, 0);
}

// The chip's indices are checked before they index anything: a completion
// naming a block out of range or without a request gives no request, and the
// done list's walk stops at a foreign index or a loop.
TEST(U320Completion, ChipIndicesChecked)
{
    Bench b(16);
    HwContext& hw = b.hw();
    IoRequest* r = b.submit(0);
    EXPECT_EQ(requestAt(hw, r->index), r);
    EXPECT_EQ(requestAt(hw, 16), nullptr);
    EXPECT_EQ(requestAt(hw, 0xFFFE), nullptr);
    EXPECT_EQ(requestAt(hw, 5), nullptr) << "no request";

    FakeChip& chip = b.adapter.chip;
    auto link = [&](uint16_t page, uint16_t next) {
        chip.pages[page * controlBlockPageBytes + CbQueueLink] = uint8_t(next);
        chip.pages[page * controlBlockPageBytes + CbQueueLink + 1] = uint8_t(next >> 8);
    };
    IoRequest probe = {};
    probe.index = 4;
    chip.reg[RegDoneHeadLow] = 2;
    chip.reg[RegDoneHeadHigh] = 0;
    link(2, 3);
    link(3, 4);
    EXPECT_EQ(findInChipDoneList(b.chip, &probe), 1);
    EXPECT_EQ(probe.recoveryState, RecoveryCompleted);
    probe.index = 6;
    link(4, 2); // a loop
    EXPECT_EQ(findInChipDoneList(b.chip, &probe), 0);
    link(4, 0x1F0); // past the blocks
    EXPECT_EQ(findInChipDoneList(b.chip, &probe), 0);
    link(4, linkNone);
    EXPECT_EQ(findInChipDoneList(b.chip, &probe), 0);
}

// The queue set-up empties the completion queue (no entry is new), sizes it
// for the chip (4 << k entries) and frees every index.
TEST(U320Completion, QueueSetUp)
{
    for (uint32_t const entries : { 4u, 8u, 512u }) {
        SCOPED_TRACE(entries);
        Bench b(16);
        HwContext& hw = b.hw();
        ASSERT_GE(hw.completionEntries, entries);
        hw.completionEntries = uint16_t(entries);
        IoRequest* r = b.submit(0);
        hw.completionPass = 3;
        hw.completionPosition = 2;
        initSequencerQueues(b.chip);
        EXPECT_EQ(b.adapter.chip.reg[RegCompletionSize] & completionSizeMask, entries == 4 ? 0 : entries == 8 ? 1 : 7);
        EXPECT_EQ(hw.completionPass, 0);
        EXPECT_EQ(hw.completionPosition, 0);
        EXPECT_EQ(countCompletions(hw), 0u);
        EXPECT_EQ(hw.requestByIndex[r->index], nullptr);
        EXPECT_EQ(hw.delivered, 0);
        EXPECT_EQ(b.adapter.chip.reg[RegDoneHeadHigh], 0xFF);
        uint32_t const bus = uint32_t(uintptr_t(hw.completionQueue));
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(b.adapter.chip.reg[RegCompletionQueue + i], uint8_t(bus >> 8 * i));
            EXPECT_EQ(b.adapter.chip.reg[RegCompletionQueue2 + i], uint8_t(bus >> 8 * i));
        }
    }
}

// How a request's state settles when it leaves the chip.
TEST(U320Completion, SettleState)
{
    struct Case {
        uint8_t state, reason, status;
        uint8_t wantState, wantReason;
    };
    Case const cases[] = {
        { StateNotStarted, 0, ScsiGood, StateDone, 0 },
        { StateNotStarted, 0, ScsiIntermediateMet, StateDone, 0 },
        { StateNotStarted, 0, ScsiCheckCondition, StateAdapterDone, 0 },
        { StateTerminated, ReasonTargetReset, ScsiGood, StateTerminated, ReasonTargetReset },
        { StateTerminated, ReasonTargetReset, ScsiCheckCondition, StateAdapterDone, 0 },
        { StateTerminated, ReasonBusReset, ScsiGood, StateAdapterDone, ReasonBusReset },
        { StateNotStarted, ReasonAborted, ScsiGood, StateDone, ReasonAborted },
        { StateNotStarted, ReasonLunReset, ScsiBusy, StateAdapterDone, ReasonLunReset },
    };
    Bench b(8);
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << "/" << int(c.reason) << "/" << int(c.status));
        Request& x = b.make(0);
        x->state = c.state;
        x->reason = c.reason;
        x->scsiStatus = c.status;
        settleState(b.chip, &x.request());
        EXPECT_EQ(x->state, c.wantState);
        EXPECT_EQ(x->reason, c.wantReason);
    }
}

// A packetized target's status unit: its lengths come from the target, and
// sense data beyond the status buffer is never copied.
TEST(U320Completion, StatusUnitLengthsChecked)
{
    Bench b(8);
    HwContext& hw = b.hw();
    hw.targets[0].set[SetChip].options = 0x01;
    Request& x = b.make(0);
    uint8_t sense[255];
    memset(sense, 0xAA, sizeof sense);
    x->index = 3;
    x->flags = RequestAutoSense;
    x->senseAddress = uint32_t(uintptr_t(sense));
    x->senseLength = 255;
    x->scsiStatus = ScsiCheckCondition;
    hw.statusOwner[1] = 3;
    uint8_t* unit = hw.scratchArea + statusBufferBytes;
    memset(unit, 0x55, statusBufferBytes);
    unit[2] = 0x03; // response and sense data
    unit[3] = ScsiCheckCondition;
    unit[7] = 200; // sense bytes
    unit[11] = 200; // response bytes: together past the buffer
    takeStatusIu(b.chip, &x.request());
    EXPECT_EQ(hw.statusOwner[1], descriptorFree);
    EXPECT_EQ(x->scsiStatus, ScsiCheckCondition);
    uint32_t const held = statusBufferBytes - 12 - 200;
    EXPECT_EQ(sense[held - 1], 0x55);
    EXPECT_EQ(sense[held], 0xAA) << "nothing copied from past the buffer";
    EXPECT_FALSE(x->flags & RequestOutcomeStatus);
}

}

namespace {

// The message-control byte by the target's packetized and negotiation marks
// and the request's tag; the negotiation travels with the block that asks.
TEST(U320Blocks, MessageControl)
{
    struct Case {
        bool packetized, negotiate, tagged;
        uint8_t control;
    };
    Case const cases[] = {
        { false, false, false, MessageUntagged },
        { false, true, false, MessageUntaggedNegotiate },
        { false, false, true, MessageTagged },
        { false, true, true, MessageTaggedNegotiate },
        { true, true, false, MessagePacketizedNegotiate },
        { true, false, true, MessageTagged },
    };
    Bench b(8);
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.packetized << c.negotiate << c.tagged);
        TargetSettings& s = b.hw().targets[0];
        s.set[SetChip].options = c.packetized ? 0x01 : 0;
        s.flags = c.negotiate ? 0x0010 : 0;
        Request& x = b.make(0);
        x->descriptor = &b.hw().descriptors[0];
        x->flags = c.tagged ? RequestTagged : 0;
        setMessageControl(b.chip, &x.request());
        EXPECT_EQ(x->descriptor->block[CbMessageControl], c.control);
        EXPECT_EQ(s.flags & 0x0010, 0) << "asked once";
    }
}

// The bytes left of a request, from the selected page and the request's data
// list; a position the chip reports past the list gives the page's count.
TEST(U320Blocks, ResidualCount)
{
    Bench b(8);
    FakeChip& chip = b.adapter.chip;
    uint16_t const page = 5;
    chip.reg[RegPageLow] = page;
    chip.reg[RegPageHigh] = 0;
    uint8_t* p = &chip.pages[page * controlBlockPageBytes];
    auto put = [](uint8_t* at, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i)
            at[i] = uint8_t(v >> 8 * i);
    };
    uint32_t list[6] = { 0x1000, 0x200, 0x2000, 0x300, 0x3000, 0x400 | U320::dataListLast };
    uint32_t const bus = uint32_t(uintptr_t(list));
    Request& x = b.make(0);
    IoBlockView view(x.block(), ioBlockWide);
    view.set(IoField::DataListBus, bus);
    view.set(IoField::DataListVirtual, bus);
    view.set(IoField::DataListLength, sizeof list);
    struct Case {
        char const* name;
        uint8_t length17, mode27, state0F;
        uint32_t next;
        uint32_t lastMark; // element 2's length word
        uint32_t result;
    };
    Case const cases[] = {
        { "in element 1", 6, 0, 0, bus + 8, 0x400 | U320::dataListLast, 0x50 + 0x300 + 0x400 },
        { "one element further", 6, 1 << 3, 0, bus + 8, 0x400 | U320::dataListLast, 0x50 + 0x400 },
        { "count is all", 6, DataResidualWhole, 0, bus + 8, 0x400 | U320::dataListLast, 0x50 },
        { "data done", 6, DataDone, 0, bus + 8, 0x400 | U320::dataListLast, 0 },
        { "second form", 0, 0, 0, bus + 16, 0x400 | U320::dataListLast, 0x60 + 0x400 },
        { "position past the list", 6, 0, 0, bus + 64, 0x400, 0x50 },
        { "steps past the list", 6, 0xF8, 0, bus + 8, 0x400 | U320::dataListLast, 0x50 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        memset(p, 0, controlBlockPageBytes);
        list[5] = c.lastMark;
        p[CbCommandLength] = c.length17;
        p[CbDataMode] = c.mode27;
        p[CbTransferState] = c.state0F;
        put(p + CbDataLength, 0xAB000050);
        put(p + CbDataList, c.next);
        put(p + 0x08, 0xCD000060);
        put(p + 0x10, c.next);
        EXPECT_EQ(residualCount(b.chip, &x.request()), c.result);
    }
}

// The data-done check sets the bit it did not find.
TEST(U320Blocks, DataDoneCheck)
{
    Bench b(8);
    FakeChip& chip = b.adapter.chip;
    chip.reg[RegPageLow] = 2;
    uint8_t* p = &chip.pages[2 * controlBlockPageBytes];
    EXPECT_EQ(checkDataDone(b.chip), 1);
    p[CbTransferState] = DataDone;
    EXPECT_EQ(checkDataDone(b.chip), 0);
    EXPECT_EQ(p[CbDataMode] & DataDone, DataDone);
}

}
