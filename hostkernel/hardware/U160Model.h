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
// program of the chip's mode as far as the chip's start needs it. Unpaused at
// the delay entry with that program in program memory, it runs the delay out
// at once (the model keeps no time) and stops with a sequencer interrupt;
// unpaused anywhere else it runs its idle loop on the model's own thread,
// waiting for work. Any other program keeps it silent: it neither stops nor
// interrupts.
//
// The configuration EEPROM hangs on the board port's pins (register 0x1E);
// variant 2 also runs its words through the on-chip interface (registers
// 0xF2, 0xF3, 0xF9, 0xFD), which finishes each command at once.
//
// What it leaves out for now: command blocks, the completion ring, bus phases
// and transfer negotiation (the sequencer takes no work) and the BIOS settings
// block (absent).

#include "hostkernel/hardware/DeviceModel.h"
#include "hostkernel/hardware/SerialEeprom.h"
#include "platform/u160/U160Chip.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

class U160Model : public DeviceModel {
public:
    static constexpr uint32_t memoryBytes = 0x1000; // the registers at its start
    static constexpr uint32_t slotsMax = 256;
    enum Bar : uint32_t { barPorts = 0, barMemory = 1 };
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
    };
    // A board of the variant whose layer runs the mode: the variant's ids, and
    // the configuration bit that offers on-chip slots set for modes 0, 4, 6 and
    // clear for 3, 5, 7.
    static Setup board(uint8_t mode, uint32_t slots = slotsMax);

    explicit U160Model(Setup const& setup = board(U160::Mode0));

    uint16_t vendorId() override { return m_setup.vendor; }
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

    // The hardware variant of its ids, and the sequencer mode its layer runs.
    uint8_t variant() const { return m_variant; }
    uint8_t mode() const { return m_mode; }

    // What the chip holds, for its tests.
    std::vector<uint8_t> programMemory();
    bool programRunning(); // unpaused with its program, waiting for work
    bool interruptAsserted();
    uint32_t delaysRun(); // delays the sequencer has run out
    uint16_t lastDelayCount(); // the count the last delay found in the mode's delay registers
    // The configuration EEPROM, for the machine's set-up and the tests.
    SerialEeprom& eeprom() { return m_eeprom; }

protected:
    // What a read of the program data port gives for the byte the chip holds
    // at that address.
    virtual uint8_t programReadBack(uint32_t, uint8_t stored) { return stored; }

private:
    enum class Run { stopped, silent, running };

    uint8_t readIndex(uint32_t index);
    void writeIndex(uint32_t index, uint8_t value);
    uint32_t rangeRead(uint32_t offset, uint32_t width);
    void rangeWrite(uint32_t offset, uint32_t width, uint32_t value);
    void writeHostControl(uint8_t value);
    void resetChip();
    bool stopped();
    uint32_t programAddress();
    bool placeholderLoaded();
    uint8_t* slotWindow();
    uint8_t interruptStatus();
    uint8_t boardControl();
    void setBoardControl(uint8_t value);
    void runEepromCommand(uint8_t command);
    void stop(uint8_t causes);
    void settle();
    void runDelay();

    Setup const m_setup;
    uint8_t const m_variant;
    uint8_t const m_mode;
    U160::ModeRegisters const& m_variables;

    std::mutex m_lock;
    uint8_t m_registers[U160::RegisterBytes] = {};
    std::vector<uint8_t> m_program;
    std::vector<uint8_t> m_slots;
    uint32_t m_programByte = 0; // where the data port reads or writes next
    uint32_t m_deviceConfig;
    uint32_t m_pciConfig40 = 0; // PCI dword 0x40 on variants 1 and 2
    SerialEeprom m_eeprom;
    Run m_run = Run::stopped;
    uint32_t m_delays = 0;
    uint16_t m_delayCount = 0;
    bool m_line = false;
    std::optional<ModelServices> m_host;
};

}
