#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"

#include <gtest/gtest.h>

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
    uint8_t* page(uint16_t block) { return &chip.pages[(block % chip.pageCount) * ControlBlockPageBytes]; }
    uint16_t link(uint16_t block, uint32_t at) { return uint16_t(page(block)[at] | page(block)[at + 1] << 8); }
    void setLink(uint16_t block, uint32_t at, uint16_t v)
    {
        page(block)[at] = uint8_t(v);
        page(block)[at + 1] = uint8_t(v >> 8);
    }

    // The waiting queue holds the first request of each chain given, in
    // order; the others follow it through target links.
    void lists(std::vector<std::vector<uint32_t>> chains)
    {
        uint16_t before = LinkNone;
        for (const auto& c : chains) {
            for (size_t i = 0; i < c.size(); ++i)
                setLink(b(c[i]), CbTargetLink, i + 1 < c.size() ? b(c[i + 1]) : LinkNone);
            setPair(RegTargetTails + 2 * targetOf(&r(c[0]))->target, b(c.back()));
            setLink(b(c[0]), CbQueueLink, LinkNone);
            if (before == LinkNone)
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
        setLink(at, CbTargetLink, LinkNone);
        setPair(RegTargetTails + 2 * targetOf(&r(k))->target, at);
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
        if (!queue.empty() && pair(RegWaitingTailLow) != queue.back())
            s += " tail=" + name(pair(RegWaitingTailLow));
        for (uint8_t t = 0; t < TargetsMax; ++t) {
            const uint16_t tail = pair(RegTargetTails + 2 * t);
            if ((tail >> 8) == LinkNoneHigh)
                continue;
            uint16_t start = LinkNone;
            if ((chip.reg[RegScsiControl] & SelectionArmed) && chip.reg[RegSelectingTarget] == t)
                start = pair(RegBusIndexLow);
            for (uint16_t q : queue)
                if (start == LinkNone && q < hw().controlBlocks && hw().requestByIndex[q]
                    && targetOf(hw().requestByIndex[q])->target == t)
                    start = q;
            s += " | t" + std::to_string(t);
            uint16_t last = LinkNone;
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
        const char* what;
        std::vector<std::vector<uint32_t>> lists;
        int selected; // request the chip selects, -1 none
        uint8_t status;
        uint32_t inserted;
        const char* after;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainBench bench;
        bench.lists(c.lists);
        if (c.selected >= 0)
            bench.selecting(uint32_t(c.selected),
                            c.selected == 0 ? std::vector<uint32_t> { 1 } : std::vector<uint32_t> {});
        bench.r(c.inserted).scsiStatus = c.status;
        bench.chip.reg[RegPageLow] = 0x2A;
        bench.chip.reg[RegPageHigh] = 0x01;
        const uint8_t mode = bench.chip.reg[RegModePointer];
        insertFront(bench.chipOf(), &bench.r(c.inserted));
        const bool cancelled = c.selected == 0 && c.status == ScsiCheckCondition;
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

}
