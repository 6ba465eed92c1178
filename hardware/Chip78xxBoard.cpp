/*
 * Joins two chip models into one board. Every configuration, port and memory access goes to both,
 * and playsU160() picks whose answer a read returns. Their separate interrupt outputs meet in
 * setLevel, which passes the host one combined line. The host's services must be attached before
 * that line can reach it.
 */
#include "hardware/Chip78xxBoard.h"

namespace HostKernel {

namespace {

// The U160 model's view of the same board.
U160Model::Setup u160Setup(Chip78xxModel::Setup const& setup)
{
    U160Model::Setup u160 = {};
    u160.vendor = Chip78xx::VendorId;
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

uint32_t Chip78xxBoard::configRead(uint32_t offset)
{
    uint32_t const a = m_78xx.configRead(offset);
    uint32_t const b = m_u160.configRead(offset);
    return playsU160() ? b : a;
}

void Chip78xxBoard::configWrite(uint32_t offset, uint32_t value)
{
    m_78xx.configWrite(offset, value);
    m_u160.configWrite(offset, value);
}

uint32_t Chip78xxBoard::ioRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    // Both models are read before one answer is chosen, because a read can move a chip's state,
    // such as its data port's position.
    uint32_t const a = m_78xx.ioRead(bar, offset, width);
    uint32_t const b = m_u160.ioRead(bar, offset, width);
    return playsU160() ? b : a;
}

void Chip78xxBoard::ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    m_78xx.ioWrite(bar, offset, width, value);
    m_u160.ioWrite(bar, offset, width, value);
}

uint32_t Chip78xxBoard::memoryRead(uint32_t bar, uint32_t offset, uint32_t width)
{
    uint32_t const a = m_78xx.memoryRead(bar, offset, width);
    uint32_t const b = m_u160.memoryRead(bar, offset, width);
    return playsU160() ? b : a;
}

void Chip78xxBoard::memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value)
{
    m_78xx.memoryWrite(bar, offset, width, value);
    m_u160.memoryWrite(bar, offset, width, value);
}

void Chip78xxBoard::attach(ModelServices const& services)
{
    // Kept before the models are attached, so that a level raised while attaching finds the host.
    m_host.emplace(services);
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

// The line is the OR of both outputs and the host hears just its changes. If both are asserted and
// one drops, the line stays up and nothing is sent; the second drop lowers it. The lock is held
// through the call, so changes arrive in order.
void Chip78xxBoard::setLevel(uint32_t index, bool asserted)
{
    std::lock_guard<std::mutex> hold(m_lineLock);
    m_levels[index] = asserted;
    bool const line = m_levels[output78xx] || m_levels[outputU160];
    if (line == m_line)
        return;
    m_line = line;
    if (m_host)
        m_host->interrupt.setLevel(line);
}

}
