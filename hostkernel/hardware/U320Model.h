#pragma once

// The host's model of a U320 SCSI chip: its 0x200 register indices behind two
// port ranges (0x00-0xFF and 0x100-0x1FF) and one memory window, the register
// modes (register 0 selects what an index below 0x100 means), host control
// (pause, reset, interrupt enable), program memory with its address and data
// port, the control-block pages and the interrupt status and level.
//
// The sequencer runs no code: it plays the part of the build's placeholder
// programs. Unpaused at the placeholder loader stub it copies one chunk by DMA
// into program memory and reports it; unpaused at the program start with the
// placeholder of the mode its revision needs in program memory it runs that
// program. Anything else keeps it silent.

#include "hostkernel/hardware/DeviceModel.h"
#include "platform/u320/U320Chip.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

class U320Model : public DeviceModel {
public:
    static constexpr uint16_t defaultDevice = 0x801F;
    static constexpr uint8_t defaultRevision = U320::LateRevisionFirst;
    static constexpr uint32_t portBytes = 0x100;
    static constexpr uint32_t memoryBytes = 0x1000; // the register window at its start
    enum Bar : uint32_t { barLow = 0, barMemory = 1, barHigh = 3 };

    // pages: the control-block pages the chip holds (a power of two up to 512);
    // page p answers for every page number p + k x pages.
    explicit U320Model(uint16_t device = defaultDevice, uint8_t revision = defaultRevision,
                       uint32_t pages = U320::ControlBlockPagesMax);

    uint16_t vendorId() override { return U320::VendorId; }
    uint16_t deviceId() override { return m_device; }
    uint8_t revisionId() override { return m_revision; }
    uint32_t classCode() override;
    uint32_t subsystemIds() override;
    uint32_t barSize(uint32_t bar) override;
    uint8_t barKind(uint32_t bar) override;
    uint32_t configRead(uint32_t offset) override;
    void configWrite(uint32_t offset, uint32_t value) override;
    uint32_t ioRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    uint32_t memoryRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    void attach(ModelServices const& services) override;
    void sequencerStep() override;

    // What the chip holds, for its tests.
    std::vector<uint8_t> programMemory();
    uint8_t pageByte(uint32_t page, uint32_t offset);
    bool programRunning();
    bool interruptAsserted();

protected:
    // The code chunk k of a load (counted from the stub's placement) reports.
    virtual uint8_t chunkCode(uint32_t) { return U320::SequencerCodeChunkLoaded; }

private:
    enum class Run { stopped, silent, stub, program };

    uint8_t readIndex(uint32_t index);
    void writeIndex(uint32_t index, uint8_t value);
    uint32_t rangeRead(uint32_t first, uint32_t limit, uint32_t offset, uint32_t width);
    void rangeWrite(uint32_t first, uint32_t limit, uint32_t offset, uint32_t width, uint32_t value);
    uint8_t& banked(uint32_t index);
    uint8_t* pageByteLocked(uint32_t index);
    void writeHostControl(uint8_t value);
    void resetChip();
    uint32_t programAddress(uint32_t lowIndex);
    bool stubAtCounter();
    bool placeholderAt(uint32_t address, uint8_t const* bytes, uint32_t length);
    bool placeholderLoaded();
    void updateLine();

    uint16_t const m_device;
    uint8_t const m_revision;
    uint32_t const m_pages;
    uint8_t const m_modeDigit;
    uint32_t const m_programBytes;

    std::mutex m_lock;
    uint8_t m_common[U320::CommonRegisterCount] = {};
    std::vector<uint8_t> m_banks; // 256 register modes x 256 indices
    uint8_t m_high[0x100] = {};
    std::vector<uint8_t> m_pageRam;
    std::vector<uint8_t> m_program;
    uint8_t m_programControl[3] = {}; // 0xD4, 0xD5, 0xD6
    uint8_t m_counter[2] = {}; // 0xDE, 0xDF
    uint32_t m_programByte = 0; // where the data port writes next
    uint32_t m_chunk = 0;
    uint32_t m_config40 = 0;
    uint8_t m_board[32] = {}; // the board control port's bytes, by address
    Run m_run = Run::stopped;
    bool m_line = false;
    std::optional<ModelServices> m_host;
};

}
