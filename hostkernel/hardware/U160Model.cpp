/*
 * Models a SCSI controller chip at the level of its registers, without executing the sequencer
 * program loaded into it. Port and memory accesses share one path: the range functions take
 * m_lock, split the access into bytes, and hand them to readIndex() or writeIndex(), where the
 * side effects live. Changes that can affect interrupts end in settle(), which derives the
 * sequencer's stop and the interrupt line from the registers. Releasing pause compares program
 * memory with a known placeholder image and then chooses between running, silent and an instant
 * delay. The helpers below the range functions expect the lock to be held already.
 */
#include "hostkernel/hardware/U160Model.h"

#include "hostkernel/hardware/HardwareBus.h"
#include "hostkernel/hardware/SequencerThread.h"

#include <cassert>
#include <cstring>
#include <string>

namespace HostKernel {

using namespace U160;

namespace {

// The ids of each variant's board (the subsystem names the chip itself).
struct BoardIds {
    uint16_t vendor;
    uint16_t device;
    uint8_t revision;
};
// Indexed by variant number, so the rows must keep that order. Each pair of ids must also lead
// variantOf() back to its own row, because the constructor derives the variant from the ids again.
constexpr BoardIds boardIds[VariantCount] = { { VendorOlder, 0x7890, 1 },
                                              { VendorNewer, 0x0050, 1 },
                                              { VendorNewer, 0x00C0, 1 } };

// Register 0x60: program memory open for the data port.
constexpr uint8_t programOpen = SequencerLoadRelease & ~SequencerRun;
// Register 0x1F: the bus has settled (read by the bus-sense wait of variants 1, 2).
constexpr uint8_t busSettled = 0x08;
constexpr uint8_t boardSense = ChipConfigWide | busSettled; // bits 0-3 of register 0x1F
constexpr uint8_t boardSenseBits = 0x0F;
constexpr uint8_t driveBusReset = 0x01; // register 0x00
// Register 0x0B sends its events to the SCSI interrupt through register 0x10.
constexpr uint8_t event2Enable = RegScsiInterruptSetup;

uint8_t variantOf(uint16_t vendor, uint16_t device)
{
    // Masked comparisons accept a whole family of ids, and an id that matches neither newer class
    // falls through to variant 0.
    uint32_t const id = pciId(vendor, device);
    if ((id & IdClassMaskNewer) == IdClassVariant2)
        return Variant2;
    if ((id & IdClassMaskNewer) == IdClassVariant1)
        return Variant1;
    return Variant0;
}

uint8_t modeOf(U160Model::Setup const& setup)
{
    uint8_t const variant = variantOf(setup.vendor, setup.device);
    // The slots bit sits at a different place in each variant's configuration word, so the variant
    // has to be known first.
    bool const slots = setup.deviceConfig & ConfigBits[variant].slots;
    switch (variant) {
    case Variant2:
        return slots ? Mode6 : Mode7;
    case Variant1:
        return slots ? Mode4 : Mode5;
    default:
        // Variant 0 needs both the 789x id class and the slots bit for Mode0; if either is absent
        // the result is Mode3.
        return (pciId(setup.vendor, setup.device) & IdClassMask789x) == IdClass789x && slots ? Mode0 : Mode3;
    }
}

std::string placeholderHeader(uint8_t mode)
{
    // One character holds the mode, so this works for single digits only: mode 4 gives '4'.
    return std::string(PlaceholderHeaderStart) + char('0' + mode) + PlaceholderHeaderEnd;
}

}

U160Model::Setup U160Model::board(uint8_t mode, uint32_t slots)
{
    assert(isMode(mode));
    uint8_t const variant = variantOfMode(mode);
    BoardIds const& ids = boardIds[variant];
    // The slots bit is set here only for modes with slots, because modeOf() reads it back from the
    // setup to find the mode.
    return { ids.vendor,
             ids.device,
             ids.revision,
             pciId(ids.vendor, ids.device),
             modeHasSlots(mode) ? ConfigBits[variant].slots : 0,
             slots };
}

// The table lookups in the initialisers read m_mode and m_variant, so the class must declare those
// two before the members that depend on them. The mode is settled here; later writes to the device
// configuration do not recompute it.
U160Model::U160Model(Setup const& setup)
    : m_setup(setup)
    , m_variant(variantOf(setup.vendor, setup.device))
    , m_mode(modeOf(setup))
    , m_variables(ModeRegisterTable[m_mode])
    , m_program(ProgramMemoryBytes[m_variant])
    , m_slots(size_t(setup.slots) * SlotWindowBytes)
    , m_deviceConfig(setup.deviceConfig)
    , m_eeprom(setup.eepromWords           ? setup.eepromWords
                   : m_variant == Variant2 ? SerialEeprom::largeWords
                                           : SerialEeprom::smallWords)
{
    // slotWindow() takes a remainder by this count, so it must not be zero.
    assert(setup.slots == 64 || setup.slots == 128 || setup.slots == slotsMax);
    // Power on: in reset and paused.
    resetChip();
    // Has to follow resetChip(), which clears all registers. With the reset bit already set, a
    // host write that keeps it set is not a new edge and does not reset again.
    m_registers[RegHostControl] = HostChipReset | HostPause;
}

uint32_t U160Model::classCode()
{
    return scsiStorageClass;
}

uint32_t U160Model::barSize(uint32_t bar)
{
    switch (bar) {
    case barPorts:
        return RegisterBytes;
    case barMemory:
        return memoryBytes;
    default:
        return 0;
    }
}

uint8_t U160Model::barKind(uint32_t bar)
{
    switch (bar) {
    case barPorts:
        return BarKind::io;
    case barMemory:
        return BarKind::memory;
    default:
        return BarKind::none;
    }
}

uint32_t U160Model::configRead(uint32_t offset)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (offset != PciDeviceConfig)
        return 0;
    // On variant 0 this offset is the device configuration word itself. The other variants keep a
    // separate value here and show the low byte of their device configuration through
    // RegDeviceConfig.
    return m_variant == Variant0 ? m_deviceConfig : m_pciConfig40;
}

void U160Model::configWrite(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (offset != PciDeviceConfig)
        return;
    if (m_variant == Variant0)
        m_deviceConfig = value;
    else
        m_pciConfig40 = value;
}

uint32_t U160Model::ioRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    // Both ranges lead to the same registers; an access of the wrong kind for its range reads 0 or
    // is dropped.
    return bar == barPorts ? rangeRead(offset, width) : 0;
}

void U160Model::ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barPorts)
        rangeWrite(offset, width, value);
}

uint32_t U160Model::memoryRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    return bar == barMemory ? rangeRead(offset, width) : 0;
}

void U160Model::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barMemory)
        rangeWrite(offset, width, value);
}

void U160Model::attach(ModelServices const& services)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Until this call m_host is empty, and the places that raise the line or wake the sequencer
    // test for that, so earlier register accesses change state without reaching the machine.
    m_host.emplace(services);
}

// Wider accesses take the registers in index order, lowest byte first; the
// memory window's bytes past the registers read 0 and take nothing.
uint32_t U160Model::rangeRead(uint32_t offset, uint32_t width)
{
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t value = 0;
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < RegisterBytes && i < RegisterBytes - offset)
            value |= uint32_t(readIndex(offset + i)) << (8 * i);
    return value;
}

void U160Model::rangeWrite(uint32_t offset, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Each byte's side effects finish before the next byte is written: 0x0102 with width 2 puts
    // 0x02 at offset, then 0x01 at offset + 1.
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < RegisterBytes && i < RegisterBytes - offset)
            writeIndex(offset + i, uint8_t(value >> (8 * i)));
}

// The slot the select register names; a chip with fewer slots than 256 sees
// the select register's low bits only, so higher slots alias lower ones.
uint8_t* U160Model::slotWindow()
{
    // With 64 slots, a select value of 70 gives slot 6. Callers add an index below
    // SlotWindowBytes, which keeps them inside that slot.
    return &m_slots[(m_registers[RegSlotSelect] % m_setup.slots) * SlotWindowBytes];
}

bool U160Model::stopped()
{
    return m_run == Run::stopped;
}

uint32_t U160Model::programAddress()
{
    // The registers count instructions while the result counts bytes: high 1 and low 2 name
    // instruction 258. The remainder keeps the result a valid index into m_program.
    uint32_t const index = uint32_t(m_registers[RegSequencerAddressHigh]) << 8 | m_registers[RegSequencerAddressLow];
    return (index * InstructionBytes) % m_program.size();
}

bool U160Model::placeholderLoaded()
{
    std::string const header = placeholderHeader(m_mode);
    // The whole program area of the mode must match, header first and zeros after it, so a header
    // followed by leftover bytes does not count. The header carries the mode digit, so another
    // mode's placeholder fails too.
    for (uint32_t i = 0; i < ProgramBytes[m_mode]; ++i)
        if (m_program[i] != (i < header.size() ? uint8_t(header[i]) : 0))
            return false;
    return true;
}

// The status register with the SCSI interrupt: an event of register 0x0C or
// 0x0B that its enable register lets through.
uint8_t U160Model::interruptStatus()
{
    // Worked out on each call, not latched: clearing the event or its enable bit is enough to
    // withdraw this cause.
    bool const scsi = (m_registers[RegScsiEvent] & m_registers[RegScsiInterruptEnable])
        || (m_registers[RegScsiEvent2] & m_registers[event2Enable]);
    return uint8_t(m_registers[RegInterruptStatus] | (scsi ? InterruptScsi : 0));
}

// The board port answers at once; with the access request set its pins drive
// the EEPROM, whose data out shows in bit 0 while it is selected.
uint8_t U160Model::boardControl()
{
    // The stored data bit is dropped so that only the EEPROM's output can set it, and ready is
    // forced on so that a wait for it ends at the first read.
    uint8_t value = uint8_t((m_registers[RegBoardControl] & ~BoardData) | BoardReady);
    if (m_setup.noEeprom) // the chip-select line goes nowhere
        return uint8_t(value & ~BoardChipSelect);
    bool const selected = (value & BoardEnable) && (value & BoardChipSelect);
    return selected && m_eeprom.dataOut() ? uint8_t(value | BoardData) : value;
}

void U160Model::setBoardControl(uint8_t value)
{
    m_registers[RegBoardControl] = value;
    if (m_setup.noEeprom)
        return;
    // Without the enable bit all three pins are passed as low, whatever the other bits say.
    bool const driven = value & BoardEnable;
    m_eeprom.pins(driven && (value & BoardChipSelect), driven && (value & BoardClock),
                  driven && (value & BoardDataOut));
}

void U160Model::runEepromCommand(uint8_t command)
{
    uint8_t const address = m_registers[RegEepromAddress];
    switch (command) {
    case EepromOnChipRead: {
        // The access completes inside the register write. A word of 0x1234 leaves 0x34 in the low
        // data register and 0x12 in the high one.
        uint16_t const word = SerialEepromPort::read(m_eeprom, address);
        m_registers[RegEepromData] = uint8_t(word);
        m_registers[RegEepromDataHigh] = uint8_t(word >> 8);
        break;
    }
    case EepromOnChipWrite:
        SerialEepromPort::write(m_eeprom, address,
                                uint16_t(m_registers[RegEepromData] | m_registers[RegEepromDataHigh] << 8));
        break;
    case EepromOnChipControl:
        SerialEepromPort::special(m_eeprom, address);
        break;
    default:
        break;
    }
    // Stored without the busy bit, also for an unknown command, so a host polling for completion
    // sees it at once.
    m_registers[RegEepromCommand] = uint8_t(command & ~EepromOnChipBusy);
}

uint8_t U160Model::readIndex(uint32_t index)
{
    switch (index) {
    case RegBusSignals:
        return 0; // bus free
    case RegChipConfig:
        // Bits 0-3 come from the board, the upper four are what the host last wrote.
        return uint8_t((m_registers[index] & ~boardSenseBits) | boardSense);
    case RegBoardControl:
        return boardControl();
    case RegChipCodeHigh:
        return uint8_t(m_setup.device >> 8);
    case RegChipCodeLow:
        return uint8_t(m_setup.device);
    case RegDeviceConfig:
        return m_variant == Variant0 ? m_registers[index] : uint8_t(m_deviceConfig);
    case RegHostControl: {
        uint8_t const control = m_registers[index];
        // Pause reports the actual run state, not the bit last written, so the host also sees a
        // stop the chip made by itself.
        return stopped() ? uint8_t(control | HostPause) : uint8_t(control & ~HostPause);
    }
    case RegInterruptStatus:
        return interruptStatus();
    case RegTransferReset:
        return uint8_t(m_registers[index] & ~TransferResetBusy);
    case RegSequencerProgram: {
        // A refused read returns 0 and leaves the position where it was.
        if (!stopped() || !(m_registers[RegSequencerControl] & programOpen))
            return 0;
        // Saved before the advance, because programReadBack() is given the address of the byte
        // being read.
        uint32_t const at = m_programByte;
        m_programByte = (m_programByte + 1) % m_program.size();
        return programReadBack(at, m_program[at]);
    }
    case RegSequencerAddressLow:
        // Reads the moving data port position, rounded down to a whole instruction, not the value
        // last written to the register.
        return uint8_t(m_programByte / InstructionBytes);
    case RegSequencerAddressHigh:
        return uint8_t(m_programByte / InstructionBytes >> 8);
    default:
        break;
    }
    if (index >= RegSlotWindow && index < RegSlotWindow + SlotWindowBytes)
        return slotWindow()[index - RegSlotWindow];
    return m_registers[index];
}

void U160Model::writeIndex(uint32_t index, uint8_t value)
{
    switch (index) {
    case RegInterruptStatus:
    case RegChipCodeHigh:
    case RegChipCodeLow:
        return;
    case RegInterruptAck:
        // Acknowledging the sequencer cause also clears its code field. A SCSI cause returns
        // through interruptStatus() until its event register is cleared as well.
        if (value & InterruptSequencer)
            m_registers[RegInterruptStatus] &= uint8_t(~InterruptCodeMask);
        m_registers[RegInterruptStatus] &= uint8_t(~(value & InterruptLow));
        settle();
        return;
    case RegScsiEvent:
    case RegScsiEvent2:
        // Writing a 1 clears that bit: 0x22 stored and 0x02 written leaves 0x20.
        m_registers[index] &= uint8_t(~value);
        settle();
        return;
    case RegScsiSequence:
        // Only a change from 0 to 1 posts the event, so the old value must be tested before the
        // new one is stored.
        if ((value & driveBusReset) && !(m_registers[index] & driveBusReset))
            m_registers[RegScsiEvent] |= ScsiBusReset;
        m_registers[index] = value;
        settle();
        return;
    case RegBusSignals:
        // The expected phase; the bus answers each change with event 0x02.
        m_registers[RegScsiEvent] |= ScsiEvent02;
        // The stored value does not come back on a read, since readIndex() answers this index with
        // 0.
        m_registers[index] = value;
        settle();
        return;
    case RegDeviceConfig:
        if (m_variant != Variant0)
            m_deviceConfig = value;
        else
            m_registers[index] = value;
        return;
    case RegHostControl:
        writeHostControl(value);
        return;
    case RegBoardControl:
        setBoardControl(value);
        return;
    case RegEepromCommand:
        if (m_variant == Variant2)
            runEepromCommand(value);
        return;
    case RegSequencerProgram:
        // The same gate as for reading: while the sequencer is not stopped or the memory is
        // closed, the byte is dropped and the position stays.
        if (stopped() && (m_registers[RegSequencerControl] & programOpen)) {
            m_program[m_programByte] = value;
            m_programByte = (m_programByte + 1) % m_program.size();
        }
        return;
    case RegSequencerAddressLow:
    case RegSequencerAddressHigh:
        m_registers[index] = value;
        // Either half moves the position at once, combined with the other half's stored value, so
        // both orders of writing end at the same address.
        m_programByte = programAddress();
        return;
    default:
        break;
    }
    if (index >= RegSlotWindow && index < RegSlotWindow + SlotWindowBytes) {
        // Slot memory plays no part in interrupts, so this path skips settle().
        slotWindow()[index - RegSlotWindow] = value;
        return;
    }
    m_registers[index] = value;
    // The interrupt enable registers arrive here too, and changing one can raise or drop the line.
    settle();
}

// Registers to their reset values; program memory, slot memory and the device
// configuration word keep theirs.
void U160Model::resetChip()
{
    // m_line is left as it was; the caller runs settle() afterwards to lower an asserted line.
    std::memset(m_registers, 0, sizeof m_registers);
    m_programByte = 0;
    m_run = Run::stopped;
}

void U160Model::writeHostControl(uint8_t value)
{
    if (value & HostChipReset) {
        // Only setting the bit anew wipes the registers; values written while reset is held
        // survive a repeated write of it.
        if (!(m_registers[RegHostControl] & HostChipReset))
            resetChip();
        m_registers[RegHostControl] = uint8_t(value | HostPause);
        settle();
        return;
    }
    // Stored before the run state is decided, because the branches below and settle() may set the
    // pause bit again.
    m_registers[RegHostControl] = value;
    if (value & HostPause) {
        m_run = Run::stopped;
    } else if (m_run == Run::stopped && (interruptStatus() & InterruptCauses)) {
        // A pending cause keeps the sequencer stopped.
        m_registers[RegHostControl] |= HostPause;
    } else if (m_run == Run::stopped) {
        // Any other program, or memory still open for loading, counts as silent: the chip reads as
        // unpaused, but the sequencer thread is not woken. A pending cause can still stop it.
        if (!placeholderLoaded() || (m_registers[RegSequencerControl] & programOpen)) {
            m_run = Run::silent;
        } else if (programAddress() == EntryDelay) {
            // The start address comes from the address registers as last written, not from the
            // data port position. The delay ends in stop(), so the chip is paused again before
            // this write returns.
            runDelay();
        } else {
            m_run = Run::running;
            if (m_host)
                m_host->sequencer.wake();
        }
    }
    // Needed even when the run state stays the same, since the write may have changed the
    // interrupt enable bit.
    settle();
}

// Stops the sequencer with causes in the status register.
void U160Model::stop(uint8_t causes)
{
    // The argument may carry a code besides the cause bit. The run state is set before settle(),
    // which then has only the line left to update.
    m_registers[RegInterruptStatus] |= causes;
    m_registers[RegHostControl] |= HostPause;
    m_run = Run::stopped;
    settle();
}

// A running sequencer stops for a pending cause; the interrupt line follows the
// status while interrupts are enabled and the chip is out of reset.
void U160Model::settle()
{
    uint8_t const status = interruptStatus();
    // Applies to a silent program as well as a running one.
    if (m_run != Run::stopped && (status & InterruptCauses)) {
        m_run = Run::stopped;
        m_registers[RegHostControl] |= HostPause;
    }
    uint8_t const host = m_registers[RegHostControl];
    bool const asserted = (host & HostInterruptEnable) && !(host & HostChipReset) && (status & InterruptLow);
    // Only changes of level are passed on; repeated calls with the same outcome do nothing.
    if (asserted == m_line)
        return;
    m_line = asserted;
    // Called with m_lock held, and the mutex is not recursive, so the receiver must not call back
    // into this model's locking methods on the same thread.
    if (m_host)
        m_host->interrupt.setLevel(asserted);
}

// The program's delay runs out at once (the model keeps no time) and stops
// with its code, having taken its count from the mode's delay registers.
void U160Model::runDelay()
{
    uint8_t const first = m_variables.delayCount;
    uint8_t count[2];
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t const index = first + i;
        // The mode's delay registers may lie in the slot window, in which case the count comes
        // from the currently selected slot.
        count[i] = index >= RegSlotWindow && index < RegSlotWindow + SlotWindowBytes
            ? slotWindow()[index - RegSlotWindow]
            : m_registers[index % RegisterBytes];
    }
    // Low byte first: 0x34 and 0x12 give 0x1234.
    m_delayCount = uint16_t(count[0] | count[1] << 8);
    ++m_delays;
    stop(uint8_t(InterruptSequencer | delayDoneCode));
}

// The idle loop waits for work, which nothing posts yet.
void U160Model::sequencerStep()
{
}

std::vector<uint8_t> U160Model::programMemory()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The copy is made before the lock is released, so the caller gets a consistent image.
    return m_program;
}

bool U160Model::programRunning()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // False for a silent program, although the host control register then reads as unpaused.
    return m_run == Run::running;
}

bool U160Model::interruptAsserted()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_line;
}

uint32_t U160Model::delaysRun()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Like the last delay count, this total is untouched by resetChip() and so spans chip resets.
    return m_delays;
}

uint16_t U160Model::lastDelayCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_delayCount;
}

}
