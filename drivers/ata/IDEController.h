#pragma once

#include "drivers/ata/DMAChannel.h"
#include "drivers/ata/IDEChannel.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// An IDE controller: a PCI mass-storage function (native or compatibility mode,
// with its bus master) or, without one, the legacy ports; up to two usable channels.
class IDEController : public Object {
public:
    // An empty function selects the legacy controller.
    explicit IDEController(Ref<PCISpace> const& pci);

    Ref<IDEChannel> channel(bool primary) const { return m_channel[primary ? 0 : 1]; }

private:
    Ref<IDEChannel> m_channel[2];
    Ref<DMAController> m_dmaController;
};
