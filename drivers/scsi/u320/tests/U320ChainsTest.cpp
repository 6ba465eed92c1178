#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

constexpr uint32_t ios = 8;

// Requests delivered to the adapter (on targets 1 and 2 unless told), and the
// chip's waiting queue and target chains built from them and read back, both
// in request numbers.
struct ChainBench : RequestBench {
    TestIo io[ios];

    explicit ChainBench(std::vector<uint8_t> targets = { 1, 1, 1, 1, 2, 2, 3, 3 }, uint16_t blocks = 16,
                        SequencerMode mode = ModeLate)
        : RequestBench(blocks, mode)
    {
        for (uint32_t k = 0; k < ios; ++k) {
            io[k].set(IoCommand, target(targets[k]));
            io[k].request().senseLength = 18;
            queueIob(io[k].io());
        }
        setPair(RegWaitingTailLow, linkNone);
        chip.writes.clear();
    }

    IoRequest& r(uint32_t k) { return io[k].request(); }
    uint16_t b(uint32_t k) { return r(k).index; }

    uint16_t pair(uint32_t reg) { return uint16_t(chip.reg[reg] | chip.reg[reg + 1] << 8); }
    void setPair(uint32_t reg, uint16_t v)
    {
        chip.reg[reg] = uint8_t(v);
        chip.reg[reg + 1] = uint8_t(v >> 8);
    }
    uint8_t* page(uint16_t block) { return &chip.pages[(block % chip.pageCount) * controlBlockPageBytes]; }
    uint16_t link(uint16_t block, uint32_t at) { return uint16_t(page(block)[at] | page(block)[at + 1] << 8); }
    void setLink(uint16_t block, uint32_t at, uint16_t v)
    {
        page(block)[at] = uint8_t(v);
        page(block)[at + 1] = uint8_t(v >> 8);
    }

    // A target chain: target links and the target's tail.
    void chain(std::vector<uint32_t> c)
    {
        for (size_t i = 0; i < c.size(); ++i)
            setLink(b(c[i]), CbTargetLink, i + 1 < c.size() ? b(c[i + 1]) : linkNone);
        setPair(RegTargetTails + 2 * targetOf(&r(c[0]))->target, b(c.back()));
    }

    // The waiting queue holds the first request of each chain given, in
    // order; the others follow it through target links.
    void lists(std::vector<std::vector<uint32_t>> chains)
    {
        uint16_t before = linkNone;
        for (auto const& c : chains) {
            chain(c);
            setLink(b(c[0]), CbQueueLink, linkNone);
            if (before == linkNone)
                setPair(RegWaitingHeadLow, b(c[0]));
            else
                setLink(before, CbQueueLink, b(c[0]));
            before = b(c[0]);
        }
        setPair(RegWaitingTailLow, before);
    }

    // The chip selects request k; its target's chain starts there.
    void selecting(uint32_t k, std::vector<uint32_t> followers)
    {
        chip.reg[RegScsiControl] |= SelectionArmed;
        setPair(RegBusIndexLow, b(k));
        chip.reg[RegSelectingTarget] = targetOf(&r(k))->target;
        uint16_t at = b(k);
        for (uint32_t f : followers) {
            setLink(at, CbTargetLink, b(f));
            at = b(f);
        }
        setLink(at, CbTargetLink, linkNone);
        setPair(RegTargetTails + 2 * targetOf(&r(k))->target, at);
    }

    // The chip has fetched every block delivered.
    void allFetched()
    {
        for (uint32_t i = 0; i < 4; ++i)
            chip.reg[RegNextBlock + i] = uint8_t(hw().freeHead->busAddress >> (8 * i));
    }

    // The blocks the chip has yet to fetch, from register 0x100 along the
    // descriptors; each block's next address must be its successor's.
    std::string hostChain()
    {
        uint32_t bus = 0;
        for (uint32_t i = 4; i-- > 0;)
            bus = bus << 8 | chip.reg[RegNextBlock + i];
        std::string s = "h";
        Descriptor const* d = nullptr;
        for (uint32_t i = 0; i < hw().descriptorCount; ++i)
            if (hw().descriptors[i].busAddress == bus)
                d = &hw().descriptors[i];
        for (uint32_t n = 0; d && hasIndex(d->index) && n < 16; ++n, d = d->next) {
            s += " " + name(d->index);
            uint8_t const* cb = d->block;
            uint32_t const next = cb[0] | cb[1] << 8 | cb[2] << 16 | uint32_t(cb[3]) << 24;
            if (!d->next || next != d->next->busAddress)
                s += "(next?)";
        }
        return s;
    }

    std::string name(uint16_t block)
    {
        for (uint32_t k = 0; k < ios; ++k)
            if (b(k) == block)
                return std::to_string(k);
        return (block >> 8) == LinkNoneHigh ? "-" : "?" + std::to_string(block);
    }

    // "q 0 4 | t1 0 1 2 | t2 4": the waiting queue, then each target's chain
    // from its block in the queue (or the block being selected); a chain whose
    // tail register names another block ends with "tail=".
    std::string read()
    {
        std::string s = "q";
        std::vector<uint16_t> queue;
        for (uint16_t at = pair(RegWaitingHeadLow); (at >> 8) != LinkNoneHigh && queue.size() < 16;
             at = link(at, CbQueueLink)) {
            queue.push_back(at);
            s += " " + name(at);
        }
        uint16_t const tail = pair(RegWaitingTailLow);
        if (queue.empty() ? (tail >> 8) != LinkNoneHigh : tail != queue.back())
            s += " tail=" + name(tail);
        for (uint8_t t = 0; t < targetsMax; ++t) {
            uint16_t const tail = pair(RegTargetTails + 2 * t);
            if ((tail >> 8) == LinkNoneHigh)
                continue;
            uint16_t start = linkNone;
            if ((chip.reg[RegScsiControl] & SelectionArmed) && chip.reg[RegSelectingTarget] == t)
                start = pair(RegBusIndexLow);
            for (uint16_t q : queue)
                if (start == linkNone && q < hw().controlBlocks && hw().requestByIndex[q]
                    && targetOf(hw().requestByIndex[q])->target == t)
                    start = q;
            s += " | t" + std::to_string(t);
            uint16_t last = linkNone;
            for (uint32_t n = 0; (start >> 8) != LinkNoneHigh && n < 16; ++n, start = link(start, CbTargetLink)) {
                s += " " + name(start);
                last = start;
            }
            if (last != tail)
                s += " tail=" + name(tail);
        }
        return s;
    }
};

TEST(U320Chains, InsertFront)
{
    struct Case {
        char const* what;
        std::vector<std::vector<uint32_t>> lists;
        int selected; // request the chip selects, -1 none
        uint8_t status;
        uint32_t inserted;
        char const* after;
    };
    Case const cases[] = {
        { "empty lists", {}, -1, ScsiCheckCondition, 3, "q 3 | t1 3" },
        { "before the others", { { 4, 5 } }, -1, ScsiCheckCondition, 3, "q 3 4 | t1 3 | t2 4 5" },
        { "in place of its target's entry",
          { { 4 }, { 0, 1 }, { 6 } },
          -1,
          ScsiCheckCondition,
          3,
          "q 4 3 6 | t1 3 0 1 | t2 4 | t3 6" },
        { "entry last in the queue", { { 4 }, { 0, 1 } }, -1, ScsiCheckCondition, 3, "q 4 3 | t1 3 0 1 | t2 4" },
        { "sense cancels its target's selection", { { 4 } }, 0, ScsiCheckCondition, 3, "q 3 4 | t1 3 0 1 | t2 4" },
        { "another status leaves the selection", { { 4 } }, 0, ScsiGood, 3, "q 3 4 | t1 0 1 | t2 4" },
        { "another target's selection stays", { { 0 } }, 4, ScsiCheckCondition, 1, "q 1 | t1 1 0 | t2 4" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench;
        bench.lists(c.lists);
        if (c.selected >= 0)
            bench.selecting(uint32_t(c.selected),
                            c.selected == 0 ? std::vector<uint32_t> { 1 } : std::vector<uint32_t> {});
        bench.r(c.inserted).scsiStatus = c.status;
        bench.chip.reg[RegPageLow] = 0x2A;
        bench.chip.reg[RegPageHigh] = 0x01;
        uint8_t const mode = bench.chip.reg[RegModePointer];
        insertFront(bench.chipOf(), &bench.r(c.inserted));
        bool const cancelled = c.selected == 0 && c.status == ScsiCheckCondition;
        EXPECT_EQ(bench.chip.reg[RegScsiControl] & SelectionArmed,
                  cancelled             ? 0
                      : c.selected >= 0 ? SelectionArmed
                                        : 0);
        EXPECT_EQ(bench.page(1)[CbBusyByte], cancelled ? BusyFree : 0) << "the cancelled block's busy entry";
        EXPECT_EQ(bench.read(), c.after);
        EXPECT_EQ(bench.pair(RegPageLow), 0x012A) << "page registers as found";
        EXPECT_EQ(bench.chip.reg[RegModePointer], mode);
    }
}

TEST(U320Chains, RemoveQueued)
{
    struct Case {
        char const* what;
        std::vector<std::vector<uint32_t>> lists;
        std::vector<uint32_t> selected; // the block being selected and its followers
        uint32_t removed;
        uint8_t result;
        char const* after;
    };
    Case const cases[] = {
        { "only block, last in the queue", { { 4 }, { 0 } }, {}, 0, 1, "q 4 | t2 4" },
        { "only block, head of the queue", { { 0 }, { 4 } }, {}, 0, 1, "q 4 | t2 4" },
        { "only block of the queue", { { 0 } }, {}, 0, 1, "q" },
        { "entry with followers", { { 0, 1, 2 }, { 4 } }, {}, 0, 1, "q 1 4 | t1 1 2 | t2 4" },
        { "entry with followers, last", { { 4 }, { 0, 1 } }, {}, 0, 1, "q 4 1 | t1 1 | t2 4" },
        { "inside the chain", { { 0, 1, 2 } }, {}, 1, 1, "q 0 | t1 0 2" },
        { "the chain's tail", { { 4 }, { 0, 1, 2 } }, {}, 2, 1, "q 4 0 | t1 0 1 | t2 4" },
        { "not in the chip", { { 0, 1 } }, {}, 3, 0, "q 0 | t1 0 1" },
        { "target without blocks", { { 4 } }, {}, 0, 0, "q 4 | t2 4" },
        { "behind the block being selected", { { 4 } }, { 0, 1, 2 }, 2, 1, "q 4 | t1 0 1 | t2 4" },
        { "the block being selected stays", { { 4 } }, { 0, 1 }, 0, 0, "q 4 | t1 0 1 | t2 4" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench;
        bench.lists(c.lists);
        if (!c.selected.empty())
            bench.selecting(c.selected[0], std::vector<uint32_t>(c.selected.begin() + 1, c.selected.end()));
        IoRequest& r = bench.r(c.removed);
        uint16_t const index = r.index;
        EXPECT_EQ(removeQueued(bench.chipOf(), &r, ReasonAborted, 1), c.result);
        EXPECT_EQ(bench.read(), c.after);
        if (c.result) {
            EXPECT_EQ(r.state, StateTerminated);
            EXPECT_EQ(r.reason, ReasonAborted);
            EXPECT_EQ(r.recoveryState, RecoveryWithdrawn);
            EXPECT_EQ(bench.hw().requestByIndex[index], nullptr) << "retired";
        } else {
            EXPECT_EQ(bench.hw().requestByIndex[index], &r);
        }
    }
}

TEST(U320Chains, MoveToFrontAndAdvance)
{
    struct Case {
        char const* what;
        std::function<void(ChainBench&)> setup;
        std::function<void(ChainBench&)> op;
        char const* after;
    };
    auto move = [](uint32_t k) {
        return [k](ChainBench& b) {
            moveToFront(b.chipOf(), &b.r(k));
            EXPECT_EQ(b.r(k).recoveryState, RecoveryMovedToFront);
        };
    };
    auto advance = [](uint32_t k) { return [k](ChainBench& b) { advanceTargetChain(b.chipOf(), &b.r(k)); }; };
    Case const cases[] = {
        { "last block to the front",
          [](ChainBench& b) {
              b.lists({ { 4 }, { 0, 1, 2 } });
          },
          move(2), "q 4 2 | t1 2 0 1 | t2 4" },
        { "already first", [](ChainBench& b) { b.lists({ { 0 } }); }, move(0), "q 0 | t1 0" },
        { "behind the block being selected",
          [](ChainBench& b) {
              b.selecting(0, { 1, 2 });
          },
          move(2), "q | t1 0 2 1" },
        { "right behind the selected block", [](ChainBench& b) { b.selecting(0, { 1 }); }, move(1), "q | t1 0 1" },
        { "the next block waits",
          [](ChainBench& b) {
              b.lists({ { 4 } });
              b.chain({ 0, 1, 2 });
          },
          advance(0), "q 4 1 | t1 1 2 | t2 4" },
        { "into an empty queue",
          [](ChainBench& b) {
              b.chain({ 0, 1 });
          },
          advance(0), "q 1 | t1 1" },
        { "the last block left",
          [](ChainBench& b) {
              b.lists({ { 4 } });
              b.chain({ 0 });
          },
          advance(0), "q 4 | t2 4" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench;
        c.setup(bench);
        bench.chip.reg[RegPageLow] = 0x07;
        c.op(bench);
        EXPECT_EQ(bench.read(), c.after);
        EXPECT_EQ(bench.pair(RegPageLow), 0x0007) << "page registers as found";
    }
}

// A target's busy entry: its own page, or with 512 control blocks one page per
// target and LUN.
TEST(U320Chains, BusyEntries)
{
    struct Case {
        bool allBlocks;
        uint8_t target, lun;
        uint32_t page;
    };
    Case const cases[] = { { true, 3, 2, 35 }, { false, 3, 2, 3 }, { true, 15, 15, 255 }, { true, 4, 0, 4 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.page);
        ChainBench bench;
        if (c.allBlocks)
            bench.hw().adapterFlags |= adapterFlagAllControlBlocks;
        TargetHwRecord subject = { &bench.hw(), c.target, c.lun, &bench.hw().targets[c.target], nullptr };
        IoRequest r = bench.r(0);
        r.subject = &subject;
        bench.chip.reg[RegPageLow] = 0x11;
        bench.chip.reg[RegPageHigh] = 0x01;
        releaseBusyEntry(bench.chipOf(), &r);
        for (uint32_t p = 0; p < 256; ++p)
            EXPECT_EQ(bench.page(uint16_t(p))[CbBusyByte], p == c.page ? BusyFree : 0) << p;
        EXPECT_EQ(bench.pair(RegPageLow), 0x0111);
    }

    for (uint16_t pages : { 8, 512 }) {
        ChainBench bench;
        bench.hw().pageCount = pages;
        clearBusyTable(bench.chipOf());
        uint32_t const cleared = pages < 256 ? pages : 256;
        for (uint32_t p = 0; p < 512; ++p)
            EXPECT_EQ(bench.page(uint16_t(p))[CbBusyByte], p < cleared ? BusyFree : 0) << p;
    }
}

// The REQUEST SENSE block in a request's page, in both record forms, goes
// first into the waiting queue.
TEST(U320Chains, SenseBlock)
{
    for (SequencerMode mode : { ModeEarly, ModeLate }) {
        SCOPED_TRACE(int(mode));
        ChainBench bench({ 1, 1, 1, 1, 2, 2, 3, 3 }, 16, mode);
        bench.lists({ { 4 } });
        TargetHwRecord subject = { &bench.hw(), 1, 3, &bench.hw().targets[1], nullptr };
        IoRequest& r = bench.r(0);
        r.subject = &subject;
        r.senseLength = 18;
        uint8_t* page = bench.page(r.index);
        memset(page, 0xEE, controlBlockPageBytes);
        bench.chip.reg[RegPageLow] = uint8_t(r.index);
        bench.chip.reg[RegPageHigh] = 0;
        bench.chip.reg[RegModePointer] = ModeConfig;
        bench.hw().modePointerCache = ModeConfig;
        startSenseBlock(bench.chipOf(), &r);

        bool const a = mode == ModeEarly;
        std::vector<uint8_t> expected(controlBlockPageBytes, 0xEE);
        std::fill(expected.begin(), expected.begin() + (a ? 61 : 55), 0);
        uint8_t const command[] = { 0x03, 3 << 5, 0, 0, 18, 0 };
        memcpy(&expected[CbCommand], command, sizeof command);
        uint32_t const bus = uint32_t(uintptr_t(r.senseAddress));
        for (uint32_t i = 0; i < 4; ++i)
            expected[CbDataAddress + i] = uint8_t(bus >> (8 * i));
        expected[CbDataLength] = 18;
        expected[CbMessageControl] = MessageUntagged;
        expected[CbCommandLength] = 6;
        expected[CbDataMode] = DataModeSenseBlock;
        expected[a ? CbTargetA : CbTargetB] = 1;
        expected[a ? CbLunA : CbLunB] = 3;
        // The links insertFront wrote: first in the queue, alone in its chain.
        expected[CbQueueLink] = uint8_t(bench.b(4));
        expected[CbQueueLink + 1] = uint8_t(bench.b(4) >> 8);
        expected[CbTargetLink + 1] = LinkNoneHigh;
        EXPECT_EQ(std::vector<uint8_t>(page, page + controlBlockPageBytes), expected);
        EXPECT_EQ(r.recoveryState, RecoverySense);
        EXPECT_EQ(bench.read(), "q 0 4 | t1 0 | t2 4");
    }
}

// Withdrawing a target takes its blocks back from the chip's lists and from
// the host chain the chip has not fetched; the requests wait in their target
// queue again.
TEST(U320Chains, WithdrawTarget)
{
    struct Case {
        char const* what;
        std::function<void(ChainBench&)> setup;
        uint32_t code;
        char const* lists;
        char const* host;
        std::vector<uint32_t> withdrawn;
        uint32_t victim = 0;
    };
    auto fetched = [](std::function<void(ChainBench&)> f) {
        return [f](ChainBench& b) {
            b.allFetched();
            f(b);
        };
    };
    auto pageAt = [](ChainBench& b, uint32_t k) {
        b.chip.reg[RegPageLow] = uint8_t(b.b(k));
        b.chip.reg[RegPageHigh] = uint8_t(b.b(k) >> 8);
    };
    Case const cases[] = {
        { "code 1 keeps the block the chip points at",
          fetched([&](ChainBench& b) {
              b.lists({ { 0, 1, 2 }, { 4 } });
              pageAt(b, 0);
          }),
          WithdrawForRecovery,
          "q 0 4 | t1 0 | t2 4",
          "h",
          { 1, 2 } },
        { "code 3 takes it too",
          fetched([&](ChainBench& b) {
              b.lists({ { 0, 1, 2 }, { 4 } });
              pageAt(b, 0);
          }),
          WithdrawForReset,
          "q 4 | t2 4",
          "h",
          { 0, 1, 2 } },
        { "code 3, the only block waiting",
          fetched([&](ChainBench& b) {
              b.lists({ { 0, 1 } });
              pageAt(b, 6);
          }),
          WithdrawForReset,
          "q",
          "h",
          { 0, 1 } },
        { "code 1, the chip elsewhere",
          fetched([&](ChainBench& b) {
              b.lists({ { 4 }, { 0, 1 }, { 6 } });
              pageAt(b, 6);
          }),
          WithdrawForRecovery,
          "q 4 6 | t2 4 | t3 6",
          "h",
          { 0, 1 } },
        { "code 1, the only block waiting",
          fetched([&](ChainBench& b) {
              b.lists({ { 0, 1 } });
              pageAt(b, 6);
          }),
          WithdrawForRecovery,
          "q 0 | t1 0",
          "h",
          { 1 } },
        { "selection timed out: its block stays alone",
          fetched([](ChainBench& b) {
              b.selecting(0, { 1, 2 });
              b.chip.reg[RegBusEvents] = BusEventSelectionTimeout;
          }),
          WithdrawForRecovery,
          "q | t1 0",
          "h",
          { 1, 2 } },
        { "selection cancelled",
          fetched([](ChainBench& b) { b.selecting(0, { 1 }); }),
          WithdrawForRecovery,
          "q",
          "h",
          { 0, 1 } },
        { "packetized selection stays",
          fetched([](ChainBench& b) {
              b.selecting(0, { 1 });
              b.chip.reg[RegTransferOptions] = 0x01;
          }),
          WithdrawForRecovery,
          "q | t1 0 1",
          "h",
          {} },
        { "host chain: the first blocks", [](ChainBench&) {}, WithdrawForRecovery, "q", "h 4 5 6 7", { 0, 1, 2, 3 } },
        { "host chain: blocks in the middle",
          [](ChainBench&) {},
          WithdrawForRecovery,
          "q",
          "h 0 1 2 3 6 7",
          { 4, 5 },
          4 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench;
        c.setup(bench);
        uint16_t const page = bench.pair(RegPageLow);
        uint16_t const delivered = bench.delivered();
        std::vector<uint16_t> index;
        for (uint32_t k = 0; k < ios; ++k)
            index.push_back(bench.b(k));
        withdrawTarget(bench.chipOf(), &bench.r(c.victim), c.code);
        EXPECT_EQ(bench.read(), c.lists);
        EXPECT_EQ(bench.pair(RegPageLow), page);
        TargetQueue& q = bench.hw().targetQueues[targetOf(&bench.r(c.victim))->target];
        for (uint32_t k : c.withdrawn) {
            SCOPED_TRACE(k);
            EXPECT_EQ(bench.r(k).state, StateRequeue);
            EXPECT_EQ(bench.hw().requestByIndex[index[k]], nullptr);
            bool queued = false;
            for (IoRequest* x = q.waiting.head; x; x = x->next)
                queued |= x == &bench.r(k);
            EXPECT_TRUE(queued) << "back in its target queue";
        }
        if (std::string(c.host) != "h") {
            EXPECT_EQ(bench.hostChain(), c.host);
            EXPECT_EQ(bench.delivered(), delivered - c.withdrawn.size());
        }
    }
}

// A renegotiation of target 1 marks its first block waiting in the chip, found
// by the target byte of the mode's page layout; with none waiting it marks the
// target's blocks the chip has yet to fetch from host memory.
TEST(U320Chains, RenegotiationMarksQueuedOrHostBlocks)
{
    enum Call { Schedule, QueuedOnly };
    struct Case {
        char const* what;
        SequencerMode mode;
        std::vector<std::vector<uint32_t>> lists;
        std::function<void(ChainBench&)> setup;
        Call call;
        std::vector<int> page; // message-control byte of each request's page, -1 untouched
        std::vector<int> host; // of its block in host memory
        bool flagAfter;
    };
    std::vector<int> const none(ios, -1);
    auto nextFetch = [](uint32_t k) {
        return [k](ChainBench& b) {
            for (uint32_t i = 0; i < 4; ++i)
                b.chip.reg[RegNextBlock + i] = uint8_t(b.r(k).descriptor->busAddress >> (8 * i));
        };
    };
    Case const cases[] = {
        { "tagged waiting block with the flag",
          ModeLate,
          { { 4 }, { 0, 1 } },
          [](ChainBench& b) { b.r(0).flags |= RequestTagged; },
          Schedule,
          { 4, -1, -1, -1, -1, -1, -1, -1 },
          none,
          false },
        { "untagged waiting block with the flag, early layout",
          ModeEarly,
          { { 4 }, { 0, 1 } },
          [](ChainBench&) {},
          Schedule,
          { 2, -1, -1, -1, -1, -1, -1, -1 },
          none,
          false },
        { "untagged waiting block without the flag",
          ModeLate,
          { { 0, 1 } },
          [](ChainBench&) {},
          QueuedOnly,
          { 1, -1, -1, -1, -1, -1, -1, -1 },
          none,
          false },
        { "empty waiting queue: the host chain from its first block",
          ModeLate,
          {},
          [](ChainBench&) {},
          Schedule,
          none,
          { 2, 1, 1, 1, -1, -1, -1, -1 },
          false },
        { "other targets waiting: the host chain from the block fetched next",
          ModeLate,
          { { 4 }, { 6 } },
          nextFetch(2),
          Schedule,
          none,
          { -1, -1, 2, 1, -1, -1, -1, -1 },
          false },
        { "everything fetched: the flag waits for the next command",
          ModeLate,
          {},
          [](ChainBench& b) { b.allFetched(); },
          Schedule,
          none,
          none,
          true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench({ 1, 1, 1, 1, 2, 2, 3, 3 }, 16, c.mode);
        bench.lists(c.lists);
        uint32_t const own = c.mode == ModeEarly ? CbTargetA : CbTargetB;
        uint32_t const other = c.mode == ModeEarly ? CbTargetB : CbTargetA;
        for (uint32_t k = 0; k < ios; ++k) {
            uint8_t* page = bench.page(bench.b(k));
            page[own] = uint8_t(0xA0 | targetOf(&bench.r(k))->target); // the high bits are not the target
            page[other] = 0x01; // the other layout's byte
            page[CbMessageControl] = 0xEE;
            bench.block(bench.b(k))[CbMessageControl] = 0xEE;
        }
        c.setup(bench);
        bench.chip.reg[RegPageLow] = 0x2A;
        bench.chip.writes.clear();
        TargetSettings& s = bench.hw().targets[1];
        Chip const chip = bench.chipOf();
        if (c.call == Schedule) {
            scheduleRenegotiation(chip, 1);
        } else {
            s.flags &= ~TargetFlagRenegotiate;
            EXPECT_EQ(markQueuedForNegotiation(chip, 1), 1);
        }
        for (uint32_t k = 0; k < ios; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(bench.page(bench.b(k))[CbMessageControl], c.page[k] < 0 ? 0xEE : c.page[k]);
            EXPECT_EQ(bench.block(bench.b(k))[CbMessageControl], c.host[k] < 0 ? 0xEE : c.host[k]);
        }
        EXPECT_EQ(bool(s.flags & TargetFlagRenegotiate), c.flagAfter);
        EXPECT_EQ(bench.pair(RegPageLow), 0x002A) << "page registers as found";
        if (c.lists.empty()) {
            EXPECT_EQ(markQueuedForNegotiation(chip, 1), 0);
            for (auto const& [reg, value] : bench.chip.writes)
                EXPECT_TRUE(reg != RegPageLow && reg != RegPageHigh) << "no page selected";
        }
    }
}

// A target or LUN reset retires the target's other requests wherever they are,
// except those the chip has already finished.
TEST(U320Chains, RetireSiblings)
{
    struct Case {
        char const* what;
        uint8_t function;
        bool packetized;
        char const* lists;
        std::vector<uint32_t> retired;
    };
    Case const cases[] = {
        { "target reset", FunctionTargetReset, false, "q 4 | t2 4", { 1, 3, 5 } },
        { "LUN reset", FunctionLunReset, false, "q 4 | t2 4", { 1, 3 } },
        { "packetized target: the chip's lists untouched", FunctionTargetReset, true, "", { 1, 3, 5 } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench({ 1, 1, 1, 1, 2, 1, 3, 3 });
        TargetHwRecord lun1 = { &bench.hw(), 1, 1, &bench.hw().targets[1], nullptr };
        bench.r(5).subject = &lun1;
        if (c.packetized)
            bench.hw().targets[1].set[SetChip].options |= 0x01;
        bench.lists({ { 1 }, { 4 } });
        bench.complete(bench.b(2)); // finished by the chip, not yet served
        IoRequest& reset = bench.r(0);
        reset.function = c.function;
        std::vector<uint16_t> index;
        for (uint32_t k = 0; k < ios; ++k)
            index.push_back(bench.b(k));
        retireSiblings(bench.chipOf(), &reset);
        if (*c.lists)
            EXPECT_EQ(bench.read(), c.lists);
        else
            EXPECT_EQ(bench.pair(RegWaitingHeadLow), index[1]);
        for (uint32_t k = 1; k < ios; ++k) {
            SCOPED_TRACE(k);
            bool const retired = std::find(c.retired.begin(), c.retired.end(), k) != c.retired.end();
            EXPECT_EQ(bench.hw().requestByIndex[index[k]], retired ? nullptr : &bench.r(k));
            if (retired) {
                EXPECT_EQ(bench.r(k).state, StateTerminated);
                EXPECT_EQ(bench.r(k).reason, c.function == FunctionLunReset ? ReasonLunReset : ReasonTargetReset);
            }
        }
        EXPECT_EQ(bench.r(2).recoveryState, RecoveryCompleted) << "the finished one is left to its completion";
        EXPECT_EQ(bench.hw().requestByIndex[index[0]], &reset);
        EXPECT_EQ(bench.page(1)[CbBusyByte], BusyFree);
    }
}

// The aborts of a request inside the chip: on the bus the watch is armed, a
// block being selected is marked, a waiting block is taken out and retired,
// and a request the target holds gets an abort block first in the queue (or
// right behind its target's block being selected).
TEST(U320Chains, AbortInsideTheChip)
{
    struct Case {
        char const* what;
        bool packetized;
        uint16_t flags;
        std::function<void(ChainBench&)> setup;
        char const* lists;
        uint8_t recovery, control, message, function;
        bool watched;
    };
    auto none = [](ChainBench&) {};
    auto waiting = [](ChainBench& b) { b.lists({ { 4 }, { 1 } }); };
    auto selectingIt = [](ChainBench& b) { b.selecting(1, {}); };
    auto selectingOther = [](ChainBench& b) { b.selecting(0, { 2 }); };
    auto onBus = [](ChainBench& b) {
        b.chip.reg[RegIndexLow] = uint8_t(b.b(1));
        b.chip.reg[RegIndexHigh] = uint8_t(b.b(1) >> 8);
        b.chip.reg[RegChannelClearAD] = ChannelDataMoving;
    };
    constexpr uint8_t mark = ControlAbortMark;
    constexpr uint8_t block = ControlAbortMark | ControlTaskManagement;
    Case const cases[] = {
        { "tagged, held by the target", false, RequestTagged, none, "q 1 | t1 1", RecoveryAbortMessage, block,
          MessageAbortTask, 0, false },
        { "untagged, held by the target", false, 0, none, "q 1 | t1 1", RecoveryAbortMessage, block,
          MessageAbortTaskSet, 0, false },
        { "tagged, sent without its tag", false, RequestTagged | RequestPlainByOption, none, "q 1 | t1 1",
          RecoveryAbortMessage, block, MessageAbortTaskSet, 0, false },
        { "behind its target's selected block", false, 0, selectingOther, "q | t1 0 1 2", RecoveryAbortMessage, block,
          MessageAbortTaskSet, 0, false },
        { "waiting for selection", false, 0, waiting, "q 4 | t2 4", RecoveryWithdrawn, 0, 0, 0, false },
        { "being selected", false, 0, selectingIt, "q | t1 1", RecoveryWithdrawn, mark, 0, 0, false },
        { "on the bus", false, 0, onBus, "q", 0, 0, 0, 0, true },
        { "packetized, held by the target", true, RequestTagged, none, "q 1 | t1 1", RecoveryAbortTask, block, 0,
          TaskAbortTask, false },
        { "packetized, waiting", true, 0, waiting, "q 4 | t2 4", RecoveryWithdrawn, 0, 0, 0, false },
        { "packetized, its target being selected", true, 0, selectingOther, "q | t1 0 2", 0, 0, 0, 0, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench;
        c.setup(bench);
        IoRequest& r = bench.r(1);
        uint16_t const index = r.index;
        r.flags = c.flags;
        r.reason = ReasonAborted;
        bench.chip.reg[RegPageLow] = 0x3C;
        if (c.packetized)
            abortPacketized(bench.chipOf(), &r);
        else
            abortWithMessage(bench.chipOf(), &r);
        EXPECT_EQ(bench.read(), c.lists);
        EXPECT_EQ(r.recoveryState, c.recovery);
        uint8_t const* page = bench.page(index);
        EXPECT_EQ(page[CbControl], c.control);
        EXPECT_EQ(page[CbMessage], c.message);
        EXPECT_EQ(page[CbTaskFunction], c.function);
        EXPECT_EQ(bool(bench.hw().stateFlags & stateAbortWatched), c.watched);
        EXPECT_EQ(bench.hw().requestByIndex[index] == nullptr, c.recovery == RecoveryWithdrawn && !c.control)
            << "retired when taken out of the queue";
        EXPECT_EQ(bench.pair(RegPageLow), 0x003C);
    }
}

// The completion of a LUN reset on a packetized target retires the other
// requests of that LUN, and only those.
TEST(U320Chains, LunResetCompletionRetiresItsLunsRequests)
{
    ChainBench bench({ 1, 1, 1, 1, 2, 1, 3, 3 });
    TargetHwRecord lun1 = { &bench.hw(), 1, 1, &bench.hw().targets[1], nullptr };
    bench.r(5).subject = &lun1;
    bench.hw().targets[1].set[SetChip].options |= 0x01;
    std::vector<uint16_t> index;
    for (uint32_t k = 0; k < ios; ++k)
        index.push_back(bench.b(k));
    IoRequest& reset = bench.r(3);
    reset.function = FunctionLunReset;
    bench.complete(index[3]);
    bench.interrupt();
    for (uint32_t k : { 0, 1, 2 }) {
        SCOPED_TRACE(k);
        EXPECT_EQ(bench.hw().requestByIndex[index[k]], nullptr);
        EXPECT_EQ(bench.r(k).state, StateTerminated);
        EXPECT_EQ(bench.r(k).reason, ReasonLunReset);
    }
    for (uint32_t k : { 4, 5, 6, 7 })
        EXPECT_EQ(bench.hw().requestByIndex[index[k]], &bench.r(k)) << k << " is not of the reset LUN";
}

}
