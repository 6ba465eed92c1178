#pragma once

// The boundary between a program and the kernel: the table of eight entry points
// handed to every entry point, the per-thread call block, the numbered calls, the
// handle kinds and the error codes. The runtime and the host kernel both build on
// this one header; every offset here is binding on both sides.

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the kernel interface is 32-bit");

struct KernelCallBlock;

// Entries are plain cdecl functions of 32-bit words.
struct KernelTable {
    void (*sleep)(uint32_t milliseconds);
    uint32_t (*lastError)(uint32_t code); // -1 reads the thread's last error, anything else sets it
    KernelCallBlock* (*callBlock)();
    uint32_t (*kernelCall)(); // performs the call whose number stands in the caller's block
    uint32_t (*signal)(uint32_t waitHandle);
    uint32_t (*wait)(uint32_t waitHandle, uint32_t milliseconds); // true when taken
    uint32_t (*machineCommand)(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    uint32_t (*machineQuery)(uint32_t kind, void* outRecord); // true when filled
};
static_assert(sizeof(KernelTable) == 32, "eight entries");

constexpr uint32_t kernelNoTimeout = 0xFFFFFFFFu;
constexpr uint32_t kernelReadLastError = 0xFFFFFFFFu;
constexpr uint32_t kernelNameField = 32; // names travel cut to 31 characters plus a zero
constexpr uint32_t kernelTransferSize = 4096;
constexpr uint32_t kernelCallBlockPage = 4096;

// A thread's start routine gets the address of its own call block.
using KernelThreadStart = void (*)(KernelCallBlock* block);

class String;

// The part of the block the runtime uses (564 bytes). The kernel owns the page and
// may keep words of its own in the reserved gaps and behind the end (see
// KernelBlockOffset for the host kernel's own words).
struct KernelCallBlock {
    uint32_t kernelWord; // 0: the kernel's own (the host keeps the block's address)
    uint32_t threadId; // 4
    uint32_t processId; // 8
    uint32_t callNumber; // 12
    uint32_t result; // 16
    uint32_t errorCode; // 20
    uint32_t reserved24; // 24
    uint8_t* transferBuffer; // 28: 4096 bytes, owned by the kernel
    uint32_t vmemSize; // 32: calls 70, 72, 73, 74
    uint32_t vmemAddress; // 36: calls 70 to 74
    uint32_t physicalAddress; // 40: call 74
    uint32_t reserved44; // 44
    uint32_t mapFlagA; // 48: call 74
    uint32_t mapFlagB; // 52: call 74
    uint32_t messageHandle; // 56: calls 4, 7, 8, 9, 10
    uint32_t messageCode; // 60
    uint32_t messageSize; // 64
    uint32_t messageData; // 68
    uint32_t replyHandle; // 72: call 9
    uint32_t answerWaitHandle; // 76: call 7
    uint32_t reserved80; // 80
    char portName[32]; // 84: calls 1, 3
    uint32_t portId; // 116
    uint32_t portHandle; // 120: also the first event value of call 2
    uint32_t portEventKind; // 124
    uint32_t portWaitHandle; // 128
    uint32_t connectionGlobal; // 132: host kernel's own (global connection handle)
    uint32_t connectionHandle; // 136
    uint32_t connectionValue; // 140
    uint32_t connectionWaitHandle; // 144
    uint32_t thirdValue; // 148: calls 2 and 3
    uint32_t semInitialCount; // 152: call 60
    uint32_t semHandle; // 156
    uint32_t semWaitHandle; // 160
    char embFileName[32]; // 164: call 81
    uint32_t embFileHandle; // 196: calls 82, 85, 86, 87
    uint32_t reserved200; // 200
    uint32_t embFileCount; // 204: byte count (82) or position (85)
    char hostFileName[32]; // 208: host kernel's own (call 121)
    uint32_t hostFileIndex; // 240: host kernel's own (call 121)
    uint32_t hostFileInfo[7]; // 244 to 268: host kernel's own (call 121)
    uint32_t reserved272; // 272
    char processName[32]; // 276: calls 90, 94
    uint32_t privilege; // 308: call 90
    uint32_t startData; // 312: calls 90, 95
    uint32_t startLength; // 316
    uint32_t process; // 320: calls 92, 93, 94
    uint32_t processInfo324; // 324: call 94 (reserved pages on the host)
    uint32_t processInfo328; // 328
    uint32_t processInfo332; // 332 (thread count on the host)
    uint32_t processInfo336; // 336 (creation tick on the host)
    uint32_t exitCode; // 340: calls 96, 97
    uint32_t childWaitHandle; // 344: call 97
    uint32_t processInfo348; // 348 (a spare counter on the host)
    uint32_t handleKind; // 352: call 11
    uint32_t handle; // 356: call 11
    char threadName[32]; // 360: call 20
    uint8_t reserved392[64]; // 392
    uint32_t threadPriority; // 456: calls 20, 27
    uint32_t thread; // 460: calls 20, 22, 27, 28 (0 = the calling thread)
    uint32_t stackSize; // 464: call 20
    uint32_t startArgument; // 468: call 20
    KernelThreadStart startRoutine; // 472: call 20
    uint32_t shMemId; // 476: calls 40, 41
    uint32_t shMemAddress; // 480: calls 40, 41, 43
    uint32_t shMemSize; // 484: calls 40, 41, 42
    uint32_t shMemHandle; // 488: calls 40, 41, 44
    uint32_t shMemType; // 492: calls 40, 41
    uint32_t shMemGrant; // 496: call 44
    uint32_t shMemProcess; // 500: call 44
    uint32_t sysArgs[5]; // 504 to 520: calls 112, 114
    uint32_t debugLength; // 524: call 113
    uint32_t ioPort; // 528: host kernel's own (calls 140, 141)
    uint32_t ioPortFlag; // 532
    uint32_t irqLine; // 536: host kernel's own (call 30)
    uint32_t irqFlag; // 540
    uint32_t reserved544; // 544
    uint32_t reserved548; // 548
    uint8_t* cancelFlag; // 552: runtime's own: the current thread's cancel flag
    String* threadNameString; // 556: runtime's own: the current thread's name
    uint32_t threadStartWord; // 560: runtime's own: 0 when a thread starts
};

#define KORVANE_BLOCK_OFFSET(field, offset)                                                                            \
    static_assert(offsetof(KernelCallBlock, field) == (offset), #field " is at " #offset)
KORVANE_BLOCK_OFFSET(kernelWord, 0);
KORVANE_BLOCK_OFFSET(threadId, 4);
KORVANE_BLOCK_OFFSET(processId, 8);
KORVANE_BLOCK_OFFSET(callNumber, 12);
KORVANE_BLOCK_OFFSET(result, 16);
KORVANE_BLOCK_OFFSET(errorCode, 20);
KORVANE_BLOCK_OFFSET(transferBuffer, 28);
KORVANE_BLOCK_OFFSET(vmemSize, 32);
KORVANE_BLOCK_OFFSET(vmemAddress, 36);
KORVANE_BLOCK_OFFSET(physicalAddress, 40);
KORVANE_BLOCK_OFFSET(mapFlagA, 48);
KORVANE_BLOCK_OFFSET(mapFlagB, 52);
KORVANE_BLOCK_OFFSET(messageHandle, 56);
KORVANE_BLOCK_OFFSET(messageCode, 60);
KORVANE_BLOCK_OFFSET(messageSize, 64);
KORVANE_BLOCK_OFFSET(messageData, 68);
KORVANE_BLOCK_OFFSET(replyHandle, 72);
KORVANE_BLOCK_OFFSET(answerWaitHandle, 76);
KORVANE_BLOCK_OFFSET(portName, 84);
KORVANE_BLOCK_OFFSET(portId, 116);
KORVANE_BLOCK_OFFSET(portHandle, 120);
KORVANE_BLOCK_OFFSET(portEventKind, 124);
KORVANE_BLOCK_OFFSET(portWaitHandle, 128);
KORVANE_BLOCK_OFFSET(connectionGlobal, 132);
KORVANE_BLOCK_OFFSET(connectionHandle, 136);
KORVANE_BLOCK_OFFSET(connectionValue, 140);
KORVANE_BLOCK_OFFSET(connectionWaitHandle, 144);
KORVANE_BLOCK_OFFSET(thirdValue, 148);
KORVANE_BLOCK_OFFSET(semInitialCount, 152);
KORVANE_BLOCK_OFFSET(semHandle, 156);
KORVANE_BLOCK_OFFSET(semWaitHandle, 160);
KORVANE_BLOCK_OFFSET(embFileName, 164);
KORVANE_BLOCK_OFFSET(embFileHandle, 196);
KORVANE_BLOCK_OFFSET(embFileCount, 204);
KORVANE_BLOCK_OFFSET(hostFileName, 208);
KORVANE_BLOCK_OFFSET(hostFileIndex, 240);
KORVANE_BLOCK_OFFSET(hostFileInfo, 244);
KORVANE_BLOCK_OFFSET(processName, 276);
KORVANE_BLOCK_OFFSET(privilege, 308);
KORVANE_BLOCK_OFFSET(startData, 312);
KORVANE_BLOCK_OFFSET(startLength, 316);
KORVANE_BLOCK_OFFSET(process, 320);
KORVANE_BLOCK_OFFSET(processInfo324, 324);
KORVANE_BLOCK_OFFSET(processInfo328, 328);
KORVANE_BLOCK_OFFSET(processInfo332, 332);
KORVANE_BLOCK_OFFSET(processInfo336, 336);
KORVANE_BLOCK_OFFSET(exitCode, 340);
KORVANE_BLOCK_OFFSET(childWaitHandle, 344);
KORVANE_BLOCK_OFFSET(processInfo348, 348);
KORVANE_BLOCK_OFFSET(handleKind, 352);
KORVANE_BLOCK_OFFSET(handle, 356);
KORVANE_BLOCK_OFFSET(threadName, 360);
KORVANE_BLOCK_OFFSET(threadPriority, 456);
KORVANE_BLOCK_OFFSET(thread, 460);
KORVANE_BLOCK_OFFSET(stackSize, 464);
KORVANE_BLOCK_OFFSET(startArgument, 468);
KORVANE_BLOCK_OFFSET(startRoutine, 472);
KORVANE_BLOCK_OFFSET(shMemId, 476);
KORVANE_BLOCK_OFFSET(shMemAddress, 480);
KORVANE_BLOCK_OFFSET(shMemSize, 484);
KORVANE_BLOCK_OFFSET(shMemHandle, 488);
KORVANE_BLOCK_OFFSET(shMemType, 492);
KORVANE_BLOCK_OFFSET(shMemGrant, 496);
KORVANE_BLOCK_OFFSET(shMemProcess, 500);
KORVANE_BLOCK_OFFSET(sysArgs, 504);
KORVANE_BLOCK_OFFSET(debugLength, 524);
KORVANE_BLOCK_OFFSET(ioPort, 528);
KORVANE_BLOCK_OFFSET(ioPortFlag, 532);
KORVANE_BLOCK_OFFSET(irqLine, 536);
KORVANE_BLOCK_OFFSET(irqFlag, 540);
KORVANE_BLOCK_OFFSET(cancelFlag, 552);
KORVANE_BLOCK_OFFSET(threadNameString, 556);
KORVANE_BLOCK_OFFSET(threadStartWord, 560);
#undef KORVANE_BLOCK_OFFSET
static_assert(sizeof(KernelCallBlock) == 564, "the runtime uses the first 564 bytes");

// Words behind the runtime's part of the block that only the host kernel uses;
// some are not 4-byte aligned, so they are reached by offset (kernelBlockWord).
namespace KernelBlockOffset {
enum : uint32_t {
    pmemId = 564, // calls 150, 151
    pmemUnused = 568, // call 150
    pmemSize = 572, // calls 150, 151
    pmemHandle = 576, // calls 150 to 152
    pmemFlag = 580, // call 150 (one byte)
    pmemPhysical = 581, // calls 150, 151
    pmemAddress = 585, // calls 150, 151
    pmemProcess = 589, // call 152
    pmemGrant = 593, // call 152
    startFunction = 597, // the thread's start function
    programEntry = 601, // the program entry (main thread)
    kernelThread = 605, // the host's thread record
    kernelProcess = 609, // the host's process record
    // Hardware calls (142 to 147, 153 to 157, 32; 140 and 141 use ioPort).
    hwCount = 613, // ports of 140/141, items of 144/145
    hwWidth = 617, // bytes per access: 1, 2 or 4
    hwValue = 621, // written or read value
    hwAddress = 625, // a program buffer (144, 145) or a mapped register address (146, 147)
    hwOffset = 629, // configuration offset (156, 157)
    hwFunction = 633, // the PCI function's index (153 to 157)
    hwTimeout = 637, // milliseconds of call 32
    end = 641,
};
}

inline uint32_t kernelBlockWord(KernelCallBlock const* block, uint32_t offset)
{
    uint32_t value;
    __builtin_memcpy(&value, reinterpret_cast<uint8_t const*>(block) + offset, 4);
    return value;
}

inline void setKernelBlockWord(KernelCallBlock* block, uint32_t offset, uint32_t value)
{
    __builtin_memcpy(reinterpret_cast<uint8_t*>(block) + offset, &value, 4);
}

// Call numbers. The runtime issues only those of the first group; the host kernel
// answers the others for other libraries.
namespace KernelCall {
enum Number : uint32_t {
    registerPort = 1,
    receivePortEvent = 2,
    connectPort = 3,
    sendMessage = 4,
    connectionAlive = 5,
    connectionSignal = 6,
    createMessage = 7,
    openMessage = 8,
    replyMessage = 9,
    pollReply = 10,
    closeHandle = 11,
    createThread = 20,
    startThread = 22,
    setThreadPriority = 27,
    endThread = 28,
    createShMem = 40,
    openShMem = 41,
    reserveAddressSpace = 42,
    releaseAddressSpace = 43,
    mapShMem = 44,
    createSem = 60,
    vmemAlloc = 70,
    vmemFree = 71,
    vmemCommit = 72,
    vmemRelease = 73,
    vmemMapPhysical = 74,
    openEmbFile = 81,
    readEmbFile = 82,
    seekEmbFile = 85,
    embFileSize = 86,
    embFilePosition = 87,
    createProcess = 90,
    currentProcess = 91,
    killProcess = 92,
    nextProcess = 93,
    processInfo = 94,
    startParameters = 95,
    exitProcess = 96,
    childExit = 97,
    sysInfo = 112,
    debugWrite = 113,
    sysCommand = 114,

    // Answered by the host kernel for other libraries.
    handleObject = 12,
    reserveIrq = 30, // irqLine, irqFlag (shared); 1 when reserved
    releaseIrq = 31, // irqLine
    waitIrq = 32, // irqLine, hwTimeout; 1 when the line was asserted
    hostDriveCount = 120,
    hostDriveInfo = 121,
    reservePorts = 140, // ioPort, ioPortFlag, hwCount
    releasePorts = 141, // ioPort, hwCount
    portIn = 142, // ioPort, hwWidth; hwValue
    portOut = 143, // ioPort, hwWidth, hwValue
    portInString = 144, // ioPort, hwWidth, hwAddress, hwCount
    portOutString = 145,
    registerRead = 146, // hwAddress (inside a mapped range), hwWidth; hwValue
    registerWrite = 147, // hwAddress, hwWidth, hwValue
    createPMem = 150,
    openPMem = 151,
    mapPMem = 152,
    // PCI functions: a search claims the function for the calling process.
    findPciClass = 153, // hwValue = class << 16 | subclass << 8 | interface, hwCount (KernelPciMatch); hwFunction
    findPciIds = 154, // hwValue = device << 16 | vendor; hwFunction
    pciFunctionInfo = 155, // hwFunction; a KernelPciFunction in the transfer buffer
    pciConfigRead = 156, // hwFunction, hwOffset; hwValue
    pciConfigWrite = 157, // hwFunction, hwOffset, hwValue
};
}

// How much of the class code KernelCall::findPciClass matches (its hwCount).
namespace KernelPciMatch {
enum : uint32_t {
    classAndSubclass = 2,
    withInterface = 3, // class, subclass and programming interface
};
}

// What KernelCall::pciFunctionInfo writes into the transfer buffer.
struct KernelPciFunction {
    static constexpr uint32_t barCount = 6;
    uint32_t location; // bus << 16 | device << 8 | function
    uint32_t ids; // device << 16 | vendor
    uint32_t classCode; // class << 16 | subclass << 8 | programming interface
    uint32_t barBase[barCount]; // type bits removed; 0 without a range
    uint32_t barSize[barCount];
    uint32_t barKind[barCount]; // 1 I/O ports, 3 memory, 0 none
    uint32_t interruptLine; // 0 none
};
static_assert(sizeof(KernelPciFunction) == 88, "the PCI function record");

// Handle kinds of KernelCall::closeHandle.
namespace KernelHandleKind {
enum : uint32_t {
    process = 1,
    thread = 2,
    semaphore = 3,
    port = 4,
    connection = 5, // client channel or server-side connection
    message = 6,
    embeddedFile = 7,
    sharedMemory = 8,
    physicalMemory = 20,
};
}

// Error codes in the block's error word and in a thread's last error.
namespace KernelError {
enum : uint32_t {
    none = 0,
    noSuchObject = 0x8481,
    wrongState = 0x8483,
    outOfRange = 0x8484,
    keyPresent = 0x8501,
    killRefused = 0x8502,
    resourceFailure = 0x8801, // also set by the runtime: no thread, no memory for a name copy
    hardwareGone = 0x8802, // the simulated machine's hardware is gone: its device model ended
    addonFileNotFound = 0x10001,
};
}

// Port events of KernelCall::receivePortEvent.
namespace KernelPortEvent {
enum : uint32_t {
    none = 0,
    connect = 1,
    disconnect = 2,
    message = 3,
};
}
