#include "drivers/ata/ATAProtocol.h"

#include "drivers/ata/IDEChannel.h"
#include "drivers/common/DriverLog.h"
#include "runtime/Assert.h"

namespace {

// IDENTIFY DEVICE / IDENTIFY PACKET DEVICE and SET FEATURES.
constexpr uint32_t identifyWriteMask = 0xC0;
constexpr uint32_t identifyReadMask = 0xC0;
constexpr uint32_t identifyErrorMask = 0xFE;
constexpr uint32_t featuresWriteMask = 0xC6;
constexpr uint32_t featuresReadMask = 0xFE;
constexpr uint32_t featuresErrorMask = 0xC2;
constexpr uint32_t identifyBlockBytes = 512;

}

ATAProtocol::ATAProtocol(IDEChannel* channel, bool master, Ref<DMAChannel> const& dma)
    : m_channel(channel)
    , m_dma(dma)
    , m_deviceSelect(master ? AtaSelect::master : AtaSelect::slave)
    , m_results {}
{
}

bool ATAProtocol::adapterGone() const
{
    return m_channel && m_channel->adapterGone();
}

void ATAProtocol::setLba(bool on)
{
    m_deviceSelect = uint8_t(on ? m_deviceSelect | AtaSelect::lba : m_deviceSelect & ~AtaSelect::lba);
}

bool ATAProtocol::identify(uint8_t* buffer)
{
    TaskfileRequest request = taskfileTemplate(AtaCommand::identify, identifyWriteMask, identifyReadMask,
                                               identifyErrorMask, identifyBlockBytes, 1, 1, false, m_results);
    request.buffer = buffer;
    return pin(request);
}

bool ATAProtocol::identifyPacket(uint8_t* buffer)
{
    TaskfileRequest request = taskfileTemplate(AtaCommand::identifyPacket, identifyWriteMask, identifyReadMask,
                                               identifyErrorMask, identifyBlockBytes, 1, 1, false, m_results);
    request.buffer = buffer;
    return pin(request);
}

bool ATAProtocol::setFeatures(uint8_t feature, uint32_t value)
{
    TaskfileRequest request = taskfileTemplate(AtaCommand::setFeatures, featuresWriteMask, featuresReadMask,
                                               featuresErrorMask, 0, 0, 0, false, m_results);
    request.regs[AtaReg::features] = feature;
    request.regs[AtaReg::count] = uint8_t(value);
    request.regs[AtaReg::lbaLow] = uint8_t(value >> 8);
    request.regs[AtaReg::lbaMid] = uint8_t(value >> 16);
    request.regs[AtaReg::lbaHigh] = uint8_t(value >> 24);
    return pnd(request);
}

bool ATAProtocol::enter(TaskfileRequest& request)
{
    m_channel->lockChannel();
    request.errorFlags = m_channel->adapterGone() ? TaskfileError::adapterGone : 0;
    request.regs[AtaReg::device] = uint8_t((request.regs[AtaReg::device] & AtaSelect::lowNibble) | m_deviceSelect);
    return request.errorFlags == 0;
}

bool ATAProtocol::leave(TaskfileRequest& request, char const* tag)
{
    m_channel->unlockChannel();
    if (request.errorFlags)
        DriverLog::hex(tag, request.errorFlags);
    return request.errorFlags == 0;
}

bool ATAProtocol::pnd(TaskfileRequest& request)
{
    if (!enter(request))
        return leave(request, "PND: ");
    m_channel->beginCommand();
    m_channel->writeTaskfile(request);
    if (m_channel->waitReady(request, IDEChannel::commandWaitMs, true))
        m_channel->checkStatus(request, true);
    m_channel->endCommand();
    return leave(request, "PND: ");
}

bool ATAProtocol::pin(TaskfileRequest& request)
{
    KORVANE_ASSERT(request.blocksPerDrq > 0);
    if (!enter(request))
        return leave(request, "PIN: ");
    m_channel->beginCommand();
    m_channel->writeTaskfile(request);
    uint32_t remaining = request.blockCount;
    while (remaining > 0) {
        if (!m_channel->waitReady(request, IDEChannel::commandWaitMs, true))
            break;
        if (!m_channel->checkStatus(request, false))
            break;
        uint32_t const n = remaining < request.blocksPerDrq ? remaining : request.blocksPerDrq;
        m_channel->readData(request.buffer, n * request.bytesPerBlock / 2);
        request.buffer += n * request.bytesPerBlock;
        remaining -= n;
    }
    m_channel->endCommand();
    if (request.errorFlags == 0) {
        request.results[AtaReg::status] = m_channel->readStatus();
        m_channel->checkStatus(request, true);
    }
    return leave(request, "PIN: ");
}

bool ATAProtocol::pot(TaskfileRequest& request)
{
    KORVANE_ASSERT(request.blocksPerDrq > 0);
    if (!enter(request))
        return leave(request, "POT: ");
    m_channel->writeTaskfile(request);
    uint32_t remaining = request.blockCount;
    // No interrupt comes before the first block.
    if (m_channel->waitReady(request, IDEChannel::commandWaitMs, false)) {
        m_channel->beginCommand();
        while (remaining > 0) {
            if (!m_channel->checkStatus(request, false))
                break;
            uint32_t const n = remaining < request.blocksPerDrq ? remaining : request.blocksPerDrq;
            m_channel->writeData(request.buffer, n * request.bytesPerBlock / 2);
            request.buffer += n * request.bytesPerBlock;
            remaining -= n;
            if (!m_channel->waitReady(request, IDEChannel::commandWaitMs, true))
                break;
        }
        m_channel->endCommand();
        if (request.errorFlags == 0)
            m_channel->checkStatus(request, true);
    }
    return leave(request, "POT: ");
}

bool ATAProtocol::dmaTransfer(TaskfileRequest& request, uint32_t physicalAddress, uint32_t bytes, bool write)
{
    if (!enter(request))
        return leave(request, "DMA: ");
    if (!m_dma || !m_dma->prepare(physicalAddress, bytes, write)) {
        request.errorFlags = TaskfileError::tableTooSmall;
    } else {
        m_channel->beginCommand();
        m_channel->writeTaskfile(request);
        m_channel->waitReady(request, IDEChannel::commandWaitMs, true);
        m_channel->checkStatus(request, true);
        m_channel->endCommand();
    }
    bool const ok = leave(request, "DMA: ");
    if (!ok && m_dma)
        DriverLog::hex("dmasta: ", m_dma->lastStatus());
    return ok;
}
