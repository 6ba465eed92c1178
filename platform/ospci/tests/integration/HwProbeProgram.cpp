// hwprobe.exe: reaches the simulated machine's IDE and AHCI controllers through
// the platform's hardware classes alone (PCI functions, ports, registers,
// interrupts, DMA memory) and prints one line per check into the host log, with
// the IDE disk's identify words for the test to decode elsewhere.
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
constexpr uint32_t data = 0x1F0;
constexpr uint32_t sectorCount = 0x1F2;
constexpr uint32_t lbaLow = 0x1F3;
constexpr uint32_t lbaMid = 0x1F4;
constexpr uint32_t lbaHigh = 0x1F5;
constexpr uint32_t device = 0x1F6;
constexpr uint32_t command = 0x1F7; // status when read
constexpr uint32_t control = 0x3F6;
constexpr uint32_t ports = 8;
constexpr uint32_t line = 14;
constexpr uint8_t busy = 0x80;
constexpr uint8_t dataRequest = 0x08;
constexpr uint8_t error = 0x01;
constexpr uint8_t identifyDevice = 0xEC;
constexpr uint8_t readDma = 0xC8;
constexpr uint8_t master = 0xA0;
constexpr uint8_t masterLba = 0xE0;
constexpr uint32_t busMasterBar = 4;
// Bus-master registers, from the range's base.
constexpr uint32_t bmCommand = 0;
constexpr uint32_t bmStatus = 2;
constexpr uint32_t bmTable = 4;
constexpr uint8_t bmStart = 0x01;
constexpr uint8_t bmToMemory = 0x08;
constexpr uint8_t bmInterrupt = 0x04;
constexpr uint8_t bmError = 0x02;
constexpr uint32_t prdLast = 0x80000000;
}

namespace Ahci {
constexpr uint32_t abar = 5;
constexpr uint32_t hostControl = 0x04;
constexpr uint32_t interruptStatus = 0x08;
constexpr uint32_t portsImplemented = 0x0C;
constexpr uint32_t enable = 0x80000000;
constexpr uint32_t interruptEnable = 0x02;
constexpr uint32_t port0 = 0x100;
constexpr uint32_t pxCommandList = 0x00;
constexpr uint32_t pxFis = 0x08;
constexpr uint32_t pxInterruptStatus = 0x10;
constexpr uint32_t pxInterruptEnable = 0x14;
constexpr uint32_t pxCommand = 0x18;
constexpr uint32_t pxTaskFile = 0x20;
constexpr uint32_t pxSataStatus = 0x28;
constexpr uint32_t pxCommandIssue = 0x38;
constexpr uint32_t start = 0x0001;
constexpr uint32_t fisReceive = 0x0010;
constexpr uint32_t fisRunning = 0x4000;
constexpr uint32_t listRunning = 0x8000;
constexpr uint32_t taskFileError = 0x01;
constexpr uint32_t taskFileErrorStatus = 0x40000000;
constexpr uint8_t hostToDevice = 0x27;
constexpr uint8_t commandFis = 0x80;
constexpr uint8_t readDmaExt = 0x25;
constexpr uint8_t lbaMode = 0x40;
// Offsets in the DMA memory: command list, received FISes, command table, data.
constexpr uint32_t listOffset = 0;
constexpr uint32_t fisOffset = 0x400;
constexpr uint32_t tableOffset = 0x500;
constexpr uint32_t prdtOffset = 0x80; // in the table
constexpr uint32_t dataOffset = 0x1000;
constexpr uint32_t memoryBytes = 0x2000;
constexpr uint32_t fisDwords = 5;
}

void line(Ref<String> const& text)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << text->append("\r\n");
}

void put32(uint8_t* at, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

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
    char text[81] = {};
    uint32_t n = 0;
    for (uint32_t w = first; w < first + count && n + 2 < sizeof(text); ++w) {
        text[n++] = char(words[w] >> 8);
        text[n++] = char(words[w] & 0xFF);
    }
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = 0;
    uint32_t lead = 0;
    while (text[lead] == ' ')
        ++lead;
    return String::create(text + lead);
}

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
        uint8_t const status = IOPort::in8(Ide::command);
        if (!(status & Ide::busy))
            return !(status & Ide::error) && (!wantData || (status & Ide::dataRequest));
        Thd::sleep(1);
    }
    return false;
}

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
    uint32_t const bm = header->barBase(Ide::busMasterBar);
    checks.check(header->barKind(Ide::busMasterBar) == PCIHeader::barIo && bm >= 0xC000
                     && header->barSize(Ide::busMasterBar) == 16,
                 "the bus-master range is an assigned port range");
    header->setCommand(uint16_t(header->command() | PCIHeader::commandIo | PCIHeader::commandBusMaster));

    bool const reserved = IOPort::res(Ide::data, false, Ide::ports) && IOPort::res(Ide::control, false, 1)
        && IOPort::res(bm, false, 16);
    checks.check(reserved, "the channel's ports are reserved");
    Ref<IRQ> irq = IRQ::res(Ide::line, false);
    checks.check(bool(irq), "line 14 is reserved");
    if (!reserved || !irq)
        return;

    IOPort::out8(Ide::control, 0);
    IOPort::out8(Ide::device, Ide::master);
    IOPort::out8(Ide::command, Ide::identifyDevice);
    checks.check(irq->wait(interruptWaitMs), "IDENTIFY raises line 14");
    uint16_t words[256] = {};
    bool const ready = ideReady(true);
    checks.check(ready, "the disk has its identify data ready");
    if (!ready)
        return;
    IOPort::in16str(Ide::data, words, 256);
    for (uint32_t row = 0; row < 32; ++row) {
        Ref<String> text = String::create(identifyLead);
        for (uint32_t i = 0; i < 8; ++i)
            text = text->append(hex4(words[row * 8 + i]))->append(i < 7 ? " " : "");
        line(text);
    }
    uint32_t const sectors = uint32_t(words[60]) | uint32_t(words[61]) << 16;
    line(String::create("hwprobe model=")->append(ataText(words, 27, 20)));
    line(String::create("hwprobe serial=")->append(ataText(words, 10, 10)));
    line(String::create("hwprobe sectors=")->append(StrConv::str(sectors)));
    checks.check(sectors == diskBlocks, "the identify data gives the disk's size");

    // Block 0 by bus-master DMA into physically contiguous memory.
    Ref<PMem> memory = PMem::create(4096, true, 0);
    checks.check(memory && memory->physicalAddress(0) >= 0x100000, "DMA memory lies above 1 MiB");
    if (!memory)
        return;
    uint8_t* const table = memory->address(0);
    uint8_t* const data = memory->address(512);
    for (uint32_t i = 0; i < blockBytes; ++i)
        data[i] = 0;
    put32(table, memory->physicalAddress(512));
    put32(table + 4, Ide::prdLast | blockBytes);
    IOPort::out8(bm + Ide::bmCommand, 0);
    IOPort::out32(bm + Ide::bmTable, memory->physicalAddress(0));
    IOPort::out8(bm + Ide::bmStatus, Ide::bmInterrupt | Ide::bmError);
    IOPort::out8(Ide::device, Ide::masterLba);
    IOPort::out8(Ide::sectorCount, 1);
    IOPort::out8(Ide::lbaLow, 0);
    IOPort::out8(Ide::lbaMid, 0);
    IOPort::out8(Ide::lbaHigh, 0);
    IOPort::out8(Ide::command, Ide::readDma);
    IOPort::out8(bm + Ide::bmCommand, Ide::bmStart | Ide::bmToMemory);
    bool const raised = irq->wait(interruptWaitMs);
    uint8_t const bmState = IOPort::in8(bm + Ide::bmStatus);
    IOPort::out8(bm + Ide::bmCommand, 0);
    bool const done = ideReady(false);
    IOPort::out8(bm + Ide::bmStatus, Ide::bmInterrupt | Ide::bmError);
    checks.check(raised && (bmState & Ide::bmInterrupt) && !(bmState & Ide::bmError) && done,
                 "READ DMA ends with the bus master's interrupt and no error");
    checks.check(holdsBlock(data, 1, 0), "block 0 arrived by DMA as the image holds it");

    Ref<PMem> other = PMem::create(4096, true, 0);
    checks.check(other
                     && (other->physicalAddress(0) >= memory->physicalAddress(0) + memory->size()
                         || other->physicalAddress(0) + other->size() <= memory->physicalAddress(0)),
                 "two DMA blocks do not overlap");
}

bool ahciWait(void* regs, uint32_t port)
{
    for (uint32_t i = 0; i < pollLimit; ++i) {
        if (!(RegisterWindow::read32(regs, port + Ahci::pxCommandIssue) & 1))
            return !(RegisterWindow::read32(regs, port + Ahci::pxTaskFile) & Ahci::taskFileError)
                && !(RegisterWindow::read32(regs, port + Ahci::pxInterruptStatus) & Ahci::taskFileErrorStatus);
        Thd::sleep(1);
    }
    return false;
}

// One command in slot 0 with one data piece of a block; true when it ended well.
bool ahciCommand(void* regs, Ref<PMem> const& memory, Ref<IRQ> const& irq, uint8_t command, bool lba, bool& raised)
{
    uint32_t const port = Ahci::port0;
    uint8_t* const base = memory->address(0);
    for (uint32_t i = 0; i < Ahci::memoryBytes; ++i) {
        if (i < Ahci::fisOffset || i >= Ahci::tableOffset)
            base[i] = 0;
    }
    uint8_t* const header = base + Ahci::listOffset;
    put32(header, Ahci::fisDwords | 1u << 16);
    put32(header + 8, memory->physicalAddress(Ahci::tableOffset));
    uint8_t* const fis = base + Ahci::tableOffset;
    fis[0] = Ahci::hostToDevice;
    fis[1] = Ahci::commandFis;
    fis[2] = command;
    fis[7] = lba ? Ahci::lbaMode : 0;
    fis[12] = lba ? 1 : 0; // one block
    uint8_t* const prdt = fis + Ahci::prdtOffset;
    put32(prdt, memory->physicalAddress(Ahci::dataOffset));
    put32(prdt + 12, blockBytes - 1);
    RegisterWindow::write32(regs, port + Ahci::pxInterruptStatus, 0xFFFFFFFF);
    RegisterWindow::write32(regs, Ahci::interruptStatus, 0xFFFFFFFF);
    RegisterWindow::write32(regs, port + Ahci::pxCommandIssue, 1);
    raised = irq->wait(interruptWaitMs);
    bool const ok = ahciWait(regs, port);
    RegisterWindow::write32(regs, port + Ahci::pxInterruptStatus, 0xFFFFFFFF);
    RegisterWindow::write32(regs, Ahci::interruptStatus, 0xFFFFFFFF);
    return ok;
}

void probeAhci(IntegrationCheck& checks)
{
    Ref<PCISpace> space = PCISpace::createByClass(0x01, 0x06);
    checks.check(bool(space), "the AHCI controller is found by its class");
    Ref<PCIHeader> header = space ? PCIHeader::create(space) : Ref<PCIHeader>();
    if (!header)
        return;
    uint32_t const abar = header->barBase(Ahci::abar);
    uint32_t const size = header->barSize(Ahci::abar);
    checks.check(header->barKind(Ahci::abar) == PCIHeader::barMemory && abar != 0 && abar < 0xFEC00000,
                 "its register range is assigned memory");
    uint32_t const line = header->interruptLine();
    checks.check(line >= 1 && line <= 15 && line != Ide::line, "its interrupt reaches an ISA line of its own");
    header->setCommand(uint16_t(header->command() | PCIHeader::commandMemory | PCIHeader::commandBusMaster));
    void* regs = VMem::map(abar, size, false, false);
    checks.check(regs != nullptr, "its registers are mapped");
    Ref<IRQ> irq = IRQ::res(line, false);
    checks.check(bool(irq), "its line is reserved");
    Ref<PMem> memory = PMem::create(Ahci::memoryBytes, true, 0x1000);
    checks.check(bool(memory), "DMA memory for the command list");
    if (!regs || !irq || !memory)
        return;

    uint32_t const port = Ahci::port0;
    RegisterWindow::write32(regs, Ahci::hostControl, Ahci::enable);
    checks.check(RegisterWindow::read32(regs, Ahci::portsImplemented) & 1, "port 0 is implemented");
    RegisterWindow::write32(regs, port + Ahci::pxCommand, 0);
    for (uint32_t i = 0; i < pollLimit; ++i) {
        if (!(RegisterWindow::read32(regs, port + Ahci::pxCommand) & (Ahci::fisRunning | Ahci::listRunning)))
            break;
        Thd::sleep(1);
    }
    RegisterWindow::write32(regs, port + Ahci::pxCommandList, memory->physicalAddress(Ahci::listOffset));
    RegisterWindow::write32(regs, port + Ahci::pxCommandList + 4, 0);
    RegisterWindow::write32(regs, port + Ahci::pxFis, memory->physicalAddress(Ahci::fisOffset));
    RegisterWindow::write32(regs, port + Ahci::pxFis + 4, 0);
    RegisterWindow::write32(regs, port + Ahci::pxInterruptStatus, 0xFFFFFFFF);
    RegisterWindow::write32(regs, port + Ahci::pxInterruptEnable, 0xFFFFFFFF);
    RegisterWindow::write32(regs, Ahci::hostControl, Ahci::enable | Ahci::interruptEnable);
    RegisterWindow::write32(regs, port + Ahci::pxCommand, Ahci::fisReceive);
    RegisterWindow::write32(regs, port + Ahci::pxCommand, Ahci::fisReceive | Ahci::start);
    checks.check((RegisterWindow::read32(regs, port + Ahci::pxSataStatus) & 0xF) == 3, "port 0 has a device");

    bool raised = false;
    bool const identified = ahciCommand(regs, memory, irq, Ide::identifyDevice, false, raised);
    auto const* words = reinterpret_cast<uint16_t const*>(memory->address(Ahci::dataOffset));
    uint32_t const sectors = uint32_t(words[100]) | uint32_t(words[101]) << 16;
    checks.check(identified && sectors == diskBlocks, "IDENTIFY through the command list gives the disk's size");
    checks.check(raised, "the command raises the controller's line");
    bool const read = ahciCommand(regs, memory, irq, Ahci::readDmaExt, true, raised);
    checks.check(read && holdsBlock(memory->address(Ahci::dataOffset), 2, 0),
                 "READ DMA EXT brings block 0 as the image holds it");
    RegisterWindow::write32(regs, port + Ahci::pxCommand, 0);
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("hwprobe");
    checks.check(!isHosted(), "the system runs on a machine");
    probeIde(checks);
    probeAhci(checks);
    return checks.finish();
}
