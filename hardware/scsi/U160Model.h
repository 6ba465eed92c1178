#pragma once

// The host's model of a U160 SCSI chip in one of its three hardware variants:
// its 256 register indices behind one port range and one memory window, host
// control (pause, reset, interrupt enable), program memory of the variant's
// size with its address and data port (read back as the chip holds it), the
// on-chip slot memory behind the slot window, the device configuration word
// (PCI configuration dword 0x40 on variant 0, register 0x84 on variants 1 and
// 2), the board and bus sense registers, the SCSI event registers and the
// interrupt status and level.
//
// The sequencer runs no code: it plays the part of the build's placeholder
// program of the chip's mode. Unpaused at the delay entry with that program in
// program memory, it runs the delay out at once (the model keeps no time) and
// stops with a sequencer interrupt. Unpaused anywhere else it runs its command
// cycle on the model's own thread: blocks the host put at the head of the
// selection queue (modes 0, 4, 6, in their slots) first, then the posted blocks
// of the new-request queue while the host's queue-in count is ahead of its
// own; each block goes into its slot, its command runs on the bus's target,
// and a good end goes into the completion ring with the completion
// interrupt. A selection no target answers stops it with the selection
// time-out; a status other than GOOD with code 0x50 (the status in the mode's
// hand-over register); a transfer shorter than the data list with code 0x30
// in status phase, the block's data pointer left where the data ended. Any
// other program keeps it silent: it neither stops nor interrupts; a board set
// up silent plays no program at all.
//
// The configuration EEPROM hangs on the board port's pins (register 0x1E);
// variant 2 also runs its words through the on-chip interface (registers
// 0xF2, 0xF3, 0xF9, 0xFD), which finishes each command at once.
//
// What it leaves out: transfer negotiation (targets take every setting and
// the program never asks), tagged queuing (one command at a time), the bus
// phases of a command's middle and the BIOS settings block (absent).

#include "hardware/scsi/BusFaults.h"
#include "hardware/scsi/ByteRegisterModel.h"
#include "hardware/scsi/SerialEeprom.h"
#include "platform/u160/U160Chip.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

class U160Model : public ByteRegisterModel {
public:
    // The code of the sequencer interrupt that ends a delay.
    static constexpr uint8_t delayDoneCode = 0xF0;

    struct Setup {
        uint16_t vendor;
        uint16_t device;
        uint8_t revision;
        uint32_t subsystem; // subsystem id << 16 | subsystem vendor id
        // The device configuration word at power-on (variant 0: PCI dword 0x40;
        // variants 1, 2: register 0x84).
        uint32_t deviceConfig;
        uint32_t slots; // on-chip command-block slots: 64, 128 or 256
        // The configuration EEPROM's words: 64, 128 or 256; 0 takes the size
        // the variant's chips report (variant 2: 256, else 64); none fitted
        // with `noEeprom`.
        uint32_t eepromWords = 0;
        bool noEeprom = false;
        // A sequencer that plays no program: a start waits for it in vain.
        bool silent = false;
    };
    // A board of the variant whose layer runs the mode: the variant's ids, and
    // the configuration bit that offers on-chip slots set for modes 0, 4, 6 and
    // clear for 3, 5, 7.
    static Setup board(uint8_t mode, uint32_t slots = slotsMax);

    explicit U160Model(Setup const& setup = board(U160::Mode0));

    uint32_t configRead(uint32_t offset) override;
    void configWrite(uint32_t offset, uint32_t value) override;
    void sequencerStep() override;

    // The hardware variant of its ids, and the sequencer mode its layer runs.
    uint8_t variant() const { return m_variant; }
    uint8_t mode() const { return m_mode; }

    // What the chip holds, for its tests.
    bool programLoaded(); // the program of its mode is in program memory
    uint32_t delaysRun() { return locked(m_delays); } // delays the sequencer has run out
    // The count the last delay found in the mode's delay registers.
    uint16_t lastDelayCount() { return locked(m_delayCount); }

    using Fault = BusFault;
    using Injection = BusInjection;
    using BlockIndex = uint8_t; // a command block's slot
    // The configuration EEPROM, for the machine's set-up and the tests.
    SerialEeprom& eeprom() { return m_eeprom; }

protected:
    // Test-only: asked, with the chip's lock held, for every command block the
    // program is about to run on the bus (n counts them from power on). A
    // selection time-out, a bus free or a bus reset ends the block (the target
    // dropped it); after a parity error the target takes the host's message
    // and leaves the bus once the sequencer goes on; after a sequencer code a
    // block that had not run yet runs then. Faults after the command come once
    // its data moved, in place of its end.
    virtual Injection injectionFor(uint32_t, BlockIndex, uint8_t) { return {}; }
    // Test-only: the fault now, with no block named (a bus reset from another
    // initiator, an event the host cannot match to a request).
    void injectNow(Injection injection);

private:
    static Layout layoutOf(Setup const& setup);

    // A command as its block gives it; elements holds the data list in order,
    // the first element included (empty ones too: the data pointer counts them).
    struct Command : BusCommand {
        std::vector<ScsiSegment> elements;
    };

    uint8_t readIndex(uint32_t index) override;
    void writeIndex(uint32_t index, uint8_t value) override;
    void statusChanged() override { settle(); }
    void writeHostControl(uint8_t value);
    void resetChip();
    uint8_t interruptStatus();
    uint8_t boardControl();
    void setBoardControl(uint8_t value);
    void runEepromCommand(uint8_t command);
    void stop(uint8_t causes);
    void settle();
    void runDelay();

    // The command cycle, m_lock held (execute lets it go around the bus).
    bool take(Command& command);
    bool decode(Command& command);
    void execute(std::unique_lock<std::mutex>& hold, Command& command, bool fresh = true);
    void selectionTimedOut(uint8_t slot);
    void finishStatus(uint8_t slot, uint8_t target, uint8_t unit, uint8_t status);
    void complete(uint8_t slot);
    void setResidual(Command const& command, uint32_t residual);
    void stopWith(uint8_t code, uint8_t slot);
    uint8_t& busyEntry(uint8_t target, uint8_t unit);
    uint32_t ringEntries();
    bool injectBefore(Injection const& injection, Command const& command);
    void injectAfter(Injection const& injection, Command const& command);
    void busEvent(uint8_t event, uint8_t slot);
    void busReset();
    void dropPending();

    Setup const m_setup;
    uint8_t const m_variant;
    uint8_t const m_mode;
    U160::ModeRegisters const& m_variables;

    uint32_t m_deviceConfig;
    uint32_t m_pciConfig40 = 0; // PCI dword 0x40 on variants 1 and 2
    SerialEeprom m_eeprom;
    uint8_t m_signals = 0; // register 0x03 as read: the bus phase at a stop
    bool m_statusAfter = false; // a residual stop: the status phase follows
    uint8_t m_afterSlot = 0;
    uint8_t m_afterTarget = 0;
    uint8_t m_afterUnit = 0;
    uint8_t m_afterStatus = 0;
    uint32_t m_injections = 0; // blocks offered to injectionFor
    std::optional<Command> m_runOnResume; // a block a sequencer code stopped before it ran
    std::optional<uint8_t> m_leaveOnResume; // the slot whose target leaves after its parity error
    uint32_t m_delays = 0;
    uint16_t m_delayCount = 0;
};

}
