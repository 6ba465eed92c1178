#pragma once

// One SCSI disk (a target and logical unit of the adapter) as the block-device
// service offers it: READ(10) and WRITE(10) through a bounce buffer, or
// straight into the memory a client attached.

#include "drivers/scsi/osm/ScsiCommands.h"
#include "drivers/scsi/osm/ScsiController.h"
#include "platform/osdisks/DescribedBlockDevice.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class SCSIDeviceService final : public DescribedBlockDevice {
public:
    static constexpr uint32_t requestLimit = 256;
    static constexpr uint32_t bufferAlignment = 0x10000;

    // Empty when the unit is not ready (logged) or memory runs out.
    static Ref<SCSIDeviceService> create(uint32_t instance, Ref<SCSITarget> const& target);

    uint32_t blockSize() override { return m_blockSize; }
    uint32_t blockCount() override { return m_blockCount; }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    uint32_t optionMask() override { return 0; }
    // The fixed options, and BlockDevFlags::gone once the adapter is gone.
    uint32_t options() override;
    uint32_t setOptions(uint32_t) override { return fixedOptions; }
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }
    uint32_t maxTransfer() override { return requestLimit; }

private:
    static constexpr uint32_t fixedOptions = 0x3;

    explicit SCSIDeviceService(Ref<SCSITarget> const& target);
    bool setUp(uint32_t instance);
    // count blocks from start at bus, in commands of the chunk limit; copy
    // moves each chunk between the bounce buffer and the caller.
    uint32_t transfer(uint32_t start, uint32_t count, uint32_t bus, uint8_t* data, bool write);
    // Through the attached memory, up to its end.
    uint32_t shared(uint32_t start, uint32_t count, uint32_t byteOffset, bool write);
    void recover();

    Ref<SCSITarget> m_target;
    Ref<SCSIInquiryCmd> m_inquiry;
    Ref<SCSIBlockCmd> m_blocks;
    Ref<PMem> m_buffer;
    Ref<PMem> m_attached;
    uint32_t m_blockSize = OsmRules::defaultBlockSize;
    uint32_t m_blockCount = 0;
    uint32_t m_chunk = OsmRules::chunkBlocksMax;
};
