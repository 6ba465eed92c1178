#include "hardware/scsi/U320Model.h"

#include "hardware/device/HardwareBus.h"
#include "hardware/device/ScsiExecutor.h"
#include "hardware/device/SequencerThread.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace HostKernel {

using namespace U320;

namespace {

constexpr uint32_t modeCount = 256;
constexpr uint32_t subsystem = pciVendorId; // subsystem id 0

std::string placeholderHeader(uint8_t digit)
{
    return std::string(placeholderHeaderStart) + char(digit) + placeholderHeaderEnd;
}

std::string placeholderStub(uint8_t digit)
{
    return std::string(placeholderStubStart) + char(digit) + '\n';
}

constexpr uint8_t registerModes[] = { ModeChannel0, ModeChannel1, ModeChannel2, ModeConfig, ModeEnables };
constexpr uint32_t targetCount = 16;
constexpr uint8_t opRequestSense = 0x03;
// Message interrupts one block may raise before its target gives up and
// leaves the bus: host and target cannot hand a phase back and forth forever.
constexpr uint32_t messageInterruptsMax = 64;

bool negotiates(uint8_t messageControl)
{
    return messageControl == MessageUntaggedNegotiate || messageControl == MessageTaggedNegotiate
        || messageControl == MessagePacketizedNegotiate;
}

uint8_t phaseBits(SpiNegotiator::Phase phase)
{
    switch (phase) {
    case SpiNegotiator::Phase::messageOut:
        return PhaseMessageOut;
    case SpiNegotiator::Phase::messageIn:
        return PhaseMessageIn;
    case SpiNegotiator::Phase::command:
        return PhaseCommand;
    default:
        return 0;
    }
}

uint16_t le16(uint8_t const* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool none(uint16_t link)
{
    return (link >> 8) == LinkNoneHigh;
}

// Which way a command's data moves. The chip learns it from the bus phase;
// the model from the operation code. A command it does not know with data
// reads from the target: host memory is never sent out on a guess.
uint8_t dataDirection(uint8_t opcode)
{
    switch (opcode) {
    case 0x04: // FORMAT UNIT
    case 0x0A: // WRITE(6)
    case 0x15: // MODE SELECT(6)
    case 0x1D: // SEND DIAGNOSTIC
    case 0x2A: // WRITE(10)
    case 0x2E: // WRITE AND VERIFY(10)
    case 0x3B: // WRITE BUFFER
    case 0x41: // WRITE SAME(10)
    case 0x4C: // LOG SELECT
    case 0x55: // MODE SELECT(10)
    case 0x8A: // WRITE(16)
    case 0x8E: // WRITE AND VERIFY(16)
    case 0x93: // WRITE SAME(16)
    case 0xAA: // WRITE(12)
    case 0xAE: // WRITE AND VERIFY(12)
        return ScsiDirection::toDevice;
    default:
        return ScsiDirection::fromDevice;
    }
}

bool goodStatus(uint8_t status)
{
    return status == ScsiStatus::good || status == ScsiStatus::conditionMet || status == ScsiStatus::intermediate
        || status == ScsiStatus::intermediateConditionMet;
}

}

U320Model::U320Model(uint16_t device, uint8_t revision, uint32_t pages)
    : m_device(device)
    , m_revision(revision)
    , m_pages(pages)
    , m_modeDigit(placeholderModeDigit[revision >= lateRevisionFirst ? 1 : 0])
    , m_programBytes(revision >= lateRevisionFirst ? programBytesLate : programBytesEarly)
    , m_banks(modeCount * 0x100)
    , m_pageRam(pages * controlBlockPageBytes)
    , m_program(programMemoryBytes)
    , m_targets(targetCount)
{
    assert(pages > 0 && pages <= controlBlockPagesMax && (pages & (pages - 1)) == 0);
    // Power on: in reset and paused.
    resetChip();
    m_common[RegHostControl] = HostReset | HostPause;
}

uint32_t U320Model::classCode()
{
    return scsiStorageClass;
}

uint32_t U320Model::subsystemIds()
{
    return subsystem;
}

uint32_t U320Model::barSize(uint32_t bar)
{
    switch (bar) {
    case barLow:
    case barHigh:
        return portBytes;
    case barMemory:
        return memoryBytes;
    default:
        return 0;
    }
}

uint8_t U320Model::barKind(uint32_t bar)
{
    switch (bar) {
    case barLow:
    case barHigh:
        return BarKind::io;
    case barMemory:
        return BarKind::memory;
    default:
        return BarKind::none;
    }
}

uint32_t U320Model::configRead(uint32_t offset)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return offset == ownConfigStart ? m_config40 : 0;
}

void U320Model::configWrite(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (offset == ownConfigStart)
        m_config40 = value;
}

uint32_t U320Model::ioRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    if (bar == barLow)
        return rangeRead(0, portBytes, offset, width);
    if (bar == barHigh)
        return rangeRead(RegHighWindow, portBytes, offset, width);
    return 0;
}

void U320Model::ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barLow)
        rangeWrite(0, portBytes, offset, width, value);
    else if (bar == barHigh)
        rangeWrite(RegHighWindow, portBytes, offset, width, value);
}

uint32_t U320Model::memoryRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    return bar == barMemory ? rangeRead(0, registerCount, offset, width) : 0;
}

void U320Model::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barMemory)
        rangeWrite(0, registerCount, offset, width, value);
}

void U320Model::attach(ModelServices const& services)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_host.emplace(services);
}

// Wider accesses take the registers in index order, lowest byte first.
uint32_t U320Model::rangeRead(uint32_t first, uint32_t limit, uint32_t offset, uint32_t width)
{
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t value = 0;
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < limit && i < limit - offset)
            value |= uint32_t(readIndex(first + offset + i)) << (8 * i);
    return value;
}

void U320Model::rangeWrite(uint32_t first, uint32_t limit, uint32_t offset, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < limit && i < limit - offset)
            writeIndex(first + offset + i, uint8_t(value >> (8 * i)));
}

uint8_t& U320Model::banked(uint32_t index)
{
    return m_banks[m_common[RegModePointer] * 0x100u + index];
}

// The selected page's byte, when the index is one of the page window in the
// configuration mode.
uint8_t* U320Model::pageByteLocked(uint32_t index)
{
    if (index < RegPageBytes || index >= RegPageBytes + controlBlockPageBytes || m_common[RegModePointer] != ModeConfig)
        return nullptr;
    uint8_t const* config = &m_banks[ModeConfig * 0x100u];
    uint32_t const page = (uint32_t(config[RegPageHigh]) << 8 | config[RegPageLow]) % m_pages;
    return &m_pageRam[page * controlBlockPageBytes + index - RegPageBytes];
}

uint32_t U320Model::programAddress(uint32_t lowIndex)
{
    uint8_t const* pair = lowIndex == RegProgramCounterLow ? m_counter : m_programControl;
    return ((uint32_t(pair[1]) << 8 | pair[0]) * instructionBytes) % programMemoryBytes;
}

uint8_t U320Model::readIndex(uint32_t index)
{
    if (index < commonRegisterCount)
        return m_common[index];
    switch (index) {
    case RegProgramAddressLow:
    case RegProgramAddressHigh:
    case RegSequencerControl:
        return m_programControl[index - RegProgramAddressLow];
    case RegProgramCounterLow:
    case RegProgramCounterHigh:
        return m_counter[index - RegProgramCounterLow];
    case RegMatchLow:
    case RegMatchHigh:
        return m_match[index - RegMatchLow];
    case RegProgramData: {
        uint8_t const value = m_program[m_programByte];
        m_programByte = (m_programByte + 1) % programMemoryBytes;
        return value;
    }
    default:
        break;
    }
    if (uint8_t* page = pageByteLocked(index))
        return *page;
    if (uint8_t value = 0; busRead(index, value))
        return value;
    if (index >= RegHighWindow)
        return m_high[index - RegHighWindow];
    if (index == RegBusByte && m_statusOffered) {
        // The host takes the status byte: the target ends the command and
        // leaves the bus, which the program sees once it runs again.
        m_statusOffered = false;
        m_busGone = true;
        return m_high[RegStatusByte - RegHighWindow];
    }
    if (index == RegBusEvents && m_busGone)
        return uint8_t(banked(index) | BusEventBusFree);
    if (index == RegBoardControl && m_common[RegModePointer] == ModeConfig)
        return uint8_t(banked(index) | BoardReady); // the board answers at once
    if (index == RegBusWidth && m_common[RegModePointer] == ModeConfig)
        return uint8_t((banked(index) & ~0x0F) | BusWide | BusStateDifferential);
    if (index == RegEepromControl && m_common[RegModePointer] == ModeConfig && m_eepromBusy > 0) {
        if (m_eepromBusy != eepromStuck)
            --m_eepromBusy;
        return uint8_t(banked(index) | EepromBusy);
    }
    return banked(index);
}

void U320Model::writeIndex(uint32_t index, uint8_t value)
{
    switch (index) {
    case RegInterruptStatus:
    case RegSequencerCode:
        return;
    case RegInterruptAck:
        m_common[RegInterruptStatus] &= uint8_t(~value);
        updateLine();
        return;
    case RegHostControl:
        writeHostControl(value);
        return;
    case RegProgramAddressLow:
    case RegProgramAddressHigh:
        m_programControl[index - RegProgramAddressLow] = value;
        m_programByte = programAddress(RegProgramAddressLow);
        return;
    case RegSequencerControl:
        m_programControl[index - RegProgramAddressLow] = value;
        return;
    case RegProgramData:
        m_program[m_programByte] = value;
        m_programByte = (m_programByte + 1) % programMemoryBytes;
        m_chunk = 0;
        return;
    case RegProgramCounterLow:
    case RegProgramCounterHigh:
        m_counter[index - RegProgramCounterLow] = value;
        return;
    case RegMatchLow:
    case RegMatchHigh:
        m_match[index - RegMatchLow] = value;
        return;
    default:
        break;
    }
    if (index < commonRegisterCount) {
        m_common[index] = value;
        if ((index == RegDeliveredCount || index == RegDeliveredCount + 1) && m_run == Run::program && m_host)
            m_host->sequencer.wake();
        return;
    }
    if (uint8_t* page = pageByteLocked(index)) {
        *page = value;
        return;
    }
    if (index >= RegHighWindow) {
        m_high[index - RegHighWindow] = value;
        if (index >= RegNextBlock && index < RegNextBlock + 4 && (m_common[RegHostControl] & HostPause)) {
            // A new host chain: the chip holds no block, counts from 0 and
            // reports nothing of the blocks it had.
            m_fetched = 0;
            m_held.clear();
            m_outcome.reset();
            m_completeOnResume.reset();
            m_runOnResume.reset();
            m_message.reset();
            ++m_generation;
        }
        return;
    }
    uint8_t const mode = m_common[RegModePointer];
    if (busWrite(index, value))
        return;
    if ((index == RegBusEvents || index == RegEnables) && mode == ModeConfig) {
        // The event registers: a written bit clears.
        banked(index) &= uint8_t(~value);
        if (value & BusEventBusFree)
            m_busGone = false;
        return;
    }
    if (mode == ModeEnables && index >= RegDmaStatus && index < RegDmaStatus + MasterErrorRegisters) {
        // The bus-master error ends when all its registers are clear.
        banked(index) &= uint8_t(~value);
        uint8_t const* errors = &banked(RegDmaStatus);
        if (std::all_of(errors, errors + MasterErrorRegisters, [](uint8_t v) { return v == 0; })) {
            m_common[RegInterruptStatus] &= uint8_t(~InterruptDmaError);
            updateLine();
        }
        return;
    }
    banked(index) = value;
    if (index == RegEepromControl && mode == ModeConfig) {
        eepromCommand(value);
    } else if (index == RegBoardControl && mode == ModeConfig) {
        // The board keeps a byte per address: the strobe stores the data
        // register, a read command fetches into it.
        uint8_t& board = m_board[(value >> 3) % sizeof m_board];
        if ((value & BoardCommandBits) == BoardStrobe)
            board = banked(RegBoardData);
        else if ((value & BoardCommandBits) == BoardRead)
            banked(RegBoardData) = board;
    } else if (index == RegTimerControl && (value & TimerStart) == TimerStart) {
        // The chip timer runs out at once: the model keeps no time.
        m_common[RegInterruptStatus] |= InterruptTimer;
        updateLine();
    } else if (index == RegFlushControl && (value & FlushBits) && (mode == ModeChannel0 || mode == ModeChannel1)) {
        banked(RegFlushStatus) |= FlushBits;
    }
}

// One word operation on the part; the command register reads busy for a while
// after it.
void U320Model::eepromCommand(uint8_t command)
{
    banked(RegEepromControl) = uint8_t(command & ~EepromBusy);
    if (!(command & EepromStart))
        return;
    m_eepromBusy = eepromBusyReads(m_eepromCommands++);
    if (m_eepromBusy == eepromStuck)
        return;
    uint8_t* config = &m_banks[ModeConfig * 0x100u];
    uint32_t const address = config[RegEepromAddress];
    switch ((command >> EepromOpcodeShift) & EepromOpcodeMask) {
    case 2: { // read
        uint16_t const word = SerialEepromPort::read(m_eeprom, address);
        config[RegEepromDataLow] = uint8_t(word);
        config[RegEepromDataHigh] = uint8_t(word >> 8);
        break;
    }
    case 1: // write
        SerialEepromPort::write(m_eeprom, address, uint16_t(config[RegEepromDataHigh] << 8 | config[RegEepromDataLow]));
        break;
    case 0:
        SerialEepromPort::special(m_eeprom, address);
        break;
    default: // erase: the chip has no command for it
        break;
    }
}

uint16_t U320Model::eepromWord(uint32_t address)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_eeprom.word(address);
}

void U320Model::storeEepromWords(uint32_t first, std::vector<uint16_t> const& words)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint32_t i = 0; i < words.size(); ++i)
        m_eeprom.setWord(first + i, words[i]);
}

void U320Model::storeSettingsImage(uint32_t first, std::vector<uint16_t> const& words)
{
    std::vector<uint16_t> image(settingsImageWords, 0);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < settingsChecksumWord && i < words.size(); ++i) {
        image[i] = words[i];
        sum = uint16_t(sum + words[i]);
    }
    image[settingsChecksumWord] = sum;
    storeEepromWords(first, image);
}

void U320Model::resetChip()
{
    std::fill(m_banks.begin(), m_banks.end(), 0);
    std::memset(m_high, 0, sizeof m_high);
    std::memset(m_common, 0, sizeof m_common);
    std::memset(m_programControl, 0, sizeof m_programControl);
    std::memset(m_match, 0, sizeof m_match);
    m_common[RegModePointer] = ModeReset;
    m_run = Run::stopped;
    // The chip's lists start empty.
    m_high[RegWaitingHeadHigh - RegHighWindow] = LinkNoneHigh;
    m_high[RegWaitingTailHigh - RegHighWindow] = LinkNoneHigh;
    m_high[RegDoneHeadHigh - RegHighWindow] = LinkNoneHigh;
    for (uint32_t t = 0; t < targetCount; ++t)
        m_high[RegTargetTails - RegHighWindow + 2 * t + 1] = LinkNoneHigh;
    m_resume = false;
    m_fetched = 0;
    m_held.clear();
    m_outcome.reset();
    m_completeOnResume.reset();
    m_runOnResume.reset();
    m_statusOffered = false;
    m_busGone = false;
    ++m_generation;
}

void U320Model::writeHostControl(uint8_t value)
{
    if (value & HostReset) {
        // Program memory and the control-block pages keep their bytes.
        resetChip();
        m_common[RegHostControl] = value | HostPause;
        updateLine();
        return;
    }
    m_common[RegHostControl] = value;
    if (value & HostPause) {
        if (m_run == Run::program)
            m_resume = true;
        m_run = Run::stopped;
    } else if (m_run == Run::stopped) {
        m_statusOffered = false;
        m_busGone = false;
        bool const resume = m_resume;
        m_resume = false;
        if (stubAtCounter()) {
            m_run = Run::stub;
        } else if ((resume || programAddress(RegProgramCounterLow) == programOrigin) && placeholderLoaded()) {
            m_run = Run::program;
        } else {
            m_run = Run::silent;
        }
        if (m_run != Run::silent && m_host)
            m_host->sequencer.wake();
    }
    updateLine();
}

bool U320Model::stubAtCounter()
{
    std::string const stub = placeholderStub(m_modeDigit);
    uint32_t const at = programAddress(RegProgramCounterLow);
    for (uint32_t i = 0; i < stub.size(); ++i)
        if (m_program[(at + i) % programMemoryBytes] != uint8_t(stub[i]))
            return false;
    return true;
}

// True when the bytes are those of the placeholder program of the chip's mode
// at that program address (the empty memory after it up to the loader stub
// may come with it, as a saved program memory does).
bool U320Model::placeholderAt(uint32_t address, uint8_t const* bytes, uint32_t length)
{
    std::string const header = placeholderHeader(m_modeDigit);
    uint32_t const end = programMemoryBytes - loaderStubBytes;
    if (address > end || length > end - address)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t const at = address + i;
        uint8_t const expected = at < header.size() ? uint8_t(header[at]) : 0;
        if (bytes[i] != expected)
            return false;
    }
    return true;
}

bool U320Model::placeholderLoaded()
{
    return placeholderAt(programOrigin, m_program.data(), m_programBytes);
}

// The loader stub: one chunk from the bus address in 0x176-0x179, as long as
// 0x17E-0x17F say, to the program address; reported with the sequencer
// interrupt when it is the placeholder's, then the sequencer pauses.
void U320Model::sequencerStep()
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_host)
        return;
    if (m_run == Run::stub)
        loadChunk(hold);
    else if (m_run == Run::program && runProgram(hold) && m_host)
        m_host->sequencer.wake(); // more may be there: the next step follows at once
}

void U320Model::loadChunk(std::unique_lock<std::mutex>& hold)
{
    uint32_t bus = 0;
    for (uint32_t i = 4; i-- > 0;)
        bus = bus << 8 | m_high[RegChunkAddress - RegHighWindow + i];
    uint32_t const length = m_high[RegChunkLength - RegHighWindow] | m_high[RegChunkLength + 1 - RegHighWindow] << 8;
    uint32_t const chunk = m_chunk;
    DmaWindow& dma = m_host->dma;
    hold.unlock();
    bool const fits = length > 0 && length <= programMemoryBytes;
    std::vector<uint8_t> bytes(fits ? length : 0);
    bool const fetched = fits && dma.read(bus, bytes.data(), length);
    hold.lock();
    if (m_run != Run::stub)
        return; // paused or reset meanwhile
    m_run = Run::silent;
    if (!fetched)
        return;
    uint32_t const address = m_programByte;
    for (uint8_t byte : bytes) {
        m_program[m_programByte] = byte;
        m_programByte = (m_programByte + 1) % programMemoryBytes;
    }
    ++m_chunk;
    if (!placeholderAt(address, bytes.data(), length))
        return;
    m_common[RegSequencerCode] = chunkCode(chunk);
    m_common[RegInterruptStatus] |= InterruptSequencer;
    m_common[RegHostControl] |= HostPause;
    m_run = Run::stopped;
    updateLine();
}

// The placeholder program: first what ended while it was paused, then the
// waiting queue the host edits, then the blocks posted since the last fetch,
// one block per call. True when it did something.
bool U320Model::runProgram(std::unique_lock<std::mutex>& hold)
{
    if (m_message)
        return continueMessages(hold);
    if (m_outcome) {
        Outcome const outcome = std::move(*m_outcome);
        m_outcome.reset();
        finish(outcome);
        return true;
    }
    if (m_completeOnResume) {
        uint16_t const index = *m_completeOnResume;
        m_completeOnResume.reset();
        complete(index);
        return true;
    }
    if (m_runOnResume) {
        Held const block = *m_runOnResume;
        m_runOnResume.reset();
        runBlock(hold, block, false);
        return true;
    }
    if (watchReached())
        return false;
    Held block;
    if (takeWaiting(block)) {
        runBlock(hold, block);
        return true;
    }
    if (m_run != Run::program)
        return false;
    if (!fetchPosted(hold) || m_run != Run::program)
        return false;
    if (!pickHeld(block))
        return false;
    runBlock(hold, block);
    return true;
}

// The program passes its watch address between two blocks: with the match
// enabled it stops there with the breakpoint interrupt, its counter two
// instructions on.
bool U320Model::watchReached()
{
    if (!(m_programControl[RegSequencerControl - RegProgramAddressLow] & SequencerMatchEnable)
        || (m_match[1] & MatchOff))
        return false;
    uint32_t const counter = (uint32_t(m_match[1]) << 8 | m_match[0]) + 2;
    m_counter[0] = uint8_t(counter);
    m_counter[1] = uint8_t(counter >> 8);
    raiseError(InterruptBreakpoint);
    return true;
}

uint16_t U320Model::deliveredCount()
{
    return uint16_t(m_common[RegDeliveredCount] | m_common[RegDeliveredCount + 1] << 8);
}

uint32_t U320Model::highWord(uint32_t index)
{
    return le32(&m_high[index - RegHighWindow]);
}

uint16_t U320Model::highPair(uint32_t index)
{
    return le16(&m_high[index - RegHighWindow]);
}

void U320Model::setHighPair(uint32_t index, uint16_t value)
{
    m_high[index - RegHighWindow] = uint8_t(value);
    m_high[index + 1 - RegHighWindow] = uint8_t(value >> 8);
}

uint8_t* U320Model::page(uint32_t index)
{
    return &m_pageRam[(index % m_pages) * controlBlockPageBytes];
}

// Takes every block the host posted since the last fetch into its page. False
// when the chip stopped on the way (a failed transfer, a block it cannot take).
bool U320Model::fetchPosted(std::unique_lock<std::mutex>& hold)
{
    DmaWindow& dma = m_host->dma;
    while (m_run == Run::program && deliveredCount() != m_fetched && m_held.size() < m_pages) {
        uint32_t const bus = highWord(RegNextBlock);
        uint32_t const generation = m_generation;
        Held block {};
        hold.unlock();
        bool const fetched = dma.read(bus, block.bytes.data(), controlBlockRecordBytes);
        hold.lock();
        if (generation != m_generation || m_run != Run::program)
            return false; // reset or paused meanwhile: the block is fetched again later
        if (!fetched) {
            raiseError(InterruptDmaError);
            return false;
        }
        block.index = le16(&block.bytes[CbIndex]);
        bool const taken = std::any_of(m_held.begin(), m_held.end(),
                                       [&](Held const& held) { return held.index == block.index; });
        if (block.index >= m_pages || taken) {
            raiseCode(CodeBadBlock, block.index);
            return false;
        }
        for (uint32_t i = 0; i < 4; ++i)
            m_high[RegNextBlock - RegHighWindow + i] = block.bytes[CbNextBlock + i];
        ++m_fetched;
        std::copy(block.bytes.begin(), block.bytes.end(), page(block.index));
        m_held.push_back(block);
    }
    return true;
}

// The head of the waiting queue the host keeps in the pages (a block it put
// first, such as a REQUEST SENSE): it leaves the queue and its target's chain.
bool U320Model::takeWaiting(Held& block)
{
    uint16_t const head = highPair(RegWaitingHeadLow);
    if (none(head))
        return false;
    if (head >= m_pages) {
        setHighPair(RegWaitingHeadLow, linkNone);
        raiseCode(CodeBadBlock, head);
        return false;
    }
    uint8_t const* bytes = page(head);
    uint16_t const next = le16(bytes + CbQueueLink);
    setHighPair(RegWaitingHeadLow, next);
    if (none(next))
        setHighPair(RegWaitingTailLow, linkNone);
    uint8_t const target = bytes[m_modeDigit == placeholderModeDigit[1] ? CbTargetB : CbTargetA] % targetCount;
    uint32_t const tail = RegTargetTails + 2 * target;
    uint16_t const follower = le16(bytes + CbTargetLink);
    if (highPair(tail) == head) {
        setHighPair(tail, linkNone);
    } else if (!none(follower) && follower < m_pages) {
        // The target's next block waits for selection now.
        uint16_t const last = highPair(RegWaitingTailLow);
        uint8_t* after = page(follower);
        after[CbQueueLink] = 0;
        after[CbQueueLink + 1] = LinkNoneHigh;
        if (none(last) || last >= m_pages) {
            setHighPair(RegWaitingHeadLow, follower);
        } else {
            page(last)[CbQueueLink] = uint8_t(follower);
            page(last)[CbQueueLink + 1] = uint8_t(follower >> 8);
        }
        setHighPair(RegWaitingTailLow, follower);
    }
    block.index = head;
    std::copy(bytes, bytes + controlBlockRecordBytes, block.bytes.begin());
    // The page is the chip's one copy of the block: a fetched block the host
    // put first does not run a second time.
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), [&](Held const& held) { return held.index == head; }),
                 m_held.end());
    return true;
}

// Targets take turns: the next target after the one served last that holds a
// block, and its earliest block.
bool U320Model::pickHeld(Held& block)
{
    if (m_held.empty())
        return false;
    uint32_t const targetAt = m_modeDigit == placeholderModeDigit[1] ? CbTargetB : CbTargetA;
    size_t chosen = 0;
    uint32_t best = ~0u;
    for (size_t i = 0; i < m_held.size(); ++i) {
        if (holdsBack(m_held[i].index))
            continue;
        uint32_t const distance = (m_held[i].bytes[targetAt] - m_lastTarget - 1u) & 0xFF;
        if (distance < best) {
            best = distance;
            chosen = i;
        }
    }
    if (best == ~0u)
        return false;
    block = m_held[chosen];
    m_held.erase(m_held.begin() + long(chosen));
    m_lastTarget = block.bytes[targetAt];
    return true;
}

// Checks the block, gathers its command and data list, and runs the command
// with the lock let go. A block the chip cannot take stops the program with
// the bad-block code; a transfer that leaves the RAM with a bus-master error.
void U320Model::runBlock(std::unique_lock<std::mutex>& hold, Held const& block, bool fresh)
{
    BlockCommand const command = commandOf(block);
    if (endsUnrun(block, command))
        return;
    Injection const injection = fresh ? injectionFor(m_commandsStarted++, block.index, command.target) : Injection {};
    if (injectBefore(injection, block))
        return;
    uint32_t const generation = m_generation;
    ModelServices const host = *m_host;
    std::optional<std::vector<uint8_t>> heldSense = takeSense(block, command);
    hold.unlock();
    BlockRun run = transfer(host, block, command, std::move(heldSense));
    hold.lock();
    if (generation != m_generation)
        return; // the chip was reset meanwhile
    report(command, injection, std::move(run));
}

U320Model::BlockCommand U320Model::commandOf(Held const& block)
{
    bool const late = m_modeDigit == placeholderModeDigit[1];
    uint8_t const* b = block.bytes.data();
    uint8_t const mode = b[CbDataMode];
    return { b[late ? CbTargetB : CbTargetA],
             b[late ? CbLunB : CbLunA],
             b[CbControl],
             b[CbCommandLength],
             mode,
             mode == DataModeSingle || mode == DataModeSenseBlock };
}

// A block that ends before its command: an abort, a task-management block, a
// block that negotiates first, or one the chip cannot take. True when it did.
bool U320Model::endsUnrun(Held const& block, BlockCommand const& command)
{
    uint8_t const* b = block.bytes.data();
    uint8_t const marks = command.control & (ControlAbortMark | ControlTaskManagement);
    if (marks == (ControlAbortMark | ControlTaskManagement)) {
        // An abort message (or ABORT TASK): the target drops the task and
        // leaves the bus.
        targetLeft(block.index);
        return true;
    }
    if (marks) {
        // Marked blocks end unrun; a reset block ends what the target had pending.
        if (!(command.control & ControlAbortMark) && command.target < targetCount)
            dropSense(command.target, command.lun, b[CbTaskFunction] == TaskTargetReset);
        complete(block.index);
        return true;
    }
    if (negotiates(b[CbMessageControl]) && command.target < targetCount) {
        // Selected with attention: the host sends its negotiation first.
        m_message = MessageBlock { block, command.target, 0 };
        m_targets[command.target].select(true);
        raiseCode(CodeNegotiation, block.index);
        return true;
    }
    if (command.target >= targetCount || command.length == 0 || command.length > longCommandBytes
        || (command.mode != DataModeList && command.mode != DataModeNone && !command.single)) {
        raiseCode(CodeBadBlock, block.index);
        return true;
    }
    return false;
}

// The held sense answers a REQUEST SENSE; any other command ends it.
std::optional<std::vector<uint8_t>> U320Model::takeSense(Held const& block, BlockCommand const& command)
{
    std::optional<std::vector<uint8_t>> held;
    for (auto it = m_sense.begin(); it != m_sense.end(); ++it)
        if (it->target == command.target && it->lun == command.lun) {
            if (command.length <= commandBytesInBlock && block.bytes[CbCommand] == opRequestSense)
                held = std::move(it->bytes);
            m_sense.erase(it);
            break;
        }
    return held;
}

namespace {

// The list's elements that hold bytes, and in total what they all hold.
std::vector<ScsiSegment> segmentsOf(std::vector<uint32_t> const& list, uint64_t& total)
{
    std::vector<ScsiSegment> segments;
    total = 0;
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        uint32_t const length = list[i + 1] & dataLengthMask;
        if (length)
            segments.push_back({ list[i], length });
        total += length;
    }
    return segments;
}

}

// The command's bytes, its data list and its run on the target (or the held
// sense moved into the list), with the lock let go.
U320Model::BlockRun U320Model::transfer(ModelServices const& host, Held const& block, BlockCommand const& command,
                                        std::optional<std::vector<uint8_t>> heldSense)
{
    uint8_t const* b = block.bytes.data();
    BlockRun run;
    run.sense = std::move(heldSense);
    run.outcome.index = block.index;
    run.outcome.dataMode = command.mode;
    run.outcome.listBus = le32(b + CbDataList);
    uint8_t bytes[longCommandBytes] = {};
    if (command.length <= commandBytesInBlock)
        std::copy(b + CbCommand, b + CbCommand + command.length, bytes);
    else
        run.fault = !host.dma.read(le32(b + CbCommand), bytes, command.length);
    readDataList(host.dma, b, command, run);
    uint64_t total = 0;
    std::vector<ScsiSegment> const segments = segmentsOf(run.outcome.list, total);
    if (run.fault || run.bad)
        return run;
    if (run.sense) {
        // The sense of the CHECK CONDITION, as much as the list takes.
        uint32_t moved = 0;
        for (ScsiSegment const& segment : segments) {
            uint32_t const n = std::min<uint32_t>(segment.length, uint32_t(run.sense->size()) - moved);
            if (n && !host.dma.write(segment.physical, run.sense->data() + moved, n))
                run.fault = true;
            moved += n;
        }
        run.outcome.kind = ScsiOutcome::status;
        run.outcome.status = ScsiStatus::good;
        run.outcome.residual = uint32_t(total - moved);
    } else if (!host.scsi) {
        run.outcome.kind = ScsiOutcome::selectionTimeout;
    } else {
        uint8_t const direction = segments.empty() ? uint8_t(ScsiDirection::none) : dataDirection(bytes[0]);
        uint8_t sense[ScsiExecutor::senseBytes] = {};
        ScsiAnswer const answer = host.scsi->execute(command.target, command.lun, bytes, command.length, direction,
                                                     segments.data(), uint32_t(segments.size()), sense);
        run.outcome.kind = answer.outcome;
        run.outcome.status = answer.status;
        run.outcome.residual = uint32_t(std::min<uint64_t>(answer.residual, total));
        if (answer.outcome == ScsiOutcome::status && answer.status == ScsiStatus::checkCondition) {
            uint32_t const length = std::min<uint32_t>(answer.senseLength, sizeof sense);
            run.sense = std::vector<uint8_t>(sense, sense + length);
        }
    }
    return run;
}

// The block's data element, or the list it points at: a list with no end
// within the entries the chip takes is a bad block.
void U320Model::readDataList(DmaWindow& dma, uint8_t const* b, BlockCommand const& command, BlockRun& run)
{
    Outcome& outcome = run.outcome;
    if (command.single) {
        outcome.list = { le32(b + CbDataAddress), dataListLast | (le32(b + CbDataLength) & dataLengthMask) };
    } else if (command.mode == DataModeList) {
        bool last = false;
        for (uint32_t i = 0; i < dataListEntriesMax && !last && !run.fault; ++i) {
            uint8_t entry[dataListEntryBytes];
            run.fault = !dma.read(outcome.listBus + i * dataListEntryBytes, entry, sizeof entry);
            outcome.list.push_back(le32(entry));
            outcome.list.push_back(le32(entry + 4));
            last = le32(entry + 4) & dataListLast;
        }
        run.bad = !run.fault && !last;
    }
}

// What the run gives the program, the lock held again: a bus-master error, the
// bad-block code, or the command's end (the sense of a CHECK CONDITION kept),
// which a paused program gets when it runs again.
void U320Model::report(BlockCommand const& command, Injection const& injection, BlockRun run)
{
    Outcome& outcome = run.outcome;
    if (run.fault) {
        nameBlock(outcome.index);
        raiseError(InterruptDmaError);
        return;
    }
    if (run.bad) {
        raiseCode(CodeBadBlock, outcome.index);
        return;
    }
    if (outcome.kind == ScsiOutcome::status && outcome.status == ScsiStatus::checkCondition && run.sense)
        m_sense.push_back({ command.target, command.lun, std::move(*run.sense) });
    if (injection.fault != Fault::none)
        injectAfter(injection, std::move(outcome));
    else if (m_run == Run::program)
        finish(outcome);
    else
        m_outcome = std::move(outcome); // paused meanwhile: reported when it runs again
}

// A fault before the command: true when the block does not run now.
bool U320Model::injectBefore(Injection const& injection, Held const& block)
{
    if (injection.fault == Fault::none || (injection.afterCommand && injection.fault != Fault::selectionTimeout))
        return false;
    switch (injection.fault) {
    case Fault::selectionTimeout:
        selectionTimedOut(block.index);
        break;
    case Fault::busFree:
        targetLeft(block.index);
        break;
    case Fault::busReset:
        busReset();
        break;
    case Fault::parityError:
        m_runOnResume = block;
        raiseBusEvent(BusEventParity, block.index);
        break;
    case Fault::sequencerCode:
        m_runOnResume = block;
        raiseCode(injection.code, block.index);
        break;
    case Fault::none:
        break;
    }
    return true;
}

// A fault in place of the end of a command that ran.
void U320Model::injectAfter(Injection const& injection, Outcome outcome)
{
    switch (injection.fault) {
    case Fault::busFree:
        targetLeft(outcome.index);
        break;
    case Fault::busReset:
        busReset();
        break;
    case Fault::parityError:
        m_outcome = std::move(outcome);
        raiseBusEvent(BusEventParity, m_outcome->index);
        break;
    case Fault::sequencerCode:
        m_outcome = std::move(outcome);
        raiseCode(injection.code, m_outcome->index);
        break;
    default:
        break;
    }
}

// Every target drops what it was doing and the sense it held; the chip
// reports the reset and stops.
void U320Model::busReset()
{
    m_sense.clear();
    m_outcome.reset();
    m_completeOnResume.reset();
    m_runOnResume.reset();
    m_banks[ModeConfig * 0x100u + RegBusEvents] |= BusResetSeen;
    m_common[RegInterruptStatus] |= InterruptScsi;
    pauseSelf();
    updateLine();
}

void U320Model::injectNow(Injection injection)
{
    std::lock_guard<std::mutex> hold(m_lock);
    switch (injection.fault) {
    case Fault::selectionTimeout:
        raiseBusEvent(BusEventSelectionTimeout, linkNone);
        break;
    case Fault::busFree:
        targetLeft(linkNone);
        break;
    case Fault::parityError:
        raiseBusEvent(BusEventParity, linkNone);
        break;
    case Fault::busReset:
        busReset();
        break;
    case Fault::sequencerCode:
        raiseCode(injection.code, linkNone);
        break;
    case Fault::none:
        break;
    }
}

void U320Model::dropSense(uint8_t target, uint16_t lun, bool wholeTarget)
{
    m_sense.erase(std::remove_if(m_sense.begin(), m_sense.end(),
                                 [&](Sense const& s) { return s.target == target && (wholeTarget || s.lun == lun); }),
                  m_sense.end());
}

// The target at the block's id does not answer its selection.
void U320Model::selectionTimedOut(uint16_t index)
{
    raiseBusEvent(BusEventSelectionTimeout, index);
}

// The target left the bus amid the block: the program lets a connected
// target's bus free interrupt.
void U320Model::targetLeft(uint16_t index)
{
    raiseBusEvent(BusEventBusFree, index);
}

// What the chip reports of a command that ended.
void U320Model::finish(Outcome const& outcome)
{
    if (outcome.kind == ScsiOutcome::selectionTimeout) {
        selectionTimedOut(outcome.index);
    } else if (outcome.kind != ScsiOutcome::status) {
        targetLeft(outcome.index);
    } else if (!goodStatus(outcome.status)) {
        m_high[RegStatusByte - RegHighWindow] = outcome.status;
        m_statusOffered = true;
        raiseCode(CodeStatus, outcome.index);
    } else if (outcome.residual) {
        writeResidual(outcome);
        m_completeOnResume = outcome.index;
        raiseCode(CodeResidual, outcome.index);
    } else {
        complete(outcome.index);
    }
}

// A block whose selection failed: the chip's lists show it as its target's
// only block (the target's chain ends with it and it links to nothing), as the
// host expects when it takes the block out of them.
void U320Model::showAlone(uint16_t index)
{
    uint8_t* p = page(index);
    p[CbTargetLink] = 0;
    p[CbTargetLink + 1] = LinkNoneHigh;
    uint8_t const target = p[m_modeDigit == placeholderModeDigit[1] ? CbTargetB : CbTargetA] % targetCount;
    setHighPair(RegTargetTails + 2 * target, index);
}

// The page of a short transfer: the bytes left of the entry in transfer and
// that entry's place in the list; a single-entry block says the residual is
// all that is left.
void U320Model::writeResidual(Outcome const& outcome)
{
    uint8_t* p = page(outcome.index);
    p[CbTransferState] &= uint8_t(~DataDone);
    uint32_t left = outcome.residual;
    uint32_t inTransfer = 0;
    uint32_t entry = 0;
    uint32_t const entries = uint32_t(outcome.list.size() / 2);
    // From the end: the entry where the transfer stopped.
    for (uint32_t i = entries; i-- > 0;) {
        uint32_t const length = outcome.list[2 * i + 1] & dataLengthMask;
        entry = i;
        if (left <= length) {
            inTransfer = left;
            break;
        }
        left -= length;
    }
    if (outcome.dataMode == DataModeList) {
        p[CbDataMode] = DataModeList;
        uint32_t const at = outcome.listBus + entry * dataListEntryBytes;
        for (uint32_t i = 0; i < 4; ++i)
            p[CbDataList + i] = uint8_t(at >> (8 * i));
    } else {
        p[CbDataMode] = uint8_t(outcome.dataMode | DataResidualWhole);
        inTransfer = outcome.residual;
    }
    p[CbDataMode] &= uint8_t(~DataDone);
    for (uint32_t i = 0; i < 3; ++i)
        p[CbDataLength + i] = uint8_t(inTransfer >> (8 * i));
}

// The entry at the chip's place in the completion queue, then the interrupt.
void U320Model::complete(uint16_t index)
{
    uint8_t* channel2 = &m_banks[ModeChannel2 * 0x100u];
    uint8_t const shift = std::min<uint8_t>(channel2[RegCompletionSize] & completionSizeMask, completionSizeShiftMax);
    uint32_t const entries = completionEntriesMin << shift;
    uint32_t position = le16(&channel2[RegCounterLow]);
    if (position >= entries)
        position = 0;
    uint8_t& pass = m_high[RegCompletionPass - RegHighWindow];
    uint8_t entry[completionEntryBytes] = {};
    entry[completionIndex] = uint8_t(index);
    entry[completionIndex + 1] = uint8_t(index >> 8);
    entry[completionPassByte] = pass;
    if (!m_host->dma.write(highWord(RegCompletionQueue) + position * completionEntryBytes, entry, sizeof entry)) {
        raiseError(InterruptDmaError);
        return;
    }
    if (++position == entries) {
        position = 0;
        ++pass;
    }
    channel2[RegCounterLow] = uint8_t(position);
    channel2[RegCounterHigh] = uint8_t(position >> 8);
    m_common[RegInterruptStatus] |= InterruptComplete;
    updateLine();
}

// The block in the index registers of every mode and on the bus.
void U320Model::nameBlock(uint16_t index)
{
    for (uint8_t mode : registerModes) {
        m_banks[mode * 0x100u + RegIndexLow] = uint8_t(index);
        m_banks[mode * 0x100u + RegIndexHigh] = uint8_t(index >> 8);
    }
    m_banks[ModeConfig * 0x100u + RegBusIndexLow] = uint8_t(index);
    m_banks[ModeConfig * 0x100u + RegBusIndexHigh] = uint8_t(index >> 8);
}

void U320Model::pauseSelf()
{
    m_common[RegHostControl] |= HostPause;
    m_run = Run::stopped;
    m_resume = true;
}

void U320Model::raiseCode(uint8_t code, uint16_t index)
{
    nameBlock(index);
    m_common[RegSequencerCode] = code;
    m_common[RegInterruptStatus] |= InterruptSequencer;
    pauseSelf();
    updateLine();
}

void U320Model::raiseBusEvent(uint8_t event, uint16_t index)
{
    if ((event & BusEventSelectionTimeout) && !none(index) && index < m_pages)
        showAlone(index);
    if (event & BusEventBusFree) // the program lets a connected target's bus free interrupt
        m_banks[ModeConfig * 0x100u + RegEnables57] |= Enables57Release;
    nameBlock(index);
    m_banks[ModeConfig * 0x100u + RegBusEvents] |= event;
    m_common[RegInterruptStatus] |= InterruptScsi;
    pauseSelf();
    updateLine();
}

void U320Model::raiseError(uint8_t bit)
{
    if (bit == InterruptDmaError)
        m_banks[ModeEnables * 0x100u + RegDmaStatus] |= MasterErrorRead;
    m_common[RegInterruptStatus] |= bit;
    pauseSelf();
    updateLine();
}

void U320Model::updateLine()
{
    uint8_t const host = m_common[RegHostControl];
    bool const asserted = (host & HostInterruptEnable) && !(host & HostReset)
        && (m_common[RegInterruptStatus] & InterruptLineMask);
    if (asserted == m_line)
        return;
    m_line = asserted;
    if (m_host)
        m_host->interrupt.setLevel(asserted);
}

std::vector<uint8_t> U320Model::programMemory()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_program;
}

uint8_t U320Model::pageByte(uint32_t page, uint32_t offset)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pageRam[(page % m_pages) * controlBlockPageBytes + offset % controlBlockPageBytes];
}

bool U320Model::programRunning()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_run == Run::program;
}

bool U320Model::interruptAsserted()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_line;
}

// The bus by hand while a block is in its message phases (mode 0x33): the
// target's phase and attention, its byte, and the request it keeps up.
bool U320Model::busRead(uint32_t index, uint8_t& value)
{
    if (!m_message || m_common[RegModePointer] != ModeConfig)
        return false;
    SpiNegotiator& target = m_targets[m_message->target];
    SpiNegotiator::Phase const phase = target.phase();
    switch (index) {
    case RegBusSignals:
        value = uint8_t(phaseBits(phase) | (target.attention() ? BusAttention : 0));
        return true;
    case RegBusByte:
        value = target.offered();
        target.take();
        return true;
    case RegBusBytePeek:
        value = target.offered();
        return true;
    case RegRejectContext:
        value = target.rejectedLast() ? uint8_t(RejectOwnMessage) : uint8_t(0);
        return true;
    case RegBusEvents:
        value = uint8_t(banked(index) | (phase == SpiNegotiator::Phase::free ? 0 : BusRequest));
        return true;
    default:
        return false;
    }
}

bool U320Model::busWrite(uint32_t index, uint8_t value)
{
    if (!m_message || m_common[RegModePointer] != ModeConfig)
        return false;
    SpiNegotiator& target = m_targets[m_message->target];
    switch (index) {
    case RegExpectedPhase:
        // Raises attention; it drops with the last byte of a message.
        banked(index) = value;
        if (value & BusAttention)
            target.setAttention(true);
        return true;
    case RegBusByte:
        target.receive(value);
        if (target.phase() == SpiNegotiator::Phase::free) {
            // The target dropped the task and left the bus: the block ends here.
            banked(RegBusEvents) |= BusEventBusFree;
            m_common[RegInterruptStatus] |= InterruptScsi;
            m_message.reset();
        }
        return true;
    case RegBusEvents:
        if (value & BusHandshakeClear)
            target.dropAttentionWithNextByte();
        banked(index) &= uint8_t(~value);
        return true;
    default:
        return false;
    }
}

// Goes on after the host served a message phase: the program takes what the
// host left of the target's message, takes the header of the target's next
// extended message itself, and stops for every phase it leaves to the host;
// once the target goes on to the command, the block runs.
bool U320Model::continueMessages(std::unique_lock<std::mutex>& hold)
{
    MessageBlock& message = *m_message;
    SpiNegotiator& target = m_targets[message.target];
    if (++message.interrupts > messageInterruptsMax)
        target.release();
    uint16_t const index = message.block.index;
    switch (target.phase()) {
    case SpiNegotiator::Phase::messageIn:
        if (!target.atMessageStart()) {
            while (target.phase() == SpiNegotiator::Phase::messageIn && !target.atMessageStart())
                target.take();
            return true;
        }
        if (target.offered() == Spi::MessageExtended) {
            target.take();
            uint8_t const length = target.offered();
            target.take();
            m_high[RegStatusByte - RegHighWindow] = length;
            raiseCode(CodeExtendedMessageIn, index);
        } else {
            raiseCode(CodeMessageIn, index);
        }
        return true;
    case SpiNegotiator::Phase::messageOut:
        raiseCode(CodeMessageOut, index);
        return true;
    case SpiNegotiator::Phase::command: {
        Held block = message.block;
        m_message.reset();
        uint8_t& control = block.bytes[CbMessageControl];
        control = control == MessageUntaggedNegotiate ? MessageUntagged : MessageTagged;
        runBlock(hold, block);
        return true;
    }
    default:
        m_message.reset();
        raiseBusEvent(BusEventBusFree, index);
        return true;
    }
}

void U320Model::setTargetAbility(uint8_t target, SpiAbility ability)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_targets.at(target).setAbility(ability);
}

SpiAgreement U320Model::targetAgreement(uint8_t target)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_targets.at(target).agreement();
}

}
