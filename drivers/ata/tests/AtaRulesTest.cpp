// The ATA service's rules that need no hardware, as tables.
#include "drivers/ata/AtaRules.h"
#include "drivers/ata/AtaDefs.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace AtaRules;

namespace {

constexpr uint32_t tableEntries = 256;

struct Piece {
    uint32_t address;
    uint32_t count;
};

// Returns the entries buildPrdTable reports, with the last-entry flag still in the count. The
// table has room for tableEntries, so maxEntries must not exceed that.
std::vector<Piece> pieces(uint32_t address, uint32_t bytes, uint32_t maxEntries = tableEntries)
{
    std::vector<uint32_t> table(2 * tableEntries, 0xDEADBEEF);
    uint32_t const n = buildPrdTable(address, bytes, table.data(), maxEntries);
    std::vector<Piece> result;
    for (uint32_t i = 0; i < n; ++i)
        result.push_back({ table[2 * i], table[2 * i + 1] });
    return result;
}

std::vector<uint16_t> blankIdentify()
{
    return std::vector<uint16_t>(IdentifyWord::count, 0);
}

// Stores two characters a word, the first in the high byte, as IDENTIFY does: "QE" becomes 0x5145.
// Short text is padded with spaces, longer text cut to 2 * count bytes. The uint8_t casts keep a
// negative char from spreading its sign.
void putText(std::vector<uint16_t>& words, uint32_t first, uint32_t count, std::string const& text)
{
    std::string padded = text;
    padded.resize(2 * count, ' ');
    for (uint32_t i = 0; i < count; ++i)
        words[first + i] = uint16_t(uint8_t(padded[2 * i]) << 8 | uint8_t(padded[2 * i + 1]));
}

struct Lines : PlanLog {
    std::string text;
    void line(char const* t) override { text += std::string(t) + "\n"; }
};

}

TEST(AtaPrd, SplitsAtThirtyTwoKibAndMarksTheLast)
{
    // 128 KiB into a buffer 0x7000 bytes past a 32 KiB boundary.
    std::vector<Piece> got = pieces(0x107000, 0x20000);
    // The first entry only reaches the boundary at 0x108000, 0x1000 bytes on; three full pieces
    // follow and 0x7000 bytes remain, which adds up to 0x20000.
    std::vector<uint32_t> const counts = { 0x1000, 0x8000, 0x8000, 0x8000, 0x7000 };
    // Fatal on purpose: the loop indexes counts by positions in got.
    ASSERT_EQ(got.size(), counts.size());
    uint32_t at = 0x107000;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].address, at) << i;
        EXPECT_EQ(got[i].count & Prd::countMask, counts[i]) << i;
        EXPECT_EQ((got[i].count & Prd::last) != 0, i + 1 == got.size()) << i;
        // Each entry has to begin where the previous one ended, so a gap or overlap fails at the
        // next address.
        at += counts[i];
    }
}

TEST(AtaPrd, NoEntryCrossesA64KibBoundaryAndLimitsHold)
{
    struct Case {
        uint32_t address;
        uint32_t bytes;
        uint32_t maxEntries;
        size_t entries;
    };
    // From 0x100200 the first piece is 0x7E00 bytes, 255 full ones follow and 0x200 bytes are
    // left: 257 entries, one too many. 0x800001 bytes need a 257th for the last byte, and 0x10000
    // bytes need two where one is allowed. Such transfers, like an empty one, give zero entries,
    // not a shortened table.
    Case const cases[] = {
        { 0x10000, 512, tableEntries, 1 },
        { 0x1FE00, 1024, tableEntries, 2 }, // straddles 0x20000
        { 0x1FFFE, 4, tableEntries, 2 },
        { 0x100000, 0x800000, tableEntries, 256 }, // the largest transfer of a channel
        { 0x100200, 0x800000, tableEntries, 0 }, // needs one entry more
        { 0x100000, 0x800001, tableEntries, 0 },
        { 0x100000, 0x10000, 1, 0 },
        { 0x100000, 0, tableEntries, 0 },
    };
    for (Case const& c : cases) {
        std::vector<Piece> got = pieces(c.address, c.bytes, c.maxEntries);
        EXPECT_EQ(got.size(), c.entries) << std::hex << c.address << " " << c.bytes;
        uint32_t total = 0;
        for (Piece const& p : got) {
            uint32_t const n = p.count & Prd::countMask;
            EXPECT_NE(n, 0u);
            EXPECT_LE(n, Prd::pieceBytes);
            // First and last byte must share the address bits from 16 up; the size limit above
            // would not prove that alone.
            EXPECT_EQ(p.address >> 16, (p.address + n - 1) >> 16) << std::hex << p.address;
            total += n;
        }
        if (!got.empty()) {
            EXPECT_EQ(total, c.bytes);
        }
    }
}

TEST(AtaRegisters, TwentyEightAndFortyEightBitImages)
{
    struct Case {
        bool ext;
        uint32_t lba;
        uint32_t count;
        std::vector<std::pair<uint32_t, uint8_t>> regs;
        uint32_t dmaBytes;
    };
    // In the 28-bit form the top four LBA bits go to register 6. A count of 256 is written as 0,
    // and 300 is cut to 256, so DMA moves 131072 bytes. In the 48-bit form registers 10 and 11
    // take the high count byte and LBA bits 24 to 31: 0x1234 gives 0x34 and 0x12, and 0x10000
    // leaves both count bytes zero.
    Case const cases[] = {
        { false, 0x0ABCDEF1, 1, { { 2, 1 }, { 3, 0xF1 }, { 4, 0xDE }, { 5, 0xBC }, { 6, 0x0A } }, 512 },
        { false, 0, 256, { { 2, 0 } }, 256 * 512 },
        { false, 0, 300, { { 2, 0 } }, 256 * 512 },
        { true,
          0x12345678,
          256,
          { { 2, 0 },
            { 10, 1 },
            { 3, 0x78 },
            { 4, 0x56 },
            { 5, 0x34 },
            { 11, 0x12 },
            { 6, 0 },
            { 12, 0 },
            { 13, 0 },
            { 14, 0 } },
          256 * 512 },
        { true, 0xFFFFFFFF, 0x10000, { { 2, 0 }, { 10, 0 }, { 11, 0xFF }, { 12, 0 } }, 0x10000 * 512 },
        { true, 1, 0x1234, { { 2, 0x34 }, { 10, 0x12 } }, 0x1234 * 512 },
    };
    for (Case const& c : cases) {
        uint8_t regs[16];
        // Filler, so a register expected to be 0 passes only if the fill function really wrote it.
        std::fill(regs, regs + 16, 0xEE);
        if (c.ext)
            fillRegisters48(regs, c.lba, c.count);
        else
            fillRegisters28(regs, c.lba, c.count);
        for (auto const& [reg, value] : c.regs)
            EXPECT_EQ(regs[reg], value) << (c.ext ? "48 " : "28 ") << c.count << " reg " << reg;
        EXPECT_EQ(c.ext ? dmaBytes48(c.count) : dmaBytes28(c.count), c.dmaBytes);
    }
}

TEST(AtaChs, ConversionAndZeroGeometry)
{
    struct Case {
        uint32_t lba, heads, sectors, chs;
    };
    // The result packs the sector in the low byte, the cylinder from bit 8 and the head from bit
    // 24. Block 1000000 is sector 1000000 % 63 + 1 = 2, cylinder 1000000 / 1008 = 992 and head
    // 15873 % 16 = 1, so 0x0103E002. Sectors count from 1, which leaves 0 free to mean no address.
    Case const cases[] = {
        { 0, 16, 63, 0x00000001 }, // sector 1, cylinder 0, head 0
        { 62, 16, 63, 0x0000003F },
        { 63, 16, 63, 0x01000001 }, // head 1
        { 16 * 63, 16, 63, 0x00000101 }, // cylinder 1
        { 1000000, 16, 63, uint32_t((1000000 % 63 + 1) | (1000000 / 1008) << 8 | ((1000000 / 63) % 16) << 24) },
        { 5, 0, 0, 0 }, // no geometry: no valid sector, and no division
        { 5, 16, 0, 0 },
        { 5, 0, 63, 0 },
    };
    for (Case const& c : cases)
        EXPECT_EQ(lbaToChs(c.lba, c.heads, c.sectors), c.chs) << c.lba << " " << c.heads << " " << c.sectors;
}

TEST(AtaDetection, SignatureClassesAndTypes)
{
    struct Sig {
        uint32_t signature, kind;
    };
    // These kinds return as the upper half of a diagnosis in the next table, where 4 can lead to
    // ATA and 5 to packet. 0x55AA0101 still counts as 4, while 0x55AA0000 falls to 3.
    Sig const sigs[] = { { 0, 1 },          { 0x101, 4 },      { 0x55AA0101, 4 }, { 0x55AA55AA, 2 },
                         { 0xEB140101, 5 }, { 0xFFFFFFFF, 0 }, { 0x12345678, 3 }, { 0x55AA0000, 3 } };
    for (Sig const& s : sigs)
        EXPECT_EQ(classifySignature(s.signature), s.kind) << std::hex << s.signature;

    struct Type {
        uint32_t diagnosis, status;
        bool slave;
        uint32_t masterClass, type;
    };
    // A diagnosis carries the class from bit 16 and the diagnostic code in its low byte, where 1
    // means passed. The packet class is accepted without that code. A class 4 slave with status 0
    // behind a class 4 master gives none, but class 2 in the same position is present. Without a
    // pass, status 0x50 still makes class 2 present and 0x10 does not.
    Type const types[] = {
        { 5 << 16, 0, false, 0, DeviceType::packet },
        { 4 << 16 | 0x5001, 0x50, false, 0, DeviceType::ata },
        { 4 << 16 | 0x0001, 0x00, false, 0, DeviceType::ata }, // status 0 but a good ATA diagnosis
        { 4 << 16 | 0x0001, 0x00, true, 4, DeviceType::none }, // a slave echoing the master
        { 2 << 16 | 0x0001, 0x00, true, 4, DeviceType::present },
        { 1 << 16 | 0x0001, 0x00, false, 0, DeviceType::none },
        { 4 << 16 | 0x0000, 0x00, false, 0, DeviceType::none }, // not passed
        { 2 << 16 | 0x0000, 0x50, true, 4, DeviceType::present }, // idle status
        { 2 << 16 | 0x0000, 0x10, true, 4, DeviceType::none },
        { 3 << 16 | 0x0081, 0x10, true, 4, DeviceType::present }, // passed in the low seven bits
    };
    for (Type const& t : types)
        EXPECT_EQ(detectType(t.diagnosis, t.status, t.slave, t.masterClass), t.type)
            << std::hex << t.diagnosis << " " << t.status;

    // Word 80 stays set throughout, so word 0 and the packet flag decide these five answers. With
    // the flag, 0x85C0 has the top two bits 10 and passes; 0x45C0 has 01 and fails.
    std::vector<uint16_t> words = blankIdentify();
    words[0] = 0x0040;
    words[80] = 0x00F0;
    EXPECT_EQ(identifiedType(words.data(), false), DeviceType::ata);
    words[0] = 0x848A; // CompactFlash despite bit 15
    EXPECT_EQ(identifiedType(words.data(), false), DeviceType::ata);
    words[0] = 0x8040;
    EXPECT_EQ(identifiedType(words.data(), false), DeviceType::none);
    words[0] = 0x85C0;
    EXPECT_EQ(identifiedType(words.data(), true), DeviceType::packet);
    words[0] = 0x45C0;
    EXPECT_EQ(identifiedType(words.data(), true), DeviceType::none);

    std::vector<uint16_t> same(IdentifyWord::count, 0x7F7F);
    EXPECT_FALSE(variedWords(same.data()));
    // One differing word is enough, and as it is word 255 the comparison has to run that far.
    same[255] = 0;
    EXPECT_TRUE(variedWords(same.data()));
}

TEST(AtaIdentify, KindAddressingAndCapacity)
{
    struct Case {
        char const* what;
        std::vector<std::pair<uint32_t, uint16_t>> words;
        bool isAta, isCfa, lba48, tooLarge;
        uint32_t sectors;
    };
    // The first two cases differ only in word 0, which decides whether the 100 sectors count.
    // Words 54 to 56 give 16383 * 16 * 63 = 0xFBFC10; words 57 and 58 hold that number low word
    // first in one case, high word first in the next, with 60 and 61 in the same order, and both
    // must yield 0x125678. With 48-bit addressing the count comes from word 100 on: 20, not the 10
    // of word 60. 0xFFFFFFFF sectors are accepted, 0x100000000 refused.
    Case const cases[] = {
        { "CompactFlash",
          { { 0, 0x848A }, { 80, 0x00F0 }, { 49, 0x0200 }, { 60, 100 } },
          true,
          true,
          false,
          false,
          100 },
        { "not ATA", { { 0, 0x8000 }, { 80, 0x00F0 }, { 49, 0x0200 }, { 60, 100 } }, false, false, false, false, 0 },
        { "28-bit LBA",
          { { 0, 0x0040 },
            { 49, 0x0300 },
            { 54, 16383 },
            { 55, 16 },
            { 56, 63 },
            { 57, 0xFC10 },
            { 58, 0x00FB },
            { 60, 0x5678 },
            { 61, 0x0012 } },
          true,
          false,
          false,
          false,
          0x125678 },
        { "two-word numbers most significant first",
          { { 0, 0x0040 },
            { 49, 0x0300 },
            { 54, 16383 },
            { 55, 16 },
            { 56, 63 },
            { 57, 0x00FB },
            { 58, 0xFC10 },
            { 60, 0x0012 },
            { 61, 0x5678 } },
          true,
          false,
          false,
          false,
          0x125678 },
        { "48-bit beyond 28 bits",
          { { 0, 0x0040 },
            { 49, 0x0300 },
            { 60, 0xFFFF },
            { 61, 0x0FFF },
            { 83, 0x4400 },
            { 100, 0x0000 },
            { 101, 0x1900 } },
          true,
          false,
          true,
          false,
          0x19000000 },
        { "48-bit by the enabled word",
          { { 0, 0x0040 }, { 49, 0x0300 }, { 60, 10 }, { 86, 0x0400 }, { 87, 0x4000 }, { 100, 20 } },
          true,
          false,
          true,
          false,
          20 },
        { "the most 32-bit block numbers reach",
          { { 0, 0x0040 },
            { 49, 0x0300 },
            { 60, 0xFFFF },
            { 61, 0x0FFF },
            { 83, 0x4400 },
            { 100, 0xFFFF },
            { 101, 0xFFFF },
            { 102, 0 } },
          true,
          false,
          true,
          false,
          0xFFFFFFFF },
        { "beyond 32-bit block numbers",
          { { 0, 0x0040 },
            { 49, 0x0300 },
            { 60, 0xFFFF },
            { 61, 0x0FFF },
            { 83, 0x4400 },
            { 100, 0 },
            { 101, 0 },
            { 102, 1 } },
          true,
          false,
          true,
          true,
          0 },
        { "CHS only", { { 0, 0x0040 }, { 1, 1024 }, { 3, 16 }, { 6, 63 } }, true, false, false, false, 1024 * 16 * 63 },
    };
    for (Case const& c : cases) {
        std::vector<uint16_t> words = blankIdentify();
        for (auto const& [w, v] : c.words)
            words[w] = v;
        IdentifyFacts facts = parseIdentify(words.data());
        EXPECT_EQ(facts.isAta, c.isAta) << c.what;
        EXPECT_EQ(facts.isCfa, c.isCfa) << c.what;
        EXPECT_EQ(facts.lba48, c.lba48) << c.what;
        EXPECT_EQ(facts.tooLarge, c.tooLarge) << c.what;
        EXPECT_EQ(facts.sectorCount, c.sectors) << c.what;
    }

    // Word 21 counts cache sectors, 0x100 of 512 bytes each. Words 47 and 59 hold 16 and 8 in
    // their low bytes, marked valid by their high bytes.
    std::vector<uint16_t> words = blankIdentify();
    words[20] = 3;
    words[21] = 0x100;
    words[47] = 0x8010;
    words[59] = 0x0108;
    words[82] = 0x0060;
    IdentifyFacts facts = parseIdentify(words.data());
    EXPECT_EQ(facts.cacheBytes, 0x100u * 512);
    EXPECT_EQ(facts.maxMultiple, 16);
    EXPECT_EQ(facts.multipleCount, 8);
    EXPECT_TRUE(facts.readLookAhead && facts.writeCache);
    // Only the marks go: without the high bytes 16 and 8 must read as 0, and a zero word 20 voids
    // the cache size although word 21 is still 0x100.
    words[47] = 0x0010;
    words[59] = 0x0008;
    words[20] = 0;
    facts = parseIdentify(words.data());
    EXPECT_EQ(facts.maxMultiple, 0);
    EXPECT_EQ(facts.multipleCount, 0);
    EXPECT_EQ(facts.cacheBytes, 0u);
}

TEST(AtaIdentify, TextFields)
{
    struct Case {
        uint32_t first, count;
        std::string field;
        bool found;
        std::string text;
    };
    // Leading spaces and the padding added by putText are removed. An empty string is stored as
    // spaces alone and reports nothing found. Forty M fill the model field and come back as 39.
    Case const cases[] = {
        { 27, 20, "QEMU HARDDISK", true, "QEMU HARDDISK" },
        { 10, 10, "   QM00001", true, "QM00001" },
        { 23, 4, "2.5+", true, "2.5+" },
        { 27, 20, "", false, "" },
        { 27, 20, std::string(40, 'M'), true, std::string(39, 'M') }, // the last byte never counts
        { 23, 4, "X", false, "" }, // only the first byte: blank by the scan
    };
    for (Case const& c : cases) {
        std::vector<uint16_t> words = blankIdentify();
        putText(words, c.first, c.count, c.field);
        char out[81];
        EXPECT_EQ(identifyText(words.data(), c.first, c.count, out), c.found) << c.field;
        if (c.found) {
            EXPECT_EQ(std::string(out), c.text);
        }
    }
}

TEST(AtaOptions, ChangeRuleAndTransferMode)
{
    // Arguments are current options, change mask and new values; the results equal (current &
    // ~mask) | (value & mask). 0x10F with mask 0x10E keeps just 0x001, and 0x001 with mask 0x100
    // takes only that bit from all ones, giving 0x101.
    EXPECT_EQ(applyOptions(0x10F, 0x10E, 0), 0x001u);
    EXPECT_EQ(applyOptions(0x103, 0x102, 0x003), 0x003u);
    EXPECT_EQ(applyOptions(0x001, 0x100, 0xFFFFFFFF), 0x101u);
    EXPECT_EQ(applyOptions(0x401, 0x30E, 0x000), 0x401u); // CompactFlash and base bits stay

    // With the second argument true, DMA is chosen except where the third is true and the first is
    // 1; a first argument of 2 already uses DMA. Otherwise the fourth picks multiple over single.
    EXPECT_EQ(transferFor(1, true, true, true), Transfer::multiple);
    EXPECT_EQ(transferFor(1, true, true, false), Transfer::single);
    EXPECT_EQ(transferFor(1, true, false, false), Transfer::dma);
    EXPECT_EQ(transferFor(2, true, true, false), Transfer::dma);
    EXPECT_EQ(transferFor(600, false, true, true), Transfer::multiple);
    EXPECT_EQ(transferFor(600, false, false, false), Transfer::single);
}

TEST(AtaController, NativeModeDecisions)
{
    struct Case {
        char const* what;
        IdeFunction function;
        uint8_t pi;
        ChannelPlan channel[2];
        bool busMaster;
        char const* logLine;
    };
    // Bits 0 and 2 of the programming interface put channels 0 and 1 in native mode, bits 1 and 3
    // say each can be switched. 0x80 has none of them, 0x8F all four.
    IdeFunction const compat = { 0x010180, 0x80, { 0, 0, 0, 0, 0xC000 }, { false, false, false, false, true }, 11 };
    IdeFunction nativeStd = {
        0x01018F, 0x8F, { 0xC010, 0xC020, 0xC030, 0xC040, 0xC000 }, { true, true, true, true, true }, 11
    };
    IdeFunction line14 = nativeStd;
    line14.interruptLine = 14;
    IdeFunction raid = {
        0x010400, 0x00, { 0xC010, 0xC020, 0xC030, 0xC040, 0xC000 }, { true, true, true, true, true }, 15
    };
    IdeFunction raidNoLine = raid;
    raidNoLine.interruptLine = 0;
    IdeFunction clash = nativeStd;
    clash.barBase[0] = 0x170;
    IdeFunction fixedNative = nativeStd;
    fixedNative.programmingInterface = 0x85; // native, not programmable
    fixedNative.interruptLine = 14;
    ChannelPlan const legacy0 = { 0x1F0, 0x3F4, 14, false, true };
    ChannelPlan const legacy1 = { 0x170, 0x374, 15, false, true };
    Case const cases[] = {
        { "compatibility", compat, 0x80, { legacy0, legacy1 }, true, "- native mode: FAILED" },
        { "native standard",
          nativeStd,
          0x8F,
          { { 0xC010, 0xC020, 11, true, true }, { 0xC030, 0xC040, 11, true, true } },
          true,
          "- IRQ: OK" },
        { "native on line 14 switches back", line14, 0x8A, { legacy0, legacy1 }, true, "- try legacy mode" },
        { "raid on line 15",
          raid,
          0x00,
          { { 0xC010, 0xC020, 15, true, true }, { 0xC030, 0xC040, 15, true, true } },
          true,
          "- IRQ: OK" },
        { "raid without a line polls",
          raidNoLine,
          0x00,
          { { 0xC010, 0xC020, 0, true, true }, { 0xC030, 0xC040, 0, true, true } },
          true,
          "- work with polling" },
        { "data range on the other legacy base",
          clash,
          0x8E,
          { legacy0, { 0xC030, 0xC040, 11, true, true } },
          true,
          "- address range: FAILED" },
        { "native, not programmable, bad line",
          fixedNative,
          0x85,
          { { 0xC010, 0xC020, 0, true, true }, { 0xC030, 0xC040, 0, true, true } },
          true,
          "- work with polling" },
    };
    for (Case const& c : cases) {
        Lines log;
        ControllerPlan plan = planController(c.function, log);
        EXPECT_EQ(plan.programmingInterface, c.pi) << c.what;
        EXPECT_EQ(plan.busMaster, c.busMaster) << c.what;
        EXPECT_EQ(plan.busMasterBase, 0xC000) << c.what;
        for (uint32_t i = 0; i < 2; ++i) {
            ChannelPlan const& got = plan.channel[i];
            ChannelPlan const& want = c.channel[i];
            EXPECT_EQ(got.base, want.base) << c.what << " " << i;
            EXPECT_EQ(got.controlBase, want.controlBase) << c.what << " " << i;
            EXPECT_EQ(got.irq, want.irq) << c.what << " " << i;
            EXPECT_EQ(got.native, want.native) << c.what << " " << i;
            EXPECT_EQ(got.enabled, want.enabled) << c.what << " " << i;
        }
        EXPECT_NE(log.text.find(c.logLine), std::string::npos) << c.what << "\n" << log.text;
    }
}
