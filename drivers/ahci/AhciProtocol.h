#pragma once

#include "drivers/ahci/AhciPort.h"
#include "drivers/ata/ATAProtocol.h"
#include "runtime/Ref.h"

// The ATA data protocols over an AHCI port: each request becomes one command FIS,
// its data one PRD table (the port's bounce buffer for PIO, the caller's physical
// memory for DMA). The ATA device, command sets and identify rules are shared with
// the IDE service.
class AhciProtocol final : public ATAProtocol {
public:
    explicit AhciProtocol(Ref<AhciPort> const& port);

    Ref<AhciPort> port() const { return m_port; }

    bool adapterGone() const override { return m_port->adapterGone(); }
    bool pnd(TaskfileRequest& request) override;
    bool pin(TaskfileRequest& request) override;
    bool pot(TaskfileRequest& request) override;
    bool dmaTransfer(TaskfileRequest& request, uint32_t physicalAddress, uint32_t bytes, bool write) override;

private:
    bool run(TaskfileRequest& request, uint32_t physical, uint32_t bytes, bool write);

    Ref<AhciPort> m_port;
};
