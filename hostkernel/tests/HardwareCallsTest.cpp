// The hardware calls through the real kernel's table, on a fake machine: ports,
// PCI functions claimed per process, guard ranges of device registers, interrupt
// waits, physical memory from the machine's RAM; and what they answer hosted.
#include "support/FakeHardwareBus.h"
#include "support/KernelTestSupport.h"

#include "hostkernel/posix/HostThread.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace KernelTest;

namespace {

constexpr uint32_t ideBase = 0x1F0;
constexpr uint32_t memoryBar = 0xFEBF0000;

// Reads one 32-bit field of the kernel block by its offset. The hw fields are shared between
// calls, so a result has to be read before the next helper writes to them.
uint32_t word(uint32_t offset)
{
    return kernelBlockWord(block(), offset);
}

void setWord(uint32_t offset, uint32_t value)
{
    setKernelBlockWord(block(), offset, value);
}

uint32_t sysInfo(uint32_t code)
{
    block()->sysArgs[0] = code;
    return call(KernelCall::sysInfo);
}

// Inputs go into the block first, then the call is made; the answer is 1 or 0. The flag is cleared
// each time so that a value left by an earlier call cannot change the request.
uint32_t reservePorts(uint32_t first, uint32_t count)
{
    block()->ioPort = first;
    block()->ioPortFlag = 0;
    setWord(KernelBlockOffset::hwCount, count);
    return call(KernelCall::reservePorts);
}

uint32_t releasePorts(uint32_t first, uint32_t count)
{
    block()->ioPort = first;
    setWord(KernelBlockOffset::hwCount, count);
    return call(KernelCall::releasePorts);
}

// 0xFFFFFFFF when the call fails.
uint32_t portIn(uint32_t port, uint32_t width)
{
    // A failed call leaves hwValue unread and gives all ones. A 4-byte port that really holds
    // 0xFFFFFFFF would look the same, so the tests use other values.
    block()->ioPort = port;
    setWord(KernelBlockOffset::hwWidth, width);
    return call(KernelCall::portIn) ? word(KernelBlockOffset::hwValue) : 0xFFFFFFFF;
}

uint32_t portOut(uint32_t port, uint32_t width, uint32_t value)
{
    block()->ioPort = port;
    setWord(KernelBlockOffset::hwWidth, width);
    setWord(KernelBlockOffset::hwValue, value);
    return call(KernelCall::portOut);
}

// The width is fixed at 2, so count is in words: 3000 moves 6000 bytes. The buffer address is
// passed as 32 bits, which needs a 32-bit process.
uint32_t portString(uint32_t number, uint32_t port, void const* buffer, uint32_t count)
{
    block()->ioPort = port;
    setWord(KernelBlockOffset::hwWidth, 2);
    setWord(KernelBlockOffset::hwAddress, reinterpret_cast<uint32_t>(buffer));
    setWord(KernelBlockOffset::hwCount, count);
    return call(number);
}

// The claimed function's index, or 0xFFFFFFFF.
uint32_t findClass(uint32_t classCode, uint32_t bytes)
{
    // The class code is three bytes: class, subclass and interface. The second argument selects
    // how much is compared, so 0x010100 can match a function of class 0x010180 when the interface
    // is left out.
    setWord(KernelBlockOffset::hwValue, classCode);
    setWord(KernelBlockOffset::hwCount, bytes);
    return call(KernelCall::findPciClass) ? word(KernelBlockOffset::hwFunction) : 0xFFFFFFFF;
}

uint32_t findIds(uint16_t vendor, uint16_t device)
{
    // The device id goes into the high half and the vendor id into the low half, as in the first
    // configuration dword: 0x8086 and 0x7010 give 0x70108086.
    setWord(KernelBlockOffset::hwValue, uint32_t(device) << 16 | vendor);
    return call(KernelCall::findPciIds) ? word(KernelBlockOffset::hwFunction) : 0xFFFFFFFF;
}

// Failure is reported as 0xDEADDEAD rather than all ones, because all ones is what a configuration
// read of an absent device gives.
uint32_t configRead(uint32_t index, uint32_t offset)
{
    setWord(KernelBlockOffset::hwFunction, index);
    setWord(KernelBlockOffset::hwOffset, offset);
    return call(KernelCall::pciConfigRead) ? word(KernelBlockOffset::hwValue) : 0xDEADDEAD;
}

// Returns the process address of the mapping, or 0 when the range is refused. The address is for
// registerRead and registerWrite, not for plain loads and stores.
uint32_t mapPhysical(uint32_t physical, uint32_t size)
{
    block()->physicalAddress = physical;
    block()->vmemSize = size;
    return call(KernelCall::vmemMapPhysical);
}

// Takes the mapped process address, not the physical one. The kernel finds the device register
// behind it, or refuses and the marker 0xDEADDEAD comes back.
uint32_t registerRead(uint32_t address, uint32_t width)
{
    setWord(KernelBlockOffset::hwAddress, address);
    setWord(KernelBlockOffset::hwWidth, width);
    return call(KernelCall::registerRead) ? word(KernelBlockOffset::hwValue) : 0xDEADDEAD;
}

uint32_t registerWrite(uint32_t address, uint32_t width, uint32_t value)
{
    setWord(KernelBlockOffset::hwAddress, address);
    setWord(KernelBlockOffset::hwWidth, width);
    setWord(KernelBlockOffset::hwValue, value);
    return call(KernelCall::registerWrite);
}

// A line can be held by several processes only if each of them asked for it shared; an exclusive
// request needs the line free.
uint32_t reserveIrq(uint32_t line, bool shared)
{
    block()->irqLine = line;
    block()->irqFlag = shared ? 1 : 0;
    return call(KernelCall::reserveIrq);
}

uint32_t releaseIrq(uint32_t line)
{
    block()->irqLine = line;
    return call(KernelCall::releaseIrq);
}

// Answers 1 when the line is raised. It answers 0 when the time runs out, when the caller does not
// hold the line, or when the line is given back during the wait.
uint32_t waitIrq(uint32_t line, uint32_t milliseconds)
{
    block()->irqLine = line;
    setWord(KernelBlockOffset::hwTimeout, milliseconds);
    return call(KernelCall::waitIrq);
}

// The physical address of a new block of physical memory, its process address in
// address; 0 on failure.
uint32_t createPMem(uint32_t size, uint32_t& address, uint32_t& handle)
{
    setWord(KernelBlockOffset::pmemSize, size);
    // On a failed call address and handle keep their old values. A successful call can still
    // return physical address 0, as it does hosted, and the caller then has a handle to close.
    if (call(KernelCall::createPMem) != 1)
        return 0;
    address = word(KernelBlockOffset::pmemAddress);
    handle = word(KernelBlockOffset::pmemHandle);
    return word(KernelBlockOffset::pmemPhysical);
}

void closePMem(uint32_t handle)
{
    // closeHandle serves more than one kind of handle, so the kind has to be set along with the
    // handle.
    block()->handleKind = KernelHandleKind::physicalMemory;
    block()->handle = handle;
    call(KernelCall::closeHandle);
}

// A thread of the test's process that waits (10 s at most) on the line into
// result; answers once the wait has reached the bus.
std::thread waitingThread(FakeHardwareBus& bus, uint32_t line, std::atomic<uint32_t>& result)
{
    // The process id is read on the calling thread; the new thread must join that process before
    // it waits, or it would not be the holder of the line. The result is captured by reference and
    // has to outlive the thread.
    uint32_t const pid = HostKernel::hostTestProcessId();
    std::thread waiter([pid, line, &result] {
        ASSERT_NE(HostKernel::hostJoinTestProcess(pid), nullptr);
        result = waitIrq(line, 10000);
    });
    // Polls up to 1000 times with 5 ms pauses, about 5 seconds, which is shorter than the waiter's
    // 10 seconds. Without it the test could raise or release the line before anyone waits.
    for (int i = 0; i < 1000 && bus.waiters(line) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return waiter;
}

// Bus and function number keep their defaults. BARs and the interrupt line are added by the tests
// that need them.
HostKernel::PciFunctionEntry function(uint16_t vendor, uint16_t device, uint32_t classCode, uint8_t slot)
{
    HostKernel::PciFunctionEntry entry;
    entry.device = slot;
    entry.vendorId = vendor;
    entry.deviceId = device;
    entry.classCode = classCode;
    return entry;
}

}

// With no bus installed the calls that need hardware fail, while the two releases still answer 1.
// The error code must stay 0, so missing hardware is not reported as an error.
TEST(HardwareCalls, HostedEveryCallAnswersNoHardware)
{
    ASSERT_EQ(HostKernel::hardwareBus(), nullptr);
    uint8_t buffer[16] = {};
    EXPECT_EQ(reservePorts(ideBase, 8), 0u);
    EXPECT_EQ(releasePorts(ideBase, 8), 1u);
    EXPECT_EQ(portIn(ideBase, 1), 0xFFFFFFFFu);
    EXPECT_EQ(portOut(ideBase, 1, 0), 0u);
    EXPECT_EQ(portString(KernelCall::portInString, ideBase, buffer, 8), 0u);
    EXPECT_EQ(portString(KernelCall::portOutString, ideBase, buffer, 8), 0u);
    EXPECT_EQ(findClass(0x010100, KernelPciMatch::classAndSubclass), 0xFFFFFFFFu);
    EXPECT_EQ(findIds(0x8086, 0x7010), 0xFFFFFFFFu);
    EXPECT_EQ(configRead(0, 0), 0xDEADDEADu);
    EXPECT_EQ(mapPhysical(memoryBar, 0x1000), 0u);
    EXPECT_EQ(registerRead(memoryBar, 4), 0xDEADDEADu);
    EXPECT_EQ(reserveIrq(14, false), 0u);
    EXPECT_EQ(waitIrq(14, 0), 0u);
    EXPECT_EQ(releaseIrq(14), 1u);
    EXPECT_EQ(block()->errorCode, 0u);
    EXPECT_EQ(sysInfo(40), 1u);

    uint32_t address = 0, handle = 0;
    EXPECT_EQ(createPMem(0x1000, address, handle), 0u); // no physical address hosted
    EXPECT_NE(address, 0u);
    // The block exists in the process even though it has no physical address, so it still has to
    // be closed.
    closePMem(handle);
}

TEST(HardwareCalls, PortsReachOnlyTheirHolder)
{
    InstalledBus machine;
    EXPECT_EQ(sysInfo(40), 0u);
    // Two ports from 0xFFFF would end at 0x10000, outside the 16-bit port space. The next request
    // is refused because it is empty.
    EXPECT_EQ(reservePorts(0xFFFF, 2), 0u);
    EXPECT_EQ(reservePorts(ideBase, 0), 0u);
    ASSERT_EQ(reservePorts(ideBase, 8), 1u);
    EXPECT_EQ(portOut(ideBase + 6, 1, 0xA0), 1u);
    EXPECT_EQ(portIn(ideBase + 6, 1), 0xA0u);
    // The four bytes land at offsets 2 to 5, low byte first, so the word at offset 2 reads back as
    // 0x3344.
    EXPECT_EQ(portOut(ideBase + 2, 4, 0x11223344), 1u);
    EXPECT_EQ(portIn(ideBase + 2, 2), 0x3344u);
    // Past the range, a width that leaves it, and no width at all.
    EXPECT_EQ(portIn(ideBase + 8, 1), 0xFFFFFFFFu);
    // Four bytes from offset 6 reach offset 9, while the reserved range ends at offset 7. The
    // whole access is refused, not just the part outside.
    EXPECT_EQ(portIn(ideBase + 6, 4), 0xFFFFFFFFu);
    EXPECT_EQ(portIn(ideBase, 3), 0xFFFFFFFFu);
    // The low 16 bits are 0x01F0, a port this process holds. The call must check the full number
    // and not cut it down first.
    EXPECT_EQ(portIn(0x100001F0, 1), 0xFFFFFFFFu);

    // Strings longer than the transfer buffer, both ways, in order.
    std::vector<uint8_t> sector(6000);
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = uint8_t(i * 13 + 1);
    machine.bus.stringSource = sector;
    // The two extra bytes hold 0x77, so a read that runs past 6000 bytes shows up in read[6000].
    std::vector<uint8_t> read(sector.size() + 2, 0x77);
    ASSERT_EQ(portString(KernelCall::portInString, ideBase, read.data(), 3000), 1u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), read.begin()));
    EXPECT_EQ(read[6000], 0x77);
    ASSERT_EQ(portString(KernelCall::portOutString, ideBase, sector.data(), 3000), 1u);
    EXPECT_EQ(machine.bus.stringSink, sector);
    EXPECT_EQ(portString(KernelCall::portInString, ideBase, nullptr, 1), 0u);

    // Another process gets no overlapping range until the holder gives it back.
    {
        // The block runs its lambdas as a second process, which ends when the scope closes. Its
        // claims are expected to last until then, across separate run calls.
        OtherProcess other("ports");
        other.run([] {
            // Port 0x1F7 is the last of the eight held, so an overlap of a single port is enough
            // for a refusal.
            EXPECT_EQ(reservePorts(ideBase + 7, 1), 0u);
            EXPECT_EQ(portIn(ideBase + 6, 1), 0xFFFFFFFFu);
            EXPECT_EQ(reservePorts(0x170, 8), 1u);
        });
        // The rule holds the other way too: the other process has 0x170 to 0x177, so this one
        // cannot take even its first port.
        EXPECT_EQ(reservePorts(0x170, 1), 0u);
        EXPECT_EQ(releasePorts(ideBase, 8), 1u);
        EXPECT_EQ(portIn(ideBase + 6, 1), 0xFFFFFFFFu);
        other.run([] { EXPECT_EQ(reservePorts(ideBase, 8), 1u); });
    }
    // The other process has ended: its ranges are free.
    EXPECT_EQ(reservePorts(0x170, 8), 1u);
    EXPECT_EQ(reservePorts(ideBase, 8), 1u);
    // One release over all 0x10000 ports covers both ranges reserved just above.
    releasePorts(0, 0x10000);
}

TEST(HardwareCalls, PciFunctionsAreClaimedOnePerProcess)
{
    InstalledBus machine;
    auto ide = function(0x8086, 0x7010, 0x010180, 1);
    ide.interruptLine = 14;
    ide.barKind[4] = HostKernel::BarKind::io;
    ide.barBase[4] = 0xC000;
    ide.barSize[4] = 16;
    // The two AHCI functions have the same ids and class and differ only in slot, so a search has
    // to choose between them by who holds which. The returned indices are what the find calls are
    // compared with.
    uint32_t const first = machine.bus.addFunction(function(0x8086, 0x2922, 0x010601, 3));
    uint32_t const second = machine.bus.addFunction(function(0x8086, 0x2922, 0x010601, 4));
    uint32_t const pata = machine.bus.addFunction(ide);

    EXPECT_EQ(findClass(0x010100, KernelPciMatch::classAndSubclass), pata);
    EXPECT_EQ(findClass(0x010100, KernelPciMatch::withInterface), 0xFFFFFFFFu); // its interface is 0x80
    // A search that finds nothing leaves noSuchObject as the error code, unlike the hosted
    // searches, which leave 0.
    EXPECT_EQ(block()->errorCode, uint32_t(KernelError::noSuchObject));
    EXPECT_EQ(findClass(0x010180, KernelPciMatch::withInterface), pata);
    EXPECT_EQ(configRead(pata, 0), 0x70108086u);
    EXPECT_EQ(configRead(pata, 0x3C), 14u);
    // Offset 2 is not on a dword boundary, and 256 is the first offset past the 256 bytes of
    // configuration space. Both are refused.
    EXPECT_EQ(configRead(pata, 2), 0xDEADDEADu);
    EXPECT_EQ(configRead(pata, 256), 0xDEADDEADu);
    setWord(KernelBlockOffset::hwFunction, pata);
    setWord(KernelBlockOffset::hwOffset, 4);
    setWord(KernelBlockOffset::hwValue, 7);
    EXPECT_EQ(call(KernelCall::pciConfigWrite), 1u);
    EXPECT_EQ(configRead(pata, 4), 7u);

    setWord(KernelBlockOffset::hwFunction, pata);
    ASSERT_EQ(call(KernelCall::pciFunctionInfo), 1u);
    KernelPciFunction record;
    // The record is returned in the block's transfer buffer, not in the hw fields, and is copied
    // out before another call can reuse that buffer.
    std::memcpy(&record, block()->transferBuffer, sizeof record);
    // Slot 1 with bus and function 0 gives 1 << 8, so the device number starts at bit 8 of the
    // location.
    EXPECT_EQ(record.location, 1u << 8);
    EXPECT_EQ(record.ids, 0x70108086u);
    EXPECT_EQ(record.classCode, 0x010180u);
    EXPECT_EQ(record.barBase[4], 0xC000u);
    EXPECT_EQ(record.barSize[4], 16u);
    EXPECT_EQ(record.barKind[4], 1u);
    EXPECT_EQ(record.interruptLine, 14u);

    // The caller holds the first AHCI function; another process gets the second,
    // then none, and cannot reach the caller's.
    EXPECT_EQ(findIds(0x8086, 0x2922), first);
    {
        OtherProcess other("ahci");
        other.run([&] {
            EXPECT_EQ(findClass(0x010600, KernelPciMatch::classAndSubclass), second);
            // The same search again must give the function already claimed. If each search took a
            // new claim, this one would find nothing, since both AHCI functions are held.
            EXPECT_EQ(findClass(0x010600, KernelPciMatch::classAndSubclass), second);
            EXPECT_EQ(findIds(0x8086, 0x7010), 0xFFFFFFFFu);
            EXPECT_EQ(configRead(first, 0), 0xDEADDEADu);
            setWord(KernelBlockOffset::hwFunction, pata);
            EXPECT_EQ(call(KernelCall::pciFunctionInfo), 0u);
        });
        // The claim works in both directions: the first process cannot read the function that the
        // other one holds.
        EXPECT_EQ(configRead(second, 0), 0xDEADDEADu);
    }
    // Given back when that process ended.
    EXPECT_EQ(findIds(0x8086, 0x2922), first);
    EXPECT_EQ(findClass(0x010601, KernelPciMatch::withInterface), first);
    // This process holds only the first function, so a later process can get the second only if
    // the claim of the ended one was dropped.
    OtherProcess later("later");
    later.run([&] { EXPECT_EQ(findClass(0x010601, KernelPciMatch::withInterface), second); });
}

TEST(HardwareCalls, RegistersOfAClaimedRangeThroughAGuardRange)
{
    InstalledBus machine;
    auto ahci = function(0x8086, 0x2922, 0x010601, 5);
    ahci.barKind[5] = HostKernel::BarKind::memory;
    ahci.barBase[5] = memoryBar;
    ahci.barSize[5] = 0x1000;
    uint32_t const index = machine.bus.addFunction(ahci);

    // Not before the function is claimed, never plain RAM, never past the range.
    EXPECT_EQ(mapPhysical(memoryBar, 0x1000), 0u);
    ASSERT_EQ(findIds(0x8086, 0x2922), index);
    EXPECT_EQ(mapPhysical(0x200000, 0x1000), 0u);
    // The request would end at offset 0x1800, but the BAR is 0x1000 bytes long. A range that
    // starts inside the BAR must also end inside it.
    EXPECT_EQ(mapPhysical(memoryBar + 0x800, 0x1000), 0u);
    EXPECT_EQ(mapPhysical(memoryBar, 0), 0u);
    // Only 0x80 bytes from offset 0x100 are asked for, but the result is the start of a page and
    // stands for the BAR's base. Register 0x124 is therefore at mapped + 0x124, not at mapped +
    // 0x24.
    uint32_t const mapped = mapPhysical(memoryBar + 0x100, 0x80);
    ASSERT_NE(mapped, 0u);
    EXPECT_EQ(mapped % 0x1000, 0u);

    // A plain access faults.
    uint32_t plain = 0;
    // copyGuarded turns the fault into a false result, so the test can check that the range is
    // unreadable without ending the process.
    EXPECT_FALSE(HostKernel::copyGuarded(&plain, reinterpret_cast<void const*>(mapped + 0x124), 4));

    machine.bus.registers[memoryBar + 0x124] = 0xCAFE0001;
    EXPECT_EQ(registerRead(mapped + 0x124, 4), 0xCAFE0001u);
    EXPECT_EQ(registerWrite(mapped + 0x118, 4, 0x11), 1u);
    EXPECT_EQ(registerWrite(mapped + 0x10, 1, 0x22), 1u);
    // One read and two writes reached the bus, in that order, so index 1 is the write at 0x118 and
    // index 2 the byte write. The guarded copy before them is not among them.
    ASSERT_EQ(machine.bus.accesses.size(), 3u);
    EXPECT_EQ(machine.bus.accesses[1].address, memoryBar + 0x118);
    EXPECT_TRUE(machine.bus.accesses[1].write);
    EXPECT_EQ(machine.bus.accesses[2].width, 1u);
    // Outside the mapping, a width that leaves it, an unknown width.
    EXPECT_EQ(registerRead(mapped + 0x1000, 4), 0xDEADDEADu);
    // Four bytes from 0xFFE end at 0x1002, two bytes past the mapped page.
    EXPECT_EQ(registerRead(mapped + 0xFFE, 4), 0xDEADDEADu);
    EXPECT_EQ(registerRead(mapped, 3), 0xDEADDEADu);
    EXPECT_EQ(registerRead(mapped - 4, 4), 0xDEADDEADu);

    // Another process reaches nothing through this process's mapping.
    OtherProcess other("stray");
    other.run([&] { EXPECT_EQ(registerRead(mapped + 0x124, 4), 0xDEADDEADu); });
    // The count is still 3, so the refused reads above were stopped before they reached the
    // device, where a read can have side effects.
    EXPECT_EQ(machine.bus.accesses.size(), 3u);
}

TEST(HardwareCalls, InterruptLinesAndWaits)
{
    InstalledBus machine;
    EXPECT_EQ(reserveIrq(0, false), 0u);
    EXPECT_EQ(reserveIrq(24, false), 0u);
    EXPECT_EQ(waitIrq(14, 0), 0u); // not held
    ASSERT_EQ(reserveIrq(14, false), 1u);
    // A second exclusive request fails even for the process that already holds the line.
    EXPECT_EQ(reserveIrq(14, false), 0u);
    ASSERT_EQ(reserveIrq(11, true), 1u);
    {
        OtherProcess other("irq");
        other.run([] {
            EXPECT_EQ(reserveIrq(14, true), 0u);
            EXPECT_EQ(reserveIrq(11, false), 0u);
            EXPECT_EQ(reserveIrq(11, true), 1u);
            EXPECT_EQ(waitIrq(14, 0), 0u);
        });
    }

    // A raised line answers at once; a quiet one when the time is up.
    machine.bus.raise(14);
    EXPECT_EQ(waitIrq(14, 5000), 1u);
    // A raised line stays raised until it is lowered. Without this the next wait would return 1 at
    // once instead of timing out.
    machine.bus.lower(14);
    EXPECT_EQ(waitIrq(14, 30), 0u);

    // A waiter is woken by the line, and while it waits other calls get the
    // kernel lock.
    std::atomic<uint32_t> result { 99 };
    std::thread waiter = waitingThread(machine.bus, 14, result);
    EXPECT_EQ(sysInfo(40), 0u);
    machine.bus.raise(14);
    waiter.join();
    EXPECT_EQ(result.load(), 1u);
    machine.bus.lower(14);

    // Giving the line back wakes its waiter with false.
    std::thread released = waitingThread(machine.bus, 14, result);
    // The release has to come after the waiter has reached the bus; otherwise the wait would fail
    // because the line is not held, and the wake-up would go untested.
    EXPECT_EQ(releaseIrq(14), 1u);
    released.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(reserveIrq(14, false), 1u);
    releaseIrq(14);
    releaseIrq(11);
}

TEST(HardwareCalls, PhysicalMemoryFromTheMachinesRam)
{
    InstalledBus machine(4u << 20);
    uint32_t address = 0, handle = 0;
    uint32_t const physical = createPMem(0x3000, address, handle);
    // Blocks are handed out from 1 MB upwards, which leaves 3 MB of this 4 MB machine for them.
    ASSERT_GE(physical, 0x100000u);
    // The process address is the machine's RAM base plus the physical address, so driver and
    // device see the same bytes.
    EXPECT_EQ(address, reinterpret_cast<uint32_t>(machine.bus.ram()) + physical);

    uint32_t otherPhysical = 0, otherAddress = 0, otherHandle = 0;
    {
        OtherProcess other("dma");
        other.run([&] { otherPhysical = createPMem(0x2000, otherAddress, otherHandle); });
        ASSERT_GE(otherPhysical, 0x100000u);
        EXPECT_TRUE(otherPhysical >= physical + 0x3000 || otherPhysical + 0x2000 <= physical);
        // The rest of the RAM is too small for this.
        uint32_t big = 0, bigHandle = 0;
        // 3 MB is everything above the first megabyte, so it cannot be had while either of the
        // smaller blocks exists.
        EXPECT_EQ(createPMem(3u << 20, big, bigHandle), 0u);
    }
    // The other process's block went with it.
    uint32_t again = 0, againAddress = 0, againHandle = 0;
    again = createPMem(0x2000, againAddress, againHandle);
    // The same address comes back, which is possible only because the block of the ended process
    // was freed.
    EXPECT_EQ(again, otherPhysical);
    closePMem(againHandle);
    closePMem(handle);
    uint32_t whole = 0, wholeHandle = 0;
    // With every block closed the 3 MB request fits exactly and starts at 0x100000; a block that
    // had leaked would make it fail.
    EXPECT_EQ(createPMem(3u << 20, whole, wholeHandle), 0x100000u);
    closePMem(wholeHandle);
}
