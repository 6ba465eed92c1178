/*
 * Fetches a node's configuration ROM through a RomSource and builds a root directory with its unit
 * directories. ConfigRom::read runs a RomParser that lives for that one call: it takes the bus
 * info block first, then the root directory, and follows each unit reference as it meets it.
 * Fetched quadlets go into the parser's cache, so ranges are first checked and loaded, then
 * decoded from memory. The first error ends the parse.
 */
#include "drivers/firewire/ConfigRom.h"

#include "drivers/firewire/BusNode.h"
#include "platform/ohci1394/Ieee1394.h"

using namespace Ieee1394;

// Blocks until the node answers or the transaction fails, which can take BusNode::responseWaitMs
// for a silent node. On failure value is left untouched.
bool BusNodeRomSource::readRomQuadlet(uint32_t offsetLow, uint32_t& value)
{
    uint32_t quadlet = 0;
    if (!m_node || !m_node->readQuadlet(CsrRegisterSpaceHigh, offsetLow, quadlet))
        return false;
    value = swapQuadlet(quadlet);
    return true;
}

char const* romErrorText(RomError error)
{
    switch (error) {
    case RomError::none:
        return "valid";
    case RomError::readFailed:
        return "read failed";
    case RomError::outsideRom:
        return "reaches past the ROM";
    case RomError::loop:
        return "directory loop";
    }
    // Reached only by a value outside the enumeration.
    return "refused";
}

namespace {

constexpr uint32_t rootUnitKey = romKey(KeyTypeDirectory, KeyUnitDirectory);
// The same key id has two meanings, told apart by its type: as a CSR offset it gives the
// management agent, as an immediate value a logical unit.
constexpr uint32_t managementAgentKey = romKey(KeyTypeCsrOffset, KeyDependentInfo);
constexpr uint32_t logicalUnitKey = romKey(KeyTypeImmediate, KeyDependentInfo);

}

// Reads the ROM's quadlets on demand, each at most once, and decodes the bus
// info block, the root directory and the unit directories it references.
class RomParser {
public:
    explicit RomParser(RomSource& source)
        : m_source(source)
    {
    }

    RomError parse(ConfigRom& rom)
    {
        uint32_t first = 0;
        if (!quadlet(0, first))
            return RomError::readFailed;
        rom.m_infoLength = first >> RomInfoLengthShift;
        // A minimal ROM: the vendor id only, no bus info block.
        if (rom.m_infoLength < ConfigRom::busInfoQuadlets)
            return RomError::none;
        // CRCs are not checked: devices with wrong ones are served as they are.
        if (RomError error = readBlock(1, rom.m_infoLength); error != RomError::none)
            return error;
        // The result of quadlet can be ignored here and in the entry loops: the range was loaded
        // before, so the value comes from the cache.
        for (uint32_t i = 0; i < ConfigRom::busInfoQuadlets; ++i)
            quadlet(1 + i, rom.m_busInfo[i]);

        // The info block follows quadlet 0 and the root directory follows the block: with an info
        // length of 4 the block fills quadlets 1 to 4 and the root header is quadlet 5.
        uint32_t const rootIndex = 1 + rom.m_infoLength;
        Ref<RootDirectory> root = new RootDirectory();
        // A shortage of memory is reported as readFailed too, since RomError has no value of its
        // own for it.
        if (!root || !(root->m_units = TList<Ref<UnitDirectory>>::create()))
            return RomError::readFailed;
        uint32_t length = 0;
        if (RomError error = directory(rootIndex, length); error != RomError::none)
            return error;
        // Entry 0 would be the header, so counting starts at 1. Unknown keys are passed over; when
        // an immediate key is repeated the last one counts, while unit directories add up in ROM
        // order.
        for (uint32_t i = 1; i <= length; ++i) {
            uint32_t entry = 0;
            quadlet(rootIndex + i, entry);
            uint32_t const key = entry >> EntryKeyShift;
            uint32_t const value = entry & EntryValueMask;
            if (key == romKey(KeyTypeImmediate, KeyModuleVendorId)) {
                root->m_vendorId = value;
            } else if (key == romKey(KeyTypeImmediate, KeyNodeCapabilities)) {
                root->m_capabilities = value;
            } else if (key == rootUnitKey) {
                Ref<UnitDirectory> unit;
                if (RomError error = unitDirectory(rootIndex + i, value, unit); error != RomError::none)
                    return error;
                if (!root->m_units->ins(root->m_units->count(), unit))
                    return RomError::readFailed;
            }
        }
        // Set only after every referenced unit directory was accepted, so a partly built tree is
        // not published.
        rom.m_root = root;
        return RomError::none;
    }

private:
    bool quadlet(uint32_t index, uint32_t& value)
    {
        if (index >= ConfigRom::romQuadlets)
            return false;
        // m_have is needed because a quadlet may rightly be 0; the value alone would not show
        // whether it was fetched.
        if (!m_have[index]) {
            if (!m_source.readRomQuadlet(ConfigRomLow + index * QuadletBytes, m_quadlets[index]))
                return false;
            m_have[index] = true;
        }
        value = m_quadlets[index];
        return true;
    }

    // Quadlets first .. first + count - 1 must lie in the ROM and be readable.
    RomError readBlock(uint32_t first, uint32_t count)
    {
        // An empty directory in the last quadlet arrives here as first 256 and count 0, which
        // passes and reads nothing.
        if (first + count > ConfigRom::romQuadlets)
            return RomError::outsideRom;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t value = 0;
            if (!quadlet(first + i, value))
                return RomError::readFailed;
        }
        return RomError::none;
    }

    // A directory's header at the index: its length, checked to lie in the ROM
    // with its entries readable. A directory may not start inside one already
    // read (itself included).
    RomError directory(uint32_t index, uint32_t& length)
    {
        if (index >= ConfigRom::romQuadlets)
            return RomError::outsideRom;
        // Only the start is tested against the marks. Two root entries that name the same unit
        // directory also end here, because the first one marked its header.
        if (m_inDirectory[index])
            return RomError::loop;
        uint32_t header = 0;
        if (!quadlet(index, header))
            return RomError::readFailed;
        length = header >> BlockLengthShift;
        // The index is below romQuadlets by now, so the subtraction cannot wrap. A header at index
        // 250 may have at most 5 entries, in quadlets 251 to 255; a length of 6 is refused.
        if (length >= ConfigRom::romQuadlets - index)
            return RomError::outsideRom;
        // The bound is inclusive because the header is marked along with its entries.
        for (uint32_t i = 0; i <= length; ++i)
            m_inDirectory[index + i] = true;
        return readBlock(index + 1, length);
    }

    // The unit directory that the root's entry at the index references.
    RomError unitDirectory(uint32_t entryIndex, uint32_t distance, Ref<UnitDirectory>& out)
    {
        // The distance counts in quadlets from the entry; 0 would be the entry itself.
        if (distance == 0)
            return RomError::loop;
        // An entry at index 8 with distance 3 leads to quadlet 11, and distance 248 is the first
        // one refused. Comparing before adding keeps a large distance from being used as an index.
        if (distance >= ConfigRom::romQuadlets - entryIndex)
            return RomError::outsideRom;
        uint32_t const index = entryIndex + distance;
        uint32_t length = 0;
        if (RomError error = directory(index, length); error != RomError::none)
            return error;
        Ref<UnitDirectory> unit = new UnitDirectory();
        if (!unit || !(unit->m_logicalUnits = TList<uint32_t>::create()))
            return RomError::readFailed;
        for (uint32_t i = 1; i <= length; ++i) {
            uint32_t entry = 0;
            quadlet(index + i, entry);
            uint32_t const value = entry & EntryValueMask;
            // Directories referenced from a unit directory are not followed, so the parse goes no
            // deeper than this level.
            switch (entry >> EntryKeyShift) {
            case romKey(KeyTypeImmediate, KeyUnitSpecId):
                unit->m_specId = value;
                break;
            case romKey(KeyTypeImmediate, KeyUnitSwVersion):
                unit->m_swVersion = value;
                break;
            case logicalUnitKey:
                // Unlike the other keys, where a repeated one replaces the value, each logical
                // unit entry is appended.
                if (!unit->m_logicalUnits->ins(unit->m_logicalUnits->count(), value))
                    return RomError::readFailed;
                break;
            case romKey(KeyTypeImmediate, KeyModelId):
                unit->m_modelId = value;
                break;
            case romKey(KeyTypeImmediate, KeyCommandSetSpecId):
                unit->m_commandSetSpecId = value;
                break;
            case romKey(KeyTypeImmediate, KeyCommandSet):
                unit->m_commandSet = value;
                break;
            case romKey(KeyTypeImmediate, KeyUnitCharacteristics):
                unit->m_unitCharacteristics = value;
                break;
            case managementAgentKey:
                unit->m_managementAgent = value;
                break;
            default:
                break;
            }
        }
        out = unit;
        return RomError::none;
    }

    RomSource& m_source;
    // The parser is a local of ConfigRom::read, so these arrays take about 1.5 KB of the calling
    // thread's stack.
    uint32_t m_quadlets[ConfigRom::romQuadlets] = {};
    bool m_have[ConfigRom::romQuadlets] = {};
    bool m_inDirectory[ConfigRom::romQuadlets] = {};
};

Ref<ConfigRom> ConfigRom::read(RomSource& source)
{
    Ref<ConfigRom> rom = new ConfigRom();
    if (!rom)
        return rom;
    RomParser parser(source);
    rom->m_error = parser.parse(*rom);
    // Only the root is cleared: a refused ROM keeps the info length and any bus info quadlets
    // decoded before the error, so callers must check isValid before relying on the GUID.
    if (rom->m_error != RomError::none)
        rom->m_root = Ref<RootDirectory>();
    return rom;
}
