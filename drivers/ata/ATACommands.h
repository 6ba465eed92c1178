#pragma once

#include "drivers/ata/ATADevice.h"
#include "drivers/ata/ATAProtocol.h"
#include "drivers/ata/TaskfileRequest.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The block commands of a disk, whatever its addressing.
class ATACommandSet : public virtual Object {
public:
    virtual bool flushCache() = 0;
    virtual bool readDma(uint32_t lba, uint32_t count, uint32_t physicalAddress) = 0;
    virtual bool readMultiple(uint32_t lba, uint32_t count, uint8_t* buffer) = 0;
    virtual bool readSectors(uint32_t lba, uint32_t count, uint8_t* buffer) = 0;
    virtual bool verify(uint32_t lba, uint32_t count) = 0;
    virtual bool writeDma(uint32_t lba, uint32_t count, uint32_t physicalAddress) = 0;
    virtual bool writeMultiple(uint32_t lba, uint32_t count, uint8_t const* buffer) = 0;
    virtual bool writeSectors(uint32_t lba, uint32_t count, uint8_t const* buffer) = 0;

    // The 48-bit commands for a disk that has them, else the 28-bit ones.
    static Ref<ATACommandSet> forDevice(Ref<ATADevice> const& device);
};

// What both addressing modes share: the templates and how a command runs.
class ATACommandsBase : public ATACommandSet {
public:
    bool flushCache() override;
    bool readDma(uint32_t lba, uint32_t count, uint32_t physicalAddress) override;
    bool readMultiple(uint32_t lba, uint32_t count, uint8_t* buffer) override;
    bool readSectors(uint32_t lba, uint32_t count, uint8_t* buffer) override;
    bool verify(uint32_t lba, uint32_t count) override;
    bool writeDma(uint32_t lba, uint32_t count, uint32_t physicalAddress) override;
    bool writeMultiple(uint32_t lba, uint32_t count, uint8_t const* buffer) override;
    bool writeSectors(uint32_t lba, uint32_t count, uint8_t const* buffer) override;

    // The command codes and masks of an addressing mode.
    struct Codes {
        uint8_t flush, readDma, readMultiple, readSectors, verify, writeDma, writeMultiple, writeSectors;
        uint32_t flushWriteMask, flushReadMask, blockWriteMask, errorReadMask;
    };

protected:
    ATACommandsBase(Ref<ATADevice> const& device, Codes const& codes);
    // Count and address registers of one command.
    virtual void fill(TaskfileRequest& request, uint32_t lba, uint32_t count) = 0;
    virtual uint32_t dmaBytes(uint32_t count) = 0;

    Ref<ATADevice> m_device;

private:
    bool block(uint8_t command, uint32_t bytesPerBlock, uint32_t lba, uint32_t count, uint8_t* buffer,
               uint32_t blocksPerDrq, bool out);
    bool dma(uint8_t command, uint32_t lba, uint32_t count, uint32_t physicalAddress, bool write);

    Ref<ATAProtocol> m_protocol;
    Codes m_codes;
    uint8_t m_results[AtaReg::count16];
};

// 28-bit LBA (or CHS for a disk without LBA), 8-bit counts.
class ATACommands28 final : public ATACommandsBase {
public:
    explicit ATACommands28(Ref<ATADevice> const& device);

private:
    void fill(TaskfileRequest& request, uint32_t lba, uint32_t count) override;
    uint32_t dmaBytes(uint32_t count) override;

    bool m_chsMode;
};

// The 48-bit commands, 16-bit counts; block numbers stay 32-bit.
class ATACommands48 final : public ATACommandsBase {
public:
    explicit ATACommands48(Ref<ATADevice> const& device);

private:
    void fill(TaskfileRequest& request, uint32_t lba, uint32_t count) override;
    uint32_t dmaBytes(uint32_t count) override;
};
