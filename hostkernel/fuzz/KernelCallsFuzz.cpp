// The numbered calls and the KernelTable entries as a program makes them, with the
// block words the input gives, on the real host kernel in test mode: system,
// port and message, memory, thread and process, and add-on file calls. One kernel
// process serves the whole run; after each input every handle the input left is
// closed and every region it reserved freed, and the process must be back where
// it was (its reserved bytes, the kernel's messages).
//
// What a program could do to itself but not to the kernel stays out: pointers it
// hands over point into this harness's own buffer, memory calls name the regions
// it reserved, and no call ends the calling thread, the process or the host. A
// fault inside the kernel is a crash here, not the call failing.
//
// Input: operations of a code byte and its arguments. A word argument is a
// selector byte: 0 a u32 that follows, 1 a value an earlier call answered (an
// index byte follows), 2 a small number (the selector's high bits), 3 an address
// in a region of the input (an index byte and a u32 offset follow). Names are a
// u8 length and their bytes; data is a u16 length and its bytes.
#include "hostkernel/calls/HostMachine.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Message.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/tests/support/TestAttach.h"
#include "hostkernel/tests/support/TestPacket.h"
#include "runtime/KernelInterface.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace HostKernel;

namespace {

constexpr uint32_t largestRegion = 0x1000000;
constexpr uint32_t largestData = 0x10000;
constexpr uint32_t largestStack = 0x400000;
constexpr uint32_t operationsPerInput = 64;

void check(bool condition)
{
    if (!condition)
        abort();
}

// Data a program hands over by address: big enough for the largest message and
// start data, and for a text the kernel reads up to its 4096-character limit.
alignas(4096) uint8_t programData[largestData + 4097];

void threadBody(KernelCallBlock*)
{
}

// A fault in the kernel is a bug: no handler of the kernel may catch it here.
void onFault(int)
{
    abort();
}

enum class Origin { vmem, addressSpace, messageData };

struct Region {
    uint32_t base;
    uint32_t size;
    Origin origin;
};

class Harness {
public:
    explicit Harness(KernelTable const* table)
        : m_table(table)
        , m_block(table->callBlock())
        , m_thread(currentKernelThread())
        , m_ownHandle(m_block->threadId)
        , m_pid(m_thread->process->pid)
    {
    }

    void run(FuzzInput& input);
    void cleanUp();
    // Under the kernel lock, so that threads the monitor still ends are gone.
    bool isClean() const
    {
        kernelLock();
        bool const clean = m_thread->process->reservedBytes() == m_baseBytes && liveMessageCount() == m_baseMessages;
        kernelUnlock();
        return clean;
    }
    void takeBaseline()
    {
        m_baseBytes = m_thread->process->reservedBytes();
        m_baseMessages = liveMessageCount();
    }

private:
    uint32_t call(uint32_t number)
    {
        m_block->callNumber = number;
        m_table->kernelCall();
        remember(m_block->result);
        return m_block->result;
    }
    void remember(uint32_t value)
    {
        if (value && m_values.size() < 64)
            m_values.push_back(value);
    }
    uint32_t argument(FuzzInput& input);
    uint32_t regionAddress(FuzzInput& input);
    Region* regionAt(uint32_t base);
    void addRegion(uint32_t base, uint32_t size, Origin origin)
    {
        if (base && !regionAt(base))
            m_regions.push_back({ base, size, origin });
    }
    void dropRegion(uint32_t base);
    void name(char* field, FuzzInput& input)
    {
        std::string const text = input.piece();
        std::memset(field, 0, kernelNameField);
        std::memcpy(field, text.data(), std::min<size_t>(text.size(), kernelNameField));
    }
    // Data for the call in the transfer buffer, and in the harness's buffer for
    // calls that take an address.
    uint32_t data(FuzzInput& input)
    {
        uint32_t const length = (input.byte() | input.byte() << 8) % (largestData + 1);
        std::string const bytes = input.bytes(length);
        std::memset(programData, 0, sizeof programData);
        std::memcpy(programData, bytes.data(), bytes.size());
        std::memcpy(m_block->transferBuffer, programData, kernelTransferSize);
        return length;
    }
    void operation(FuzzInput& input);

    KernelTable const* m_table;
    KernelCallBlock* m_block;
    _Thd* m_thread;
    uint32_t m_ownHandle;
    uint32_t m_pid;
    std::vector<uint32_t> m_values;
    std::vector<Region> m_regions;
    uint32_t m_baseBytes = 0;
    uint32_t m_baseMessages = 0;
};

uint32_t Harness::argument(FuzzInput& input)
{
    uint32_t const selector = input.byte();
    switch (selector & 3) {
    case 0:
        return input.word();
    case 1:
        return m_values.empty() ? 0 : m_values[input.byte() % m_values.size()];
    case 2:
        return selector >> 2;
    default:
        return regionAddress(input);
    }
}

// An address in one of the input's regions, or 0 when it has none.
uint32_t Harness::regionAddress(FuzzInput& input)
{
    uint32_t const index = input.byte();
    uint32_t const offset = input.word();
    if (m_regions.empty())
        return 0;
    Region const& region = m_regions[index % m_regions.size()];
    return region.base + offset % region.size;
}

Region* Harness::regionAt(uint32_t base)
{
    for (Region& region : m_regions) {
        if (region.base == base)
            return &region;
    }
    return nullptr;
}

void Harness::dropRegion(uint32_t base)
{
    for (size_t i = 0; i < m_regions.size(); ++i) {
        if (m_regions[i].base == base) {
            m_regions.erase(m_regions.begin() + long(i));
            return;
        }
    }
}

void Harness::operation(FuzzInput& input)
{
    KernelCallBlock& b = *m_block;
    switch (input.byte() % 48) {
    case 0:
        name(b.portName, input);
        call(KernelCall::registerPort);
        remember(b.portHandle);
        remember(b.portId);
        break;
    case 1:
        b.portHandle = argument(input);
        call(KernelCall::receivePortEvent);
        remember(b.portHandle);
        break;
    case 2:
        b.portId = argument(input);
        name(b.portName, input);
        call(KernelCall::connectPort);
        remember(b.connectionHandle);
        break;
    case 3:
        b.messageHandle = argument(input);
        b.connectionHandle = argument(input);
        call(KernelCall::sendMessage);
        break;
    case 4:
        b.connectionHandle = argument(input);
        call(KernelCall::connectionAlive);
        break;
    case 5:
        b.connectionHandle = argument(input);
        b.connectionValue = argument(input);
        call(KernelCall::connectionSignal);
        break;
    case 6: {
        b.messageCode = argument(input);
        b.messageSize = data(input);
        b.messageData = reinterpret_cast<uint32_t>(programData);
        call(KernelCall::createMessage);
        remember(b.messageHandle);
        break;
    }
    case 7: {
        b.messageHandle = argument(input);
        if (call(KernelCall::openMessage) && b.messageSize > kernelTransferSize) {
            // Large data moves into a fresh region of the opener: the program's own.
            addRegion(b.messageData, b.messageSize, Origin::messageData);
        }
        check(b.messageSize <= largestData);
        break;
    }
    case 8:
        b.messageHandle = argument(input);
        b.replyHandle = argument(input);
        call(KernelCall::replyMessage);
        break;
    case 9:
        b.messageHandle = argument(input);
        call(KernelCall::pollReply);
        break;
    case 10:
        b.handleKind = argument(input);
        b.handle = argument(input);
        // The calling thread's own handle would end it.
        if (!(b.handleKind == kindThdRef && b.handle == m_ownHandle))
            call(KernelCall::closeHandle);
        break;
    case 11:
        b.handleKind = argument(input);
        b.handle = argument(input);
        call(KernelCall::handleObject);
        break;
    case 12: {
        name(b.threadName, input);
        b.threadPriority = argument(input);
        b.stackSize = argument(input) % (largestStack + 1);
        b.startArgument = argument(input);
        b.startRoutine = threadBody;
        call(KernelCall::createThread);
        break;
    }
    case 13:
        b.thread = argument(input);
        call(KernelCall::startThread);
        break;
    case 14:
        b.thread = argument(input);
        b.threadPriority = argument(input);
        call(KernelCall::setThreadPriority);
        break;
    case 15:
        b.thread = argument(input);
        if (b.thread != 0 && b.thread != m_ownHandle)
            call(KernelCall::endThread);
        break;
    case 16:
        b.semInitialCount = argument(input);
        call(KernelCall::createSem);
        remember(b.semWaitHandle);
        break;
    case 17:
    case 18: {
        bool const commit = input.byte() & 1;
        b.vmemAddress = input.byte() & 1 ? regionAddress(input) : argument(input) & (commit ? 0 : ~0u);
        b.vmemSize = argument(input) % (largestRegion + 1);
        uint32_t const wanted = b.vmemAddress;
        uint32_t const got = call(commit ? KernelCall::vmemCommit : KernelCall::vmemAlloc);
        if (got && (!commit || wanted == 0))
            addRegion(got, b.vmemSize, Origin::vmem);
        break;
    }
    case 19: {
        b.vmemAddress = regionAddress(input);
        Region* region = regionAt(b.vmemAddress);
        if (region && region->origin == Origin::addressSpace)
            break; // not the process's: freed by call 43
        call(KernelCall::vmemFree);
        dropRegion(b.vmemAddress);
        break;
    }
    case 20:
        b.vmemAddress = regionAddress(input);
        b.vmemSize = argument(input);
        call(KernelCall::vmemRelease);
        break;
    case 21: {
        b.shMemSize = argument(input) % (largestRegion + 1);
        uint32_t const size = b.shMemSize;
        addRegion(call(KernelCall::reserveAddressSpace), size, Origin::addressSpace);
        break;
    }
    case 22: {
        b.shMemAddress = regionAddress(input);
        Region* region = regionAt(b.shMemAddress);
        if (!region || region->origin != Origin::addressSpace)
            break; // the process's own regions go through call 71
        call(KernelCall::releaseAddressSpace);
        dropRegion(b.shMemAddress);
        break;
    }
    case 23:
        b.shMemAddress = input.byte() & 1 ? regionAddress(input) : 0;
        b.shMemSize = argument(input) % (largestRegion + 1);
        b.shMemType = argument(input);
        call(KernelCall::createShMem);
        remember(b.shMemHandle);
        remember(b.shMemId);
        break;
    case 24:
        b.shMemId = argument(input);
        call(KernelCall::openShMem);
        remember(b.shMemHandle);
        break;
    case 25:
        b.shMemHandle = argument(input);
        b.shMemGrant = argument(input);
        b.shMemProcess = argument(input);
        call(KernelCall::mapShMem);
        break;
    case 26: {
        setKernelBlockWord(&b, KernelBlockOffset::pmemSize, argument(input) % (largestData + 1));
        reinterpret_cast<uint8_t*>(&b)[KernelBlockOffset::pmemFlag] = uint8_t(input.byte());
        call(KernelCall::createPMem);
        remember(kernelBlockWord(&b, KernelBlockOffset::pmemHandle));
        remember(kernelBlockWord(&b, KernelBlockOffset::pmemId));
        break;
    }
    case 27:
        setKernelBlockWord(&b, KernelBlockOffset::pmemId, argument(input));
        call(KernelCall::openPMem);
        remember(kernelBlockWord(&b, KernelBlockOffset::pmemHandle));
        break;
    case 28:
        setKernelBlockWord(&b, KernelBlockOffset::pmemHandle, argument(input));
        setKernelBlockWord(&b, KernelBlockOffset::pmemProcess, argument(input));
        setKernelBlockWord(&b, KernelBlockOffset::pmemGrant, argument(input));
        call(KernelCall::mapPMem);
        break;
    case 29:
        name(b.embFileName, input);
        call(KernelCall::openEmbFile);
        break;
    case 30: {
        b.embFileHandle = argument(input);
        b.embFileCount = argument(input);
        uint32_t const asked = b.embFileCount;
        check(call(KernelCall::readEmbFile) <= asked);
        break;
    }
    case 31:
        b.embFileHandle = argument(input);
        b.embFileCount = argument(input);
        call(KernelCall::seekEmbFile);
        break;
    case 32:
        b.embFileHandle = argument(input);
        call(input.byte() & 1 ? KernelCall::embFileSize : KernelCall::embFilePosition);
        break;
    case 33: {
        name(b.processName, input);
        b.privilege = argument(input);
        b.startLength = data(input);
        b.startData = reinterpret_cast<uint32_t>(programData);
        // No file of the packet is a program: the start fails after the checks.
        check(call(KernelCall::createProcess) == 0);
        break;
    }
    case 34:
        call(KernelCall::currentProcess);
        break;
    case 35:
        b.process = argument(input);
        if (b.process != m_pid)
            call(KernelCall::killProcess);
        break;
    case 36:
        b.process = argument(input);
        call(input.byte() & 1 ? KernelCall::nextProcess : KernelCall::processInfo);
        break;
    case 37:
        call(input.byte() & 1 ? KernelCall::startParameters : KernelCall::childExit);
        break;
    case 38: {
        for (uint32_t& word : b.sysArgs)
            word = argument(input);
        // Ending the host ends the run.
        if (b.sysArgs[0] == 0x4000 || b.sysArgs[0] == 0x8002)
            break;
        if (b.sysArgs[0] == 0x20005 || b.sysArgs[0] == 0x20010) {
            data(input);
            b.sysArgs[1] = reinterpret_cast<uint32_t>(programData);
        }
        call(KernelCall::sysInfo);
        break;
    }
    case 39:
        data(input);
        b.debugLength = argument(input);
        call(KernelCall::debugWrite);
        break;
    case 40:
        for (uint32_t& word : b.sysArgs)
            word = argument(input);
        call(KernelCall::sysCommand);
        break;
    case 41:
        call(KernelCall::hostDriveCount);
        break;
    case 42: {
        b.hostFileIndex = argument(input);
        if (call(KernelCall::hostDriveInfo))
            check(std::memchr(b.hostFileName, 0, sizeof b.hostFileName) != nullptr);
        break;
    }
    case 43: {
        // The calls a host without hardware answers with a constant, and numbers it
        // does not know.
        static uint32_t const others[] = { KernelCall::reserveIrq,
                                           KernelCall::releaseIrq,
                                           KernelCall::waitIrq,
                                           KernelCall::reservePorts,
                                           KernelCall::releasePorts,
                                           KernelCall::portIn,
                                           KernelCall::portOut,
                                           KernelCall::portInString,
                                           KernelCall::portOutString,
                                           KernelCall::registerRead,
                                           KernelCall::registerWrite,
                                           KernelCall::findPciClass,
                                           KernelCall::findPciIds,
                                           KernelCall::pciFunctionInfo,
                                           KernelCall::pciConfigRead,
                                           KernelCall::pciConfigWrite,
                                           KernelCall::vmemMapPhysical,
                                           130,
                                           131,
                                           0,
                                           159,
                                           160,
                                           0xFFFFFFFF };
        call(others[input.byte() % (sizeof others / sizeof others[0])]);
        break;
    }
    case 44:
        m_table->wait(argument(input), 0);
        break;
    case 45:
        m_table->signal(argument(input));
        break;
    case 46:
        m_table->lastError(argument(input));
        break;
    default: {
        uint32_t const command = argument(input);
        if (command != 0x4000 && command != 0x8002 && command != 0xC000)
            m_table->machineCommand(command, argument(input), argument(input), argument(input), argument(input));
        break;
    }
    }
}

void Harness::run(FuzzInput& input)
{
    m_values.clear();
    m_regions.clear();
    for (uint32_t step = 0; step < operationsPerInput && input.more(); ++step)
        operation(input);
}

// Closes every handle the input left (but the calling thread's own) and frees its
// regions, through the calls a program would make.
void Harness::cleanUp()
{
    struct Handle {
        uint32_t kind;
        uint32_t handle;
    };
    std::vector<Handle> left;
    kernelLock();
    for (uint32_t kind = 0; kind < kindCount; ++kind) {
        _ObjDb& table = m_thread->process->table(kind);
        for (uint32_t handle = table.next(0); handle; handle = table.next(handle)) {
            if (!(kind == kindThdRef && handle == m_ownHandle))
                left.push_back({ kind, handle });
        }
    }
    kernelUnlock();
    for (Handle const& handle : left) {
        m_block->handleKind = handle.kind;
        m_block->handle = handle.handle;
        call(KernelCall::closeHandle);
    }
    for (Region const& region : m_regions) {
        m_block->vmemAddress = region.base;
        m_block->shMemAddress = region.base;
        call(region.origin == Origin::addressSpace ? KernelCall::releaseAddressSpace : KernelCall::vmemFree);
    }
    m_regions.clear();
}

int packetFile()
{
    int const file = memfd_create("kernel-calls-packet", 0);
    std::vector<uint8_t> const packet = TestPacket::build({
        { "autostart.ini", "[autostart]\r\nstart=no\r\n", 9, 0x1122, 0x55 },
        { "big.bin", std::string(5000, 'b') },
        { "empty.txt", std::string() },
    });
    check(file >= 0 && write(file, packet.data(), packet.size()) == ssize_t(packet.size()));
    return file;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Harness* const harness = [] {
        std::string const packet = "/proc/self/fd/" + std::to_string(packetFile());
        KernelTable const* table = hostAttachTestThread("fuzz", packet.c_str());
        check(table != nullptr);
        for (int number : { SIGSEGV, SIGBUS, SIGILL, SIGFPE })
            signal(number, onFault);
        auto* made = new Harness(table);
        made->takeBaseline();
        return made;
    }();
    FuzzInput input(data, size);
    harness->run(input);
    harness->cleanUp();
    check(harness->isClean());
    return 0;
}
