// hwprobe.exe: reaches the simulated machine's IDE and AHCI controllers through
// the platform's hardware classes alone (PCI functions, ports, registers,
// interrupts, DMA memory) and prints one line per check into the host log, with
// the IDE disk's identify words for the test to decode elsewhere.
#include "drivers/ahci/AhciDefs.h"
#include "drivers/ata/AtaDefs.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/ospci/PCIHeader.h"
#include "platform/ospci/PCISpace.h"
#include "platform/ospci/tests/integration/HwProbeShared.h"
#include "runtime/Debug.h"
#include "runtime/IOPort.h"
#include "runtime/IRQ.h"
#include "runtime/PMem.h"
#include "runtime/RegisterWindow.h"
#include "runtime/Thd.h"
#include "runtime/VMem.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

using namespace HwProbeCheck;

namespace {

constexpr uint32_t interruptWaitMs = 5000;
constexpr uint32_t pollLimit = 2000; // tries of 1 ms

namespace Ide {
constexpr uint32_t base = AtaLegacy::primaryBase;
constexpr uint32_t control = AtaLegacy::primaryControlBase + AtaLegacy::controlRegister;
constexpr uint32_t status = base + AtaReg::status;
}

namespace Ahci {
constexpr uint32_t port0 = AhciReg::firstPort;
// The DMA memory: the port's control block, then the data.
constexpr uint32_t dataOffset = AhciLayout::controlBytes;
// One page of data room, though each command here moves at most one block of 512 bytes.
constexpr uint32_t memoryBytes = dataOffset + 0x1000;
// Counted from the command table, because ahciCommand adds it to the table's address.
constexpr uint32_t prdtOffset = AhciLayout::prdTable - AhciLayout::commandTable; // in the table
}

void line(Ref<String> const& text)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << text->append("\r\n");
}

// Stores the low byte first, the order in which the controllers read their tables, whatever the
// alignment: 0x80000200 becomes 00 02 00 80.
void put32(uint8_t* at, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// The image file is out of reach inside the machine, so each byte is compared with diskByte's
// formula.
bool holdsBlock(uint8_t const* bytes, uint32_t disk, uint32_t block)
{
    for (uint32_t i = 0; i < blockBytes; ++i) {
        if (bytes[i] != diskByte(disk, block, i))
            return false;
    }
    return true;
}

// ATA strings hold two characters per word, the first in the high byte.
Ref<String> ataText(uint16_t const* words, uint32_t first, uint32_t count)
{
    // Room for 80 characters and a zero. The loop takes its last pair at n = 78 and stops at 80,
    // so the text stays terminated even if count asks for more.
    char text[81] = {};
    uint32_t n = 0;
    for (uint32_t w = first; w < first + count && n + 2 < sizeof(text); ++w) {
        text[n++] = char(words[w] >> 8);
        text[n++] = char(words[w] & 0xFF);
    }
    // ATA pads its strings with spaces. Trailing ones are overwritten with zeros and leading ones
    // skipped; a text of spaces alone becomes empty, because the second loop stops at the zero.
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = 0;
    uint32_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    return String::create(text + lead);
}

// Keeps leading zeros, so each word takes four digits: 0x0A5F gives "0a5f".
Ref<String> hex4(uint16_t value)
{
    static char const digits[] = "0123456789abcdef";
    char text[5] = { digits[value >> 12], digits[(value >> 8) & 15], digits[(value >> 4) & 15], digits[value & 15], 0 };
    return String::create(text);
}

// Polls the status until busy is clear and, when asked, data is ready.
bool ideReady(bool wantData)
{
    for (uint32_t i = 0; i < pollLimit; ++i) {
        uint8_t const status = IOPort::in8(Ide::status);
        // The other status bits mean nothing while busy is set, so error and data request are
        // judged once it clears. A drive that stays busy gives false after 2000 tries, about two
        // seconds or more.
        if (!(status & AtaStatus::busy))
            return !(status & AtaStatus::error) && (!wantData || (status & AtaStatus::dataRequest));
        Thd::sleep(1);
    }
    return false;
}

// Claims the controller, reserves its ports and line, then runs IDENTIFY with port reads and READ
// DMA of block 0. It returns as soon as something the later steps depend on is missing, after the
// check for it has been recorded.
void probeIde(IntegrationCheck& checks)
{
    Ref<PCISpace> space = PCISpace::createByClass(0x01, 0x01);
    checks.check(bool(space), "the IDE controller is found by its class");
    if (!space)
        return;
    Ref<PCIHeader> header = PCIHeader::create(space);
    checks.check(header && header->vendorId() == 0x8086, "its header names the vendor");
    if (!header)
        return;
    Ref<PCISpace> again = PCISpace::createByClass(0x01, 0x01);
    checks.check(again && again->device() == space->device() && again->function() == space->function(),
                 "a second search of the process finds its own controller again");
    uint32_t const bm = header->barBase(AtaLegacy::busMasterBar);
    // The 16 ports are two channels of eight registers each; the primary channel comes first, so
    // bm is used below without an offset.
    checks.check(header->barKind(AtaLegacy::busMasterBar) == PCIHeader::barIo && bm >= 0xC000
                     && header->barSize(AtaLegacy::busMasterBar) == 16,
                 "the bus-master range is an assigned port range");
    // Bits already set are kept. Without port decoding the bus-master ports do not answer, and
    // without bus mastering the controller cannot move data to memory.
    header->setCommand(uint16_t(header->command() | PCIHeader::commandIo | PCIHeader::commandBusMaster));

    // The chain stops at the first range that cannot be reserved.
    bool const reserved = IOPort::res(Ide::base, false, AtaReg::commandBlockPorts)
        && IOPort::res(Ide::control, false, 1) && IOPort::res(bm, false, BusMaster::ports);
    checks.check(reserved, "the channel's ports are reserved");
    Ref<IRQ> irq = IRQ::res(AtaLegacy::primaryLine, false);
    checks.check(bool(irq), "line 14 is reserved");
    if (!reserved || !irq)
        return;

    IOPort::out8(Ide::control, 0);
    // The drive is selected first, because the command goes to the selected one.
    IOPort::out8(Ide::base + AtaReg::device, AtaSelect::master);
    IOPort::out8(Ide::base + AtaReg::command, AtaCommand::identify);
    checks.check(irq->wait(interruptWaitMs), "IDENTIFY raises line 14");
    uint16_t words[256] = {};
    // Reading the status register also withdraws the drive's interrupt, so the wait after READ DMA
    // sees a new one.
    bool const ready = ideReady(true);
    checks.check(ready, "the disk has its identify data ready");
    if (!ready)
        return;
    // 256 words are the whole identify sector; reading them all ends the drive's data phase before
    // the next command.
    IOPort::in16str(Ide::base + AtaReg::data, words, 256);
    // 32 rows of eight words cover all 256; the boot test strips the lead and feeds the rows to
    // hdparm.
    for (uint32_t row = 0; row < 32; ++row) {
        Ref<String> text = String::create(identifyLead);
        for (uint32_t i = 0; i < 8; ++i)
            text = text->append(hex4(words[row * 8 + i]))->append(i < 7 ? " " : "");
        line(text);
    }
    // The low word comes first: 0x0800 followed by 0x0000 is 2048 sectors.
    uint32_t const sectors = uint32_t(words[IdentifyWord::lbaSectors])
        | uint32_t(words[IdentifyWord::lbaSectors + 1]) << 16;
    // 20 words hold the 40 characters of the model, 10 words the 20 of the serial number.
    line(String::create("hwprobe model=")->append(ataText(words, IdentifyWord::model, 20)));
    line(String::create("hwprobe serial=")->append(ataText(words, IdentifyWord::serial, 10)));
    line(String::create("hwprobe sectors=")->append(StrConv::str(sectors)));
    checks.check(sectors == diskBlocks, "the identify data gives the disk's size");

    // Block 0 by bus-master DMA into physically contiguous memory.
    Ref<PMem> memory = PMem::create(4096, true, 0);
    checks.check(memory && memory->physicalAddress(0) >= 0x100000, "DMA memory lies above 1 MiB");
    if (!memory)
        return;
    // One block serves both purposes: the descriptor table at 0 and the data at 512. The program
    // writes through these pointers, while the controller is given the physical addresses.
    uint8_t* const table = memory->address(0);
    uint8_t* const data = memory->address(512);
    // Cleared so that a later match must come from the transfer.
    for (uint32_t i = 0; i < blockBytes; ++i)
        data[i] = 0;
    put32(table, memory->physicalAddress(512));
    // A single descriptor covers the 512 bytes, so it also carries the mark that ends the table.
    put32(table + 4, Prd::last | blockBytes);
    // The engine is stopped before it gets a new table address.
    IOPort::out8(bm + BusMaster::commandOffset, 0);
    IOPort::out32(bm + BusMaster::tableOffset, memory->physicalAddress(0));
    // These status bits are cleared by writing ones, so what is read after the transfer belongs to
    // it.
    IOPort::out8(bm + BusMaster::statusOffset, BusMaster::interrupt | BusMaster::error);
    // One sector at LBA 0: the address is spread over the three LBA registers and the low bits of
    // the device register, all zero here.
    IOPort::out8(Ide::base + AtaReg::device, AtaSelect::master | AtaSelect::lba);
    IOPort::out8(Ide::base + AtaReg::count, 1);
    IOPort::out8(Ide::base + AtaReg::lbaLow, 0);
    IOPort::out8(Ide::base + AtaReg::lbaMid, 0);
    IOPort::out8(Ide::base + AtaReg::lbaHigh, 0);
    IOPort::out8(Ide::base + AtaReg::command, AtaCommand::readDma);
    // Started after the drive has its command; toMemory sets the direction from disk to memory.
    IOPort::out8(bm + BusMaster::commandOffset, BusMaster::start | BusMaster::toMemory);
    bool const raised = irq->wait(interruptWaitMs);
    // Read before the engine is stopped and the bits are cleared, because the check below needs
    // the state the transfer left.
    uint8_t const bmState = IOPort::in8(bm + BusMaster::statusOffset);
    IOPort::out8(bm + BusMaster::commandOffset, 0);
    // No data request is asked for: after DMA nothing is left to fetch through the data port.
    bool const done = ideReady(false);
    IOPort::out8(bm + BusMaster::statusOffset, BusMaster::interrupt | BusMaster::error);
    checks.check(raised && (bmState & BusMaster::interrupt) && !(bmState & BusMaster::error) && done,
                 "READ DMA ends with the bus master's interrupt and no error");
    checks.check(holdsBlock(data, 1, 0), "block 0 arrived by DMA as the image holds it");

    Ref<PMem> other = PMem::create(4096, true, 0);
    // The first block is still held, so its memory cannot be handed out again. Two ranges are
    // apart when either one starts at or after the end of the other.
    checks.check(other
                     && (other->physicalAddress(0) >= memory->physicalAddress(0) + memory->size()
                         || other->physicalAddress(0) + other->size() <= memory->physicalAddress(0)),
                 "two DMA blocks do not overlap");
}

// The controller clears the issue bit of slot 0 when the command is done; then the task file and
// the port's error bit decide the result. Call it before the port's interrupt status is cleared,
// or that error is lost. A bit that stays set gives false after 2000 tries.
bool ahciWait(void* regs, uint32_t port)
{
    for (uint32_t i = 0; i < pollLimit; ++i) {
        if (!(RegisterWindow::read32(regs, port + AhciReg::commandIssue) & 1))
            return !(RegisterWindow::read32(regs, port + AhciReg::taskFile) & AtaStatus::error)
                && !(RegisterWindow::read32(regs, port + AhciReg::portInterruptStatus) & AhciPxIs::taskFileError);
        Thd::sleep(1);
    }
    return false;
}

// One command in slot 0 with one data piece of a block; true when it ended well.
bool ahciCommand(void* regs, Ref<PMem> const& memory, Ref<IRQ> const& irq, uint8_t command, bool lba, bool& raised)
{
    uint32_t const port = Ahci::port0;
    uint8_t* const base = memory->address(0);
    // The received-FIS area is left alone, as the running port may write there. The command
    // header, the table and the data are cleared, so a read cannot pass with bytes left from
    // IDENTIFY.
    for (uint32_t i = 0; i < Ahci::memoryBytes; ++i) {
        if (i < AhciLayout::receivedFis || i >= AhciLayout::commandTable)
            base[i] = 0;
    }
    uint8_t* const header = base;
    // The low bits give the length of the command FIS in dwords, the shifted 1 the number of data
    // descriptors.
    put32(header, AhciLayout::fisDwords | 1u << AhciLayout::headerPrdShift);
    // The upper half of the table's address, at header + 12, stays zero from the clearing above.
    put32(header + 8, memory->physicalAddress(AhciLayout::commandTable));
    uint8_t* const fis = base + AhciLayout::commandTable;
    fis[0] = AhciFis::hostToDevice;
    // Marks the FIS as carrying a command, not a change of the device control register.
    fis[1] = AhciFis::commandUpdate;
    fis[2] = command;
    fis[7] = lba ? AtaSelect::lba : 0;
    // The LBA bytes of the FIS stay zero, so the read starts at block 0. IDENTIFY takes neither
    // address nor count.
    fis[12] = lba ? 1 : 0; // one block
    uint8_t* const prdt = fis + Ahci::prdtOffset;
    put32(prdt, memory->physicalAddress(Ahci::dataOffset));
    // AHCI stores the byte count less one: 511 stands for 512 bytes.
    put32(prdt + 12, blockBytes - 1);
    // The port's status is cleared before the controller's, because a cause still pending in the
    // port would set the controller's bit again.
    RegisterWindow::write32(regs, port + AhciReg::portInterruptStatus, AhciPxIs::all);
    RegisterWindow::write32(regs, AhciReg::interruptStatus, 0xFFFFFFFF);
    // Comes last: once bit 0 is set the controller may fetch the header and the table, so both
    // must be complete.
    RegisterWindow::write32(regs, port + AhciReg::commandIssue, 1);
    // Reported apart from the result, so a command that worked without an interrupt can be told
    // from one that failed.
    raised = irq->wait(interruptWaitMs);
    bool const ok = ahciWait(regs, port);
    RegisterWindow::write32(regs, port + AhciReg::portInterruptStatus, AhciPxIs::all);
    RegisterWindow::write32(regs, AhciReg::interruptStatus, 0xFFFFFFFF);
    return ok;
}

// Sets up port 0 and runs IDENTIFY and a read of block 0 through its command list. The order
// matters: the port is stopped before its memory addresses change, and runs before ahciCommand is
// called.
void probeAhci(IntegrationCheck& checks)
{
    Ref<PCISpace> space = PCISpace::createByClass(AhciService::massStorageClass, AhciService::sataSubclass);
    checks.check(bool(space), "the AHCI controller is found by its class");
    Ref<PCIHeader> header = space ? PCIHeader::create(space) : Ref<PCIHeader>();
    if (!header)
        return;
    uint32_t const abar = header->barBase(ahciRegistersBar);
    uint32_t const size = header->barSize(ahciRegistersBar);
    checks.check(header->barKind(ahciRegistersBar) == PCIHeader::barMemory && abar != 0 && abar < 0xFEC00000,
                 "its register range is assigned memory");
    uint32_t const line = header->interruptLine();
    checks.check(line >= 1 && line <= 15 && line != AtaLegacy::primaryLine,
                 "its interrupt reaches an ISA line of its own");
    // Memory decoding makes the registers answer at their address; bus mastering lets the
    // controller fetch commands and store data.
    header->setCommand(uint16_t(header->command() | PCIHeader::commandMemory | PCIHeader::commandBusMaster));
    void* regs = VMem::map(abar, size, false, false);
    checks.check(regs != nullptr, "its registers are mapped");
    Ref<IRQ> irq = IRQ::res(line, false);
    checks.check(bool(irq), "its line is reserved");
    // The command list lies at offset 0 and AHCI demands an aligned start for it, so an alignment
    // is asked for here, unlike for the IDE block.
    Ref<PMem> memory = PMem::create(Ahci::memoryBytes, true, AhciLayout::controlAlignment);
    checks.check(bool(memory), "DMA memory for the command list");
    if (!regs || !irq || !memory)
        return;

    uint32_t const port = Ahci::port0;
    // AHCI mode is switched on before the port is touched; the controller's interrupts follow once
    // the port is set up.
    RegisterWindow::write32(regs, AhciReg::globalControl, AhciGhc::ahciEnable);
    checks.check(RegisterWindow::read32(regs, AhciReg::portsImplemented) & 1, "port 0 is implemented");
    // Clears both the start and the FIS receive bit. The loop then waits for the two running bits
    // to drop, because the list and FIS addresses may not change while the port still uses them.
    RegisterWindow::write32(regs, port + AhciReg::portCommand, 0);
    for (uint32_t i = 0; i < pollLimit; ++i) {
        if (!(RegisterWindow::read32(regs, port + AhciReg::portCommand) & (AhciCmd::fisRunning | AhciCmd::listRunning)))
            break;
        Thd::sleep(1);
    }
    RegisterWindow::write32(regs, port + AhciReg::commandList, memory->physicalAddress(0));
    // The physical addresses are handled as 32-bit values, so the upper halves are zero.
    RegisterWindow::write32(regs, port + AhciReg::commandListHigh, 0);
    RegisterWindow::write32(regs, port + AhciReg::fisBase, memory->physicalAddress(AhciLayout::receivedFis));
    RegisterWindow::write32(regs, port + AhciReg::fisBaseHigh, 0);
    // Old causes are cleared before they are enabled, so that none of them interrupts at once.
    RegisterWindow::write32(regs, port + AhciReg::portInterruptStatus, AhciPxIs::all);
    RegisterWindow::write32(regs, port + AhciReg::portInterruptEnable, AhciPxIs::all);
    RegisterWindow::write32(regs, AhciReg::globalControl, AhciGhc::ahciEnable | AhciGhc::interruptEnable);
    // FIS receive has to be on before the command list is started, hence two writes.
    RegisterWindow::write32(regs, port + AhciReg::portCommand, AhciCmd::fisReceive);
    RegisterWindow::write32(regs, port + AhciReg::portCommand, AhciCmd::fisReceive | AhciCmd::start);
    checks.check((RegisterWindow::read32(regs, port + AhciReg::sataStatus) & AhciSata::detectMask)
                     == AhciSata::detectLink,
                 "port 0 has a device");

    bool raised = false;
    bool const identified = ahciCommand(regs, memory, irq, AtaCommand::identify, false, raised);
    // This points into the DMA memory itself, which the next ahciCommand clears, so the sector
    // count is taken out before that.
    auto const* words = reinterpret_cast<uint16_t const*>(memory->address(Ahci::dataOffset));
    uint32_t const sectors = uint32_t(words[IdentifyWord::lba48Sectors])
        | uint32_t(words[IdentifyWord::lba48Sectors + 1]) << 16;
    checks.check(identified && sectors == diskBlocks, "IDENTIFY through the command list gives the disk's size");
    // Checked here because the second command overwrites raised.
    checks.check(raised, "the command raises the controller's line");
    bool const read = ahciCommand(regs, memory, irq, AtaCommand::readDmaExt, true, raised);
    checks.check(read && holdsBlock(memory->address(Ahci::dataOffset), 2, 0),
                 "READ DMA EXT brings block 0 as the image holds it");
    // The port is stopped while the DMA memory is still held, as a running port may write to it.
    RegisterWindow::write32(regs, port + AhciReg::portCommand, 0);
}

}

// One IntegrationCheck gathers the results of both probes; the AHCI probe runs even when the IDE
// probe gave up early.
extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("hwprobe");
    checks.check(!isHosted(), "the system runs on a machine");
    probeIde(checks);
    probeAhci(checks);
    return checks.finish();
}
