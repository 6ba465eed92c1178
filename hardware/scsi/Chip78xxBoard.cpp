/*
 * Makes two chip models look like one device on the bus. Accesses go down to both through readBoth
 * and writeBoth, so each sees the program being loaded and can tell whether it is its own, and
 * playsU160 picks whose answer the host gets. Interrupts come back up through one output per model
 * into setLevel, which merges them into a single line.
 */
#include "hardware/scsi/Chip78xxBoard.h"

namespace HostKernel {

namespace {

// The U160 model's view of the same board.
U160Model::Setup u160Setup(Chip78xxModel::Setup const& setup)
{
    U160Model::Setup u160 = {};
    u160.vendor = Chip78xx::pciVendorId;
    u160.device = setup.device;
    u160.revision = setup.revision;
    u160.subsystem = setup.subsystem;
    u160.deviceConfig = setup.deviceConfig;
    u160.slots = setup.slots;
    return u160;
}

}

Chip78xxBoard::Chip78xxBoard(Chip78xxModel::Setup const& setup)
    : m_78xx(setup)
    , m_u160(u160Setup(setup))
{
}

// Every access reaches both models; a read answers with the playing one's value.
template <class Access> uint32_t Chip78xxBoard::readBoth(Access access)
{
    uint32_t const chip78xx = access(static_cast<DeviceModel&>(m_78xx));
    uint32_t const u160 = access(static_cast<DeviceModel&>(m_u160));
    // Asked after both reads are done, since neither may be skipped whoever answers.
    return playsU160() ? u160 : chip78xx;
}

template <class Access> void Chip78xxBoard::writeBoth(Access access)
{
    access(static_cast<DeviceModel&>(m_78xx));
    access(static_cast<DeviceModel&>(m_u160));
}

uint32_t Chip78xxBoard::configRead(uint32_t offset)
{
    return readBoth([&](DeviceModel& m) { return m.configRead(offset); });
}

void Chip78xxBoard::configWrite(uint32_t offset, uint32_t value)
{
    writeBoth([&](DeviceModel& m) { m.configWrite(offset, value); });
}

uint32_t Chip78xxBoard::ioRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    return readBoth([&](DeviceModel& m) { return m.ioRead(bar, offset, width); });
}

void Chip78xxBoard::ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    writeBoth([&](DeviceModel& m) { m.ioWrite(bar, offset, width, value); });
}

uint32_t Chip78xxBoard::memoryRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    return readBoth([&](DeviceModel& m) { return m.memoryRead(bar, offset, width); });
}

void Chip78xxBoard::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    writeBoth([&](DeviceModel& m) { m.memoryWrite(bar, offset, width, value); });
}

void Chip78xxBoard::attach(ModelServices const& services)
{
    // Set before the models are attached, so that a level they raise finds the host's line.
    m_host.emplace(services);
    // The models share the host's services except the interrupt, where each gets its own output so
    // that setLevel can tell them apart.
    m_78xx.attach({ services.dma, m_outputs[output78xx], services.sequencer, services.scsi });
    m_u160.attach({ services.dma, m_outputs[outputU160], services.sequencer, services.scsi });
}

void Chip78xxBoard::detach()
{
    m_78xx.detach();
    m_u160.detach();
}

void Chip78xxBoard::sequencerStep()
{
    m_78xx.sequencerStep();
    m_u160.sequencerStep();
}

void Chip78xxBoard::setLevel(uint32_t index, bool asserted)
{
    // Each model calls in under its own lock, so two calls can overlap; this lock guards the
    // levels they share.
    std::lock_guard<std::mutex> hold(m_lineLock);
    m_levels[index] = asserted;
    // If one model drops its level while the other still asserts, the line stays up and the host
    // is not called.
    bool const line = m_levels[output78xx] || m_levels[outputU160];
    if (line == m_line)
        return;
    m_line = line;
    if (m_host)
        m_host->interrupt.setLevel(line);
}

}
