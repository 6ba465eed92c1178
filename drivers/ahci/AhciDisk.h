#pragma once

#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "platform/osdisks/BlockDevice.h"
#include "runtime/HeapBuffer.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// An ATA disk on an AHCI port as the block-device service offers it: its
// description, the transfer probes at start, and reads and writes split into DMA
// commands of 128 blocks or PIO commands of 256.
class AhciDisk final : public BlockDevice {
public:
    static constexpr uint32_t sectorBytes = ataSectorBytes;
    static constexpr uint32_t dmaChunk = 128;
    static constexpr uint32_t pioChunk = 256;
    static constexpr uint32_t maxPerRequest = 256;
    static constexpr uint32_t dmaAlignment = 0x10000;

    // name: "AHCI" and the controller, port and device characters.
    AhciDisk(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands);

    uint32_t blockSize() override { return sectorBytes; }
    uint32_t blockCount() override { return m_blockCount; }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    Ref<String> info0() override { return m_info[0]; }
    Ref<String> info1() override { return m_info[1]; }
    Ref<String> info2() override { return m_info[2]; }
    Ref<String> info3() override { return m_info[3]; }
    Ref<String> info4() override { return m_info[4]; }
    Ref<String> info5() override { return m_info[5]; }
    Ref<String> info6() override { return m_info[6]; }
    Ref<String> info7() override { return m_info[7]; }
    uint32_t optionMask() override { return m_optionMask; }
    uint32_t options() override { return m_options; }
    uint32_t setOptions(uint32_t wanted) override;
    uint32_t cacheSize() override { return m_device->cacheBytes(); }
    uint32_t spare() override { return 0; }
    uint32_t maxTransfer() override { return maxPerRequest; }

    static constexpr uint32_t modelInfo = 4;
    static constexpr uint32_t serialInfo = 5;
    static constexpr uint32_t firmwareInfo = 7;

private:
    // count blocks from start: by DMA at physical (0: through the DMA buffer and
    // pio) or by PIO on pio.
    uint32_t transfer(uint32_t start, uint32_t count, uint8_t* pio, uint32_t physical, bool write);
    uint32_t clamp(uint32_t start, uint32_t count) const;
    // Through the attached memory, up to its end; no request limit.
    uint32_t sharedTransfer(uint32_t start, uint32_t count, uint32_t byteOffset, bool write);

    Ref<ATACommandSet> m_commands;
    Ref<ATADevice> m_device;
    Ref<PMem> m_dmaBuffer;
    Ref<PMem> m_shared;
    Ref<String> m_info[8];
    HeapBuffer m_pioBuffer;
    uint32_t m_blockCount;
    bool m_dmaEnabled;
    bool m_multipleEnabled;
    bool m_singleBlockPio;
    uint32_t m_options;
    uint32_t m_optionMask;
};
