#include "hardware/machine/ModelFunction.h"

#include "hardware/machine/MachineFirmware.h"

#include <cassert>
#include <cstdio>

namespace HostKernel {

namespace {

constexpr uint32_t commandWritable = PciCommand::io | PciCommand::memory | PciCommand::busMaster;
constexpr uint32_t pinA = 1;
constexpr uint32_t largestIoRange = 256;
constexpr uint32_t smallestMemoryRange = 16;
constexpr uint32_t smallestIoRange = 4;

std::string functionName(uint8_t slot)
{
    char name[32];
    std::snprintf(name, sizeof name, "model 00:%02x.0", slot);
    return name;
}

}

ModelFunction::ModelFunction(std::unique_ptr<DeviceModel> model, uint8_t slot, uint32_t source, InterruptLines& lines,
                             uint8_t* ram, uint32_t ramSize, MachineLog log)
    : m_model(std::move(model))
    , m_slot(slot)
    , m_source(source)
    , m_lines(lines)
    , m_dma(ram, ramSize, log, functionName(slot))
    , m_sequencer([this] { m_model->sequencerStep(); })
{
    for (uint32_t bar = 0; bar < PciFunctionEntry::barCount; ++bar) {
        uint32_t const size = m_model->barSize(bar);
        uint8_t const kind = m_model->barKind(bar);
        // Each range a power of two.
        assert(size == 0
               || ((size & (size - 1)) == 0 && kind == BarKind::io && size >= smallestIoRange && size <= largestIoRange)
               || ((size & (size - 1)) == 0 && kind == BarKind::memory && size >= smallestMemoryRange));
        (void)size;
        (void)kind;
    }
}

ModelFunction::~ModelFunction()
{
    stop();
}

uint32_t ModelFunction::configRead(uint32_t offset)
{
    if (offset >= PciConfig::spaceBytes || offset % 4)
        return 0xFFFFFFFFu;
    if (offset >= DeviceModel::ownConfigStart)
        return m_model->configRead(offset);
    std::lock_guard<std::mutex> hold(m_lock);
    switch (offset) {
    case PciConfig::ids:
        return uint32_t(m_model->deviceId()) << 16 | m_model->vendorId();
    case PciConfig::command:
        return m_command;
    case PciConfig::classRevision:
        return (m_model->classCode() & 0xFFFFFF) << 8 | m_model->revisionId();
    case PciConfig::subsystem:
        return m_model->subsystemIds();
    case PciConfig::interrupt:
        return pinA << 8 | m_interruptLine;
    default:
        break;
    }
    if (offset >= PciConfig::firstBar && offset < PciConfig::barEnd) {
        uint32_t const bar = (offset - PciConfig::firstBar) / 4;
        if (m_model->barSize(bar) == 0)
            return 0;
        return m_bar[bar] | (m_model->barKind(bar) == BarKind::io ? pciBarIoBit : 0);
    }
    return 0;
}

void ModelFunction::configWrite(uint32_t offset, uint32_t value)
{
    if (offset >= PciConfig::spaceBytes || offset % 4)
        return;
    if (offset >= DeviceModel::ownConfigStart) {
        m_model->configWrite(offset, value);
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (offset == PciConfig::command) {
        m_command = value & commandWritable;
    } else if (offset == PciConfig::interrupt) {
        m_interruptLine = uint8_t(value);
    } else if (offset >= PciConfig::firstBar && offset < PciConfig::barEnd) {
        uint32_t const bar = (offset - PciConfig::firstBar) / 4;
        uint32_t const size = m_model->barSize(bar);
        if (size == 0)
            return;
        uint32_t const low = m_model->barKind(bar) == BarKind::io ? 3 : 0xF;
        m_bar[bar] = value & ~(size - 1) & ~low;
        if (m_model->barKind(bar) == BarKind::io)
            m_bar[bar] = uint16_t(m_bar[bar]); // ports are 16 bits
    }
}

bool ModelFunction::decoded(uint8_t kind, uint32_t address, uint32_t width, uint32_t& bar, uint32_t& offset)
{
    if (width != 1 && width != 2 && width != 4)
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!(m_command & (kind == BarKind::io ? PciCommand::io : PciCommand::memory)))
        return false;
    for (bar = 0; bar < PciFunctionEntry::barCount; ++bar) {
        uint32_t const size = m_model->barSize(bar);
        if (size == 0 || m_model->barKind(bar) != kind || m_bar[bar] == 0)
            continue;
        if (address >= m_bar[bar] && address - m_bar[bar] <= size - width) {
            offset = address - m_bar[bar];
            return true;
        }
    }
    return false;
}

bool ModelFunction::decodesPort(uint16_t port, uint32_t width)
{
    uint32_t bar, offset;
    return decoded(BarKind::io, port, width, bar, offset);
}

template <typename Access> bool ModelFunction::routed(uint8_t kind, uint32_t address, uint32_t width, Access access)
{
    uint32_t bar, offset;
    if (!decoded(kind, address, width, bar, offset))
        return false;
    access(bar, offset);
    return true;
}

bool ModelFunction::portRead(uint16_t port, uint32_t width, uint32_t& value)
{
    return routed(BarKind::io, port, width,
                  [&](uint32_t bar, uint32_t offset) { value = m_model->ioRead(bar, offset, width); });
}

bool ModelFunction::portWrite(uint16_t port, uint32_t width, uint32_t value)
{
    return routed(BarKind::io, port, width,
                  [&](uint32_t bar, uint32_t offset) { m_model->ioWrite(bar, offset, width, value); });
}

bool ModelFunction::registerRead(uint32_t address, uint32_t width, uint32_t& value)
{
    return routed(BarKind::memory, address, width,
                  [&](uint32_t bar, uint32_t offset) { value = m_model->memoryRead(bar, offset, width); });
}

bool ModelFunction::registerWrite(uint32_t address, uint32_t width, uint32_t value)
{
    return routed(BarKind::memory, address, width,
                  [&](uint32_t bar, uint32_t offset) { m_model->memoryWrite(bar, offset, width, value); });
}

void ModelFunction::start(ScsiExecutor* scsi)
{
    m_model->attach(ModelServices { m_dma, *this, m_sequencer, scsi });
    m_sequencer.start();
}

void ModelFunction::stop()
{
    m_sequencer.stop();
    m_model->detach();
    setLevel(false);
}

void ModelFunction::setLevel(bool asserted)
{
    std::lock_guard<std::mutex> hold(m_lock);
    uint8_t const line = asserted ? m_interruptLine : 0;
    if (m_drivenLine && m_drivenLine != line)
        m_lines.set(m_drivenLine, false, m_source);
    if (line)
        m_lines.set(line, true, m_source);
    m_drivenLine = line;
}

}
