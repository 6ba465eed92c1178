// Ports, device registers, interrupt lines, PCI functions and mapped register
// ranges of the simulated machine. What a process reserves or claims is its own
// until it gives it back or ends (a record of a process that is no more counts as
// free). Hosted there is no bus: every call answers as it did without hardware,
// 0, and 1 for the two releases. Once the machine's hardware is gone every call
// that would reach it fails with KernelError::hardwareGone, and an interrupt wait
// ends false within its time.

#include "hardware/device/HardwareBus.h"
#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostThread.h"
#include "hostkernel/posix/HostTls.h"
#include "hostkernel/posix/HostVirtualMemory.h"

#include <ctime>

namespace HostKernel {

namespace {

constexpr uint32_t portSpace = 0x10000;
constexpr uint32_t portRangeLimit = 256;
constexpr uint32_t interruptLineLimit = 24; // ISA lines 1 to 15, then q35's GSIs 16 to 23
constexpr uint32_t lineSharerLimit = 8;
constexpr uint32_t functionLimit = 256; // bus 0: 32 devices of 8 functions
constexpr uint32_t configSpaceSize = 256;
constexpr uint32_t mappedRangeLimit = 256;
constexpr uint32_t pageMask = hostPageSize - 1;
// An interrupt wait holds off its thread's termination for at most this long.
constexpr uint32_t interruptWaitSlice = 100;

bool alive(uint32_t pid)
{
    auto* ref = static_cast<ProcRef*>(globalDb().globalPeek(kindProcRef, pid));
    return ref && ref->alive;
}

bool validWidth(uint32_t width)
{
    return width == 1 || width == 2 || width == 4;
}

// True, the error set, when the machine's hardware is gone.
bool hardwareGone(HardwareBus* bus)
{
    if (!bus->gone())
        return false;
    setTlsLastError(KernelError::hardwareGone);
    return true;
}

uint32_t refuse(uint32_t error)
{
    setTlsLastError(error);
    return 0;
}

// Port ranges reserved by processes.
struct PortRange {
    uint32_t first;
    uint32_t count;
    uint32_t pid;
};
PortRange portRanges[portRangeLimit];
uint32_t portRangeCount = 0;

void dropPortRange(uint32_t index)
{
    portRanges[index] = portRanges[--portRangeCount];
}

void dropDeadPortRanges()
{
    for (uint32_t i = 0; i < portRangeCount;)
        if (alive(portRanges[i].pid))
            ++i;
        else
            dropPortRange(i);
}

bool overlaps(PortRange const& range, uint32_t first, uint32_t count)
{
    return first < range.first + range.count && range.first < first + count;
}

// True when one range of the process covers [port, port + count).
bool portsHeld(uint32_t pid, uint32_t port, uint32_t count)
{
    if (port >= portSpace)
        return false;
    for (uint32_t i = 0; i < portRangeCount; ++i) {
        PortRange const& range = portRanges[i];
        if (range.pid == pid && port >= range.first && port + count <= range.first + range.count)
            return true;
    }
    return false;
}

// Interrupt lines: the processes holding each, and whether they share it.
struct LineUse {
    uint32_t pid[lineSharerLimit];
    uint32_t count;
    bool shared;
};
LineUse lines[interruptLineLimit];

void dropDeadHolders(LineUse& use)
{
    for (uint32_t i = 0; i < use.count;)
        if (alive(use.pid[i]))
            ++i;
        else
            use.pid[i] = use.pid[--use.count];
}

bool holdsLine(uint32_t pid, uint32_t line)
{
    if (line == 0 || line >= interruptLineLimit)
        return false;
    LineUse const& use = lines[line];
    for (uint32_t i = 0; i < use.count; ++i)
        if (use.pid[i] == pid)
            return true;
    return false;
}

// The process that claimed each PCI function, 0 for none.
uint32_t functionOwner[functionLimit];

bool ownsFunction(uint32_t pid, uint32_t index)
{
    return index < functionLimit && functionOwner[index] == pid;
}

// Claims the first function the test accepts that no other live process holds.
template <typename Test> uint32_t claimFunction(HardwareBus* bus, _Proc* process, KernelCallBlock* block, Test accepts)
{
    uint32_t const count = bus->functionCount();
    for (uint32_t index = 0; index < count && index < functionLimit; ++index) {
        PciFunctionEntry entry;
        if (!bus->functionEntry(index, entry) || !accepts(entry))
            continue;
        uint32_t const owner = functionOwner[index];
        if (owner && owner != process->pid && alive(owner))
            continue;
        functionOwner[index] = process->pid;
        setKernelBlockWord(block, KernelBlockOffset::hwFunction, index);
        return 1;
    }
    return refuse(KernelError::noSuchObject);
}

// Register ranges mapped by processes: a reservation of no access at address,
// standing for the physical range at physical.
struct MappedRange {
    uint32_t address;
    uint32_t size;
    uint32_t physical;
    uint32_t pid;
};
MappedRange mappedRanges[mappedRangeLimit];
uint32_t mappedRangeCount = 0;

void dropStaleMappedRanges()
{
    for (uint32_t i = 0; i < mappedRangeCount;) {
        MappedRange const& range = mappedRanges[i];
        auto* ref = static_cast<ProcRef*>(globalDb().globalPeek(kindProcRef, range.pid));
        if (ref && ref->alive && ref->process && ref->process->regions.holds(range.address))
            ++i;
        else
            mappedRanges[i] = mappedRanges[--mappedRangeCount];
    }
}

// The physical address behind [address, address + width) of the process's own
// mapped ranges; false outside them.
bool physicalOf(_Proc* process, uint32_t address, uint32_t width, uint32_t& physical)
{
    for (uint32_t i = 0; i < mappedRangeCount; ++i) {
        MappedRange const& range = mappedRanges[i];
        if (range.pid != process->pid || address < range.address || address - range.address > range.size - width)
            continue;
        if (!process->regions.holds(range.address))
            return false;
        physical = range.physical + (address - range.address);
        return true;
    }
    return false;
}

// True when [physical, physical + size) lies in a memory range of a function the
// process claimed.
bool inClaimedMemoryRange(HardwareBus* bus, uint32_t pid, uint32_t physical, uint32_t size)
{
    uint32_t const count = bus->functionCount();
    for (uint32_t index = 0; index < count && index < functionLimit; ++index) {
        PciFunctionEntry entry;
        if (!ownsFunction(pid, index) || !bus->functionEntry(index, entry))
            continue;
        for (uint32_t bar = 0; bar < PciFunctionEntry::barCount; ++bar) {
            if (entry.barKind[bar] != BarKind::memory || entry.barBase[bar] == 0)
                continue;
            uint64_t const base = entry.barBase[bar];
            if (physical >= base && uint64_t(physical) + size <= base + entry.barSize[bar])
                return true;
        }
    }
    return false;
}

// The bus, with the records above cleared when it is another one than at the
// last call (they describe one machine).
HardwareBus* machine()
{
    static HardwareBus* recorded = nullptr;
    HardwareBus* bus = hardwareBus();
    if (bus != recorded) {
        recorded = bus;
        portRangeCount = 0;
        mappedRangeCount = 0;
        for (LineUse& use : lines)
            use = {};
        for (uint32_t& owner : functionOwner)
            owner = 0;
    }
    return bus;
}

uint32_t elapsedSince(timespec const& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t const ms = int64_t(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    return ms < 0 ? 0 : uint32_t(ms);
}

}

uint32_t callReservePorts(_Proc* process, _Thd*, KernelCallBlock* block)
{
    if (!machine())
        return 0;
    uint32_t const first = block->ioPort;
    uint32_t const count = kernelBlockWord(block, KernelBlockOffset::hwCount);
    if (count == 0 || first >= portSpace || count > portSpace - first)
        return refuse(KernelError::outOfRange);
    dropDeadPortRanges();
    for (uint32_t i = 0; i < portRangeCount; ++i)
        if (portRanges[i].pid != process->pid && overlaps(portRanges[i], first, count))
            return refuse(KernelError::wrongState);
    if (portRangeCount == portRangeLimit)
        return refuse(KernelError::resourceFailure);
    portRanges[portRangeCount++] = { first, count, process->pid };
    return 1;
}

uint32_t callReleasePorts(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t const first = block->ioPort;
    uint32_t const count = kernelBlockWord(block, KernelBlockOffset::hwCount);
    for (uint32_t i = 0; i < portRangeCount;) {
        PortRange const& range = portRanges[i];
        if (range.pid == process->pid && range.first >= first
            && uint64_t(range.first) + range.count <= uint64_t(first) + count)
            dropPortRange(i);
        else
            ++i;
    }
    return 1;
}

namespace {

// True when the port call names a width and ports the process holds; else false
// with the error set.
bool portAccess(_Proc* process, KernelCallBlock* block)
{
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    if (validWidth(width) && portsHeld(process->pid, block->ioPort, width))
        return true;
    setTlsLastError(KernelError::wrongState);
    return false;
}

}

uint32_t callPortIn(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || !portAccess(process, block) || hardwareGone(bus))
        return 0;
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, bus->portRead(uint16_t(block->ioPort), width));
    return 1;
}

uint32_t callPortOut(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || !portAccess(process, block) || hardwareGone(bus))
        return 0;
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    bus->portWrite(uint16_t(block->ioPort), width, kernelBlockWord(block, KernelBlockOffset::hwValue));
    return 1;
}

// String transfers go through the thread's transfer buffer, a piece at a time; a
// fault on the program's buffer ends the call.
uint32_t portString(_Proc* process, _Thd* thread, KernelCallBlock* block, bool in)
{
    HardwareBus* bus = machine();
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    uint32_t const count = kernelBlockWord(block, KernelBlockOffset::hwCount);
    auto* buffer = reinterpret_cast<uint8_t*>(kernelBlockWord(block, KernelBlockOffset::hwAddress));
    if (!bus || !portAccess(process, block) || hardwareGone(bus))
        return 0;
    if (!buffer || count > 0xFFFFFFFFu / width)
        return refuse(KernelError::outOfRange);
    uint32_t const piece = kernelTransferSize / width;
    for (uint32_t done = 0; done < count;) {
        uint32_t const items = count - done < piece ? count - done : piece;
        uint8_t* part = buffer + done * width;
        if (in) {
            bus->portReadString(uint16_t(block->ioPort), width, thread->transfer, items);
            if (!copyGuarded(part, thread->transfer, items * width))
                return refuse(KernelError::outOfRange);
        } else {
            if (!copyGuarded(thread->transfer, part, items * width))
                return refuse(KernelError::outOfRange);
            bus->portWriteString(uint16_t(block->ioPort), width, thread->transfer, items);
        }
        done += items;
    }
    return 1;
}

uint32_t callPortInString(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    return portString(process, thread, block, true);
}

uint32_t callPortOutString(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    return portString(process, thread, block, false);
}

uint32_t callMapPhysical(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || hardwareGone(bus))
        return 0;
    uint32_t const physical = block->physicalAddress;
    uint32_t const size = block->vmemSize;
    if (size == 0 || size > 0xFFFFFFFFu - physical || !inClaimedMemoryRange(bus, process->pid, physical, size))
        return refuse(KernelError::outOfRange);
    dropStaleMappedRanges();
    if (mappedRangeCount == mappedRangeLimit)
        return refuse(KernelError::resourceFailure);
    uint32_t const first = physical & ~pageMask;
    uint64_t const end = (uint64_t(physical) + size + pageMask) & ~uint64_t(pageMask);
    uint32_t const length = uint32_t(end - first);
    // Reserved, never committed: a plain access faults; registers go through the
    // register calls.
    uint32_t const address = process->regions.reserve(0, length);
    if (!address)
        return refuse(KernelError::resourceFailure);
    mappedRanges[mappedRangeCount++] = { address, length, first, process->pid };
    return address;
}

namespace {

// The physical address of the register a register call names; false, the error
// set, when the call may not reach it.
bool registerOf(_Proc* process, KernelCallBlock* block, uint32_t& physical)
{
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    if (validWidth(width) && physicalOf(process, kernelBlockWord(block, KernelBlockOffset::hwAddress), width, physical))
        return true;
    setTlsLastError(KernelError::outOfRange);
    return false;
}

}

uint32_t callRegisterRead(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    uint32_t physical = 0;
    if (!bus || !registerOf(process, block, physical) || hardwareGone(bus))
        return 0;
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, bus->registerRead(physical, width));
    return 1;
}

uint32_t callRegisterWrite(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    uint32_t physical = 0;
    if (!bus || !registerOf(process, block, physical) || hardwareGone(bus))
        return 0;
    uint32_t const width = kernelBlockWord(block, KernelBlockOffset::hwWidth);
    bus->registerWrite(physical, width, kernelBlockWord(block, KernelBlockOffset::hwValue));
    return 1;
}

uint32_t callReserveIrq(_Proc* process, _Thd*, KernelCallBlock* block)
{
    if (!machine())
        return 0;
    uint32_t const line = block->irqLine;
    bool const shared = block->irqFlag != 0;
    if (line == 0 || line >= interruptLineLimit)
        return refuse(KernelError::outOfRange);
    LineUse& use = lines[line];
    dropDeadHolders(use);
    if (use.count > 0 && (!use.shared || !shared || holdsLine(process->pid, line)))
        return refuse(KernelError::wrongState);
    if (use.count == lineSharerLimit)
        return refuse(KernelError::resourceFailure);
    use.shared = shared;
    use.pid[use.count++] = process->pid;
    return 1;
}

uint32_t callReleaseIrq(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    uint32_t const line = block->irqLine;
    if (!bus || !holdsLine(process->pid, line))
        return 1;
    LineUse& use = lines[line];
    for (uint32_t i = 0; i < use.count; ++i)
        if (use.pid[i] == process->pid) {
            use.pid[i] = use.pid[--use.count];
            break;
        }
    bus->cancelWaits(line);
    return 1;
}

// Waits without the kernel lock, in slices that end at once when the line is
// asserted; between slices the thread may be ended and the line may have been
// given back.
uint32_t callWaitIrq(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    uint32_t const line = block->irqLine;
    uint32_t const timeout = kernelBlockWord(block, KernelBlockOffset::hwTimeout);
    if (!bus)
        return 0;
    if (!holdsLine(process->pid, line))
        return refuse(KernelError::wrongState);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        uint32_t const elapsed = elapsedSince(start);
        if (timeout != kernelNoTimeout && elapsed >= timeout)
            return 0;
        uint32_t left = timeout == kernelNoTimeout ? interruptWaitSlice : timeout - elapsed;
        if (left > interruptWaitSlice)
            left = interruptWaitSlice;
        // No interrupt comes from hardware that is gone: the wait ends after a
        // slice at most, so that no caller that waits again spins.
        bool const gone = bus->gone();
        bool asserted = false;
        kernelUnlock();
        {
            TerminationGuard guard;
            if (gone) {
                timespec const pause = { time_t(left / 1000), long(left % 1000) * 1000000 };
                nanosleep(&pause, nullptr);
            } else {
                asserted = bus->waitInterrupt(line, left);
            }
        }
        kernelLock();
        if (gone)
            return refuse(KernelError::hardwareGone);
        if (asserted)
            return 1;
        if (!holdsLine(process->pid, line))
            return refuse(KernelError::wrongState);
    }
}

uint32_t callFindPciClass(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || hardwareGone(bus))
        return 0;
    uint32_t const wanted = kernelBlockWord(block, KernelBlockOffset::hwValue) & 0xFFFFFF;
    bool const withInterface = kernelBlockWord(block, KernelBlockOffset::hwCount) == KernelPciMatch::withInterface;
    uint32_t const mask = withInterface ? 0xFFFFFF : 0xFFFF00;
    return claimFunction(bus, process, block,
                         [&](PciFunctionEntry const& entry) { return (entry.classCode & mask) == (wanted & mask); });
}

uint32_t callFindPciIds(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || hardwareGone(bus))
        return 0;
    uint32_t const ids = kernelBlockWord(block, KernelBlockOffset::hwValue);
    return claimFunction(bus, process, block, [&](PciFunctionEntry const& entry) {
        return entry.vendorId == (ids & 0xFFFF) && entry.deviceId == ids >> 16;
    });
}

uint32_t callPciFunctionInfo(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    uint32_t const index = kernelBlockWord(block, KernelBlockOffset::hwFunction);
    PciFunctionEntry entry;
    if (!bus)
        return 0;
    if (!ownsFunction(process->pid, index) || !bus->functionEntry(index, entry))
        return refuse(KernelError::noSuchObject);
    KernelPciFunction record = {};
    record.location = uint32_t(entry.bus) << 16 | uint32_t(entry.device) << 8 | entry.function;
    record.ids = uint32_t(entry.deviceId) << 16 | entry.vendorId;
    record.classCode = entry.classCode & 0xFFFFFF;
    for (uint32_t bar = 0; bar < KernelPciFunction::barCount; ++bar) {
        record.barBase[bar] = entry.barBase[bar];
        record.barSize[bar] = entry.barSize[bar];
        record.barKind[bar] = entry.barKind[bar];
    }
    record.interruptLine = entry.interruptLine;
    __builtin_memcpy(thread->transfer, &record, sizeof record);
    return 1;
}

namespace {

// True when the configuration call names a dword of a function the process
// claimed; else false with the error set.
bool configDword(_Proc* process, KernelCallBlock* block)
{
    uint32_t const index = kernelBlockWord(block, KernelBlockOffset::hwFunction);
    uint32_t const offset = kernelBlockWord(block, KernelBlockOffset::hwOffset);
    if (!ownsFunction(process->pid, index)) {
        setTlsLastError(KernelError::noSuchObject);
        return false;
    }
    if (offset >= configSpaceSize || offset % 4 != 0) {
        setTlsLastError(KernelError::outOfRange);
        return false;
    }
    return true;
}

}

uint32_t callPciConfigRead(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || !configDword(process, block) || hardwareGone(bus))
        return 0;
    uint32_t const value = bus->configRead(kernelBlockWord(block, KernelBlockOffset::hwFunction),
                                           kernelBlockWord(block, KernelBlockOffset::hwOffset));
    setKernelBlockWord(block, KernelBlockOffset::hwValue, value);
    return 1;
}

uint32_t callPciConfigWrite(_Proc* process, _Thd*, KernelCallBlock* block)
{
    HardwareBus* bus = machine();
    if (!bus || !configDword(process, block) || hardwareGone(bus))
        return 0;
    bus->configWrite(kernelBlockWord(block, KernelBlockOffset::hwFunction),
                     kernelBlockWord(block, KernelBlockOffset::hwOffset),
                     kernelBlockWord(block, KernelBlockOffset::hwValue));
    return 1;
}

}
