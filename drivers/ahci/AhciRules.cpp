/*
 * Computes from register values and the caller's arrays alone, keeping no state and touching no
 * hardware. One group of functions describes a command as FIS, PRD table and header word;
 * completion and taskFileFromFis read its outcome. The others decide which ports of an adapter
 * count, what is attached to them and how a disk's options begin.
 */
#include "drivers/ahci/AhciRules.h"

#include "drivers/ata/AtaDefs.h"
#include "platform/blockdev/BlockDev.h"

namespace AhciRules {

namespace {

// Byte positions of the register FIS.
namespace Fis {
constexpr uint32_t type = 0;
constexpr uint32_t flags = 1;
constexpr uint32_t command = 2; // status in a device-to-host FIS
constexpr uint32_t features = 3; // error in a device-to-host FIS
constexpr uint32_t lbaLow = 4;
constexpr uint32_t lbaMid = 5;
constexpr uint32_t lbaHigh = 6;
constexpr uint32_t device = 7;
constexpr uint32_t lba3 = 8;
constexpr uint32_t lba4 = 9;
constexpr uint32_t lba5 = 10;
constexpr uint32_t featuresExp = 11;
constexpr uint32_t count = 12;
constexpr uint32_t countExp = 13;
}

}

void commandFis(uint8_t const* regs, uint8_t* fis)
{
    // Bytes without a register in the image, such as 14 to 19, must go out as zero whatever the
    // buffer held before.
    for (uint32_t i = 0; i < AhciLayout::fisBytes; ++i)
        fis[i] = 0;
    fis[Fis::type] = AhciFis::hostToDevice;
    fis[Fis::flags] = AhciFis::commandUpdate;
    fis[Fis::command] = regs[AtaReg::command];
    fis[Fis::features] = regs[AtaReg::features];
    fis[Fis::lbaLow] = regs[AtaReg::lbaLow];
    fis[Fis::lbaMid] = regs[AtaReg::lbaMid];
    fis[Fis::lbaHigh] = regs[AtaReg::lbaHigh];
    fis[Fis::device] = regs[AtaReg::device];
    fis[Fis::lba3] = regs[AtaReg::lbaLowHigh];
    fis[Fis::lba4] = regs[AtaReg::lbaMidHigh];
    fis[Fis::lba5] = regs[AtaReg::lbaHighHigh];
    fis[Fis::featuresExp] = regs[AtaReg::highOrder + AtaReg::features];
    fis[Fis::count] = regs[AtaReg::count];
    fis[Fis::countExp] = regs[AtaReg::countHigh];
}

bool taskFileFromFis(uint8_t const* fis, uint8_t* regs)
{
    // Checked before the first write, so a refused FIS leaves regs as it was.
    if (fis[Fis::type] != AhciFis::deviceToHost)
        return false;
    regs[AtaReg::status] = fis[Fis::command];
    regs[AtaReg::error] = fis[Fis::features];
    regs[AtaReg::lbaLow] = fis[Fis::lbaLow];
    regs[AtaReg::lbaMid] = fis[Fis::lbaMid];
    regs[AtaReg::lbaHigh] = fis[Fis::lbaHigh];
    regs[AtaReg::device] = fis[Fis::device];
    regs[AtaReg::lbaLowHigh] = fis[Fis::lba3];
    regs[AtaReg::lbaMidHigh] = fis[Fis::lba4];
    regs[AtaReg::lbaHighHigh] = fis[Fis::lba5];
    regs[AtaReg::count] = fis[Fis::count];
    regs[AtaReg::countHigh] = fis[Fis::countExp];
    return true;
}

uint32_t fillPrdTable(uint32_t address, uint32_t bytes, uint32_t* table, uint32_t maxEntries)
{
    uint32_t entries = 0;
    while (bytes > 0) {
        // Reached only while bytes remain, so a transfer that fills the table exactly still
        // succeeds: two entries take 0x800000 bytes, but not 0x800001.
        if (entries == maxEntries)
            return 0;
        uint32_t const piece = bytes < AhciLayout::maxPrdBytes ? bytes : AhciLayout::maxPrdBytes;
        uint32_t* entry = table + entries * (AhciLayout::prdEntryBytes / 4);
        entry[0] = address;
        entry[1] = 0;
        entry[2] = 0;
        // The field holds the length less one: 512 bytes become 0x1FF.
        entry[3] = piece - 1;
        address += piece;
        bytes -= piece;
        ++entries;
    }
    // Without this test an empty transfer would index the entry before the table.
    if (entries > 0)
        table[(entries - 1) * (AhciLayout::prdEntryBytes / 4) + 3] |= AhciLayout::prdInterrupt;
    return entries;
}

uint32_t headerWord0(uint32_t prdCount, bool write)
{
    // One descriptor and a write give 0x00010045: the count from bit 16, the write bit 0x40 and a
    // FIS length of 5 dwords.
    return prdCount << AhciLayout::headerPrdShift | AhciLayout::fisDwords | (write ? AhciLayout::headerWrite : 0);
}

uint32_t portSlots(uint32_t barBytes)
{
    // Also keeps the subtraction below from wrapping round for a tiny window.
    if (barBytes <= AhciReg::firstPort)
        return 0;
    uint32_t const room = barBytes - AhciReg::firstPort;
    // The mask rounds down to whole port blocks, which needs a stride that is a power of two. A
    // window of 0x400 bytes leaves 0x300, room for 6 ports.
    if ((room & ~(AhciReg::portStride - 1)) > 0x1000)
        return ahciMaxPorts;
    uint32_t const slots = room / AhciReg::portStride;
    return slots < ahciMaxPorts ? slots : ahciMaxPorts;
}

uint32_t portList(uint32_t pi, uint32_t slots, uint32_t portCount, uint8_t* numbers)
{
    uint32_t n = 0;
    // portCount limits how many ports are listed, not their numbers: pi 0x80000001 still yields
    // ports 0 and 31. The bound ahciMaxPorts also keeps the shift inside 32 bits.
    for (uint32_t i = 0; i < slots && i < ahciMaxPorts && n < portCount; ++i) {
        if (pi & (1u << i))
            numbers[n++] = uint8_t(i);
    }
    return n;
}

bool needsReset(uint16_t vendor, uint16_t device)
{
    if (vendor != AhciQuirk::vendor)
        return false;
    for (uint16_t d : AhciQuirk::devices) {
        if (d == device)
            return true;
    }
    return false;
}

Completion completion(uint32_t commandIssue, uint32_t interruptStatus)
{
    // Errors come first because a failed command can leave its slot bit set and would otherwise
    // look pending until the time-out.
    if (interruptStatus & AhciPxIs::errors)
        return Completion::failed;
    return (commandIssue & 1) ? Completion::pending : Completion::done;
}

uint32_t deviceType(uint32_t sataStatus, uint32_t portCommand)
{
    // A device that is detected but has no established link counts as none: 0x113 passes, 0x111
    // does not.
    if ((sataStatus & AhciSata::detectMask) != AhciSata::detectLink)
        return AhciDeviceType::none;
    return (portCommand & AhciCmd::atapi) ? AhciDeviceType::atapi : AhciDeviceType::ata;
}

uint32_t initialOptions(bool cfa)
{
    return BlockDevOptions::always | BlockDevOptions::singleBlockPio | (cfa ? BlockDevOptions::lba48 : 0);
}

}
