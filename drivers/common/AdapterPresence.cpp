#include "drivers/common/AdapterPresence.h"

#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t vendorIdOffset = 0;
constexpr uint32_t vendorIdMask = 0xFFFF;
constexpr uint32_t absentVendorId = 0xFFFF; // what an empty slot answers

}

Ref<AdapterPresence> AdapterPresence::create(Ref<PCISpace> const& pci, char const* name)
{
    return Ref<AdapterPresence>(new AdapterPresence(pci, name));
}

AdapterPresence::AdapterPresence(Ref<PCISpace> const& pci, char const* name)
    : m_pci(pci)
    , m_name(name)
{
}

bool AdapterPresence::check()
{
    if (m_gone.load())
        return true;
    if (!m_pci || (m_pci->readConfig32(vendorIdOffset) & vendorIdMask) != absentVendorId)
        return false;
    if (!m_gone.exchange(true)) {
        if (Ref<CharPrinter> out = StdIO::linePrinter())
            (out << m_name << " gone: its PCI function no longer answers; every request fails from now on")->endl();
    }
    return true;
}
