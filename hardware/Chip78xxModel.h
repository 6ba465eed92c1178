#pragma once

// The host's model of a 78xx SCSI chip: its 256 register indices behind one
// port range and one memory window, host control (pause, reset, interrupt
// enable), program memory with its address and data port (read back as the
// chip holds it), the command-block slot memory behind the slot window, the
// queue FIFOs in host memory and the interrupt status and level.
//
// The sequencer runs no code: it plays the part of the build's placeholder
// program of the chip's mode. Unpaused at the idle entry with that program in
// program memory it fetches command blocks (post-first list, then the queue-in
// FIFO), runs their commands on the bus's targets and reports them: a good
// end in the queue-out FIFO, anything else by an interrupt with the sequencer
// paused. Unpaused at the timed-wait entry it runs out at once. Anything else
// keeps it silent.
//
// What it leaves out: transfer negotiation (the targets take every setting and
// the sequencer never asks to negotiate), tagged queuing (one command at a
// time) and the bus phases of a command's middle.

#include "hardware/DeviceModel.h"
#include "hardware/ScsiExecutor.h"
#include "hardware/TargetSense.h"
#include "platform/chip78xx/Chip78xx.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

class Chip78xxModel : public DeviceModel {
public:
    static constexpr uint32_t memoryBytes = 0x1000; // the registers at its start
    static constexpr uint32_t slotsMax = 256;
    static constexpr uint32_t slotsSmall = 64;
    // Scatter elements a command may have beyond the first.
    static constexpr uint32_t elementsMax = 256;
    enum Bar : uint32_t { barPorts = 0, barMemory = 1 };

    struct Setup {
        uint16_t device;
        uint8_t revision;
        uint32_t subsystem; // subsystem id << 16 | subsystem vendor id
        uint32_t deviceConfig; // PCI configuration dword 0x40 at power-on
        uint32_t slots; // command-block slots: slotsSmall or slotsMax
    };
    // A board of family 0x789x with its external command-block memory (the
    // layer runs mode 0 on it), and one the layer runs in mode 3.
    static Setup mode0Board(uint32_t slots = slotsMax);
    static Setup mode3Board();

    explicit Chip78xxModel(Setup const& setup = mode0Board());

    uint16_t vendorId() override { return Chip78xx::VendorId; }
    uint16_t deviceId() override { return m_setup.device; }
    uint8_t revisionId() override { return m_setup.revision; }
    uint32_t classCode() override;
    uint32_t subsystemIds() override { return m_setup.subsystem; }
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

    // The sequencer mode the board's layer runs (Chip78xx::Mode0 or Mode3).
    uint8_t mode() const { return m_mode; }

    // What the chip holds, for its tests.
    std::vector<uint8_t> programMemory();
    uint8_t slotByte(uint32_t slot, uint32_t offset);
    bool programRunning();
    bool interruptAsserted();
    uint32_t commandsRun(); // commands given to the bus

protected:
    // What a read of the program data port gives for the byte the chip holds
    // at that address.
    virtual uint8_t programReadBack(uint32_t, uint8_t stored) { return stored; }

private:
    enum class Run { stopped, silent, running };
    enum class After { nothing, status, message };

    struct Command {
        uint8_t slot = 0;
        uint8_t target = 0;
        uint8_t unit = 0;
        uint8_t cdb[ScsiExecutor::cdbBytes] = {};
        uint32_t cdbLength = 0;
        bool aborted = false;
        bool messageOnly = false;
        uint8_t message = 0;
        std::vector<ScsiSegment> list; // the data elements, first one first
    };
    uint8_t readIndex(uint32_t index);
    void writeIndex(uint32_t index, uint8_t value);
    uint32_t rangeRead(uint32_t offset, uint32_t width);
    void rangeWrite(uint32_t offset, uint32_t width, uint32_t value);
    void writeHostControl(uint8_t value);
    void resetChip();
    uint32_t programAddress();
    bool placeholderLoaded();
    uint8_t* slotWindow();
    uint8_t* slotMemory(uint32_t slot);
    uint32_t registerWord(uint8_t first);
    uint32_t queueEntries();

    // The sequencer's cycle, m_lock held (execute lets it go around the bus).
    bool fetch(Command& command);
    bool decode(Command& command);
    void execute(std::unique_lock<std::mutex>& hold, Command& command);
    void finishStatus(uint8_t slot, uint8_t status);
    void complete(uint8_t slot);
    void setResidual(Command const& command, uint32_t residual);
    void raise(uint8_t causes, uint8_t slot, uint8_t signals);
    void continueAfter();
    void updateLine();

    Setup const m_setup;
    uint8_t const m_mode;
    Chip78xx::ModeRegisters const& m_scratch;
    Chip78xx::ModeEntries const& m_entries;
    uint32_t const m_blockBytes;
    uint32_t const m_programBytes;

    std::mutex m_lock;
    uint8_t m_registers[Chip78xx::registerBytes] = {};
    uint8_t m_signalsIn = 0; // register 0x03 as read
    std::vector<uint8_t> m_program;
    std::vector<uint8_t> m_slots;
    uint32_t m_programByte = 0; // where the data port reads or writes next
    uint32_t m_deviceConfig;
    uint32_t m_queueOutWrite = 0; // the chip's queue-out entry and its generation
    uint8_t m_generation = 0;
    Run m_run = Run::stopped;
    bool m_busy = false; // a command between fetch and report: a pause waits
    uint32_t m_resets = 0; // chip resets so far: a command under way is dropped
    After m_after = After::nothing;
    uint8_t m_afterSlot = 0;
    uint8_t m_afterValue = 0;
    TargetSense m_sense;
    uint32_t m_commands = 0;
    bool m_line = false;
    std::optional<ModelServices> m_host;
};

}
