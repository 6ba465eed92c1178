/*
 * Turns every ATA request into one port command. The transfer methods differ only in the address,
 * length and direction they pass to run, which completes the device register, finds a place for
 * the device's answer and turns the port's verdict into errorFlags.
 */
#include "drivers/ahci/AhciProtocol.h"

#include "drivers/ata/AtaDefs.h"

AhciProtocol::AhciProtocol(Ref<AhciPort> const& port)
    : ATAProtocol(nullptr, true, Ref<DMAChannel>())
    , m_port(port)
{
}

bool AhciProtocol::run(TaskfileRequest& request, uint32_t physical, uint32_t bytes, bool write)
{
    request.errorFlags = 0;
    // The low nibble stays because it carries LBA bits 24-27 of a 28-bit command; the device
    // selection replaces the rest.
    request.regs[AtaReg::device] = uint8_t((request.regs[AtaReg::device] & AtaSelect::lowNibble) | deviceSelect());
    uint8_t scratch[AtaReg::count16] = {};
    uint8_t* const results = request.results ? request.results : scratch;
    if (!m_port->run(request.regs, request.buffer, physical, bytes, write, results))
        request.errorFlags = TaskfileError::deviceError;
    return request.errorFlags == 0;
}

bool AhciProtocol::pnd(TaskfileRequest& request)
{
    return run(request, 0, 0, false);
}

bool AhciProtocol::pin(TaskfileRequest& request)
{
    return run(request, 0, request.blockCount * request.bytesPerBlock, false);
}

bool AhciProtocol::pot(TaskfileRequest& request)
{
    return run(request, 0, request.blockCount * request.bytesPerBlock, true);
}

bool AhciProtocol::dmaTransfer(TaskfileRequest& request, uint32_t physicalAddress, uint32_t bytes, bool write)
{
    // To the port, address 0 means the bounce buffer, so it cannot stand for a DMA target.
    if (physicalAddress == 0)
        return false;
    return run(request, physicalAddress, bytes, write);
}
