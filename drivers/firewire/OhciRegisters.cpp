#include "drivers/firewire/OhciRegisters.h"

#include "platform/ohci1394/Ohci.h"
#include "runtime/RegisterWindow.h"
#include "runtime/VMem.h"

namespace {

class MappedRegisters final : public OhciRegisters {
public:
    explicit MappedRegisters(void* window)
        : m_window(window)
    {
    }
    uint32_t read(uint32_t offset) override { return RegisterWindow::read32(m_window, offset); }
    void write(uint32_t offset, uint32_t value) override { RegisterWindow::write32(m_window, offset, value); }

private:
    void* m_window;
};

}

Ref<OhciRegisters> OhciRegisters::map(uint32_t physicalAddress)
{
    if (physicalAddress == 0)
        return {};
    void* window = VMem::map(physicalAddress, Ohci::RegisterWindowBytes, true, false);
    if (!window)
        return {};
    return Ref<OhciRegisters>(new MappedRegisters(window));
}
