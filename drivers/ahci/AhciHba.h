#pragma once

#include "drivers/ahci/AhciDefs.h"
#include "drivers/ahci/AhciPort.h"
#include "drivers/common/AdapterPresence.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Exec.h"
#include "runtime/IRQ.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"

#include <cstdint>

// One AHCI host bus adapter: enabled on the PCI bus, switched to AHCI mode, one
// port object per implemented port, and a thread that hands its interrupts to the
// ports.
class AhciHba final : public Exec {
public:
    // Empty when the adapter's registers cannot be mapped or memory runs out.
    static Ref<AhciHba> create(Ref<PCISpace> const& pci);
    ~AhciHba() override;

    // The port list: implemented ports in ascending port number, no gaps.
    uint32_t portCount() const { return m_listed; }
    Ref<AhciPort> port(uint32_t index) const;

    // Lets running commands end, switches the adapter off and ends the process.
    [[noreturn]] void shutdown();

    void run() override;

    static constexpr uint32_t resetWaitMs = 1000;
    static constexpr uint32_t resetTries = 5;
    static constexpr uint32_t interruptThreadPriority = 8;
    static constexpr uint32_t threadStartMs = 5000;

private:
    AhciHba() = default;
    bool setUp(Ref<PCISpace> const& pci);
    uint32_t reg(uint32_t offset);
    void setReg(uint32_t offset, uint32_t value);

    void* m_window = nullptr;
    Ref<AdapterPresence> m_presence;
    uint32_t m_slots = 0;
    uint32_t m_listed = 0;
    Ref<AhciPort> m_byNumber[ahciMaxPorts];
    uint8_t m_list[ahciMaxPorts] = {};
    Ref<IRQ> m_irq;
    Ref<Thd> m_thread;
    Ref<Sem> m_started;
    bool m_stopping = false;
};
