#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace U160;
using namespace U160::Testing;

namespace {

TEST(U160Choice, VariantAndFirstModeFollowThePciId)
{
    struct {
        uint16_t vendor, device;
        Variant variant;
        Mode mode;
    } const cases[] = {
        { vendorOlder, 0x7890, Variant0, Mode0 }, { vendorOlder, 0x789A, Variant0, Mode0 },
        { vendorOlder, 0x7895, Variant0, Mode0 }, { vendorOlder, 0x7880, Variant0, Mode3 },
        { vendorOlder, 0x5078, Variant0, Mode3 }, { vendorNewer, 0x0000, Variant1, Mode4 },
        { vendorNewer, 0x0050, Variant1, Mode4 }, { vendorNewer, 0x007F, Variant1, Mode4 },
        { vendorNewer, 0x0080, Variant2, Mode6 }, { vendorNewer, 0x00FF, Variant2, Mode6 },
        { vendorNewer, 0x0100, Variant0, Mode3 }, { vendorOlder, 0x0050, Variant0, Mode3 },
    };
    for (auto const& c : cases) {
        VariantChoice const choice = chooseVariant(pciId(c.vendor, c.device));
        EXPECT_EQ(choice.variant, c.variant) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(choice.mode, c.mode) << std::hex << c.vendor << ":" << c.device;
    }
}

TEST(U160Choice, FinalModeFollowsTheFeatureBitOfTheVariantsConfigurationWord)
{
    struct {
        uint16_t vendor, device;
        uint32_t config; // PCI dword 0x40 on variant 0, register 0x84 on variants 1 and 2
        bool pausedBefore;
        Mode mode;
    } const cases[] = {
        { vendorOlder, 0x7895, 0x200, false, Mode0 },      { vendorOlder, 0x7895, 0x200, true, Mode0 },
        { vendorOlder, 0x7890, 0xFFFFFDFF, false, Mode3 }, { vendorOlder, 0x7895, 0, false, Mode3 },
        { vendorOlder, 0x7860, 0x200, false, Mode3 }, // no test outside the 789x family
        { vendorNewer, 0x0050, 0x04, false, Mode4 },       { vendorNewer, 0x0050, 0xFB, false, Mode5 },
        { vendorNewer, 0x00C0, 0x04, true, Mode6 },        { vendorNewer, 0x00C0, 0, false, Mode7 },
        { vendorNewer, 0x0080, 0x08, false, Mode7 }, // the enable bit is not the feature bit
    };
    for (auto const& c : cases) {
        uint32_t const id = pciId(c.vendor, c.device);
        SCOPED_TRACE(testing::Message() << std::hex << id);
        auto a = std::make_unique<FakeAdapter>(id);
        a->hw().variantIndex = chooseVariant(id).variant;
        bool const older = a->hw().variantIndex == Variant0;
        if (older)
            a->chip.deviceConfig = c.config;
        else
            a->chip.reg[RegDeviceConfig] = uint8_t(c.config);
        uint8_t const control = HostInterruptEnable | (c.pausedBefore ? HostPause : 0);
        a->chip.reg[RegHostControl] = control;

        EXPECT_EQ(chooseMode(&a->hw()), c.mode);
        EXPECT_EQ(a->hw().variantTable, variantTables[a->hw().variantIndex]);
        EXPECT_EQ(a->chip.reg[RegHostControl], control); // left as found
        bool const tested = chooseVariant(id).mode != Mode3;
        EXPECT_EQ(a->chip.deviceConfigReads, tested && older ? 1u : 0u);
        EXPECT_EQ(a->chip.countReads(RegDeviceConfig), tested && !older ? 1u : 0u);
        if (tested) {
            EXPECT_TRUE(a->chip.pausedAtConfigRead);
        }
    }
}

TEST(U160Modes, TheListHoldsSixModesAndBindingRefusesTheEmptyPlaces)
{
    for (uint8_t index = 0; index < 12; ++index) {
        FakeAdapter a;
        a.hw().modeIndex = index;
        a.hw().variantIndex = variantOfMode(index);
        bool const mode = isMode(index);
        EXPECT_EQ(bindTables(&a.hw()), mode) << int(index);
        EXPECT_EQ(a.hw().modeTable != nullptr, mode) << int(index);
        if (mode) {
            EXPECT_EQ(a.hw().modeTable->commandBlockSize, commandBlockBytesByMode[index]);
            EXPECT_EQ(a.hw().modeTable->registerMap.queueIn, modeRegisterTable[index].queueIn);
        }
    }
    FakeAdapter a;
    a.hw().modeIndex = Mode0;
    a.hw().variantIndex = VariantCount;
    EXPECT_FALSE(bindTables(&a.hw()));
    EXPECT_EQ(a.hw().variantTable, nullptr);
}

TEST(U160Modes, EachModeLoadsItsOwnImageAndReadsItBack)
{
    for (Mode mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        auto a = std::make_unique<FakeAdapter>();
        a->hw().modeIndex = mode;
        a->hw().variantIndex = variantOfMode(mode);
        ASSERT_TRUE(bindTables(&a->hw()));
        a->chip.reg[RegSequencerControl] = SequencerRun;

        EXPECT_EQ(a->hw().modeTable->loadMicrocode(&a->hw()), 0);
        EXPECT_EQ(a->chip.programWrites, programBytesByMode[mode]);
        EXPECT_EQ(a->chip.programReads, programBytesByMode[mode]);
        std::string const header = placeholderHeaderStart + std::to_string(mode) + placeholderHeaderEnd;
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(a->chip.program), header.size()), header);
        EXPECT_EQ(a->chip.program[programBytesByMode[mode]], 0); // nothing past the image
        EXPECT_EQ(a->chip.reg[RegSequencerControl], SequencerRun);
    }
}

TEST(U160Modes, AMisreadLastByteFailsTheLoadAfterEveryByteWasWritten)
{
    auto a = std::make_unique<FakeAdapter>();
    a->hw().modeIndex = Mode5;
    a->hw().variantIndex = Variant1;
    ASSERT_TRUE(bindTables(&a->hw()));
    a->chip.reg[RegSequencerControl] = SequencerRun;
    a->chip.corruptAt = programBytesByMode[Mode5] - 1;

    EXPECT_EQ(a->hw().modeTable->loadMicrocode(&a->hw()), -1);
    EXPECT_EQ(a->chip.programWrites, programBytesByMode[Mode5]);
    EXPECT_EQ(a->chip.programReads, programBytesByMode[Mode5]);
    EXPECT_EQ(a->chip.reg[RegSequencerControl], SequencerLoad);
}

TEST(U160Memory, CategoriesFollowTheModesBlockSizeAndCount)
{
    struct {
        Mode mode;
        uint8_t n;
        uint16_t ring, blocks, blocksMinimum, slotTable;
        uint8_t blockSize;
    } const cases[] = {
        { Mode0, 255, 2048, 16320, 256, 1020, 64 },
        { Mode3, 255, 2048, 8160, 128, 1020, 32 },
        { Mode7, 4, 40, 256, 256, 16, 64 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        MemoryRequirement table[CatTableCount] = {};
        table[CatHeap].size = 12;
        table[CatCommandBlocks].hostAddress = 0x1234;
        defineMemoryCategories(c.mode, c.n, table);
        MemoryRequirement const& ring = table[CatCompletionRing];
        EXPECT_EQ(ring.kind, ChipLayer::MemoryDma);
        EXPECT_EQ(ring.alignMask, 0xFF);
        EXPECT_EQ(ring.size, c.ring);
        EXPECT_EQ(ring.minimumSize, c.ring);
        MemoryRequirement const& blocks = table[CatCommandBlocks];
        EXPECT_EQ(blocks.kind, ChipLayer::MemoryDma);
        EXPECT_EQ(blocks.alignMask, c.blockSize - 1);
        EXPECT_EQ(blocks.isCommandBlocks, 1);
        EXPECT_EQ(blocks.elementSize, c.blockSize);
        EXPECT_EQ(blocks.size, c.blocks);
        EXPECT_EQ(blocks.minimumSize, c.blocksMinimum);
        EXPECT_EQ(blocks.hostAddress, 0x1234u); // addresses are not touched
        MemoryRequirement const& slots = table[CatSlotTable];
        EXPECT_EQ(slots.kind, ChipLayer::MemoryHeap);
        EXPECT_EQ(slots.alignMask, 3);
        EXPECT_EQ(slots.size, c.slotTable);
        EXPECT_EQ(table[CatHeap].size, 12);
        EXPECT_EQ(table[CatHeap].minimumSize, 12);
        EXPECT_EQ(table[CatSlotDescriptors].size, 0); // not this routine's
    }
}

TEST(U160Memory, TheCommandBlockCountFitsTheArea)
{
    struct {
        Mode mode;
        uint8_t count;
        uint32_t blocksInArea;
        uint32_t result;
        uint8_t countAfter;
    } const cases[] = {
        { Mode0, 255, 4, 0, 3 },
        { Mode0, 255, 3, 1, 255 },
        { Mode0, 255, 255, 0, 255 },
        { Mode0, 255, 13, 0, 7 },
        { Mode4, 255, 16, 0, 15 },
        { Mode3, 100, 64, 0, 63 },
        { Mode3, 100, 100, 0, 100 },
        { Mode6, 255, 254, 0, 127 },
        // Memory sized for 255 blocks of 64 bytes holds 510 of mode 3's.
        { Mode3, 255, 510, 0, 255 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.blocksInArea);
        FakeAdapter a;
        a.hw().modeIndex = c.mode;
        a.hw().variantIndex = variantOfMode(c.mode);
        ASSERT_TRUE(bindTables(&a.hw()));
        a.hw().requestSlotCount = c.count;
        MemoryRequirement table[CatTableCount] = {};
        table[CatCompletionRing].hostAddress = 0x1000;
        table[CatCommandBlocks].hostAddress = 0x2000;
        table[CatSlotTable].hostAddress = 0x3000;
        table[CatCommandBlocks].size = uint16_t(c.blocksInArea * commandBlockBytesByMode[c.mode]);

        EXPECT_EQ(bindMemoryCategories(&a.hw(), table), c.result);
        EXPECT_EQ(a.hw().requestSlotCount, c.countAfter);
        EXPECT_EQ(uintptr_t(a.hw().completionRing), 0x1000u);
        EXPECT_EQ(uintptr_t(a.hw().commandBlocks), 0x2000u);
        EXPECT_EQ(uintptr_t(a.hw().slotTable), 0x3000u);
    }
}

}
