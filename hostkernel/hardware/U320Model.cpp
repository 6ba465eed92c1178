/*
 * Host accesses through the port ranges or the memory window are cut into single bytes, and
 * readIndex and writeIndex find the store behind each index: common registers, the bank of the
 * selected mode, the high registers or a control-block page. Host control drives the run state:
 * clearing pause starts the stub, the program or silence, depending on what program memory holds,
 * and setting it stops the run. The stub's copying happens later, in sequencerStep. One lock
 * guards registers and memories during all this, and register writes and steps that change
 * interrupt status or host control end in updateLine, which passes level changes to the host.
 */
#include "hostkernel/hardware/U320Model.h"

#include "hostkernel/hardware/HardwareBus.h"
#include "hostkernel/hardware/SequencerThread.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace HostKernel {

using namespace U320;

namespace {

// One bank for each value the mode pointer's byte can hold, so no pointer value reaches outside
// m_banks.
constexpr uint32_t modeCount = 256;
constexpr uint32_t subsystem = VendorId; // subsystem id 0

std::string placeholderHeader(uint8_t digit)
{
    return std::string(PlaceholderHeaderStart) + char(digit) + PlaceholderHeaderEnd;
}

std::string placeholderStub(uint8_t digit)
{
    return std::string(PlaceholderStubStart) + char(digit) + '\n';
}

}

U320Model::U320Model(uint16_t device, uint8_t revision, uint32_t pages)
    : m_device(device)
    , m_revision(revision)
    , m_pages(pages)
    , m_modeDigit(PlaceholderModeDigit[revision >= LateRevisionFirst ? 1 : 0])
    , m_programBytes(revision >= LateRevisionFirst ? ProgramBytesLate : ProgramBytesEarly)
    , m_banks(modeCount * 0x100)
    , m_pageRam(pages * ControlBlockPageBytes)
    , m_program(ProgramMemoryBytes)
{
    // Power of two, because page numbers beyond the fitted pages wrap onto them.
    assert(pages > 0 && pages <= ControlBlockPagesMax && (pages & (pages - 1)) == 0);
    // Power on: in reset and paused.
    resetChip();
    // Set after resetChip, which zeroes host control with the other common registers.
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
    // Only one dword of configuration space is kept here; other offsets read 0, and writes to them
    // are dropped.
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
    // The window is larger than the register set: offsets from RegisterCount on read 0 and ignore
    // writes.
    return bar == barMemory ? rangeRead(0, RegisterCount, offset, width) : 0;
}

void U320Model::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    if (bar == barMemory)
        rangeWrite(0, RegisterCount, offset, width, value);
}

void U320Model::attach(ModelServices const& services)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_host.emplace(services);
}

// Wider accesses take the registers in index order, lowest byte first.
uint32_t U320Model::rangeRead(uint32_t first, uint32_t limit, uint32_t offset, uint32_t width)
{
    // Held for the whole access, so a sequencer step cannot change registers between the bytes of
    // one wide read.
    std::lock_guard<std::mutex> hold(m_lock);
    uint32_t value = 0;
    // Bytes past the range read 0. With limit 0x100, a 4-byte read at 0xFE takes two registers and
    // leaves the upper 16 bits 0. Testing offset first keeps limit - offset from wrapping below
    // zero.
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < limit && i < limit - offset)
            value |= uint32_t(readIndex(first + offset + i)) << (8 * i);
    return value;
}

void U320Model::rangeWrite(uint32_t first, uint32_t limit, uint32_t offset, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The order matters because each byte takes effect at once: a mode pointer written by the
    // lowest byte already selects the bank for the bytes after it.
    for (uint32_t i = 0; i < width && i < 4; ++i)
        if (offset < limit && i < limit - offset)
            writeIndex(first + offset + i, uint8_t(value >> (8 * i)));
}

uint8_t& U320Model::banked(uint32_t index)
{
    // The index must be below 0x100, or it would land in the next mode's bank; callers deal with
    // the high registers first. Mode 3, index 0x20 is byte 0x320.
    return m_banks[m_common[RegModePointer] * 0x100u + index];
}

// The selected page's byte, when the index is one of the page window in the
// configuration mode.
uint8_t* U320Model::pageByteLocked(uint32_t index)
{
    if (index < RegPageBytes || index >= RegPageBytes + ControlBlockPageBytes || m_common[RegModePointer] != ModeConfig)
        return nullptr;
    uint8_t const* config = &m_banks[ModeConfig * 0x100u];
    // The page number comes from the configuration mode's own bank. With 64 pages fitted, number
    // 0x45 (69) selects page 5.
    uint32_t const page = (uint32_t(config[RegPageHigh]) << 8 | config[RegPageLow]) % m_pages;
    return &m_pageRam[page * ControlBlockPageBytes + index - RegPageBytes];
}

uint32_t U320Model::programAddress(uint32_t lowIndex)
{
    // Both register pairs count instructions, low byte first, while program memory is addressed in
    // bytes, hence the multiplication; addresses past the end wrap.
    uint8_t const* pair = lowIndex == RegProgramCounterLow ? m_counter : m_programControl;
    return ((uint32_t(pair[1]) << 8 | pair[0]) * InstructionBytes) % ProgramMemoryBytes;
}

uint8_t U320Model::readIndex(uint32_t index)
{
    if (index < CommonRegisterCount)
        return m_common[index];
    switch (index) {
    case RegProgramAddressLow:
    case RegProgramAddressHigh:
    case RegSequencerControl:
        return m_programControl[index - RegProgramAddressLow];
    case RegProgramCounterLow:
    case RegProgramCounterHigh:
        return m_counter[index - RegProgramCounterLow];
    case RegProgramData:
        return 0;
    default:
        break;
    }
    // Asked before the high registers and the bank, so in the configuration mode a page index
    // reaches the page and not what lies under it.
    if (uint8_t* page = pageByteLocked(index))
        return *page;
    if (index >= RegHighWindow)
        return m_high[index - RegHighWindow];
    if (index == RegBoardControl && m_common[RegModePointer] == ModeConfig)
        return uint8_t(banked(index) | BoardReady); // the board answers at once
    // The low four bits are replaced by a fixed wide, free bus; the upper four are read as last
    // written.
    if (index == RegBusWidth && m_common[RegModePointer] == ModeConfig)
        return uint8_t((banked(index) & ~0x0F) | BusWide | BusStateFree);
    return banked(index);
}

void U320Model::writeIndex(uint32_t index, uint8_t value)
{
    switch (index) {
    case RegInterruptStatus:
    case RegSequencerCode:
        return;
    case RegInterruptAck:
        // Each 1 bit written clears that status bit, and the line drops once no cause that drives
        // it is left.
        m_common[RegInterruptStatus] &= uint8_t(~value);
        updateLine();
        return;
    case RegHostControl:
        writeHostControl(value);
        return;
    case RegProgramAddressLow:
    case RegProgramAddressHigh:
        m_programControl[index - RegProgramAddressLow] = value;
        // Recomputed from both bytes on each write, so the two halves may come in either order.
        // The data port then advances m_programByte alone; the address registers keep what was
        // written.
        m_programByte = programAddress(RegProgramAddressLow);
        return;
    case RegSequencerControl:
        m_programControl[index - RegProgramAddressLow] = value;
        return;
    case RegProgramData:
        m_program[m_programByte] = value;
        m_programByte = (m_programByte + 1) % ProgramMemoryBytes;
        // Placing bytes through the port, as the host does with the stub, restarts the chunk
        // numbering at 0.
        m_chunk = 0;
        return;
    case RegProgramCounterLow:
    case RegProgramCounterHigh:
        m_counter[index - RegProgramCounterLow] = value;
        return;
    default:
        break;
    }
    if (index < CommonRegisterCount) {
        m_common[index] = value;
        return;
    }
    if (uint8_t* page = pageByteLocked(index)) {
        *page = value;
        return;
    }
    if (index >= RegHighWindow) {
        m_high[index - RegHighWindow] = value;
        return;
    }
    uint8_t const mode = m_common[RegModePointer];
    if (index == RegBusEvents && mode == ModeConfig) {
        // Writing 1 clears an event: 0x0C held and 0x04 written leaves 0x08.
        banked(index) &= uint8_t(~value);
        return;
    }
    banked(index) = value;
    if (index == RegBoardControl && mode == ModeConfig) {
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
        // A flush is reported as done within the write that asks for it, so a host polling the
        // status does not wait.
        banked(RegFlushStatus) |= FlushBits;
    }
}

// Leaves the interrupt line alone and host control at 0; the caller sets both afterwards, and must
// hold the lock once the model is in use.
void U320Model::resetChip()
{
    std::fill(m_banks.begin(), m_banks.end(), 0);
    std::memset(m_high, 0, sizeof m_high);
    std::memset(m_common, 0, sizeof m_common);
    std::memset(m_programControl, 0, sizeof m_programControl);
    m_common[RegModePointer] = ModeReset;
    m_run = Run::stopped;
}

void U320Model::writeHostControl(uint8_t value)
{
    if (value & HostReset) {
        // Program memory and the control-block pages keep their bytes.
        resetChip();
        // Reset implies pause, so the sequencer cannot start until a later write clears both bits.
        m_common[RegHostControl] = value | HostPause;
        updateLine();
        return;
    }
    m_common[RegHostControl] = value;
    // Only the step from stopped to unpaused chooses what to run. Writing host control again while
    // unpaused, say to change the interrupt enable, does not restart the stub or program.
    if (value & HostPause) {
        m_run = Run::stopped;
    } else if (m_run == Run::stopped) {
        // The stub is recognised wherever the counter points, the program only at its start
        // address. The copy itself is left to sequencerStep, so this register write does no DMA.
        if (stubAtCounter()) {
            m_run = Run::stub;
            if (m_host)
                m_host->sequencer.wake();
        } else if (programAddress(RegProgramCounterLow) == ProgramStart && placeholderLoaded()) {
            m_run = Run::program;
        } else {
            m_run = Run::silent;
        }
    }
    // Needed even when the run state stays the same, since the interrupt enable bit may have
    // changed.
    updateLine();
}

bool U320Model::stubAtCounter()
{
    std::string const stub = placeholderStub(m_modeDigit);
    uint32_t const at = programAddress(RegProgramCounterLow);
    for (uint32_t i = 0; i < stub.size(); ++i)
        if (m_program[(at + i) % ProgramMemoryBytes] != uint8_t(stub[i]))
            return false;
    return true;
}

// True when the bytes are those of the placeholder program of the chip's mode
// at that program address.
bool U320Model::placeholderAt(uint32_t address, uint8_t const* bytes, uint32_t length)
{
    std::string const header = placeholderHeader(m_modeDigit);
    // Written as a subtraction so that a large address plus length cannot overflow and pass the
    // check.
    if (address > m_programBytes || length > m_programBytes - address)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t const at = address + i;
        // The placeholder is its header followed by zeros up to the program size, so a chunk lying
        // wholly past the header must be all zeros.
        uint8_t const expected = at < header.size() ? uint8_t(header[at]) : 0;
        if (bytes[i] != expected)
            return false;
    }
    return true;
}

bool U320Model::placeholderLoaded()
{
    return placeholderAt(ProgramStart, m_program.data(), m_programBytes);
}

// The loader stub: one chunk from the bus address in 0x176-0x179, as long as
// 0x17E-0x17F say, to the program address; reported with the sequencer
// interrupt when it is the placeholder's, then the sequencer pauses.
void U320Model::sequencerStep()
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_run != Run::stub || !m_host)
        return;
    uint32_t bus = 0;
    // Goes from the highest byte down, as the address is stored lowest byte first: 00 10 00 80
    // gives 0x80001000.
    for (uint32_t i = 4; i-- > 0;)
        bus = bus << 8 | m_high[RegChunkAddress - RegHighWindow + i];
    uint32_t const length = m_high[RegChunkLength - RegHighWindow] | m_high[RegChunkLength + 1 - RegHighWindow] << 8;
    uint32_t const chunk = m_chunk;
    DmaWindow& dma = m_host->dma;
    // The DMA runs without the lock, so register accesses can go on meanwhile; this is why the run
    // state is checked again below.
    hold.unlock();
    // A length of zero or beyond program memory skips the DMA and ends like a failed fetch:
    // silent, with no interrupt.
    bool const fits = length > 0 && length <= ProgramMemoryBytes;
    std::vector<uint8_t> bytes(fits ? length : 0);
    bool const fetched = fits && dma.read(bus, bytes.data(), length);
    hold.lock();
    if (m_run != Run::stub)
        return; // paused or reset meanwhile
    // Set before the checks, so each early return below leaves the sequencer silent until the host
    // pauses it.
    m_run = Run::silent;
    if (!fetched)
        return;
    // Kept because the loop moves m_programByte on; the comparison needs the place where this
    // chunk began. The next chunk continues after it unless the host writes the address again.
    uint32_t const address = m_programByte;
    for (uint8_t byte : bytes) {
        m_program[m_programByte] = byte;
        m_programByte = (m_programByte + 1) % ProgramMemoryBytes;
    }
    ++m_chunk;
    if (!placeholderAt(address, bytes.data(), length))
        return;
    // Code and status are set before updateLine raises the line, so the host finds the reason when
    // it looks.
    m_common[RegSequencerCode] = chunkCode(chunk);
    m_common[RegInterruptStatus] |= InterruptSequencer;
    m_common[RegHostControl] |= HostPause;
    // Stopped together with the pause bit, so the host's next unpause can start the stub for
    // another chunk.
    m_run = Run::stopped;
    updateLine();
}

void U320Model::updateLine()
{
    uint8_t const host = m_common[RegHostControl];
    bool const asserted = (host & HostInterruptEnable) && !(host & HostReset)
        && (m_common[RegInterruptStatus] & InterruptLineMask);
    // The host hears of changes only; a second cause arriving while the line is up sends nothing
    // new.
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
    return m_pageRam[(page % m_pages) * ControlBlockPageBytes + offset % ControlBlockPageBytes];
}

bool U320Model::programRunning()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // False while the loader stub is at work, even though the sequencer is unpaused then.
    return m_run == Run::program;
}

bool U320Model::interruptAsserted()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_line;
}

}
