#include "hardware/scsi/Chip78xxModel.h"

#include "hardware/device/HardwareBus.h"
#include "hardware/device/SequencerThread.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace HostKernel {

using namespace Chip78xx;

namespace {

constexpr uint16_t externalMemoryFamily = 0x7890; // device ids 0x7890-0x789F
constexpr uint16_t familyMask = 0xFFF0;
constexpr uint8_t wideBoardConfig = 0x02; // register 0x1F: a 16-target board
// Register 0x60: program memory open for the data port.
constexpr uint8_t loadOpen = SequencerLoad & ~SequencerLoadReset;
// The code the timed wait runs out with: one the interrupt path takes without action.
constexpr uint8_t timerCode = 0xF0;
constexpr uint8_t targetBits = 0x0F;
constexpr uint32_t lengthBits = 0x3F; // the CDB length in a command block's length byte
constexpr uint8_t checkCondition = 0x02;

// Where the sequencer leaves the state of a command that stopped short, in the
// slot window (offsets from register 0xA0): the length byte, the remaining count
// of the element it stopped in (24 bits), that element's address, the offset
// byte and the flags byte (0x80: that element is the last).
struct ResidualWindow {
    uint8_t length;
    uint8_t count;
    uint8_t address;
    uint8_t offset;
    uint8_t flags;
};
constexpr ResidualWindow residualMode0 = { 0x0E, 0x1C, 0x10, 0x0F, 0x0E };
constexpr ResidualWindow residualMode3 = { 0x03, 0x18, 0x08, 0x12, 0x0C };

// Where each mode's command block keeps what the sequencer reads.
struct BlockLayout {
    uint8_t control;
    uint8_t target;
    uint8_t unit;
    uint8_t length;
    uint8_t cdb;
    uint8_t firstAddress;
    uint8_t firstLength;
    uint8_t message;
};
constexpr BlockLayout layoutMode0 = { Cb0Control, Cb0Target,       Cb0Unit,        Cb0Length,
                                      Cb0Cdb,     Cb0FirstAddress, Cb0FirstLength, Cb0Message };
constexpr BlockLayout layoutMode3 = { Cb3Control, Cb3Target,       Cb3Unit,        Cb3Length,
                                      Cb3Cdb,     Cb3FirstAddress, Cb3FirstLength, Cb3Message };

uint8_t modeOf(Chip78xxModel::Setup const& setup)
{
    return (setup.device & familyMask) == externalMemoryFamily && (setup.deviceConfig & DeviceConfigExternalMemory)
        ? Mode0
        : Mode3;
}

}

ByteRegisterModel::Layout Chip78xxModel::layoutOf(Setup const& setup)
{
    uint8_t const mode = modeOf(setup);
    return { { pciVendorId, setup.device, setup.revision, setup.subsystem },
             RegHostControl,
             RegInterruptStatus,
             RegInterruptAck,
             RegSequencerControl,
             loadOpen,
             RegSequencerProgram,
             RegSequencerAddressLow,
             RegSlotSelect,
             RegSlotWindow,
             programMemoryBytes,
             setup.slots,
             std::string(placeholderHeaderStart) + char('0' + mode) + placeholderHeaderEnd,
             mode == Mode0 ? programBytesMode0 : programBytesMode3 };
}

Chip78xxModel::Setup Chip78xxModel::mode0Board(uint32_t slots)
{
    return { 0x7895, 4, 0x78959004u, DeviceConfigExternalMemory | DeviceConfigWindowClosed | DeviceConfigFastRates,
             slots };
}

Chip78xxModel::Setup Chip78xxModel::mode3Board()
{
    return { 0x7178, 1, 0x71789004u, DeviceConfigFastRates, slotsMax };
}

Chip78xxModel::Chip78xxModel(Setup const& setup)
    : ByteRegisterModel(layoutOf(setup))
    , m_setup(setup)
    , m_mode(modeOf(setup))
    , m_scratch(m_mode == Mode0 ? mode0Registers : mode3Registers)
    , m_entries(m_mode == Mode0 ? mode0Entries : mode3Entries)
    , m_blockBytes(m_mode == Mode0 ? commandBlockBytesMode0 : commandBlockBytesMode3)
    , m_deviceConfig(setup.deviceConfig)
{
    assert(setup.slots == slotsSmall || setup.slots == slotsMax);
    // Power on: in reset and paused.
    resetChip();
    m_registers[RegHostControl] = HostChipReset | HostPause;
}

uint32_t Chip78xxModel::configRead(uint32_t offset)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return offset == PciDeviceConfig ? m_deviceConfig : 0;
}

void Chip78xxModel::configWrite(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (offset == PciDeviceConfig)
        m_deviceConfig = value;
}

// N + 1; the register holds 0 for 256.
uint32_t Chip78xxModel::queueEntries()
{
    uint8_t const count = m_registers[m_scratch.slotCount];
    return count ? count : slotsMax;
}

uint8_t Chip78xxModel::readIndex(uint32_t index)
{
    switch (index) {
    case RegBusSignals:
        return m_signalsIn;
    case RegChipConfig:
        return uint8_t(m_registers[index] | wideBoardConfig);
    case RegSerialControl:
        // The serial memory answers at once and is blank: every data bit reads
        // 0, a block no check takes as valid.
        return uint8_t((m_registers[index] & ~(SerialData | SerialBusy)) | SerialReady);
    case RegBoardIdHigh:
        return uint8_t(m_setup.subsystem >> 24);
    case RegBoardIdLow:
        return uint8_t(m_setup.subsystem >> 16);
    case RegHostControl: {
        uint8_t const control = m_registers[index];
        return stopped() ? control : uint8_t(control & ~HostPause);
    }
    default:
        return readShared(index);
    }
}

void Chip78xxModel::writeIndex(uint32_t index, uint8_t value)
{
    switch (index) {
    case RegHostControl:
        writeHostControl(value);
        return;
    case RegSequencerAddressLow:
    case RegSequencerAddressHigh:
        writeShared(index, value);
        // A restart at an entry: what the sequencer had left to do is dropped.
        m_after = After::nothing;
        return;
    case RegScsiInterrupt:
        m_registers[index] &= uint8_t(~value);
        return;
    case RegBoardIdHigh:
    case RegBoardIdLow:
        return;
    default:
        break;
    }
    if (writeShared(index, value))
        return;
    m_registers[index] = value;
    if (index == m_scratch.queueOut[1] && value == listEndByte) {
        // The host emptied the queue-out FIFO: the chip starts again at its entry 0.
        restartCompletions();
    }
    if ((index == m_scratch.queueIn || index == m_scratch.postFirst) && m_run == Run::running && m_host)
        m_host->sequencer.wake();
}

void Chip78xxModel::resetChip()
{
    resetShared();
    m_signalsIn = 0;
    restartCompletions();
    m_after = After::nothing;
}

void Chip78xxModel::writeHostControl(uint8_t value)
{
    if (value & HostChipReset) {
        // Held in reset: program memory and the slot memory keep their bytes.
        if (!(m_registers[RegHostControl] & HostChipReset))
            resetChip();
        m_registers[RegHostControl] = value | HostPause;
        updateLine();
        return;
    }
    m_registers[RegHostControl] = value;
    if (value & HostPause) {
        m_run = Run::stopped;
    } else if (m_run == Run::stopped) {
        if (!placeholderLoaded() || (m_registers[RegSequencerControl] & loadOpen)) {
            m_run = Run::silent;
        } else if (programAddress() == m_entries.delay) {
            // The timed wait runs out at once: the model keeps no time.
            m_registers[RegInterruptStatus] |= InterruptSequencer | timerCode;
            m_registers[RegHostControl] |= HostPause;
        } else {
            m_run = Run::running;
            if (m_host)
                m_host->sequencer.wake();
        }
    }
    updateLine();
}

// Reports causes with the sequencer paused: the slot it concerns in the
// current-slot register (the selecting one for a selection time-out) and the
// bus signals it stopped at.
void Chip78xxModel::raise(uint8_t causes, uint8_t slot, uint8_t signals)
{
    bool const selecting = m_registers[RegScsiInterrupt] & ScsiSelectionTimeout;
    m_registers[m_scratch.currentSlot] = selecting ? noSlotByte : slot;
    m_registers[m_scratch.selectingSlot] = selecting ? slot : noSlotByte;
    m_signalsIn = signals;
    m_registers[RegInterruptStatus] |= causes;
    m_registers[RegHostControl] |= HostPause;
    m_run = Run::stopped;
    updateLine();
}

void Chip78xxModel::sequencerStep()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (m_run == Run::running && m_host && !(m_registers[RegHostControl] & HostPause)) {
        if ((m_registers[RegSequencerControl] & SequencerAttention)
            && !(m_registers[RegAttentionControl] & attentionStart)
            && !(m_registers[RegInterruptStatus] & InterruptAttention)) {
            raise(InterruptAttention, noSlotByte, 0);
            return;
        }
        if (m_after != After::nothing) {
            continueAfter();
            continue;
        }
        Command command;
        m_busy = true;
        bool const fetched = next(command);
        if (fetched)
            execute(hold, command);
        m_busy = false;
        if (!fetched)
            return;
    }
}

bool Chip78xxModel::next(Command& command)
{
    return fetch(command) && decode(command);
}

// The next command block: the head of the post-first list (mode 0, from the
// slot memory as the host left it), else the queue-in FIFO's next entry, whose
// block is copied into the slot memory.
bool Chip78xxModel::fetch(Command& command)
{
    DmaWindow& dma = m_host->dma;
    if (m_scratch.postFirst != noRegister && m_registers[m_scratch.postFirst] != listEndByte) {
        uint8_t const slot = m_registers[m_scratch.postFirst];
        uint8_t const next = slotMemory(slot)[slotLinkOffset];
        if (slot == m_registers[m_scratch.postFirst + 1] || next == listEndByte || next == slot) {
            m_registers[m_scratch.postFirst] = listEndByte;
            m_registers[m_scratch.postFirst + 1] = listEndByte;
        } else {
            m_registers[m_scratch.postFirst] = next;
        }
        command.slot = slot;
        return true;
    }
    uint32_t const entries = queueEntries();
    uint8_t const position = m_registers[m_scratch.queueInFetch];
    if (position == m_registers[m_scratch.queueIn])
        return false;
    uint32_t const at = position % entries;
    uint32_t const fifo = registerWord(m_scratch.queueInAddress);
    uint8_t block[commandBlockBytesMode0] = {};
    bool fetched;
    uint8_t slot = 0;
    if (m_mode == Mode0) {
        uint8_t entry[queueEntryBytes];
        fetched = dma.read(fifo + at * queueEntryBytes, entry, queueEntryBytes)
            && dma.read(le32(entry), block, m_blockBytes);
        slot = entry[queueInSlotOffset];
    } else {
        fetched = dma.read(fifo + at, &slot, 1)
            && dma.read(registerWord(m_scratch.commandBlockAddress) + uint32_t(slot) * m_blockBytes, block,
                        m_blockBytes);
    }
    m_registers[m_scratch.queueInFetch] = uint8_t((at + 1) % entries);
    if (!fetched) {
        raise(uint8_t(InterruptSequencer | CodeUnrecoverable), slot, 0);
        return false;
    }
    std::memcpy(slotMemory(slot), block, m_blockBytes);
    command.slot = slot;
    return true;
}

// The command of the slot's block: its CDB (inline or by address) and its data
// elements (the first in the block, the others from the scatter list).
bool Chip78xxModel::decode(Command& command)
{
    DmaWindow& dma = m_host->dma;
    uint8_t const* block = slotMemory(command.slot);
    bool const zero = m_mode == Mode0;
    BlockLayout const& layout = zero ? layoutMode0 : layoutMode3;
    uint8_t const control = block[layout.control];
    uint8_t const length = block[layout.length];
    command.target = block[layout.target] & targetBits;
    command.unit = block[layout.unit];
    command.aborted = zero ? (block[Cb0Abort] & abortMark) : block[Cb3Abort] == abortMark;
    command.messageOnly = control & ControlMessageOnly;
    command.message = block[layout.message];
    if (command.aborted || command.messageOnly)
        return true;
    command.cdbLength = length & lengthBits;
    uint8_t const* cdb = block + layout.cdb;
    bool good = command.cdbLength > 0 && command.cdbLength <= ScsiExecutor::cdbBytes;
    if (good && command.cdbLength <= cdbInlineBytes)
        std::memcpy(command.cdb, cdb, command.cdbLength);
    else if (good)
        good = dma.read(le32(cdb), command.cdb, command.cdbLength);
    if (good && !(length & LengthNoData)) {
        uint8_t const* first = block + layout.firstAddress;
        uint8_t const* firstLength = block + layout.firstLength;
        std::vector<ScsiSegment> elements = { { le32(first), le32(firstLength) & elementLengthMask } };
        if (!(length & LengthLastElement))
            good = readScatterList(zero ? le32(block + Cb0ScatterList) + elementBytes : le32(block + Cb3SecondElement),
                                   elements);
        for (ScsiSegment const& element : elements)
            if (element.length)
                command.list.push_back(element);
    }
    if (!good)
        raise(uint8_t(InterruptSequencer | CodeUnrecoverable), command.slot, 0);
    return good;
}

void Chip78xxModel::execute(std::unique_lock<std::mutex>& hold, Command& command)
{
    if (command.aborted) {
        complete(command.slot);
        return;
    }
    if (command.messageOnly) {
        // Selected with ATN, the target in message-out: the host's message goes
        // out when it lets the sequencer go on.
        m_after = After::message;
        m_afterSlot = command.slot;
        m_afterValue = command.message;
        raise(uint8_t(InterruptSequencer | CodeAbortPhase), command.slot, PhaseMessageOut);
        return;
    }
    uint8_t sense[ScsiExecutor::senseBytes] = {};
    std::optional<ScsiAnswer> const ran = runOnBus(hold, command, command.list, sense);
    if (!ran)
        return;
    ScsiAnswer const& answer = *ran;
    switch (answer.outcome) {
    case ScsiOutcome::selectionTimeout:
        m_registers[RegScsiInterrupt] |= ScsiSelectionTimeout;
        raise(InterruptScsi, command.slot, 0);
        return;
    case ScsiOutcome::status:
        break;
    default:
        m_registers[RegScsiInterrupt] |= ScsiBusFree;
        raise(InterruptScsi, command.slot, 0);
        return;
    }
    if (answer.status == checkCondition && answer.senseLength)
        m_sense.keep(command.target, command.unit, sense, answer.senseLength);
    if (answer.residual && answer.residual <= totalLength(command.list)) {
        setResidual(command, answer.residual);
        m_after = After::status;
        m_afterSlot = command.slot;
        m_afterValue = answer.status;
        raise(uint8_t(InterruptSequencer | CodeResidual), command.slot, PhaseStatus);
        return;
    }
    finishStatus(command.slot, answer.status);
}

// The sequencer's end of a command: good in the queue-out FIFO, any other
// status in the status register with the status-phase interrupt.
void Chip78xxModel::finishStatus(uint8_t slot, uint8_t status)
{
    if (status == 0) {
        complete(slot);
        return;
    }
    m_registers[m_scratch.status] = status;
    raise(uint8_t(InterruptSequencer | CodeStatusDone), slot, PhaseStatus);
}

// The queue-out entry of a finished slot: the slot in byte 0, the lap's
// generation in byte 7 (0 on the first lap after the host emptied the FIFO,
// one more on each lap).
void Chip78xxModel::complete(uint8_t slot)
{
    if (!postCompletion(registerWord(m_scratch.queueOutAddress), queueEntries(), slot)) {
        raise(uint8_t(InterruptSequencer | CodeUnrecoverable), slot, 0);
        return;
    }
    m_registers[RegInterruptStatus] |= InterruptCompletions;
    updateLine();
}

// A command that moved less than its elements hold stopped in the element
// where the count ran out: its address and what remains of it in the slot's
// window, and that window selected.
void Chip78xxModel::setResidual(Command const& command, uint32_t residual)
{
    ResidualWindow const& window = m_mode == Mode0 ? residualMode0 : residualMode3;
    uint8_t* block = slotMemory(command.slot);
    uint32_t remaining = 0;
    size_t const element = residualElement(command.list, residual, remaining);
    putLe32(block + window.address, command.list[element].physical);
    block[window.count] = uint8_t(remaining);
    block[window.count + 1] = uint8_t(remaining >> 8);
    block[window.count + 2] = uint8_t(remaining >> 16);
    block[window.offset] = 0;
    block[window.length] = uint8_t(block[window.length] & ~LengthNoData);
    uint8_t const flags = uint8_t(block[window.flags] & ~LengthLastElement);
    block[window.flags] = element + 1 == command.list.size() ? uint8_t(flags | LengthLastElement) : flags;
    m_registers[RegSlotSelect] = command.slot;
}

// What the sequencer does when the host lets it go on after a stop that left
// something to do: the status phase after a residual stop, or the message
// after the message-out stop (the target takes it and leaves the bus; a device
// reset, and in mode 3 an abort, then ends in the queue-out FIFO, a mode-0
// abort the host ends itself).
void Chip78xxModel::continueAfter()
{
    After const after = m_after;
    m_after = After::nothing;
    m_signalsIn = 0;
    if (after == After::status) {
        finishStatus(m_afterSlot, m_afterValue);
        return;
    }
    if (m_afterValue == ScsiMessage::busDeviceReset) {
        uint8_t const target = slotMemory(m_afterSlot)[(m_mode == Mode0 ? layoutMode0 : layoutMode3).target]
            & targetBits;
        m_sense.forgetTarget(target);
    }
    if (m_afterValue == ScsiMessage::busDeviceReset || m_mode == Mode3)
        complete(m_afterSlot);
}

void Chip78xxModel::updateLine()
{
    followStatus(m_registers[RegInterruptStatus]);
}

}
