#pragma once

// What the models of the U160 and 78xx SCSI chips share: 256 byte registers
// behind one port range and one memory window, program memory behind an
// address and an auto-incrementing data port, command-block slots behind a
// slot window, the interrupt output, and the run of a command on the bus's
// target (REQUEST SENSE answered from the sense kept for it).
//
// The chip's own registers are its model's: it answers every index it gives a
// meaning of its own and hands the others to readShared and writeShared.

#include "hardware/device/DeviceModel.h"
#include "hardware/device/ScsiExecutor.h"
#include "hardware/scsi/TargetSense.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace HostKernel {

class ByteRegisterModel : public DeviceModel {
public:
    static constexpr uint32_t registerBytes = 256;
    static constexpr uint32_t memoryBytes = 0x1000; // the registers at its start
    static constexpr uint32_t slotWindowBytes = 64;
    static constexpr uint32_t instructionBytes = 4;
    static constexpr uint32_t slotsMax = 256;
    // Scatter elements a command may have beyond the first.
    static constexpr uint32_t elementsMax = 256;
    // A scatter element: address, then the length word with its last mark.
    static constexpr uint32_t elementBytes = 8;
    static constexpr uint32_t elementLengthMask = 0x00FFFFFF;
    static constexpr uint32_t elementLast = 0x80000000u;
    enum Bar : uint32_t { barPorts = 0, barMemory = 1 };
    // The bits of host control and of the interrupt status the chips keep alike.
    static constexpr uint8_t hostChipReset = 0x01;
    static constexpr uint8_t hostInterruptEnable = 0x02;
    static constexpr uint8_t interruptSequencer = 0x01; // with its code in the high bits
    static constexpr uint8_t interruptLow = 0x0F;
    static constexpr uint8_t interruptCodeMask = 0xF0;
    // An entry of the completion ring in host memory: the slot in byte 0, the
    // lap in its last byte.
    static constexpr uint32_t completionBytes = 8;
    static constexpr uint32_t completionLapOffset = 7;

    uint16_t vendorId() override { return m_layout.ids.vendor; }
    uint16_t deviceId() override { return m_layout.ids.device; }
    uint8_t revisionId() override { return m_layout.ids.revision; }
    uint32_t classCode() override { return scsiStorageClass; }
    uint32_t subsystemIds() override { return m_layout.ids.subsystem; }
    uint32_t barSize(uint32_t bar) override;
    uint8_t barKind(uint32_t bar) override;
    uint32_t ioRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    uint32_t memoryRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    void attach(ModelServices const& services) override;

    // What the chip holds, for its tests.
    std::vector<uint8_t> programMemory() { return locked(m_program); }
    uint8_t slotByte(uint32_t slot, uint32_t offset);
    bool programRunning() { return locked(m_run) == Run::running; } // unpaused with its program, waiting for work
    bool interruptAsserted() { return locked(m_line); }
    uint32_t commandsRun() { return locked(m_commands); } // commands given to the bus

protected:
    enum class Run { stopped, silent, running };

    struct Ids {
        uint16_t vendor;
        uint16_t device;
        uint8_t revision;
        uint32_t subsystem; // subsystem id << 16 | subsystem vendor id
    };
    // The chip's ids, where it keeps what this base serves, and its sizes.
    struct Layout {
        Ids ids;
        uint8_t hostControl;
        uint8_t interruptStatus; // read only
        uint8_t interruptAck;
        uint8_t sequencerControl;
        uint8_t programOpen; // the sequencer control bits that open the data port
        uint8_t programData; // the program memory's data port
        uint8_t programAddress; // the instruction index, low byte first, in two registers
        uint8_t slotSelect;
        uint8_t slotWindow; // slotWindowBytes registers: the selected slot
        uint32_t programMemoryBytes;
        uint32_t slots; // the chip's command-block slots
        std::string placeholder; // the header of the mode's placeholder program
        uint32_t placeholderBytes; // and its size
    };

    // A command as its block gives it.
    struct BusCommand {
        uint8_t slot = 0;
        uint8_t target = 0;
        uint8_t unit = 0;
        uint8_t cdb[ScsiExecutor::cdbBytes] = {};
        uint32_t cdbLength = 0;
        bool messageOnly = false;
        uint8_t message = 0;
    };

    explicit ByteRegisterModel(Layout const& layout);

    // One register index, m_lock held.
    virtual uint8_t readIndex(uint32_t index) = 0;
    virtual void writeIndex(uint32_t index, uint8_t value) = 0;
    // The interrupt status changed by an acknowledge: the line follows.
    virtual void statusChanged() = 0;
    // What a read of the program data port gives for the byte the chip holds
    // at that address.
    virtual uint8_t programReadBack(uint32_t, uint8_t stored) { return stored; }

    // A copy of the member taken under m_lock.
    template <typename T> T locked(T const& member)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return member;
    }

    // The rest of this, m_lock held.

    // The program data port and address, the slot window, and any other
    // index as the register file holds it.
    uint8_t readShared(uint32_t index);
    // The interrupt status and acknowledge, the program data port and
    // address, and the slot window: false for any other index, which the
    // caller's chip keeps as it wants.
    bool writeShared(uint32_t index, uint8_t value);
    // Registers to zero and the sequencer stopped at program address 0;
    // program memory and the slots keep their bytes, and a command under way
    // on the bus is dropped.
    void resetShared();

    // A command on the bus keeps the sequencer running until it is reported.
    bool stopped() const { return m_run == Run::stopped && !m_busy; }
    uint32_t programAddress();
    // Looked at anew only after the program memory changed.
    bool placeholderLoaded();
    // A chip with fewer than 256 slots sees the low bits of the slot number
    // only, so higher slots alias lower ones.
    uint8_t* slotMemory(uint32_t slot);
    uint8_t* slotWindow() { return slotMemory(m_registers[m_layout.slotSelect]); }
    uint32_t registerWord(uint8_t first);
    void setRegisterWord(uint8_t first, uint32_t value);
    // The interrupt line follows the status while interrupts are enabled and
    // the chip is out of reset.
    void followStatus(uint8_t status);

    // The completion entry of a finished slot, into the host's ring of
    // `entries` at `ring`: its lap is 0 on the first lap after the host set the
    // ring up, one more on each. False when the entry could not be written.
    bool postCompletion(uint32_t ring, uint32_t entries, uint8_t slot);
    // The host set the ring up anew (or the chip was reset): the chip writes
    // from its start.
    void restartCompletions();

    // The scatter list's elements from `next` on, up to the one marked last
    // (at most elementsMax of them): false when one cannot be read.
    bool readScatterList(uint32_t next, std::vector<ScsiSegment>& elements);
    // Runs the command with its data list on the bus's target and counts it;
    // m_lock is let go meanwhile. Empty when the chip was reset meanwhile:
    // nobody waits for the answer then.
    std::optional<ScsiAnswer> runOnBus(std::unique_lock<std::mutex>& hold, BusCommand const& command,
                                       std::vector<ScsiSegment> const& list, uint8_t* sense);

    static uint32_t totalLength(std::vector<ScsiSegment> const& list);
    // The element a transfer that left `residual` bytes of the list stopped
    // in, and in `left` what remains of it.
    static size_t residualElement(std::vector<ScsiSegment> const& list, uint32_t residual, uint32_t& left);
    static uint32_t le32(uint8_t const* bytes);
    static void putLe32(uint8_t* bytes, uint32_t value);

    Layout const m_layout;
    std::mutex m_lock;
    uint8_t m_registers[registerBytes] = {};
    std::vector<uint8_t> m_program;
    std::vector<uint8_t> m_slots;
    uint32_t m_programByte = 0; // where the data port reads or writes next
    Run m_run = Run::stopped;
    bool m_busy = false; // a command between fetch and report: a pause waits
    uint32_t m_resets = 0; // chip resets so far
    TargetSense m_sense;
    std::optional<ModelServices> m_host;

private:
    // The interrupt acknowledge register took `value`: the causes it names
    // are cleared, and the sequencer's code with its cause.
    void acknowledge(uint8_t value);
    uint32_t rangeRead(uint32_t offset, uint32_t width);
    void rangeWrite(uint32_t offset, uint32_t width, uint32_t value);

    bool m_programChanged = true; // the program memory changed since it was looked at
    bool m_placeholder = false; // what that look found
    uint32_t m_completionWrite = 0; // the next completion entry and the lap it gets
    uint8_t m_completionLap = 0;
    uint32_t m_commands = 0;
    bool m_line = false;
};

}
