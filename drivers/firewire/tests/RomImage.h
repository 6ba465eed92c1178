#pragma once

// Remote configuration ROMs for the tests: built quadlet by quadlet with their
// CRCs, and read back through a RomSource that counts its reads.

#include "drivers/firewire/ConfigRom.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"

#include <cstdint>
#include <vector>

namespace RomImage {

using Quadlets = std::vector<uint32_t>;

inline uint32_t entry(Ieee1394::KeyType type, Ieee1394::KeyId id, uint32_t value)
{
    return Ieee1394::romEntry(type, id, value);
}

// The entries of an SBP-2 unit with the SCSI command set and these LUNs.
inline Quadlets sbp2Unit(std::vector<uint32_t> const& luns, uint32_t commandSet = Sbp2::CommandSetScsi)
{
    using namespace Ieee1394;
    Quadlets unit = { entry(KeyTypeImmediate, KeyUnitSpecId, Sbp2::UnitSpecId),
                      entry(KeyTypeImmediate, KeyUnitSwVersion, Sbp2::UnitSwVersion),
                      entry(KeyTypeImmediate, KeyCommandSetSpecId, Sbp2::CommandSetSpecId),
                      entry(KeyTypeImmediate, KeyCommandSet, commandSet),
                      entry(KeyTypeCsrOffset, KeyDependentInfo, 0x4000) };
    for (uint32_t lun : luns)
        unit.push_back(entry(KeyTypeImmediate, KeyDependentInfo, lun));
    return unit;
}

// A camera's unit: another spec id.
inline Quadlets cameraUnit()
{
    using namespace Ieee1394;
    return { entry(KeyTypeImmediate, KeyUnitSpecId, 0x00A02D), entry(KeyTypeImmediate, KeyUnitSwVersion, 0x000100) };
}

inline void seal(Quadlets& rom, size_t header, uint32_t length)
{
    rom[header] = length << Ieee1394::BlockLengthShift | Ieee1394::crc16(&rom[header + 1], length);
}

// A general ROM: bus info block, root directory (vendor, capabilities, one
// entry per unit), then the unit directories; every CRC right.
inline Quadlets build(uint64_t guid, std::vector<Quadlets> const& units)
{
    using namespace Ieee1394;
    Quadlets rom = { 0, BusName1394, 0x0000A002, uint32_t(guid >> 32), uint32_t(guid) };
    size_t const root = rom.size();
    rom.push_back(0);
    rom.push_back(entry(KeyTypeImmediate, KeyModuleVendorId, uint32_t(guid >> 40)));
    rom.push_back(entry(KeyTypeImmediate, KeyNodeCapabilities, 0x0083C0));
    size_t const firstUnit = rom.size();
    rom.resize(rom.size() + units.size());
    uint32_t const rootLength = uint32_t(rom.size() - root - 1);
    for (size_t i = 0; i < units.size(); ++i) {
        size_t const header = rom.size();
        rom[firstUnit + i] = entry(KeyTypeDirectory, KeyUnitDirectory, uint32_t(header - firstUnit - i));
        rom.push_back(0);
        rom.insert(rom.end(), units[i].begin(), units[i].end());
        seal(rom, header, uint32_t(units[i].size()));
    }
    seal(rom, root, rootLength);
    uint32_t const covered = uint32_t(rom.size() - 1);
    rom[0] = 4u << RomInfoLengthShift | covered << RomCrcLengthShift | crc16(&rom[1], covered);
    return rom;
}

// Reads the quadlets it holds; anything past them fails.
class Source final : public RomSource {
public:
    explicit Source(Quadlets const& rom)
        : m_rom(rom)
    {
    }
    bool readRomQuadlet(uint32_t offsetLow, uint32_t& value) override
    {
        ++reads;
        uint32_t const index = (offsetLow - Ieee1394::ConfigRomLow) / Ieee1394::QuadletBytes;
        if (offsetLow < Ieee1394::ConfigRomLow || index >= m_rom.size())
            return false;
        value = m_rom[index];
        return true;
    }
    uint32_t reads = 0;

private:
    Quadlets m_rom;
};

}
