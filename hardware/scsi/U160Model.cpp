#include "hardware/scsi/U160Model.h"

#include "hardware/device/HardwareBus.h"
#include "hardware/device/SequencerThread.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace HostKernel {

using namespace U160;

namespace {

// The ids of each variant's board (the subsystem names the chip itself), each
// in the U160 layer's list; variant 0's is the 78xx model's board too.
struct BoardIds {
    uint16_t vendor;
    uint16_t device;
    uint8_t revision;
};
constexpr BoardIds boardIds[VariantCount] = { { vendorOlder, 0x7895, 1 },
                                              { vendorNewer, 0x0050, 1 },
                                              { vendorNewer, 0x00C0, 1 } };

// Register 0x60: program memory open for the data port.
constexpr uint8_t programOpen = SequencerLoadRelease & ~SequencerRun;
// Register 0x1F: the bus has settled (read by the bus-sense wait of variants 1, 2).
constexpr uint8_t busSettled = 0x08;
constexpr uint8_t boardSense = chipConfigWide | busSettled; // bits 0-3 of register 0x1F
constexpr uint8_t boardSenseBits = 0x0F;
constexpr uint8_t driveBusReset = 0x01; // register 0x00
// Register 0x0B sends its events to the SCSI interrupt through register 0x10.
constexpr uint8_t event2Enable = RegScsiInterruptSetup;

constexpr uint8_t noSlot = 0xFF;
// A block the program cannot run (its CDB or data list unreadable, or the
// answer lost on the bus): a code the layer answers with its recovery.
constexpr uint8_t blockUnusable = 0xC0;
constexpr uint32_t stepBlocksMax = 2 * U160Model::slotsMax;

uint8_t variantOf(uint16_t vendor, uint16_t device)
{
    uint32_t const id = pciId(vendor, device);
    if ((id & idClassMaskNewer) == idClassVariant2)
        return Variant2;
    if ((id & idClassMaskNewer) == idClassVariant1)
        return Variant1;
    return Variant0;
}

uint8_t modeOf(U160Model::Setup const& setup)
{
    uint8_t const variant = variantOf(setup.vendor, setup.device);
    bool const slots = setup.deviceConfig & configBits[variant].slots;
    switch (variant) {
    case Variant2:
        return slots ? Mode6 : Mode7;
    case Variant1:
        return slots ? Mode4 : Mode5;
    default:
        return (pciId(setup.vendor, setup.device) & idClassMask789x) == idClass789x && slots ? Mode0 : Mode3;
    }
}

}

ByteRegisterModel::Layout U160Model::layoutOf(Setup const& setup)
{
    uint8_t const mode = modeOf(setup);
    return { { setup.vendor, setup.device, setup.revision, setup.subsystem },
             RegHostControl,
             RegInterruptStatus,
             RegInterruptAck,
             RegSequencerControl,
             programOpen,
             RegSequencerProgram,
             RegSequencerAddressLow,
             RegSlotSelect,
             RegSlotWindow,
             programMemoryBytes[variantOf(setup.vendor, setup.device)],
             setup.slots,
             std::string(placeholderHeaderStart) + char('0' + mode) + placeholderHeaderEnd,
             programBytesByMode[mode] };
}

U160Model::Setup U160Model::board(uint8_t mode, uint32_t slots)
{
    assert(isMode(mode));
    uint8_t const variant = variantOfMode(mode);
    BoardIds const& ids = boardIds[variant];
    return { ids.vendor,
             ids.device,
             ids.revision,
             pciId(ids.vendor, ids.device),
             modeHasSlots(mode) ? configBits[variant].slots : 0,
             slots };
}

U160Model::U160Model(Setup const& setup)
    : ByteRegisterModel(layoutOf(setup))
    , m_setup(setup)
    , m_variant(variantOf(setup.vendor, setup.device))
    , m_mode(modeOf(setup))
    , m_variables(modeRegisterTable[m_mode])
    , m_deviceConfig(setup.deviceConfig)
    , m_eeprom(setup.eepromWords           ? setup.eepromWords
                   : m_variant == Variant2 ? SerialEeprom::largeWords
                                           : SerialEeprom::smallWords)
{
    assert(setup.slots == 64 || setup.slots == 128 || setup.slots == slotsMax);
    // Power on: in reset and paused.
    resetChip();
    m_registers[RegHostControl] = HostChipReset | HostPause;
}

uint32_t U160Model::configRead(uint32_t offset)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (offset != PciDeviceConfig)
        return 0;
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

bool U160Model::programLoaded()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return placeholderLoaded();
}

// The status register with the SCSI interrupt: an event of register 0x0C or
// 0x0B that its enable register lets through.
uint8_t U160Model::interruptStatus()
{
    bool const scsi = (m_registers[RegScsiEvent] & m_registers[RegScsiInterruptEnable])
        || (m_registers[RegScsiEvent2] & m_registers[event2Enable]);
    return uint8_t(m_registers[RegInterruptStatus] | (scsi ? InterruptScsi : 0));
}

// The board port answers at once; with the access request set its pins drive
// the EEPROM, whose data out shows in bit 0 while it is selected.
uint8_t U160Model::boardControl()
{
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
    bool const driven = value & BoardEnable;
    m_eeprom.pins(driven && (value & BoardChipSelect), driven && (value & BoardClock),
                  driven && (value & BoardDataOut));
}

void U160Model::runEepromCommand(uint8_t command)
{
    uint8_t const address = m_registers[RegEepromAddress];
    switch (command) {
    case EepromOnChipRead: {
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
    m_registers[RegEepromCommand] = uint8_t(command & ~EepromOnChipBusy);
}

uint8_t U160Model::readIndex(uint32_t index)
{
    switch (index) {
    case RegBusSignals:
        return m_signals; // bus free, or the phase of a stop
    case RegScsiData:
        // The status byte taken in status phase: the target ends and leaves the bus.
        if ((m_signals & PhaseMask) == PhaseStatus && !m_statusAfter) {
            m_signals = 0;
            m_registers[RegScsiEvent] |= ScsiBusFree;
        }
        return m_registers[index];
    case RegChipConfig:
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
        return stopped() ? uint8_t(control | HostPause) : uint8_t(control & ~HostPause);
    }
    case RegInterruptStatus:
        return interruptStatus();
    case RegTransferReset:
        return uint8_t(m_registers[index] & ~transferResetBusy);
    default:
        return readShared(index);
    }
}

void U160Model::writeIndex(uint32_t index, uint8_t value)
{
    switch (index) {
    case RegChipCodeHigh:
    case RegChipCodeLow:
        return;
    case RegScsiEvent:
    case RegScsiEvent2:
        m_registers[index] &= uint8_t(~value);
        settle();
        return;
    case RegScsiSequence:
        if ((value & driveBusReset) && !(m_registers[index] & driveBusReset))
            m_registers[RegScsiEvent] |= ScsiBusReset;
        m_registers[index] = value;
        settle();
        return;
    case RegBusSignals:
        // The expected phase; the bus answers each change with event 0x02.
        m_registers[RegScsiEvent] |= ScsiEvent02;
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
    default:
        break;
    }
    if (writeShared(index, value))
        return;
    // The host sets the completion ring up anew: the program writes from its start.
    if (index >= m_variables.ringAddress && index < m_variables.ringAddress + 4u) {
        restartCompletions();
        dropPending();
    }
    m_registers[index] = value;
    // A block posted (the posted count) or put first (the even modes' selection
    // queue) wakes a running sequencer at once, not at its next idle look.
    bool const posted = index == m_variables.queueIn
        || (modeHasSlots(m_mode) && (index == m_variables.selectionHead || index == m_variables.selectionHead + 1u));
    if (posted && m_run == Run::running && m_host)
        m_host->sequencer.wake();
    settle();
}

// Registers to their reset values; program memory, slot memory and the device
// configuration word keep theirs, and a command under way is dropped.
void U160Model::resetChip()
{
    resetShared();
    // The even modes' selection queue comes up empty.
    if (modeHasSlots(m_mode)) {
        m_registers[m_variables.selectionHead] = slotLast;
        m_registers[m_variables.selectionHead + 1] = slotLast;
    }
    m_signals = 0;
    m_statusAfter = false;
    restartCompletions();
    dropPending();
}

void U160Model::writeHostControl(uint8_t value)
{
    if (value & HostChipReset) {
        if (!(m_registers[RegHostControl] & HostChipReset))
            resetChip();
        m_registers[RegHostControl] = uint8_t(value | HostPause);
        settle();
        return;
    }
    m_registers[RegHostControl] = value;
    if (value & HostPause) {
        m_run = Run::stopped;
    } else if (m_run == Run::stopped && (interruptStatus() & InterruptCauses)) {
        // A pending cause keeps the sequencer stopped.
        m_registers[RegHostControl] |= HostPause;
    } else if (m_run == Run::stopped) {
        if (m_setup.silent || !placeholderLoaded() || (m_registers[RegSequencerControl] & programOpen)) {
            m_run = Run::silent;
        } else if (programAddress() == entryDelay) {
            runDelay();
        } else {
            m_run = Run::running;
            if (m_host)
                m_host->sequencer.wake();
        }
    }
    settle();
}

// Stops the sequencer with causes in the status register.
void U160Model::stop(uint8_t causes)
{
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
    if (m_run != Run::stopped && (status & InterruptCauses)) {
        m_run = Run::stopped;
        m_registers[RegHostControl] |= HostPause;
    }
    followStatus(status);
}

// The program's delay runs out at once (the model keeps no time) and stops
// with its code, having taken its count from the mode's delay registers.
void U160Model::runDelay()
{
    uint8_t const first = m_variables.delayCount;
    uint8_t count[2];
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t const index = first + i;
        count[i] = index >= RegSlotWindow && index < RegSlotWindow + slotWindowBytes
            ? slotWindow()[index - RegSlotWindow]
            : m_registers[index % registerBytes];
    }
    m_delayCount = uint16_t(count[0] | count[1] << 8);
    ++m_delays;
    stop(uint8_t(InterruptSequencer | delayDoneCode));
}

// The command cycle while the program runs: the status phase a residual stop
// left, else the next block, until there is no work (a step runs a bounded
// number of blocks: a chain the host looped keeps the thread's steps short).
void U160Model::sequencerStep()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (uint32_t blocks = 0;
         blocks < stepBlocksMax && m_run == Run::running && m_host && !(m_registers[RegHostControl] & HostPause);
         ++blocks) {
        if (m_leaveOnResume) {
            uint8_t const slot = *m_leaveOnResume;
            m_leaveOnResume.reset();
            busEvent(ScsiBusFree, slot);
            return;
        }
        if (m_runOnResume) {
            Command command = std::move(*m_runOnResume);
            m_runOnResume.reset();
            m_busy = true;
            execute(hold, command, false);
            m_busy = false;
            continue;
        }
        if (m_statusAfter) {
            m_statusAfter = false;
            m_signals = 0;
            m_registers[regTransferEnd] &= uint8_t(~transferEndedInStatus);
            finishStatus(m_afterSlot, m_afterTarget, m_afterUnit, m_afterStatus);
            continue;
        }
        Command command;
        m_busy = true;
        bool const taken = take(command) && decode(command);
        if (taken)
            execute(hold, command);
        m_busy = false;
        if (!taken)
            return;
    }
}

// The completion ring's entries: N + 1, as the host told the program.
uint32_t U160Model::ringEntries()
{
    uint8_t const value = m_registers[m_variables.slotCount];
    if (m_mode == Mode0 || m_mode == Mode3)
        return value ? value : slotsMax;
    return std::min<uint32_t>(ringEntriesOfCode(value), slotsMax);
}

// The busy-target entry of a target's unit: the even modes' slot byte (one per
// target, or per target and unit on a chip of 256 slots), the odd modes' register.
uint8_t& U160Model::busyEntry(uint8_t target, uint8_t unit)
{
    if (modeHasSlots(m_mode)) {
        uint8_t const entry = m_setup.slots == slotsMax ? uint8_t(target + (unit << 4)) : target;
        return slotMemory(entry)[slotBusyTargetOffset];
    }
    return m_registers[(m_variables.busyTarget + target) % registerBytes];
}

// The next block: the head of the selection queue (even modes, already in its
// slot), else the next posted one, fetched into its slot. The posted chain
// goes on with the slot (and, in the even modes, the bus address) the block names.
bool U160Model::take(Command& command)
{
    CommandBlockLayout const& layout = commandBlockLayouts[m_mode];
    if (modeHasSlots(m_mode) && m_registers[m_variables.selectionHead] != slotLast) {
        uint8_t const head = m_variables.selectionHead;
        uint8_t const slot = m_registers[head];
        uint8_t const link = slotMemory(slot)[layout.nextSlot];
        if (slot == m_registers[head + 1] || link == slotLast || link == slot) {
            m_registers[head] = slotLast;
            m_registers[head + 1] = slotLast;
        } else {
            m_registers[head] = link;
        }
        command.slot = slot;
        return true;
    }
    uint8_t const taken = m_registers[m_variables.queueOut];
    if (taken == m_registers[m_variables.queueIn])
        return false;
    uint8_t const slot = m_registers[m_variables.nextSlot];
    uint32_t const blockBytes = commandBlockBytesByMode[m_mode];
    uint32_t const address = modeHasSlots(m_mode)
        ? registerWord(m_variables.nextFreeAddress)
        : registerWord(blockAreaRegister[m_mode]) + uint32_t(slot) * blockBytes;
    uint8_t* block = slotMemory(slot);
    m_registers[m_variables.queueOut] = uint8_t(taken + 1);
    if (!m_host->dma.read(address, block, blockBytes)) {
        stopWith(blockUnusable, slot);
        return false;
    }
    m_registers[m_variables.nextSlot] = block[layout.nextSlot];
    if (layout.nextSlotAddress != noField)
        setRegisterWord(m_variables.nextFreeAddress, le32(block + layout.nextSlotAddress));
    command.slot = slot;
    return true;
}

// The command of the slot's block: its target and unit, its CDB (inline or by
// address) and its data list (the first element in the block, the others from
// the scatter list, each length and count checked before it is used).
bool U160Model::decode(Command& command)
{
    CommandBlockLayout const& layout = commandBlockLayouts[m_mode];
    uint8_t const* block = slotMemory(command.slot);
    bool const lengthByte = layout.lengthByte != noField;
    command.target = block[layout.target] & blockTargetMask;
    command.unit = uint8_t((layout.unit != noField ? block[layout.unit] : block[layout.control]) & blockUnitMask);
    command.messageOnly = block[layout.messageFlag] & controlMessageOnly;
    command.message = block[layout.message];
    if (command.messageOnly)
        return true;
    uint8_t const flags = lengthByte ? block[layout.lengthByte] : block[layout.dataFlags];
    bool const noData = lengthByte ? flags & CbLengthNoData : flags & DataNone;
    bool const firstLast = lengthByte ? flags & CbLengthLastElement : flags & DataLast;
    command.cdbLength = (lengthByte ? flags : block[layout.cdbLength]) & lengthCdbMask;
    bool good = command.cdbLength > 0 && command.cdbLength <= ScsiExecutor::cdbBytes;
    if (good && command.cdbLength <= cdbInlineBytes)
        std::memcpy(command.cdb, block + layout.cdb, command.cdbLength);
    else if (good)
        good = m_host->dma.read(le32(block + layout.cdb), command.cdb, command.cdbLength);
    if (good && !noData) {
        uint32_t const first = le32(block + layout.firstLength) & scatterLengthMask;
        command.elements.push_back({ le32(block + layout.firstAddress), first });
        if (!firstLast)
            good = readScatterList(le32(block + layout.scatterList) + layout.secondElement, command.elements);
    }
    if (!good)
        stopWith(blockUnusable, command.slot);
    return good;
}

void U160Model::execute(std::unique_lock<std::mutex>& hold, Command& command, bool fresh)
{
    uint8_t& busy = busyEntry(command.target, command.unit);
    if (command.messageOnly) {
        // Selected with ATN: the target takes the message and leaves the bus.
        if (command.message == ScsiMessage::busDeviceReset)
            m_sense.forgetTarget(command.target);
        complete(command.slot);
        return;
    }
    m_registers[RegScsiEvent] &= uint8_t(~ScsiBusFree);
    m_registers[m_variables.selectingSlot] = command.slot;
    busy = command.slot;
    Injection const injection = fresh ? injectionFor(m_injections++, command.slot, command.target) : Injection {};
    if (injectBefore(injection, command))
        return;
    std::vector<ScsiSegment> list;
    uint32_t total = 0;
    for (ScsiSegment const& element : command.elements)
        if (element.length) {
            list.push_back(element);
            total += element.length;
        }
    uint8_t sense[ScsiExecutor::senseBytes] = {};
    std::optional<ScsiAnswer> const ran = runOnBus(hold, command, list, sense);
    if (!ran)
        return;
    ScsiAnswer const& answer = *ran;
    if (injection.fault != Fault::none && answer.outcome == ScsiOutcome::status) {
        injectAfter(injection, command);
        return;
    }
    m_registers[m_variables.selectingSlot] = noSlot;
    switch (answer.outcome) {
    case ScsiOutcome::selectionTimeout:
        selectionTimedOut(command.slot);
        return;
    case ScsiOutcome::status:
        break;
    default:
        stopWith(blockUnusable, command.slot);
        return;
    }
    if (answer.status == ScsiStatus::checkCondition && answer.senseLength)
        m_sense.keep(command.target, command.unit, sense, answer.senseLength);
    if (answer.residual && answer.residual <= total) {
        setResidual(command, answer.residual);
        m_statusAfter = true;
        m_afterSlot = command.slot;
        m_afterTarget = command.target;
        m_afterUnit = command.unit;
        m_afterStatus = answer.status;
        m_signals = PhaseStatus;
        m_registers[regTransferEnd] |= transferEndedInStatus;
        stopWith(CodeResidual, command.slot);
        return;
    }
    finishStatus(command.slot, command.target, command.unit, answer.status);
}

// The end of a command: GOOD frees the target's busy entry and goes into the
// completion ring; any other status stops the program in status phase with
// the status in the mode's hand-over register.
void U160Model::finishStatus(uint8_t slot, uint8_t target, uint8_t unit, uint8_t status)
{
    if (status == ScsiStatus::good) {
        busyEntry(target, unit) = slotLast;
        complete(slot);
        return;
    }
    m_registers[m_variables.handOver] = status;
    m_signals = PhaseStatus;
    stopWith(CodeStatus, slot);
}

// The ring entry of a finished slot: the slot in byte 0, the lap's phase in
// byte 7 (0 on the first lap after the host set the ring up, one more on each).
void U160Model::complete(uint8_t slot)
{
    m_registers[m_variables.activeSlot] = noSlot;
    if (!postCompletion(registerWord(m_variables.ringAddress), ringEntries(), slot)) {
        stopWith(blockUnusable, slot);
        return;
    }
    m_registers[RegInterruptStatus] |= InterruptCompletions;
    settle();
}

// A transfer that moved less than the list holds stopped in the element where
// the data ended: the block's data pointer says what is left of that element,
// which element it is (the scatter-list address moved on by one element per
// element done) and whether more follow.
void U160Model::setResidual(Command const& command, uint32_t residual)
{
    CommandBlockLayout const& layout = commandBlockLayouts[m_mode];
    uint8_t* block = slotMemory(command.slot);
    uint32_t left = 0;
    size_t const element = residualElement(command.elements, residual, left);
    block[layout.firstLength] = uint8_t(left);
    block[layout.firstLength + 1] = uint8_t(left >> 8);
    block[layout.firstLength + 2] = uint8_t(left >> 16);
    putLe32(block + layout.scatterList, le32(block + layout.scatterList) + uint32_t(element) * scatterElementBytes);
    bool const last = element + 1 == command.elements.size();
    uint8_t const lastBit = layout.lengthByte != noField ? uint8_t(CbLengthLastElement) : uint8_t(DataLast);
    uint8_t& flags = block[layout.lengthByte != noField ? layout.lengthByte : layout.dataFlags];
    flags = last ? uint8_t(flags | lastBit) : uint8_t(flags & ~lastBit);
}

// The target at the slot's id does not answer its selection.
void U160Model::selectionTimedOut(uint8_t slot)
{
    m_registers[m_variables.selectingSlot] = slot;
    m_registers[m_variables.activeSlot] = noSlot;
    m_registers[RegScsiEvent] |= ScsiSelectionTimeout;
    settle();
}

// An injected fault before the command: true when the block does not run now.
bool U160Model::injectBefore(Injection const& injection, Command const& command)
{
    if (injection.fault == Fault::none || (injection.afterCommand && injection.fault != Fault::selectionTimeout))
        return false;
    switch (injection.fault) {
    case Fault::selectionTimeout:
        selectionTimedOut(command.slot);
        break;
    case Fault::busFree:
        busEvent(ScsiBusFree, command.slot);
        break;
    case Fault::busReset:
        busReset();
        break;
    case Fault::parityError:
        m_leaveOnResume = command.slot;
        busEvent(ScsiParityError, command.slot);
        break;
    case Fault::sequencerCode:
        m_runOnResume = command;
        stopWith(uint8_t(injection.code & InterruptCodeMask), command.slot);
        break;
    case Fault::none:
        break;
    }
    return true;
}

// An injected fault in place of the end of a command that ran: its data moved,
// its end is lost (after a parity error or a code the target leaves the bus
// once the sequencer goes on).
void U160Model::injectAfter(Injection const& injection, Command const& command)
{
    switch (injection.fault) {
    case Fault::busFree:
        busEvent(ScsiBusFree, command.slot);
        break;
    case Fault::busReset:
        busReset();
        break;
    case Fault::parityError:
        m_leaveOnResume = command.slot;
        busEvent(ScsiParityError, command.slot);
        break;
    case Fault::sequencerCode:
        m_leaveOnResume = command.slot;
        stopWith(uint8_t(injection.code & InterruptCodeMask), command.slot);
        break;
    default:
        break;
    }
}

// A bus event of the request on the bus (noSlot: none known): the program
// stops with a SCSI interrupt and the bus is free.
void U160Model::busEvent(uint8_t event, uint8_t slot)
{
    m_registers[m_variables.selectingSlot] = noSlot;
    m_registers[m_variables.activeSlot] = slot;
    m_registers[RegSlotSelect] = slot;
    m_signals = 0;
    m_registers[RegScsiEvent] = uint8_t((m_registers[RegScsiEvent] & ~ScsiBusFree) | event);
    stop(InterruptScsi);
}

// Every target drops what it was doing and the sense it kept; the chip reports
// the reset and stops.
void U160Model::busReset()
{
    m_sense.forgetAll();
    dropPending();
    m_statusAfter = false;
    m_signals = 0;
    m_registers[RegScsiEvent] |= ScsiBusReset;
    stop(InterruptScsi);
}

// Work an injected stop left for the sequencer's return; a reset of the chip
// or of the host's queues ends it.
void U160Model::dropPending()
{
    m_runOnResume.reset();
    m_leaveOnResume.reset();
}

void U160Model::injectNow(Injection injection)
{
    std::lock_guard<std::mutex> hold(m_lock);
    switch (injection.fault) {
    case Fault::selectionTimeout:
        selectionTimedOut(noSlot);
        break;
    case Fault::busFree:
        busEvent(ScsiBusFree, noSlot);
        break;
    case Fault::parityError:
        busEvent(ScsiParityError, noSlot);
        break;
    case Fault::busReset:
        busReset();
        break;
    case Fault::sequencerCode:
        stopWith(uint8_t(injection.code & InterruptCodeMask), noSlot);
        break;
    case Fault::none:
        break;
    }
}

// Stops the program with a sequencer code for the slot, its block selected in
// the slot window.
void U160Model::stopWith(uint8_t code, uint8_t slot)
{
    m_registers[m_variables.activeSlot] = slot;
    m_registers[RegSlotSelect] = slot;
    stop(uint8_t(InterruptSequencer | code));
}

}
