/*
 * Builds a register-level request for each disk command and hands it to the protocol object to
 * run. The request starts from a template with the mode's code and masks, and a virtual fill()
 * adds count and address in the form the addressing mode needs. forDevice() settles that mode
 * once, by picking the subclass with its table. A call runs a single command and neither splits
 * nor range-checks it, so callers keep within the mode's limits.
 */
#include "drivers/ata/ATACommands.h"

#include "drivers/ata/AtaRules.h"

namespace {

constexpr uint32_t blockReadMask = 0xC0;

// Filled by position in the order of Codes: eight command codes, then the flush write, flush read,
// block write and error read masks. The codes share one type, so two swapped entries would still
// compile.
constexpr ATACommandsBase::Codes codes28 = { AtaCommand::flushCache,
                                             AtaCommand::readDma,
                                             AtaCommand::readMultiple,
                                             AtaCommand::readSectors,
                                             AtaCommand::verify,
                                             AtaCommand::writeDma,
                                             AtaCommand::writeMultiple,
                                             AtaCommand::writeSectors,
                                             0xC0,
                                             0x40,
                                             0xFC,
                                             0xFA };
constexpr ATACommandsBase::Codes codes48 = { AtaCommand::flushCacheExt,
                                             AtaCommand::readDmaExt,
                                             AtaCommand::readMultipleExt,
                                             AtaCommand::readSectorsExt,
                                             AtaCommand::verifyExt,
                                             AtaCommand::writeDmaExt,
                                             AtaCommand::writeMultipleExt,
                                             AtaCommand::writeSectorsExt,
                                             0xC0,
                                             0xC0,
                                             0x3CFC,
                                             0x38FA };

}

ATACommandsBase::ATACommandsBase(Ref<ATADevice> const& device, Codes const& codes)
    : m_device(device)
    , m_protocol(device->protocol())
    , m_codes(codes)
    , m_results {}
{
}

bool ATACommandsBase::flushCache()
{
    // No fill() here: a flush has neither address nor count, and its own masks replace the block
    // ones.
    TaskfileRequest request = taskfileTemplate(m_codes.flush, m_codes.flushWriteMask, m_codes.flushReadMask,
                                               m_codes.errorReadMask, 0, 0, 0, false, m_results);
    return m_protocol->pnd(request);
}

bool ATACommandsBase::verify(uint32_t lba, uint32_t count)
{
    TaskfileRequest request = taskfileTemplate(m_codes.verify, m_codes.blockWriteMask, blockReadMask,
                                               m_codes.errorReadMask, 0, 0, 0, false, m_results);
    fill(request, lba, count);
    // The count register must keep the number of sectors to check, but no data moves: for 8
    // sectors the registers are filled for 8 and blockCount goes back to 0. Placed before fill(),
    // this line would be undone.
    request.blockCount = 0;
    return m_protocol->pnd(request);
}

bool ATACommandsBase::block(uint8_t command, uint32_t bytesPerBlock, uint32_t lba, uint32_t count, uint8_t* buffer,
                            uint32_t blocksPerDrq, bool out)
{
    // readMultiple() and writeMultiple() arrive with 0 while the device reports no multiple count;
    // nothing is sent then.
    if (blocksPerDrq == 0)
        return false;
    TaskfileRequest request = taskfileTemplate(command, m_codes.blockWriteMask, blockReadMask, m_codes.errorReadMask,
                                               bytesPerBlock, 0, blocksPerDrq, false, m_results);
    fill(request, lba, count);
    request.buffer = buffer;
    return out ? m_protocol->pot(request) : m_protocol->pin(request);
}

bool ATACommandsBase::dma(uint8_t command, uint32_t lba, uint32_t count, uint32_t physicalAddress, bool write)
{
    TaskfileRequest request = taskfileTemplate(command, m_codes.blockWriteMask, blockReadMask, m_codes.errorReadMask,
                                               ataSectorBytes, 0, 1, true, m_results);
    fill(request, lba, count);
    // The byte length comes from the subclass because ATA takes a zero count register as 256
    // sectors in 28-bit commands and as 65536 in 48-bit ones.
    return m_protocol->dmaTransfer(request, physicalAddress, dmaBytes(count), write);
}

bool ATACommandsBase::readDma(uint32_t lba, uint32_t count, uint32_t physicalAddress)
{
    return dma(m_codes.readDma, lba, count, physicalAddress, false);
}

bool ATACommandsBase::writeDma(uint32_t lba, uint32_t count, uint32_t physicalAddress)
{
    return dma(m_codes.writeDma, lba, count, physicalAddress, true);
}

bool ATACommandsBase::readMultiple(uint32_t lba, uint32_t count, uint8_t* buffer)
{
    // The group size must match what the device was set to: at 16, a read of 128 blocks comes in 8
    // groups, against 128 in readSectors().
    return block(m_codes.readMultiple, ataSectorBytes, lba, count, buffer, m_device->multipleCount(), false);
}

bool ATACommandsBase::readSectors(uint32_t lba, uint32_t count, uint8_t* buffer)
{
    return block(m_codes.readSectors, ataSectorBytes, lba, count, buffer, 1, false);
}

bool ATACommandsBase::writeMultiple(uint32_t lba, uint32_t count, uint8_t const* buffer)
{
    return block(m_codes.writeMultiple, ataSectorBytes, lba, count, const_cast<uint8_t*>(buffer),
                 m_device->multipleCount(), true);
}

bool ATACommandsBase::writeSectors(uint32_t lba, uint32_t count, uint8_t const* buffer)
{
    return block(m_codes.writeSectors, ataSectorBytes, lba, count, const_cast<uint8_t*>(buffer), 1, true);
}

Ref<ATACommandSet> ATACommandSet::forDevice(Ref<ATADevice> const& device)
{
    if (device->lba48())
        return Ref<ATACommandSet>(new ATACommands48(device));
    return Ref<ATACommandSet>(new ATACommands28(device));
}

ATACommands28::ATACommands28(Ref<ATADevice> const& device)
    : ATACommandsBase(device, codes28)
    , m_chsMode(!device->lbaSupported())
{
}

void ATACommands28::fill(TaskfileRequest& request, uint32_t lba, uint32_t count)
{
    request.blockCount = count;
    // In CHS mode only the address value changes; the same register fill takes it, and the count
    // is untouched.
    AtaRules::fillRegisters28(request.regs, m_chsMode ? m_device->lbaToChs(lba) : lba, count);
}

uint32_t ATACommands28::dmaBytes(uint32_t count)
{
    return AtaRules::dmaBytes28(count);
}

ATACommands48::ATACommands48(Ref<ATADevice> const& device)
    : ATACommandsBase(device, codes48)
{
}

void ATACommands48::fill(TaskfileRequest& request, uint32_t lba, uint32_t count)
{
    request.blockCount = count;
    // A 32-bit block number reaches 2^32 sectors, which is 2 TiB at 512 bytes each.
    AtaRules::fillRegisters48(request.regs, lba, count);
}

uint32_t ATACommands48::dmaBytes(uint32_t count)
{
    return AtaRules::dmaBytes48(count);
}
