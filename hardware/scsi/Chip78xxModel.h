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

#include "hardware/scsi/ByteRegisterModel.h"
#include "platform/chip78xx/Chip78xx.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

class Chip78xxModel : public ByteRegisterModel {
public:
    static constexpr uint32_t slotsSmall = 64;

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

    uint32_t configRead(uint32_t offset) override;
    void configWrite(uint32_t offset, uint32_t value) override;
    void sequencerStep() override;

    // The sequencer mode the board's layer runs (Chip78xx::Mode0 or Mode3).
    uint8_t mode() const { return m_mode; }

private:
    static Layout layoutOf(Setup const& setup);

    enum class After { nothing, status, message };

    struct Command : BusCommand {
        bool aborted = false;
        std::vector<ScsiSegment> list; // the data elements with bytes, first one first
    };
    uint32_t queueEntries();
    uint8_t readIndex(uint32_t index) override;
    void writeIndex(uint32_t index, uint8_t value) override;
    void statusChanged() override { updateLine(); }
    void writeHostControl(uint8_t value);
    void resetChip();

    // The sequencer's cycle, m_lock held (execute lets it go around the bus).
    bool next(Command& command); // fetched and decoded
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

    uint8_t m_signalsIn = 0; // register 0x03 as read
    uint32_t m_deviceConfig;
    After m_after = After::nothing;
    uint8_t m_afterSlot = 0;
    uint8_t m_afterValue = 0;
};

}
