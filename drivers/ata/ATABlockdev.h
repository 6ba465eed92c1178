#pragma once

#include "drivers/ata/ATABlockdevBase.h"
#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// An ATA disk on an IDE channel as a block device: commands of up to 256 blocks
// in every mode, requests that must lie within the disk.
class ATABlockdev final : public ATABlockdevBase {
public:
    static constexpr uint32_t maxBlocks = 256; // per device command

    ATABlockdev(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands);

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    uint32_t maxTransfer() override { return maxBlocks; }

private:
    // A request through the attached memory, which must hold it whole.
    uint32_t sharedRequest(uint32_t start, uint32_t count, uint32_t byteOffset, bool write);
    bool inside(uint32_t start, uint32_t count) const;
};
