#pragma once

// The host's model of a U320 SCSI chip: its 0x200 register indices behind two
// port ranges (0x00-0xFF and 0x100-0x1FF) and one memory window, the register
// modes (register 0 selects what an index below 0x100 means), host control
// (pause, reset, interrupt enable), program memory with its address and data
// port, the control-block pages, the serial settings memory behind its word
// registers, and the interrupt status and level.
//
// The sequencer runs no code: it plays the part of the build's placeholder
// programs. Unpaused at the placeholder loader stub it copies one chunk by DMA
// into program memory and reports it; unpaused at the program start with the
// placeholder of the mode its revision needs in program memory it runs that
// program. Anything else keeps it silent.
//
// The running program fetches the control blocks the host posts, runs their
// commands on its SCSI bus and completes them as U320Chip.h describes; it
// serves the blocks it holds target by target in turn, so completions do not
// always come in posting order. Register accesses never wait for a command:
// the lock is let go while a block moves by DMA or its command runs.

#include "hardware/device/DeviceModel.h"
#include "hardware/scsi/BusFaults.h"
#include "hardware/scsi/SerialEeprom.h"
#include "hardware/scsi/SpiNegotiator.h"
#include "platform/u320/U320Chip.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

class U320Model : public DeviceModel {
public:
    static constexpr uint16_t defaultDevice = 0x801F;
    static constexpr uint8_t defaultRevision = U320::lateRevisionFirst;
    static constexpr uint32_t portBytes = 0x100;
    static constexpr uint32_t memoryBytes = 0x1000; // the register window at its start
    enum Bar : uint32_t { barLow = 0, barMemory = 1, barHigh = 3 };

    // pages: the control-block pages the chip holds (a power of two up to 512);
    // page p answers for every page number p + k x pages.
    explicit U320Model(uint16_t device = defaultDevice, uint8_t revision = defaultRevision,
                       uint32_t pages = U320::controlBlockPagesMax);

    uint16_t vendorId() override { return U320::pciVendorId; }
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

    // Faults the chip can meet on its bus instead of running a block cleanly
    // (for tests: see injectionFor).
    using Fault = BusFault;
    using Injection = BusInjection;
    using BlockIndex = uint16_t; // a command block's index

    // What the chip holds, for its tests.
    std::vector<uint8_t> programMemory();
    uint8_t pageByte(uint32_t page, uint32_t offset);
    bool programRunning();
    // The settings memory: a word, and words stored as the machine's set-up
    // gives them.
    uint16_t eepromWord(uint32_t address);
    void storeEepromWords(uint32_t first, std::vector<uint16_t> const& words);
    // A settings image at word first: the 31 words given and their sum.
    void storeSettingsImage(uint32_t first, std::vector<uint16_t> const& words);
    bool interruptAsserted();
    // The targets' message phases: what a target can do and what it agreed.
    void setTargetAbility(uint8_t target, SpiAbility ability);
    SpiAgreement targetAgreement(uint8_t target);

protected:
    // The code chunk k of a load (counted from the stub's placement) reports.
    virtual uint8_t chunkCode(uint32_t) { return U320::SequencerCodeChunkLoaded; }
    // Test-only: asked, with the chip's lock held, for every command block the
    // program is about to run (n counts them from power on). A selection
    // time-out, an unexpected bus free or a bus reset ends the block unrun (the
    // target dropped it); after a parity error or a sequencer code the block
    // runs, or ends, once the host lets the sequencer go on.
    virtual Injection injectionFor(uint32_t, BlockIndex, uint8_t) { return {}; }
    // Test-only: the fault now, with no block named (a bus reset from another
    // initiator, a condition the host cannot match to a request).
    void injectNow(Injection injection);
    // A fetched block the chip keeps back, unrun, while this answers true (a
    // test's hook: the chip itself runs every block it fetched).
    virtual bool holdsBack(uint16_t) { return false; }
    // How many reads of the settings memory's command register show it busy
    // after its n-th command (counted from power on); eepromStuck: it never
    // finishes, and the command does nothing.
    static constexpr uint32_t eepromStuck = ~0u;
    virtual uint32_t eepromBusyReads(uint32_t) { return 1; }

private:
    enum class Run { stopped, silent, stub, program };

    // A block the chip fetched and has not run yet.
    struct Held {
        uint16_t index;
        std::array<uint8_t, U320::controlBlockRecordBytes> bytes;
    };
    // A command that ended while the program was paused.
    struct Outcome {
        uint16_t index;
        uint8_t kind; // ScsiOutcome
        uint8_t status;
        uint32_t residual;
        std::vector<uint32_t> list; // the block's data list: bus address, length word
        uint32_t listBus;
        uint8_t dataMode;
    };
    // A block in its message phases before its command: the target selected
    // with attention, the host answering each phase the program leaves to it.
    struct MessageBlock {
        Held block;
        uint8_t target;
        uint32_t interrupts;
    };
    // What a block asks for, as its run reads it.
    struct BlockCommand {
        uint8_t target;
        uint8_t lun;
        uint8_t control;
        uint8_t length; // its command's bytes
        uint8_t mode; // how it gives its data
        bool single; // one data element in the block itself
    };
    // A block's command run with the lock let go: its outcome, the sense to
    // keep, a transfer the RAM refused, a data list without an end.
    struct BlockRun {
        Outcome outcome {};
        std::optional<std::vector<uint8_t>> sense;
        bool fault = false;
        bool bad = false;
    };
    // Sense a target gave with a CHECK CONDITION, until its next command.
    struct Sense {
        uint8_t target;
        uint16_t lun;
        std::vector<uint8_t> bytes;
    };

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
    void loadChunk(std::unique_lock<std::mutex>& hold);
    bool runProgram(std::unique_lock<std::mutex>& hold);
    bool watchReached();
    bool fetchPosted(std::unique_lock<std::mutex>& hold);
    bool takeWaiting(Held& block);
    bool pickHeld(Held& block);
    // A block's run, in its steps.
    void runBlock(std::unique_lock<std::mutex>& hold, Held const& block, bool fresh = true);
    BlockCommand commandOf(Held const& block);
    bool endsUnrun(Held const& block, BlockCommand const& command);
    std::optional<std::vector<uint8_t>> takeSense(Held const& block, BlockCommand const& command);
    BlockRun transfer(ModelServices const& host, Held const& block, BlockCommand const& command,
                      std::optional<std::vector<uint8_t>> heldSense);
    void readDataList(DmaWindow& dma, uint8_t const* b, BlockCommand const& command, BlockRun& run);
    void report(BlockCommand const& command, Injection const& injection, BlockRun run);
    bool injectBefore(Injection const& injection, Held const& block);
    void injectAfter(Injection const& injection, Outcome outcome);
    void busReset();
    void selectionTimedOut(uint16_t index);
    void targetLeft(uint16_t index);
    void finish(Outcome const& outcome);
    void complete(uint16_t index);
    void raiseCode(uint8_t code, uint16_t index);
    void raiseBusEvent(uint8_t event, uint16_t index);
    void raiseError(uint8_t bit);
    void pauseSelf();
    void nameBlock(uint16_t index);
    void showAlone(uint16_t index);
    void writeResidual(Outcome const& outcome);
    uint8_t* page(uint32_t index);
    uint16_t deliveredCount();
    uint32_t highWord(uint32_t index);
    void setHighPair(uint32_t index, uint16_t value);
    uint16_t highPair(uint32_t index);
    void dropSense(uint8_t target, uint16_t lun, bool wholeTarget);
    bool continueMessages(std::unique_lock<std::mutex>& hold);
    bool busRead(uint32_t index, uint8_t& value);
    bool busWrite(uint32_t index, uint8_t value);
    void eepromCommand(uint8_t command);

    uint16_t const m_device;
    uint8_t const m_revision;
    uint32_t const m_pages;
    uint8_t const m_modeDigit;
    uint32_t const m_programBytes;

    std::mutex m_lock;
    uint8_t m_common[U320::commonRegisterCount] = {};
    std::vector<uint8_t> m_banks; // 256 register modes x 256 indices
    uint8_t m_high[0x100] = {};
    std::vector<uint8_t> m_pageRam;
    std::vector<uint8_t> m_program;
    uint8_t m_programControl[3] = {}; // 0xD4, 0xD5, 0xD6
    uint8_t m_counter[2] = {}; // 0xDE, 0xDF
    uint8_t m_match[2] = {}; // 0xE6, 0xE7: the watch address, in every mode
    uint32_t m_programByte = 0; // where the data port reads or writes next
    SerialEeprom m_eeprom { U320::eepromWords };
    uint32_t m_eepromCommands = 0;
    uint32_t m_eepromBusy = 0; // status reads left showing busy
    uint32_t m_chunk = 0;
    uint32_t m_config40 = 0;
    uint8_t m_board[32] = {}; // the board control port's bytes, by address
    Run m_run = Run::stopped;
    bool m_resume = false; // the program paused: letting it run again goes on with it
    uint32_t m_generation = 0; // a chip reset drops what the sequencer thread still does
    uint16_t m_fetched = 0; // blocks taken from the host chain, as register 6 counts them
    std::vector<Held> m_held;
    uint8_t m_lastTarget = 0;
    std::optional<Outcome> m_outcome;
    std::optional<uint16_t> m_completeOnResume;
    std::optional<Held> m_runOnResume; // a block stopped before its command by a fault
    uint32_t m_commandsStarted = 0;
    std::vector<Sense> m_sense;
    bool m_statusOffered = false; // a status byte waits to be taken through register 0x44
    bool m_busGone = false; // the target left the bus after its status byte was taken
    std::vector<SpiNegotiator> m_targets;
    std::optional<MessageBlock> m_message;
    bool m_line = false;
    std::optional<ModelServices> m_host;
};

}
