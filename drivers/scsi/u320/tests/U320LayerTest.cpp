#include "drivers/scsi/u320/U320Layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace U320;

namespace {

struct Layer {
    ChipEntryTable table = {};
    alignas(8) uint8_t initMemory[initBlockBytes] = {};
    ChipHandle init = 0;

    Layer()
    {
        u320FillEntryTable(&table, sizeof table);
        init = table.createInitBlock(initMemory);
    }

    ChipConfig config()
    {
        ChipConfig c;
        EXPECT_EQ(table.getConfig(init, &c, 0), Accepted);
        return c;
    }
};

TEST(U320Layer, TableAndSupportedIds)
{
    Layer layer;
    EXPECT_EQ(layer.table.version, 4u);
    // The list goes to the module entry by entry and ends with 0.
    for (uint32_t i = 0; i + 1 < supportedIdSlots; ++i) {
        EXPECT_TRUE(isFamily(supportedIds[i].id)) << i;
        EXPECT_EQ(supportedIds[i].mask, 0xFFFFFFFFu);
        uint32_t bus = 0xAA, mask = 0xBB;
        EXPECT_EQ(layer.table.nextSupportedId(i, &bus, &mask), supportedIds[i].id) << i;
        EXPECT_EQ(bus, uint32_t(BusTypePci)) << i;
        EXPECT_EQ(mask, 0xFFFFFFFFu) << i;
    }
    EXPECT_EQ(supportedIds[supportedIdSlots - 1].id, 0u);
    uint32_t bus = 0xAA, mask = 0xBB;
    for (uint32_t i = supportedIdSlots - 1; i < 20; ++i)
        EXPECT_EQ(layer.table.nextSupportedId(i, &bus, &mask), 0u);
    EXPECT_EQ(bus, 0xAAu) << "past the list the out-arguments stay untouched";
    EXPECT_EQ(layer.table.adapterBlockSize(layer.init, 0), adapterBlockBytes);
    EXPECT_EQ(layer.table.targetBlockSize(0), 40u);
    for (UnusedEntry e : layer.table.unsupportedEntry)
        EXPECT_EQ(e(), 1u);
}

TEST(U320Layer, SetConfigRules)
{
    struct Case {
        uint32_t word;
        uint32_t value;
        uint32_t result;
    };
    Case const cases[] = {
        { ConfigControlBlocks, 0, Rejected },  { ConfigControlBlocks, 513, Rejected },
        { ConfigChipAreaBytes, 88, Rejected }, { ConfigRegisterAccess, 2, Rejected },
        { ConfigReportTargets, 0, Rejected },  { ConfigMustBeZero, 1, Rejected },
        { ConfigControlBlocks, 1, Accepted },  { ConfigControlBlocks, 512, Accepted },
        { ConfigRegisterAccess, 1, Accepted }, { 0, 77, Accepted },
    };
    for (Case const& c : cases) {
        Layer layer;
        ChipConfig before = layer.config();
        ChipConfig changed = before;
        changed.word[c.word] = c.value;
        EXPECT_EQ(layer.table.setConfig(layer.init, &changed, 0), c.result) << c.word << "=" << c.value;
        ChipConfig after = layer.config();
        ChipConfig const& expected = c.result == Accepted ? changed : before;
        EXPECT_EQ(memcmp(&after, &expected, sizeof after), 0) << c.word << "=" << c.value;
    }
}

TEST(U320Layer, SetConfigRebuildsTheTablesOnlyWhenAsked)
{
    Layer layer;
    auto* init = reinterpret_cast<InitControlBlock*>(layer.initMemory);
    ChipConfig c = layer.config();
    init->tableA[CategoryDescriptors].size = 1; // marks a table that was not rebuilt
    ASSERT_EQ(layer.table.setConfig(layer.init, &c, 0), Accepted);
    EXPECT_EQ(init->tableA[CategoryDescriptors].size, 1);

    c.word[ConfigRebuild] = 1;
    ASSERT_EQ(layer.table.setConfig(layer.init, &c, 0), Accepted);
    EXPECT_EQ(layer.config().word[ConfigRebuild], 0u);
    EXPECT_EQ(init->tableA[CategoryDescriptors].size, 1) << "the stored word, not the new one, forces it";
    init->config.word[ConfigRebuild2] = 1;
    ASSERT_EQ(layer.table.setConfig(layer.init, &c, 0), Accepted);
    EXPECT_EQ(init->tableA[CategoryDescriptors].size, 20 * 512);

    c.word[ConfigControlBlocks] = 300;
    ASSERT_EQ(layer.table.setConfig(layer.init, &c, 0), Accepted);
    EXPECT_EQ(init->tableA[CategoryHighIndexRing].size, 88);
    EXPECT_EQ(init->tableA[CategoryLowIndexRing].size, 512);
    EXPECT_EQ(init->tableA[CategoryCompletionQueue].size, 4096);
}

// What memoryNeeded answers for each category, for an adapter of the late mode
// with n control blocks.
TEST(U320Layer, MemoryTable)
{
    struct Answer {
        uint32_t size, kind, secondSize, recordSize, alignmentMask;
    };
    struct Case {
        uint32_t controlBlocks;
        Answer answers[10];
    };
    Case const cases[] = {
        { 512,
          { { 4096, 1, 4096, 0, 0xFF },
            { 32768, 1, 64, 64, 63 },
            { 2048, 0, 2048, 0, 3 },
            { 10240, 0, 10240, 0, 3 },
            { 536, 1, 536, 0, 3 },
            { 512, 0, 512, 0, 3 },
            { 512, 0, 512, 0, 3 },
            { 196, 1, 196, 0, 7 },
            { 288, 0, 288, 0, 7 },
            { 0, 0, 0, 0, 0 } } },
        { 300,
          { { 4096, 1, 4096, 0, 0xFF },
            { 19200, 1, 64, 64, 63 },
            { 1200, 0, 1200, 0, 3 },
            { 6000, 0, 6000, 0, 3 },
            { 536, 1, 536, 0, 3 },
            { 88, 0, 88, 0, 3 },
            { 512, 0, 512, 0, 3 },
            { 196, 1, 196, 0, 7 },
            { 288, 0, 288, 0, 7 },
            { 0, 0, 0, 0, 0 } } },
        { 200,
          { { 2048, 1, 2048, 0, 0xFF },
            { 12800, 1, 64, 64, 63 },
            { 800, 0, 800, 0, 3 },
            { 4000, 0, 4000, 0, 3 },
            { 536, 1, 536, 0, 3 },
            { 4, 0, 0, 0, 0 }, // empty: never 0 before the end
            { 400, 0, 400, 0, 3 },
            { 196, 1, 196, 0, 7 },
            { 288, 0, 288, 0, 7 },
            { 0, 0, 0, 0, 0 } } },
    };
    for (Case const& c : cases) {
        Layer layer;
        ChipConfig config = layer.config();
        config.word[ConfigControlBlocks] = c.controlBlocks;
        ASSERT_EQ(layer.table.setConfig(layer.init, &config, 0), Accepted);
        std::vector<uint8_t> memory(adapterBlockBytes);
        uint32_t const id = 0x80109005;
        ChipHandle adapter = layer.table.createAdapterBlock(layer.init, memory.data(), nullptr, { 0, 0, 3, 0 }, id);
        ASSERT_NE(adapter, 0u);
        EXPECT_EQ(reinterpret_cast<AdapterControlBlock*>(adapter)->hw.modeIndex, ModeLate);
        for (uint32_t k = 0; k < 10; ++k) {
            Answer got = { 0, 0, 0, 0, 0 };
            Answer const& want = c.answers[k];
            got.size = layer.table.memoryNeeded(layer.init, adapter, id, k, &got.kind, &got.secondSize, &got.recordSize,
                                                &got.alignmentMask);
            if (want.size == 0) {
                EXPECT_EQ(got.size, 0u) << "n=" << c.controlBlocks << " category " << k;
                continue;
            }
            EXPECT_EQ(memcmp(&got, &want, sizeof got), 0)
                << "n=" << c.controlBlocks << " category " << k << ": " << got.size << " " << got.kind << " "
                << got.secondSize << " " << got.recordSize << " " << got.alignmentMask;
            EXPECT_EQ(layer.table.setMemory(adapter, k, got.kind, memory.data(), got.size), Accepted);
        }
        EXPECT_EQ(layer.table.setMemory(adapter, 9, 0, memory.data(), 4), Refused);
    }
}

}
