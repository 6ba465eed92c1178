// Decodes arbitrary bytes as a remote configuration ROM (quadlets as the bus
// carries them, most significant byte first): a refused ROM has no directories,
// an accepted one only units and logical units that its quadlets can hold.
#include "drivers/firewire/ConfigRom.h"

#include "platform/ohci1394/Ieee1394.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <vector>

namespace {

class BytesSource final : public RomSource {
public:
    BytesSource(uint8_t const* data, size_t size)
    {
        for (size_t i = 0; i + 4 <= size && m_quadlets.size() < ConfigRom::romQuadlets; i += 4)
            m_quadlets.push_back(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8
                                 | data[i + 3]);
    }
    bool readRomQuadlet(uint32_t offsetLow, uint32_t& value) override
    {
        if (offsetLow < Ieee1394::ConfigRomLow || offsetLow % 4)
            abort();
        uint32_t const index = (offsetLow - Ieee1394::ConfigRomLow) / 4;
        if (index >= ConfigRom::romQuadlets)
            abort();
        if (index >= m_quadlets.size())
            return false;
        value = m_quadlets[index];
        return true;
    }

private:
    std::vector<uint32_t> m_quadlets;
};

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FakeKernel::start();
    BytesSource source(data, size);
    Ref<ConfigRom> rom = ConfigRom::read(source);
    if (!rom)
        return 0;
    Ref<RootDirectory> root = rom->rootDirectory();
    if (!rom->isValid()) {
        if (root)
            abort();
        return 0;
    }
    if (!root)
        return 0;
    uint32_t luns = 0;
    for (uint32_t i = 0; i < root->unitCount(); ++i) {
        Ref<UnitDirectory> unit = root->unitAt(i);
        if (!unit)
            abort();
        luns += unit->logicalUnitCount();
    }
    // Each unit and each logical unit takes at least one quadlet of the ROM.
    if (root->unitCount() + luns > ConfigRom::romQuadlets)
        abort();
    return 0;
}
