/*
 * Turns the bus accesses of a byte-register SCSI chip into single register bytes and does the work
 * its derived models have in common. An access passes its BAR check into rangeRead or rangeWrite,
 * which takes m_lock and calls the chip's readIndex or writeIndex; the chip falls back on
 * readShared and writeShared for the registers it gives no meaning of its own. For a command, the
 * derived model gathers its data list with readScatterList, has it executed by runOnBus and
 * reports it through postCompletion. These steps use m_host unchecked, so attach must come first,
 * and they expect m_lock to be held.
 */
#include "hardware/scsi/ByteRegisterModel.h"

#include "hardware/device/HardwareBus.h"
#include "platform/chip78xx/Chip78xx.h"
#include "platform/u160/U160Chip.h"

#include <cassert>
#include <cstring>

namespace HostKernel {

namespace {

// What both chips' headers must give as this base keeps it.
struct Shared {
    uint32_t registers;
    uint32_t window;
    uint32_t instruction;
    uint32_t completion;
    uint32_t lap;
    uint8_t reset;
    uint8_t enable;
    uint8_t sequencer;
    uint8_t low;
    uint8_t code;
};

// Evaluated by the compiler only: a chip header that drifts from the constants of the base breaks
// the build, instead of leaving the shared code working on wrong bits or sizes.
constexpr bool agrees(Shared const& chip)
{
    using Base = ByteRegisterModel;
    return chip.registers == Base::registerBytes && chip.window == Base::slotWindowBytes
        && chip.instruction == Base::instructionBytes && chip.completion == Base::completionBytes
        && chip.lap == Base::completionLapOffset && chip.reset == Base::hostChipReset
        && chip.enable == Base::hostInterruptEnable && chip.sequencer == Base::interruptSequencer
        && chip.low == Base::interruptLow && chip.code == Base::interruptCodeMask;
}

static_assert(agrees({ Chip78xx::registerBytes, Chip78xx::slotWindowBytes, Chip78xx::instructionBytes,
                       Chip78xx::queueEntryBytes, Chip78xx::queueOutGenerationOffset, Chip78xx::HostChipReset,
                       Chip78xx::HostInterruptEnable, Chip78xx::InterruptSequencer, Chip78xx::InterruptLow,
                       Chip78xx::InterruptCodeMask }));
// The scatter element format is compared here as well, because readScatterList decodes elements
// with the base's own masks.
static_assert(agrees({ U160::registerBytes, U160::slotWindowBytes, U160::instructionBytes, U160::ringEntryBytes,
                       U160::ringPhaseOffset, U160::HostChipReset, U160::HostInterruptEnable, U160::InterruptSequencer,
                       U160::InterruptLow, U160::InterruptCodeMask })
              && U160::ringSlotOffset == 0 && U160::scatterElementBytes == ByteRegisterModel::elementBytes
              && U160::scatterLast == ByteRegisterModel::elementLast
              && U160::scatterLengthMask == ByteRegisterModel::elementLengthMask);

}

ByteRegisterModel::ByteRegisterModel(Layout const& layout)
    : m_layout(layout)
    , m_program(layout.programMemoryBytes)
    , m_slots(size_t(layout.slots) * slotWindowBytes)
{
    // The slot count is a divisor in slotMemory, so it may not be 0.
    assert(layout.slots > 0 && layout.slots <= slotsMax);
    // placeholderLoaded reads placeholderBytes bytes of m_program without a bounds check of its
    // own and relies on this.
    assert(layout.placeholder.size() <= layout.placeholderBytes && layout.placeholderBytes <= m_program.size());
}

uint32_t ByteRegisterModel::barSize(uint32_t bar)
{
    switch (bar) {
    case barPorts:
        return registerBytes;
    case barMemory:
        return memoryBytes;
    default:
        return 0;
    }
}

uint8_t ByteRegisterModel::barKind(uint32_t bar)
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

uint32_t ByteRegisterModel::ioRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    // An access of the wrong kind for its BAR reads 0, and the matching writes are dropped.
    return bar == barPorts ? rangeRead(offset, width) : 0;
}

void ByteRegisterModel::ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barPorts)
        rangeWrite(offset, width, value);
}

uint32_t ByteRegisterModel::memoryRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    return bar == barMemory ? rangeRead(offset, width) : 0;
}

void ByteRegisterModel::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barMemory)
        rangeWrite(offset, width, value);
}

void ByteRegisterModel::attach(ModelServices const& services)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_host.emplace(services);
}

// Wider accesses take the registers in index order, lowest byte first; the
// memory window's bytes past the registers read 0 and take nothing.
uint32_t ByteRegisterModel::rangeRead(uint32_t offset, uint32_t width)
{
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t value = 0;
    // Testing offset first keeps the subtraction from wrapping. A 4-byte read at offset 254 takes
    // registers 254 and 255 into the low two bytes and leaves the upper two 0.
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < registerBytes && i < registerBytes - offset)
            value |= uint32_t(readIndex(offset + i)) << (8 * i);
    return value;
}

void ByteRegisterModel::rangeWrite(uint32_t offset, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < registerBytes && i < registerBytes - offset)
            writeIndex(offset + i, uint8_t(value >> (8 * i)));
}

uint8_t ByteRegisterModel::readShared(uint32_t index)
{
    if (index == m_layout.programData) {
        // While the sequencer is not stopped or the port is closed, a read gives 0 and leaves the
        // pointer where it is.
        if (!stopped() || !(m_registers[m_layout.sequencerControl] & m_layout.programOpen))
            return 0;
        uint32_t const at = m_programByte;
        m_programByte = (m_programByte + 1) % m_program.size();
        return programReadBack(at, m_program[at]);
    }
    // The address reads back from the moving byte pointer, not from the registers last written:
    // six bytes through the data port from address 0 make it read 6 / 4 = 1.
    if (index == m_layout.programAddress)
        return uint8_t(m_programByte / instructionBytes);
    if (index == m_layout.programAddress + 1u)
        return uint8_t(m_programByte / instructionBytes >> 8);
    if (index >= m_layout.slotWindow && index < m_layout.slotWindow + slotWindowBytes)
        return slotWindow()[index - m_layout.slotWindow];
    return m_registers[index % registerBytes];
}

bool ByteRegisterModel::writeShared(uint32_t index, uint8_t value)
{
    // Claimed as handled without storing anything, which is what keeps the status read-only for
    // the host.
    if (index == m_layout.interruptStatus)
        return true;
    if (index == m_layout.interruptAck) {
        // The causes must be cleared before statusChanged, as the line is worked out from what is
        // left.
        acknowledge(value);
        statusChanged();
        return true;
    }
    if (index == m_layout.programData) {
        if (stopped() && (m_registers[m_layout.sequencerControl] & m_layout.programOpen)) {
            m_program[m_programByte] = value;
            m_programByte = (m_programByte + 1) % m_program.size();
            m_programChanged = true;
        }
        return true;
    }
    // Either half moves the pointer at once, combined with the last written value of the other
    // half, and puts it back on the first byte of an instruction.
    if (index == m_layout.programAddress || index == m_layout.programAddress + 1u) {
        m_registers[index] = value;
        m_programByte = programAddress();
        return true;
    }
    if (index >= m_layout.slotWindow && index < m_layout.slotWindow + slotWindowBytes) {
        slotWindow()[index - m_layout.slotWindow] = value;
        return true;
    }
    return false;
}

// The new m_resets value is how runOnBus notices a reset that came while it had let the lock go.
// The interrupt line and the completion position are not touched here, so the caller brings them
// up to date with followStatus and restartCompletions.
void ByteRegisterModel::resetShared()
{
    std::memset(m_registers, 0, sizeof m_registers);
    m_programByte = 0;
    m_run = Run::stopped;
    ++m_resets;
}

uint32_t ByteRegisterModel::programAddress()
{
    uint32_t const index = uint32_t(m_registers[m_layout.programAddress + 1u]) << 8
        | m_registers[m_layout.programAddress];
    // Index 0x0110 gives byte 0x0440, wrapped to the program memory's size.
    return (index * instructionBytes) % m_program.size();
}

bool ByteRegisterModel::placeholderLoaded()
{
    if (!m_programChanged)
        return m_placeholder;
    m_programChanged = false;
    m_placeholder = true;
    std::string const& header = m_layout.placeholder;
    // The bytes after the header must all be 0 up to placeholderBytes, so a longer program that
    // merely starts with the same header does not match. The first mismatch ends the loop.
    for (uint32_t i = 0; i < m_layout.placeholderBytes && m_placeholder; ++i)
        m_placeholder = m_program[i] == (i < header.size() ? uint8_t(header[i]) : 0);
    return m_placeholder;
}

uint8_t* ByteRegisterModel::slotMemory(uint32_t slot)
{
    return &m_slots[(slot % m_layout.slots) * slotWindowBytes];
}

uint32_t ByteRegisterModel::registerWord(uint8_t first)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i)
        value |= uint32_t(m_registers[(first + i) % registerBytes]) << (8 * i);
    return value;
}

void ByteRegisterModel::setRegisterWord(uint8_t first, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        m_registers[(first + i) % registerBytes] = uint8_t(value >> (8 * i));
}

void ByteRegisterModel::acknowledge(uint8_t value)
{
    // With status 0x53, acknowledging 0x01 clears the code and its cause and leaves 0x02, while
    // acknowledging 0x02 leaves 0x51. High bits in the written value have no effect.
    uint8_t& status = m_registers[m_layout.interruptStatus];
    if (value & interruptSequencer)
        status &= uint8_t(~interruptCodeMask);
    status &= uint8_t(~(value & interruptLow));
}

void ByteRegisterModel::followStatus(uint8_t status)
{
    uint8_t const host = m_registers[m_layout.hostControl];
    bool const asserted = (host & hostInterruptEnable) && !(host & hostChipReset) && (status & interruptLow);
    // The output hears of changes only. It is called with m_lock held, so it must not call back
    // into this model.
    if (asserted == m_line)
        return;
    m_line = asserted;
    if (m_host)
        m_host->interrupt.setLevel(asserted);
}

bool ByteRegisterModel::postCompletion(uint32_t ring, uint32_t entries, uint8_t slot)
{
    uint8_t entry[completionBytes] = {};
    entry[0] = slot;
    entry[completionLapOffset] = m_completionLap;
    // Taken modulo the present ring size, so a position kept from a larger ring still lands
    // inside; entries must not be 0. In a ring of 4, the entries go to offsets 0, 8, 16 and 24
    // with lap 0, then to offset 0 again with lap 1.
    uint32_t const at = m_completionWrite % entries;
    // Position and lap move only after a successful write, so a failed entry leaves no gap in the
    // ring.
    if (!m_host->dma.write(ring + at * completionBytes, entry, completionBytes))
        return false;
    m_completionWrite = (at + 1) % entries;
    if (m_completionWrite == 0)
        ++m_completionLap;
    return true;
}

void ByteRegisterModel::restartCompletions()
{
    m_completionWrite = 0;
    m_completionLap = 0;
}

bool ByteRegisterModel::readScatterList(uint32_t next, std::vector<ScsiSegment>& elements)
{
    for (uint32_t count = 0;; ++count, next += elementBytes) {
        uint8_t element[elementBytes];
        // The limit is tested before the read, which ends a list that has no last mark or loops:
        // 256 elements pass if the last of them is marked, and a 257th is never read. On failure
        // the elements gathered so far stay in the vector.
        if (count >= elementsMax || !m_host->dma.read(next, element, elementBytes))
            return false;
        uint32_t const word = le32(element + 4);
        elements.push_back({ le32(element), word & elementLengthMask });
        if (word & elementLast)
            return true;
    }
}

std::optional<ScsiAnswer> ByteRegisterModel::runOnBus(std::unique_lock<std::mutex>& hold, BusCommand const& command,
                                                      std::vector<ScsiSegment> const& list, uint8_t* sense)
{
    bool answered = false;
    ScsiAnswer answer;
    if (command.cdb[0] == TargetSense::requestSenseOpcode)
        answer = m_sense.requestSense(m_host->dma, command.target, command.unit, command.cdb, list, answered);
    // Noted before the lock is let go, to be compared once it is held again.
    uint32_t const resets = m_resets;
    if (!answered) {
        // Sense is kept only until the unit's next command, so a later REQUEST SENSE cannot be
        // given stale data.
        m_sense.forget(command.target, command.unit);
        ScsiExecutor* scsi = m_host->scsi;
        uint8_t const direction = list.empty() ? uint8_t(ScsiDirection::none)
                                               : ScsiExecutor::dataDirection(command.cdb[0]);
        ++m_commands;
        if (scsi) {
            // Register accesses, a chip reset among them, can go on while the executor works;
            // holding m_lock here would block them until the command ends.
            hold.unlock();
            answer = scsi->execute(command.target, command.unit, command.cdb, command.cdbLength, direction, list.data(),
                                   uint32_t(list.size()), sense);
            hold.lock();
        } else {
            // Without an executor no target can answer, so the command ends like one sent to an
            // absent target.
            answer.outcome = ScsiOutcome::selectionTimeout;
        }
    }
    if (m_resets != resets)
        return std::nullopt;
    return answer;
}

uint32_t ByteRegisterModel::totalLength(std::vector<ScsiSegment> const& list)
{
    uint32_t total = 0;
    for (ScsiSegment const& segment : list)
        total += segment.length;
    return total;
}

size_t ByteRegisterModel::residualElement(std::vector<ScsiSegment> const& list, uint32_t residual, uint32_t& left)
{
    // The residual must lie between 1 and the list's total. For two elements of 512 bytes and a
    // residual of 300, 724 bytes moved, so the result is element 1 with 300 left.
    uint32_t const moved = totalLength(list) - residual;
    uint32_t end = 0;
    size_t element = 0;
    for (; element < list.size(); ++element) {
        end += list[element].length;
        // Strictly greater, so a transfer that ends exactly on a boundary counts as stopped at the
        // start of the next element, with all of it left.
        if (end > moved)
            break;
    }
    assert(element < list.size());
    left = end - moved;
    return element;
}

uint32_t ByteRegisterModel::le32(uint8_t const* bytes)
{
    // Built byte by byte, so neither the alignment of the buffer nor the byte order of the machine
    // matters.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void ByteRegisterModel::putLe32(uint8_t* bytes, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

uint8_t ByteRegisterModel::slotByte(uint32_t slot, uint32_t offset)
{
    // Takes the lock itself, so it must not be called from code that already holds m_lock.
    std::lock_guard<std::mutex> hold(m_lock);
    return slotMemory(slot)[offset % slotWindowBytes];
}

}
