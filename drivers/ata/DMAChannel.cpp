/*
 * Drives the bus-master registers of an IDE function and the descriptor tables its two channels
 * read from physical memory. A transfer runs prepare(), start(), stop() in that order: prepare()
 * loads table and direction, start() sets the engine going, and stop() halts it and keeps the
 * final status, which failed() and finished() then judge. DMAController reserves the ports,
 * allocates one memory block split between the channels, and gives both the same lock when the
 * hardware can run only one of them at a time.
 */
#include "drivers/ata/DMAChannel.h"

#include "drivers/ata/AtaDefs.h"
#include "drivers/ata/AtaRules.h"
#include "drivers/common/DriverLog.h"
#include "runtime/IOPort.h"

namespace {

constexpr uint32_t tableMemoryBytes = 4096;
// Half of the 4096 bytes for each channel: the first table starts at offset 0, the second at
// 0x800.
constexpr uint32_t tableBytesPerChannel = 0x800;

}

// The error and interrupt bits of the status register are cleared by writing 1 to them. The clear
// value therefore sets both and repeats the other bits as read here, so that clearing the status
// doesn't change them.
DMAChannel::DMAChannel(uint16_t base, Ref<Mon> const& simplexLock, Ref<PMem> const& tableMemory, uint32_t tableOffset,
                       uint32_t tableSize)
    : m_commandPort(uint16_t(base + BusMaster::commandOffset))
    , m_statusPort(uint16_t(base + BusMaster::statusOffset))
    , m_tablePort(uint16_t(base + BusMaster::tableOffset))
    , m_commandValue(0)
    , m_startValue(BusMaster::start)
    , m_statusClearValue(uint8_t(IOPort::in8(base + BusMaster::statusOffset) | BusMaster::error | BusMaster::interrupt))
    , m_lastStatus(0)
    , m_started(false)
    , m_maxBytes(tableSize / Prd::entryBytes * Prd::pieceBytes)
    , m_entries(tableSize / Prd::entryBytes)
    , m_simplexLock(simplexLock)
    , m_tableMemory(tableMemory)
    , m_tablePhysical(tableMemory->physicalAddress(tableOffset))
    , m_table(reinterpret_cast<uint32_t*>(tableMemory->address(tableOffset)))
{
    IOPort::out8(m_statusPort, m_statusClearValue);
    IOPort::out32(m_tablePort, m_tablePhysical);
}

// The size check alone isn't enough: how many entries a transfer takes also depends on where its
// address lies, so buildPrdTable() can still answer 0. An empty transfer is refused the same way.
bool DMAChannel::prepare(uint32_t physicalAddress, uint32_t bytes, bool write)
{
    if (bytes > m_maxBytes || !m_table)
        return false;
    if (AtaRules::buildPrdTable(physicalAddress, bytes, m_table, m_entries) == 0)
        return false;
    m_commandValue = write ? 0 : BusMaster::toMemory;
    m_startValue = uint8_t(m_commandValue | BusMaster::start);
    // The start bit is still clear in this value, so direction and table address are in place
    // before start() sets the engine going.
    IOPort::out32(m_tablePort, m_tablePhysical);
    IOPort::out8(m_commandPort, m_commandValue);
    IOPort::out8(m_statusPort, m_statusClearValue);
    return true;
}

// On a simplex controller the lock is held from here until stop(), so a start() on the other
// channel waits for that long. A repeated call skips the lock but writes the start value again.
void DMAChannel::start()
{
    if (m_started)
        DriverLog::line("WARNING: multiple call of DMAChannel::start()");
    else if (m_simplexLock)
        m_simplexLock->lock();
    m_started = true;
    IOPort::out8(m_commandPort, m_startValue);
}

uint8_t DMAChannel::stop()
{
    // Writing the command value without the start bit halts the engine and keeps the direction
    // bit.
    if (m_started)
        IOPort::out8(m_commandPort, m_commandValue);
    // The status must be read before it is cleared, or the error bit that failed() looks for would
    // be lost.
    m_lastStatus = IOPort::in8(m_statusPort);
    IOPort::out8(m_statusPort, m_statusClearValue);
    // Only a started transfer holds the lock, so a stop() without a start() just reads and clears
    // the status.
    if (m_started) {
        m_started = false;
        if (m_simplexLock)
            m_simplexLock->unlock();
    }
    return m_lastStatus;
}

void DMAChannel::clearStatus()
{
    IOPort::out8(m_statusPort, m_statusClearValue);
}

uint8_t DMAChannel::readStatus()
{
    return IOPort::in8(m_statusPort);
}

bool DMAChannel::failed() const
{
    return (m_lastStatus & BusMaster::error) != 0;
}

// Judges the status that stop() saved, not the live register; readStatus() gives the live one.
bool DMAChannel::finished() const
{
    return !(m_lastStatus & BusMaster::active);
}

// When the memory or the ports can't be had, both channels stay null and channel() answers null.
DMAController::DMAController(uint16_t base)
    : m_basePort(base)
    , m_portsReserved(false)
{
    DriverLog::line("DMAController:");
    m_tableMemory = PMem::create(tableMemoryBytes, false, tableMemoryBytes);
    if (!m_tableMemory)
        return;
    DriverLog::hex("- PMem allocated @ ", m_tableMemory->physicalAddress(0));
    if (!IOPort::res(base, false, BusMaster::ports))
        return;
    m_portsReserved = true;
    DriverLog::line("- IO reserved");
    Ref<Mon> lock;
    // One channel reporting simplex is enough to make both share a lock. Otherwise the lock stays
    // null and the channels transfer independently.
    if ((IOPort::in8(base + BusMaster::statusOffset) & BusMaster::simplex)
        || (IOPort::in8(base + BusMaster::secondaryOffset + BusMaster::statusOffset) & BusMaster::simplex)) {
        DriverLog::line("- SIMPLEX DMA controller found");
        lock = Mon::create();
    }
    m_channel[0] = new DMAChannel(base, lock, m_tableMemory, 0, tableBytesPerChannel);
    m_channel[1] = new DMAChannel(uint16_t(base + BusMaster::secondaryOffset), lock, m_tableMemory,
                                  tableBytesPerChannel, tableBytesPerChannel);
}

DMAController::~DMAController()
{
    // The channels use the port range, so their references are dropped before the range is given
    // back.
    m_channel[0] = Ref<DMAChannel>();
    m_channel[1] = Ref<DMAChannel>();
    if (m_portsReserved)
        IOPort::unres(m_basePort, BusMaster::ports);
}

Ref<DMAChannel> DMAController::channel(bool primary)
{
    return m_channel[primary ? 0 : 1];
}
