// The SCSI driver module's rules that need no hardware, as tables.
#include "drivers/scsi/osm/OsmRules.h"

#include <gtest/gtest.h>
#include <vector>

using namespace OsmRules;

namespace {

std::vector<uint32_t> candidates(uint32_t id, uint32_t mask)
{
    std::vector<uint32_t> all;
    uint32_t c = 0;
    while (nextCandidateId(&c, id, mask) && all.size() < 100)
        all.push_back(c);
    return all;
}

TEST(OsmRulesTest, CandidateIdsFromTheMask)
{
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < 8; ++k)
        expected.push_back(0x50789004 + k * 0x01000000);
    EXPECT_EQ(candidates(0x50789004, 0xF8FFFFFF), expected);
    EXPECT_EQ(candidates(0x80159005, 0xFFFFFFFF), std::vector<uint32_t> { 0x80159005 });
    // Wildcards in the top digit must not wrap around to low ids.
    std::vector<uint32_t> top = candidates(0xF0001000, 0x0FFFFFFF);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), 0x00001000u);
    EXPECT_EQ(top.back(), 0xF0001000u);
    EXPECT_EQ(top.size(), 16u);
}

TEST(OsmRulesTest, SubDwordConfigAccess)
{
    struct Case {
        uint32_t offset;
        uint32_t bytes;
        uint32_t value;
        uint32_t read;
        uint32_t merged;
    } const cases[] = {
        { 0x40, 1, 0x5A, 0x44, 0x1122335A },
        { 0x41, 1, 0x5A, 0x33, 0x11225A44 },
        { 0x43, 1, 0xA5, 0x11, 0xA5223344 },
        { 0x42, 2, 0xBEEF, 0x1122, 0xBEEF3344 },
        { 0x40, 2, 0x1BEEF, 0x3344, 0x1122BEEF }, // extra bits do not spill
        { 0x44, 4, 0xCAFEF00D, 0x11223344, 0xCAFEF00D },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(configDword(c.offset), c.offset & ~3u);
        EXPECT_EQ(configPart(0x11223344, c.offset, c.bytes), c.read);
        EXPECT_EQ(mergeConfigPart(0x11223344, c.offset, c.bytes, c.value), c.merged);
    }
}

// A chip layer's interrupt entries as the rule meets them: what slot 17 and
// slot 18 answer, and which of slots 18 and 19 ran.
struct InterruptChip {
    uint32_t poll = 0;
    uint32_t pending = 0;
    bool askedPending = false;
    bool handled = false;
};
InterruptChip interruptChip;

uint32_t chipPoll(ChipHandle)
{
    return interruptChip.poll;
}
uint32_t chipPending(ChipHandle)
{
    interruptChip.askedPending = true;
    return interruptChip.pending;
}
uint32_t chipHandle(ChipHandle)
{
    interruptChip.handled = true;
    return 0;
}

TEST(OsmRulesTest, AnyNonZeroPollAnswerIsAPendingInterrupt)
{
    struct Case {
        char const* what;
        bool polls;
        uint32_t poll;
        uint32_t pending;
        bool asksPending;
        bool handles;
    } const cases[] = {
        { "U320: a cause", true, 1, 1, true, true },
        { "U320: none", true, 0, 1, false, false },
        { "U160: completions (status 0x02)", true, 0x02, 2, true, true },
        { "U160: a sequencer interrupt (0x01) and a SCSI one (0x04)", true, 0x05, 5, true, true },
        { "U160: attention (0x08)", true, 0x08, 8, true, true },
        { "a cause the layer then finds not its own", true, 0x02, 0, true, false },
        { "78xx: no poll entry", false, 0, 1, true, true },
        { "78xx: not its interrupt", false, 0, 0, true, false },
    };
    ChipEntryTable entries {};
    entries.pollInterrupt = chipPoll;
    entries.irqPending = chipPending;
    entries.handleIrq = chipHandle;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        interruptChip = InterruptChip { c.poll, c.pending };
        EXPECT_EQ(serveInterrupt(entries, 0, c.polls), c.handles);
        EXPECT_EQ(interruptChip.askedPending, c.asksPending);
        EXPECT_EQ(interruptChip.handled, c.handles);
    }
}

TEST(OsmRulesTest, DelayRoundsUpToWholeMilliseconds)
{
    struct Case {
        uint32_t us;
        uint32_t ms;
    } const cases[] = { { 0, 1 }, { 1, 2 }, { 5, 2 }, { 1000, 2 }, { 1001, 3 }, { 2000, 3 }, { 2001, 4 } };
    for (Case const& c : cases)
        EXPECT_EQ(delayMilliseconds(c.us), c.ms) << c.us;
}

TEST(OsmRulesTest, DmaMapEdges)
{
    DmaMemoryMap map;
    map.add(0x100000, 0x40000000, 0x1000);
    map.add(0x300000, 0x40001000, 0x10);
    EXPECT_EQ(map.translate(0x40000000), 0x100000u);
    EXPECT_EQ(map.translate(0x40000FFF), 0x100FFFu);
    EXPECT_EQ(map.translate(0x40001000), 0x300000u); // the next entry, not the end of the first
    EXPECT_EQ(map.translate(0x40001010), 0u);
    EXPECT_EQ(map.translate(0x3FFFFFFF), 0u);
    // An entry at the top of the address space does not wrap.
    map.add(0x500000, 0xFFFFF000, 0x1000);
    EXPECT_EQ(map.translate(0xFFFFFFFF), 0x500FFFu);
    EXPECT_EQ(map.translate(0x00000000), 0u);
    while (map.count() < DmaMemoryMap::capacity)
        map.add(0x900000, 0x10000000, 0x10);
    map.add(0x700000, 0x20000000, 0x10);
    EXPECT_EQ(map.count(), DmaMemoryMap::capacity);
    EXPECT_EQ(map.translate(0x20000000), 0u);
}

TEST(OsmRulesTest, DataListPieces)
{
    DataListElement list[3] = {};
    ASSERT_EQ(buildDataList(list, 2, 0x200000, 0x18000), 2u);
    EXPECT_EQ(list[0].busAddress, 0x200000u);
    EXPECT_EQ(list[0].byteCount, 0x10000u);
    EXPECT_EQ(list[1].busAddress, 0x210000u);
    EXPECT_EQ(list[1].byteCount, 0x8000u | dataListLast);
    ASSERT_EQ(buildDataList(list, 2, 0x200000, 0x20000), 2u);
    EXPECT_EQ(list[1].byteCount, 0x10000u | dataListLast);
    ASSERT_EQ(buildDataList(list, 2, 0x200000, 0x200), 1u);
    EXPECT_EQ(list[0].byteCount, 0x200u | dataListLast);
    EXPECT_EQ(buildDataList(list, 2, 0x200000, 0x20001), 0u); // would overrun the list
    // No bytes: the first element says so, whatever the list held before
    // (a zero count without the last mark would send the chip down the list).
    ASSERT_EQ(buildDataList(list, 2, 0x200000, 0x200), 1u);
    EXPECT_EQ(buildDataList(list, 2, 0x200000, 0), 0u);
    EXPECT_EQ(list[0].byteCount, dataListNone);
    list[0] = {};
    EXPECT_EQ(buildDataList(list, 2, 0x200000, 0), 0u);
    EXPECT_EQ(list[0].byteCount, dataListNone);
}

TEST(OsmRulesTest, CommandBlocksByteByByte)
{
    struct Case {
        char const* name;
        void (*build)(uint8_t*);
        std::vector<uint8_t> bytes;
    } const cases[] = {
        { "test unit ready", testUnitReady, { 0, 0, 0, 0, 0, 0 } },
        { "inquiry", inquiry, { 0x12, 0, 0, 0, 0xFF, 0 } },
        { "read capacity", readCapacity10, { 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "read", [](uint8_t* c) { read10(c, 0x12345678, 128); }, { 0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x80, 0 } },
        { "write", [](uint8_t* c) { write10(c, 5, 1); }, { 0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0 } },
        { "read, count cut to 16 bits",
          [](uint8_t* c) { read10(c, 0, 0x12345); },
          { 0x28, 0, 0, 0, 0, 0, 0, 0x23, 0x45, 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> cdb(16, 0xEE);
        c.build(cdb.data());
        EXPECT_EQ(std::vector<uint8_t>(cdb.begin(), cdb.begin() + c.bytes.size()), c.bytes);
        EXPECT_EQ(cdb[c.bytes.size()], 0xEE); // nothing written past the command
    }
}

std::vector<uint8_t> inquiryAnswer(uint8_t byte0, char const* vendor, char const* product, char const* revision)
{
    std::vector<uint8_t> a(96, 0);
    a[0] = byte0;
    auto put = [&](uint32_t at, uint32_t n, char const* s) {
        for (uint32_t i = 0; i < n; ++i)
            a[at + i] = *s ? uint8_t(*s++) : ' ';
    };
    put(8, 8, vendor);
    put(16, 16, product);
    put(32, 4, revision);
    return a;
}

TEST(OsmRulesTest, InquiryTextsAndQualifier)
{
    InquiryTexts t;
    std::vector<uint8_t> a = inquiryAnswer(0x00, "ABC", "QEMU HARDDISK", "2.5+");
    ASSERT_TRUE(parseInquiry(a.data(), 36, &t));
    EXPECT_EQ(t.deviceType, 0);
    EXPECT_STREQ(t.vendor, "ABC");
    EXPECT_STREQ(t.product, "QEMU HARDDISK");
    EXPECT_STREQ(t.revision, "2.5+");

    a = inquiryAnswer(0x05, "", "", "");
    ASSERT_TRUE(parseInquiry(a.data(), 36, &t));
    EXPECT_EQ(t.deviceType, 5);
    EXPECT_STREQ(t.vendor, "");

    a = inquiryAnswer(0x7F, "X", "Y", "Z");
    EXPECT_FALSE(parseInquiry(a.data(), 36, &t));
    EXPECT_FALSE(parseInquiry(a.data(), 0, &t));

    // A short answer: what did not arrive is not taken, whatever the buffer holds.
    a = inquiryAnswer(0x00, "VENDORXY", "PRODUCT", "1");
    ASSERT_TRUE(parseInquiry(a.data(), 12, &t));
    EXPECT_STREQ(t.vendor, "VEND");
    EXPECT_STREQ(t.product, "");
    EXPECT_STREQ(t.revision, "");
}

// The last block address: 0xFFFFFFFF blocks are the most a 32-bit block number
// reaches; the address 0xFFFFFFFF stands for 2^32 blocks or more, never offered cut.
TEST(OsmRulesTest, CapacityAnswers)
{
    struct Case {
        std::vector<uint8_t> answer;
        uint32_t received;
        Capacity capacity;
        uint32_t blocks;
        uint32_t blockSize;
    } const cases[] = {
        { { 0x00, 0x3F, 0xFF, 0xFF, 0, 0, 0x02, 0 }, 8, Capacity::usable, 0x400000, 512 },
        { { 0x00, 0x00, 0x07, 0xFF, 0, 0, 0x10, 0 }, 8, Capacity::usable, 0x800, 4096 },
        { { 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x02, 0 }, 8, Capacity::usable, 0xFFFFFFFF, 512 },
        { { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0 }, 8, Capacity::tooLarge, 0, 512 },
        { { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0 }, 8, Capacity::tooLarge, 0, 512 },
        { { 0x00, 0x3F, 0xFF, 0xFF, 0, 0, 0x02, 0 }, 7, Capacity::unusable, 0, 512 },
        { { 0x00, 0x3F, 0xFF, 0xFF, 0, 0, 0, 0 }, 8, Capacity::unusable, 0, 512 },
        { { 0x00, 0x3F, 0xFF, 0xFF, 0, 0x04, 0, 0 }, 8, Capacity::unusable, 0, 512 }, // larger than a command
    };
    for (Case const& c : cases) {
        uint32_t blocks = 1, size = 1;
        EXPECT_EQ(parseCapacity(c.answer.data(), c.received, 0x20000, &blocks, &size), c.capacity);
        EXPECT_EQ(blocks, c.blocks);
        EXPECT_EQ(size, c.blockSize);
    }
}

TEST(OsmRulesTest, ChunksAndDeliveredBytes)
{
    EXPECT_EQ(chunkBlocks(512, 0x20000), 128u);
    EXPECT_EQ(chunkBlocks(4096, 0x20000), 32u);
    EXPECT_EQ(chunkBlocks(0x20000, 0x20000), 1u);
    EXPECT_EQ(chunkBlocks(0, 0x20000), 0u);
    EXPECT_EQ(delivered(255, 219), 36u);
    EXPECT_EQ(delivered(255, 0), 255u);
    EXPECT_EQ(delivered(255, 0x10000), 0u); // a residual past the request is bounded
}

TEST(OsmRulesTest, BlockTransfersMoveTheDisksBlockSize)
{
    struct Case {
        uint32_t count;
        uint32_t blockSize;
        uint32_t bytes;
    } const cases[] = {
        { 128, 512, 0x10000 },   { 1, 512, 512 }, { 1, 4096, 4096 }, // not 512: the disk sends a whole block
        { 32, 4096, 0x20000 },   { 33, 4096, 0 }, // more than the data list holds
        { 0x10000, 0x20000, 0 }, // no overflow past 32 bits
        { 0, 512, 0 },           { 1, 0, 0 },
    };
    for (Case const& c : cases)
        EXPECT_EQ(transferBytes(c.count, c.blockSize, 0x20000), c.bytes) << c.count << " x " << c.blockSize;
}

TEST(OsmRulesTest, SynthesizedIdentify)
{
    struct Case {
        uint32_t blocks;
        uint16_t cylinders;
    } const cases[] = { { 2000000, 1984 }, { 100000000, 65535 }, { 0, 0 } };
    for (Case const& c : cases) {
        std::vector<uint16_t> words(identifyWords, 0xEEEE);
        synthesizeIdentify(words.data(), c.blocks);
        EXPECT_EQ(words[1], c.cylinders);
        EXPECT_EQ(words[3], 16);
        EXPECT_EQ(words[6], 63);
        uint32_t others = 0;
        for (uint32_t i = 0; i < identifyWords; ++i)
            others += (i != 1 && i != 3 && i != 6) ? words[i] : 0;
        EXPECT_EQ(others, 0u);
    }
}

}

namespace {

using Holder = IoBlockOwner::Holder;
using Completion = IoBlockOwner::Completion;

TEST(OsmRulesTest, TimedOutRequestKeepsTheBlockUntilItsLateCompletion)
{
    IoBlockOwner owner;
    ASSERT_TRUE(owner.takeForRequest());
    EXPECT_FALSE(owner.takeForRequest()); // one request at a time
    EXPECT_FALSE(owner.timedOut()); // the request reads as failed
    EXPECT_EQ(owner.holder(), Holder::late);
    EXPECT_FALSE(owner.takeForRequest()); // the chip layer still holds the block
    uint32_t function = 0;
    owner.eventAsked(OsmEventBusReset);
    EXPECT_FALSE(owner.nextEvent(&function));
    // The late completion wakes nobody; it gives the block back.
    EXPECT_EQ(owner.completed(), Completion::lateReturned);
    EXPECT_EQ(owner.holder(), Holder::free);
    ASSERT_TRUE(owner.nextEvent(&function));
    EXPECT_EQ(function, uint32_t(FunctionBusScan));
    EXPECT_EQ(owner.completed(), Completion::none);
    EXPECT_TRUE(owner.takeForRequest());
}

TEST(OsmRulesTest, CompletionJustAfterTheWaitEndedCounts)
{
    IoBlockOwner owner;
    ASSERT_TRUE(owner.takeForRequest());
    EXPECT_EQ(owner.completed(), Completion::wakeRequest);
    EXPECT_TRUE(owner.timedOut());
    EXPECT_EQ(owner.holder(), Holder::done);
    owner.copiedBack();
    EXPECT_EQ(owner.holder(), Holder::free);
}

TEST(OsmRulesTest, EventsWaitWhileARequestHoldsTheBlock)
{
    IoBlockOwner owner;
    uint32_t function = 0;
    ASSERT_TRUE(owner.takeForRequest());
    owner.eventAsked(OsmEventAdapterRecovered);
    EXPECT_FALSE(owner.nextEvent(&function));
    EXPECT_EQ(owner.completed(), Completion::wakeRequest);
    EXPECT_FALSE(owner.nextEvent(&function)); // the request has not copied its fields back
    owner.copiedBack();

    // An adapter check, then a bus scan, each once the one before completed.
    ASSERT_TRUE(owner.nextEvent(&function));
    EXPECT_EQ(function, uint32_t(FunctionAdapterCheck));
    EXPECT_FALSE(owner.takeForRequest());
    EXPECT_FALSE(owner.nextEvent(&function));
    EXPECT_EQ(owner.completed(), Completion::none); // nobody waits for an event
    ASSERT_TRUE(owner.nextEvent(&function));
    EXPECT_EQ(function, uint32_t(FunctionBusScan));
    EXPECT_EQ(owner.completed(), Completion::none);
    EXPECT_FALSE(owner.nextEvent(&function));
    EXPECT_TRUE(owner.takeForRequest());
}

TEST(OsmRulesTest, EventTypesAskingForWork)
{
    struct Case {
        uint32_t type;
        std::vector<uint32_t> functions;
    } const cases[] = {
        { OsmEventBusReset, { FunctionBusScan } },
        { OsmEventBusRescan, { FunctionBusScan } },
        { OsmEventAdapterRecovered, { FunctionAdapterCheck, FunctionBusScan } },
        // Without the check the paused adapter would never serve again.
        { OsmEventHostSideError, { FunctionAdapterCheck } },
        { OsmEventHostSideDmaError, { FunctionAdapterCheck } },
        { 0, {} },
        { 4, {} },
        { 13, {} },
    };
    for (Case const& c : cases) {
        IoBlockOwner owner;
        owner.eventAsked(c.type);
        owner.eventAsked(c.type); // asked twice before it ran: once
        std::vector<uint32_t> queued;
        for (uint32_t function = 0; owner.nextEvent(&function); owner.completed())
            queued.push_back(function);
        EXPECT_EQ(queued, c.functions) << c.type;
    }
}

}
