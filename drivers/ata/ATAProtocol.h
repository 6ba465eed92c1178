#pragma once

#include "drivers/ata/DMAChannel.h"
#include "drivers/ata/TaskfileRequest.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class IDEChannel;

// One device of a channel: runs requests through the ATA data protocols (non-data,
// PIO in, PIO out, bus-master DMA) with the device selected.
class ATAProtocol : public Object {
public:
    // The channel outlives its protocols.
    ATAProtocol(IDEChannel* channel, bool master, Ref<DMAChannel> const& dma);

    IDEChannel* channel() const { return m_channel; }
    Ref<DMAChannel> dmaChannel() const { return m_dma; }
    void setLba(bool on);

    bool identify(uint8_t* buffer);
    bool identifyPacket(uint8_t* buffer);
    bool setFeatures(uint8_t feature, uint32_t value);

    // True once the device's controller is known to be gone.
    virtual bool adapterGone() const;

    // The transports; another host interface (AHCI) runs them its own way.
    virtual bool pnd(TaskfileRequest& request);
    virtual bool pin(TaskfileRequest& request);
    virtual bool pot(TaskfileRequest& request);
    virtual bool dmaTransfer(TaskfileRequest& request, uint32_t physicalAddress, uint32_t bytes, bool write);

protected:
    uint8_t deviceSelect() const { return m_deviceSelect; }

private:
    // Takes the channel; false, the request failed, when its controller is gone.
    bool enter(TaskfileRequest& request);
    bool leave(TaskfileRequest& request, char const* tag);

    IDEChannel* m_channel;
    Ref<DMAChannel> m_dma;
    uint8_t m_deviceSelect;
    uint8_t m_results[AtaReg::count16];
};
