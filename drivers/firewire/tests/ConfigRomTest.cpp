#include "drivers/firewire/ConfigRom.h"
#include "drivers/firewire/DevMan.h"
#include "drivers/firewire/tests/RomImage.h"
#include "runtime/tests/support/FakeKernel.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace RomImage;
using namespace Ieee1394;

namespace {

constexpr uint64_t guid = 0x0001A30000005678ull;
constexpr uint32_t rootIndex = 5;

struct Case {
    std::string name;
    std::function<Quadlets()> rom;
    RomError error;
    std::vector<uint32_t> disks; // LUNs of each unit that makes a disk, 0xFFFFFFFF: no disk
};

constexpr uint32_t noDisk = 0xFFFFFFFF;

// The ROM with one quadlet changed, CRCs left as they were.
Quadlets changed(Quadlets rom, size_t index, uint32_t value)
{
    rom[index] = value;
    return rom;
}

// The bus info block's CRC made right for the ROM as it is.
Quadlets withBusCrc(Quadlets rom)
{
    uint32_t const covered = (rom[0] >> RomCrcLengthShift) & RomLengthMask;
    rom[0] = (rom[0] & ~uint32_t(BlockCrcMask)) | crc16(&rom[1], covered);
    return rom;
}

// The ROM with a directory's entry changed and that directory's CRC made right again.
Quadlets resealed(Quadlets rom, size_t header, size_t index, uint32_t value)
{
    rom[index] = value;
    seal(rom, header, rom[header] >> BlockLengthShift);
    return withBusCrc(rom);
}

std::vector<Case> cases()
{
    Quadlets const one = build(guid, { sbp2Unit({ 0 }) });
    size_t const unitEntry = rootIndex + 3;
    return {
        { "SBP-2 unit with one LUN", [] { return build(guid, { sbp2Unit({ 0 }) }); }, RomError::none, { 0 } },
        { "SBP-2 unit with three LUNs",
          [] {
              return build(guid, { sbp2Unit({ 0, 1, 0x020002 }) });
          },
          RomError::none,
          { 0, 1, 0x020002 } },
        { "a camera's unit", [] { return build(guid, { cameraUnit() }); }, RomError::none, { noDisk } },
        { "SBP-2 with another command set",
          [] { return build(guid, { sbp2Unit({ 0 }, 0x010483) }); },
          RomError::none,
          { noDisk } },
        { "a camera and a disk",
          [] {
              return build(guid, { cameraUnit(), sbp2Unit({ 5 }) });
          },
          RomError::none,
          { noDisk, 5 } },
        { "minimal ROM", [] { return Quadlets { 1u << RomInfoLengthShift | 0x0001A3 }; }, RomError::none, {} },
        { "truncated in the unit directory",
          [one] { return Quadlets(one.begin(), one.end() - 2); },
          RomError::readFailed,
          {} },
        { "nothing answers", [] { return Quadlets(); }, RomError::readFailed, {} },
        // Devices with wrong CRCs are served: only lengths, offsets and loops are checked.
        { "wrong bus info and root directory CRCs",
          [one] { return changed(changed(one, 0, one[0] ^ 1), rootIndex, one[rootIndex] ^ 1); },
          RomError::none,
          { 0 } },
        { "CRC length shorter than the bus info block",
          [one] { return changed(one, 0, (one[0] & ~(RomLengthMask << RomCrcLengthShift)) | 3u << RomCrcLengthShift); },
          RomError::none,
          { 0 } },
        { "root directory length past the ROM",
          [one] { return withBusCrc(changed(one, rootIndex, 0x01000000 | (one[rootIndex] & BlockCrcMask))); },
          RomError::outsideRom,
          {} },
        { "unit directory length past the ROM",
          [one] { return withBusCrc(changed(one, rootIndex + 4, 0xFFFF0000 | (one[rootIndex + 4] & BlockCrcMask))); },
          RomError::outsideRom,
          {} },
        { "unit directory offset past the ROM",
          [one, unitEntry] { return resealed(one, rootIndex, unitEntry, 0xD1000000 | 250); },
          RomError::outsideRom,
          {} },
        { "unit reference to itself",
          [one, unitEntry] { return resealed(one, rootIndex, unitEntry, 0xD1000000); },
          RomError::loop,
          {} },
        { "unit reference back into the root directory",
          [] {
              Quadlets rom = build(guid, { sbp2Unit({ 0 }), cameraUnit() });
              // The first unit entry points at the second one.
              return resealed(rom, rootIndex, rootIndex + 3, 0xD1000001);
          },
          RomError::loop,
          {} },
        { "two references to one unit directory",
          [] {
              Quadlets rom = build(guid, { sbp2Unit({ 0 }), cameraUnit() });
              uint32_t const first = rom[rootIndex + 3] & EntryValueMask;
              return resealed(rom, rootIndex, rootIndex + 4, 0xD1000000 | (first - 1));
          },
          RomError::loop,
          {} },
    };
}

}

TEST(ConfigRomParser, DecodesOrRefusesEachRom)
{
    FakeKernel::start();
    for (Case const& c : cases()) {
        SCOPED_TRACE(c.name);
        Quadlets const image = c.rom();
        Source source(image);
        Ref<ConfigRom> rom = ConfigRom::read(source);
        ASSERT_TRUE(rom);
        EXPECT_EQ(rom->error(), c.error) << romErrorText(rom->error());
        EXPECT_EQ(rom->isValid(), c.error == RomError::none);
        // Each quadlet is read at most once.
        EXPECT_LE(source.reads, ConfigRom::romQuadlets);
        if (c.error != RomError::none) {
            EXPECT_FALSE(rom->rootDirectory());
            continue;
        }
        Ref<RootDirectory> root = rom->rootDirectory();
        if (image.size() == 1) {
            EXPECT_FALSE(root);
            EXPECT_EQ(rom->guidHi(), 0u);
            EXPECT_EQ(rom->guidLo(), 0u);
            continue;
        }
        ASSERT_TRUE(root);
        EXPECT_EQ(rom->guidHi(), uint32_t(guid >> 32));
        EXPECT_EQ(rom->guidLo(), uint32_t(guid));
        EXPECT_EQ(root->vendorId(), uint32_t(guid >> 40));
        std::vector<uint32_t> luns;
        for (uint32_t u = 0; u < root->unitCount(); ++u) {
            Ref<UnitDirectory> unit = root->unitAt(u);
            if (!isSbp2Disk(*unit)) {
                luns.push_back(noDisk);
                continue;
            }
            EXPECT_EQ(unit->managementAgent(), 0x4000u);
            for (uint32_t l = 0; l < unit->logicalUnitCount(); ++l)
                luns.push_back(unit->logicalUnitAt(l));
        }
        EXPECT_EQ(luns, c.disks);
    }
}
