#pragma once

#include "drivers/ata/ATABlockdevBase.h"
#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// An ATA disk on an AHCI port as the block-device service offers it: its
// description, the transfer probes at start, and reads and writes split into DMA
// commands of 128 blocks or PIO commands of 256.
class AhciDisk final : public ATABlockdevBase {
public:
    static constexpr uint32_t dmaChunk = 128;
    static constexpr uint32_t pioChunk = 256;
    static constexpr uint32_t maxPerRequest = 256;
    static constexpr uint32_t dmaAlignment = 0x10000;

    // name: "AHCI" and the controller, port and device characters.
    AhciDisk(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands);

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    uint32_t maxTransfer() override { return maxPerRequest; }

private:
    uint32_t clamp(uint32_t start, uint32_t count) const;
    // Through the attached memory, up to its end; no request limit.
    uint32_t sharedRequest(uint32_t start, uint32_t count, uint32_t byteOffset, bool write);
};
