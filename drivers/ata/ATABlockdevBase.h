#pragma once

#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "platform/osdisks/DescribedBlockDevice.h"
#include "runtime/HeapBuffer.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// What an ATA disk is as a block device, on an IDE channel or an AHCI port: its
// description texts and options, and requests split into device commands (DMA at
// a physical address or through the bounce buffer, multiple- or single-sector PIO).
class ATABlockdevBase : public DescribedBlockDevice {
public:
    static constexpr uint32_t sectorBytes = ataSectorBytes;
    // The work buffer's blocks: IDENTIFY, the probes, PIO on the AHCI port.
    static constexpr uint32_t workBlocks = 256;

    // Description texts: model, serial number, vendor and firmware.
    static constexpr uint32_t modelInfo = 4;
    static constexpr uint32_t serialInfo = 5;
    static constexpr uint32_t vendorInfo = 6;
    static constexpr uint32_t firmwareInfo = 7;

    uint32_t blockSize() override { return sectorBytes; }
    uint32_t blockCount() override { return m_blockCount; }
    uint32_t optionMask() override { return m_optionMask; }
    // The options in force, and BlockDevFlags::gone once the controller is gone.
    uint32_t options() override;
    uint32_t setOptions(uint32_t wanted) override;
    uint32_t cacheSize() override { return m_device->cacheBytes(); }
    uint32_t spare() override { return 0; }

protected:
    // The most blocks of one device command in each mode.
    struct Chunks {
        uint32_t dma;
        uint32_t pio;
    };

    // Every text "N/A"; options and mask as given.
    ATABlockdevBase(Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands, Chunks chunks, uint32_t options,
                    uint32_t optionMask);

    // IDENTIFY DEVICE into the work buffer: the model, serial and firmware texts,
    // and read look-ahead and write cache switched on where the disk has them.
    // False (texts untouched) when the work buffer or the command failed.
    bool describe();
    // An option a probe found working: in force and changeable.
    void enable(uint32_t option);
    // Whether a request of count blocks runs by DMA.
    bool byDma(uint32_t count) const;
    // One request, command by command: PIO on the caller's memory (pio, may be
    // null for DMA) or DMA at a physical address (0 for the bounce buffer).
    // Answers the blocks done before the first failed command.
    uint32_t transfer(uint32_t start, uint32_t count, uint8_t* pio, uint32_t physical, bool write);
    // A request through the attached memory, which the caller has checked holds it.
    uint32_t sharedTransfer(Ref<PMem> const& shared, uint32_t start, uint32_t count, uint32_t byteOffset, bool write);

    Ref<ATACommandSet> m_commands;
    Ref<ATADevice> m_device;
    Ref<PMem> m_dmaBuffer;
    Ref<PMem> m_shared;
    HeapBuffer m_workBuffer;
    uint32_t m_blockCount;
    bool m_dmaUsable;
    bool m_multipleUsable;
    bool m_singleBlockPio;
    uint32_t m_options;
    uint32_t m_optionMask;

private:
    Chunks m_chunks;
};
