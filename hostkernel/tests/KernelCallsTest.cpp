// The numbered calls of semaphores, memory, add-on files, handles and system
// information, made through the real kernel's table from an attached test thread.
#include "support/KernelTestSupport.h"

#include "hostkernel/machine/MachineCommands.h"
#include "hostkernel/machine/MachineFlags.h"
#include "hostkernel/posix/HostSemaphore.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace KernelTest;

namespace {

// Gives back the handle used for closing, or 0 on failure. Waiting and signalling take a different
// handle, which is copied out only when asked for and only on success.
uint32_t createSem(uint32_t count, uint32_t* waitHandle = nullptr)
{
    block()->semInitialCount = count;
    if (!call(KernelCall::createSem))
        return 0;
    if (waitHandle)
        *waitHandle = block()->semWaitHandle;
    return block()->semHandle;
}

// The kind must match the handle; the kernel does not work it out from the handle alone.
uint32_t closeHandle(uint32_t kind, uint32_t handle)
{
    block()->handleKind = kind;
    block()->handle = handle;
    return call(KernelCall::closeHandle);
}

// Only the first two argument slots are written; the third keeps what an earlier call left there.
uint32_t sysInfo(uint32_t code, uint32_t a = 0)
{
    block()->sysArgs[0] = code;
    block()->sysArgs[1] = a;
    return call(KernelCall::sysInfo);
}

uint32_t sysCommand(uint32_t code, uint32_t a = 0, uint32_t b = 0)
{
    block()->sysArgs[0] = code;
    block()->sysArgs[1] = a;
    block()->sysArgs[2] = b;
    return call(KernelCall::sysCommand);
}

// Clearing all 32 bytes and copying at most 31 leaves a closing zero for a name of any length.
uint32_t openFile(char const* name)
{
    std::memset(block()->embFileName, 0, 32);
    std::strncpy(block()->embFileName, name, 31);
    return call(KernelCall::openEmbFile);
}

// The value shares one field of the block for two uses: the number of bytes for a read and the
// target position for a seek. Calls that need neither leave it at 0.
uint32_t fileCall(uint32_t number, uint32_t file, uint32_t value = 0)
{
    block()->embFileHandle = file;
    block()->embFileCount = value;
    return call(number);
}

// The return value tells only whether the process was found; the details are read from the block
// afterwards.
uint32_t processInfo(uint32_t pid)
{
    block()->process = pid;
    return call(KernelCall::processInfo);
}

}

TEST(KernelCalls, SemaphoreCountsAndClose)
{
    uint32_t waitHandle = 0;
    uint32_t handle = createSem(2, &waitHandle);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(block()->errorCode, 0u);
    // A start count of 2 lets two waits through at once, and the third has to run into its
    // timeout.
    EXPECT_TRUE(table()->wait(waitHandle, 0));
    EXPECT_TRUE(table()->wait(waitHandle, 0));
    EXPECT_FALSE(table()->wait(waitHandle, 10));
    EXPECT_TRUE(table()->signal(waitHandle));
    // The one signal before has raised the count to 1, so this returns at once. If the signal were
    // lost, the test would hang here.
    EXPECT_TRUE(table()->wait(waitHandle, kernelNoTimeout));

    // Taken just before the close, so that semaphores living elsewhere do not disturb the
    // comparison.
    uint32_t before = HostKernel::hostSemCount();
    EXPECT_EQ(closeHandle(KernelHandleKind::semaphore, handle), 1u);
    EXPECT_EQ(HostKernel::hostSemCount(), before - 1);
    // Closing through the one handle also ends the use of the wait handle.
    EXPECT_FALSE(table()->signal(waitHandle));
    EXPECT_FALSE(table()->wait(waitHandle, 0));
    // The closed handle is stale now.
    EXPECT_EQ(closeHandle(KernelHandleKind::semaphore, handle), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);

    // One more than the largest signed 32-bit number is refused as a start count, with an error
    // code of its own.
    EXPECT_EQ(createSem(0x80000000u), 0u);
    EXPECT_EQ(block()->errorCode, 0x8801u);
}

TEST(KernelCalls, WaitWakesWhenAnotherThreadSignals)
{
    uint32_t waitHandle = 0;
    uint32_t handle = createSem(0, &waitHandle);
    ASSERT_NE(handle, 0u);
    // The pause gives the main thread time to block first. Should the signal come earlier all the
    // same, the count keeps it and the wait still succeeds.
    std::thread signaller([waitHandle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        table()->signal(waitHandle);
    });
    // The limit turns a lost wake-up into a failure instead of a hang.
    EXPECT_TRUE(table()->wait(waitHandle, 5000));
    // Joined before the close, so the thread cannot signal a handle that is gone.
    signaller.join();
    closeHandle(KernelHandleKind::semaphore, handle);
}

TEST(KernelCalls, HandlesAndUnknownCalls)
{
    // Handle 0 fails without an error code, while an unknown kind gives 0x8481.
    EXPECT_EQ(closeHandle(KernelHandleKind::semaphore, 0), 0u);
    EXPECT_EQ(block()->errorCode, 0u);
    EXPECT_EQ(closeHandle(99, 0x10001), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
    EXPECT_EQ(call(13), 0u);
    EXPECT_EQ(block()->errorCode, 0u);
    EXPECT_EQ(call(200), 0u);
    // A semaphore handle is not a file handle.
    uint32_t handle = createSem(0);
    // The refused close must leave the semaphore untouched; the lookup and the proper close below
    // still succeed on it.
    EXPECT_EQ(closeHandle(KernelHandleKind::embeddedFile, handle), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
    block()->handleKind = KernelHandleKind::semaphore;
    block()->handle = handle;
    EXPECT_NE(call(KernelCall::handleObject), 0u);
    EXPECT_EQ(closeHandle(KernelHandleKind::semaphore, handle), 1u);
    // Stubs.
    EXPECT_EQ(call(KernelCall::reserveIrq), 0u);
    EXPECT_EQ(call(KernelCall::releaseIrq), 1u);
    EXPECT_EQ(call(KernelCall::vmemMapPhysical), 0u);
    EXPECT_EQ(call(KernelCall::releasePorts), 1u);
    EXPECT_EQ(call(KernelCall::createProcess), 0u);
}

TEST(KernelCalls, VirtualMemoryRegions)
{
    uint32_t pid = HostKernel::hostTestProcessId();
    ASSERT_EQ(processInfo(pid), 1u);
    // Reserved pages of this process, used as the base for the comparisons below, since the
    // process may already hold some.
    uint32_t pagesBefore = block()->processInfo324;

    block()->vmemSize = 0x10000;
    block()->vmemAddress = 0;
    uint32_t region = call(KernelCall::vmemAlloc);
    ASSERT_NE(region, 0u);
    ASSERT_EQ(processInfo(pid), 1u);
    // 0x10000 bytes are 16 pages of 4096. They count from the reservation on, before anything is
    // committed.
    EXPECT_EQ(block()->processInfo324, pagesBefore + 16);

    // A commit covers whole pages: 100 bytes are asked for, yet byte 4095 can be written below.
    block()->vmemSize = 100;
    block()->vmemAddress = region + 0x2000;
    ASSERT_EQ(call(KernelCall::vmemCommit), region + 0x2000);
    auto* bytes = reinterpret_cast<uint8_t*>(region + 0x2000);
    EXPECT_EQ(bytes[0], 0);
    // Marks both ends of the page, so that old content would be seen after the page is released
    // and committed again.
    bytes[0] = 0x5A;
    bytes[4095] = 0xA5;
    // Decommitted pages come back empty.
    block()->vmemSize = 4096;
    block()->vmemAddress = region + 0x2000;
    call(KernelCall::vmemRelease);
    block()->vmemSize = 4096;
    block()->vmemAddress = region + 0x2000;
    // The release gave back only the page's memory, not the reservation, so the same address can
    // be committed again.
    ASSERT_EQ(call(KernelCall::vmemCommit), region + 0x2000);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4095], 0);

    // Committing outside any reservation fails.
    block()->vmemSize = 4096;
    block()->vmemAddress = 0x1000;
    EXPECT_EQ(call(KernelCall::vmemCommit), 0u);

    // Freeing takes the start of the region and drops all of its 16 pages, committed or not.
    block()->vmemAddress = region;
    call(KernelCall::vmemFree);
    ASSERT_EQ(processInfo(pid), 1u);
    EXPECT_EQ(block()->processInfo324, pagesBefore);

    // Commit at address 0 reserves a region of its own.
    block()->vmemSize = 8192;
    block()->vmemAddress = 0;
    uint32_t fresh = call(KernelCall::vmemCommit);
    ASSERT_NE(fresh, 0u);
    // Writing the last of the 8192 bytes shows that the second page is committed too.
    reinterpret_cast<uint8_t*>(fresh)[8191] = 1;
    block()->vmemAddress = fresh;
    call(KernelCall::vmemFree);

    // Unrecorded reservations.
    block()->shMemSize = 0x20000;
    uint32_t reserved = call(KernelCall::reserveAddressSpace);
    ASSERT_NE(reserved, 0u);
    ASSERT_EQ(processInfo(pid), 1u);
    // Address space reserved this way does not enter the process's page count, and it has its own
    // call for giving it back.
    EXPECT_EQ(block()->processInfo324, pagesBefore);
    block()->shMemAddress = reserved;
    EXPECT_EQ(call(KernelCall::releaseAddressSpace), 1u);
}

TEST(KernelCalls, SharedMemoryNeedsAGrantAndOutlivesItsCreator)
{
    OtherProcess other("other");
    block()->shMemAddress = 0;
    block()->shMemSize = 10000;
    block()->shMemType = 2;
    ASSERT_EQ(call(KernelCall::createShMem), 1u);
    uint32_t id = block()->shMemId;
    uint32_t address = block()->shMemAddress;
    uint32_t handle = block()->shMemHandle;
    ASSERT_NE(address, 0u);
    // Filled to the last byte, because byte 9999 is read later from the other process.
    std::memset(reinterpret_cast<void*>(address), 0x42, 10000);

    uint32_t otherHandle = 0;
    // Tries to open the block as the other process. The handle is replaced only on success, so a
    // refused attempt keeps the earlier one.
    auto openInOther = [&](uint32_t& result) {
        other.run([&] {
            block()->shMemId = id;
            result = call(KernelCall::openShMem);
            if (result)
                otherHandle = block()->shMemHandle;
        });
    };
    // 99 is neither of the expected answers, so a call that never ran would be noticed.
    uint32_t result = 99;
    openInOther(result);
    EXPECT_EQ(result, 0u);

    // Made by the creator, who names the block by its own handle and the other side by process id.
    // Flag 1 gives the right to open, 0 takes it back.
    auto grant = [&](uint32_t flag) {
        block()->shMemHandle = handle;
        block()->shMemGrant = flag;
        block()->shMemProcess = other.pid();
        EXPECT_EQ(call(KernelCall::mapShMem), 1u);
    };
    grant(1);
    uint32_t otherAddress = 0, otherSize = 0, otherType = 0;
    other.run([&] {
        block()->shMemId = id;
        // Inside the lambda a failed ASSERT leaves only the lambda; the test goes on after run.
        ASSERT_EQ(call(KernelCall::openShMem), 1u);
        otherHandle = block()->shMemHandle;
        otherAddress = block()->shMemAddress;
        otherSize = block()->shMemSize;
        otherType = block()->shMemType;
    });
    // Both processes see the block at the same address, and the size is the 10000 bytes asked for,
    // not rounded up to pages.
    EXPECT_EQ(otherAddress, address);
    EXPECT_EQ(otherSize, 10000u);
    EXPECT_EQ(otherType, 2u);

    // Withdrawn: a further open fails, the open view stays.
    grant(0);
    // Keeps the handle of the view that is still open, since an unexpected success of the next
    // open would replace it. It is needed for the last close.
    uint32_t secondHandle = otherHandle;
    openInOther(result);
    EXPECT_EQ(result, 0u);
    otherHandle = secondHandle;

    // The creator closes; the block lives on for the other process.
    EXPECT_EQ(closeHandle(KernelHandleKind::sharedMemory, handle), 1u);
    // Counts the objects of type 8 that the creator holds. The answer 0 shows that its share is
    // gone while the block itself still exists.
    EXPECT_EQ(sysCommand(0x14001, 8, HostKernel::hostTestProcessId()), 0u);
    uint8_t seen = 0;
    other.run([&] {
        // Reads the last byte after the creator has closed, so the memory must have stayed mapped
        // with its content.
        seen = reinterpret_cast<uint8_t*>(address)[9999];
        EXPECT_EQ(closeHandle(KernelHandleKind::sharedMemory, otherHandle), 1u);
    });
    EXPECT_EQ(seen, 0x42);
    // Gone with its last user: the id names nothing now.
    block()->shMemId = id;
    EXPECT_EQ(call(KernelCall::openShMem), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
}

TEST(KernelCalls, SharedMemoryGoesWithTheProcessThatHeldIt)
{
    uint32_t id = 0;
    {
        // The scope ends this process without closing its handle, so the block has to be dropped
        // by the clean-up of the process.
        OtherProcess other("holder");
        other.run([&] {
            block()->shMemAddress = 0;
            block()->shMemSize = 4096;
            block()->shMemType = 0;
            ASSERT_EQ(call(KernelCall::createShMem), 1u);
            id = block()->shMemId;
        });
    }
    block()->shMemId = id;
    EXPECT_EQ(call(KernelCall::openShMem), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
}

TEST(KernelCalls, PhysicalMemoryIsZeroedAndSharedByGrant)
{
    // The fields for these calls are reached by their offset in the block. The flag is a single
    // byte and is written as such, since a word write would also change its neighbours.
    setKernelBlockWord(block(), KernelBlockOffset::pmemSize, 8192);
    reinterpret_cast<uint8_t*>(block())[KernelBlockOffset::pmemFlag] = 1;
    ASSERT_EQ(call(KernelCall::createPMem), 1u);
    uint32_t physical = kernelBlockWord(block(), KernelBlockOffset::pmemPhysical);
    uint32_t address = kernelBlockWord(block(), KernelBlockOffset::pmemAddress);
    uint32_t id = kernelBlockWord(block(), KernelBlockOffset::pmemId);
    uint32_t handle = kernelBlockWord(block(), KernelBlockOffset::pmemHandle);
    EXPECT_EQ(physical, 0u); // hosted there are no physical addresses
    EXPECT_NE(address, 0u);
    auto* bytes = reinterpret_cast<uint8_t*>(address);
    // The first and the last of the 8192 bytes stand for the whole block.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[8191], 0);

    OtherProcess other("dma");
    uint32_t result = 99, size = 0, otherAddress = 0;
    // Opens by id as the other process and copies the answers out, to be used once before the
    // grant and once after it.
    auto open = [&] {
        other.run([&] {
            setKernelBlockWord(block(), KernelBlockOffset::pmemId, id);
            result = call(KernelCall::openPMem);
            size = kernelBlockWord(block(), KernelBlockOffset::pmemSize);
            otherAddress = kernelBlockWord(block(), KernelBlockOffset::pmemAddress);
        });
    };
    open();
    EXPECT_EQ(result, 0u);
    // The grant names the block by the creator's handle, not by the id that the other process
    // opens it with.
    setKernelBlockWord(block(), KernelBlockOffset::pmemHandle, handle);
    setKernelBlockWord(block(), KernelBlockOffset::pmemProcess, other.pid());
    setKernelBlockWord(block(), KernelBlockOffset::pmemGrant, 1);
    EXPECT_EQ(call(KernelCall::mapPMem), 1u);
    open();
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(otherAddress, address);
}

TEST(KernelCalls, AddonFiles)
{
    // Upper and lower case do not matter: the log lists this file as autostart.ini.
    uint32_t file = openFile("AUTOSTART.INI");
    ASSERT_NE(file, 0u);
    std::string text = iniText();
    EXPECT_EQ(fileCall(KernelCall::embFileSize, file), text.size());
    // Asking for more than the file holds gives what is there and leaves the position at the end,
    // so the next read answers 0.
    EXPECT_EQ(fileCall(KernelCall::readEmbFile, file, 4096), text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block()->transferBuffer), text.size()), text);
    EXPECT_EQ(fileCall(KernelCall::embFilePosition, file), text.size());
    EXPECT_EQ(fileCall(KernelCall::readEmbFile, file, 10), 0u);
    // Seeking to 0 answers 0 although it moved.
    EXPECT_EQ(fileCall(KernelCall::seekEmbFile, file, 0), 0u);
    EXPECT_EQ(fileCall(KernelCall::embFilePosition, file), 0u);
    // A seek past the end succeeds but stops at the file's size.
    EXPECT_EQ(fileCall(KernelCall::seekEmbFile, file, 100000), 1u);
    EXPECT_EQ(fileCall(KernelCall::embFilePosition, file), text.size());
    EXPECT_EQ(closeHandle(KernelHandleKind::embeddedFile, file), 1u);
    EXPECT_EQ(fileCall(KernelCall::embFileSize, file), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);

    uint32_t big = openFile(bigName);
    ASSERT_NE(big, 0u);
    // 4096 bytes were accepted above; a request of 5000 is refused as a whole rather than
    // shortened.
    EXPECT_EQ(fileCall(KernelCall::readEmbFile, big, 5000), 0u);
    fileCall(KernelCall::seekEmbFile, big, bigSize - 30);
    // Only 30 bytes are left after the seek, so 100 asked for gives 30.
    EXPECT_EQ(fileCall(KernelCall::readEmbFile, big, 100), 30u);
    // The byte at offset n is n * 7 + 1, cut to 8 bits: offset 40 gives 281, which is stored as
    // 25. A read from a wrong position would therefore usually show.
    EXPECT_EQ(block()->transferBuffer[0], static_cast<uint8_t>((bigSize - 30) * 7 + 1));
    closeHandle(KernelHandleKind::embeddedFile, big);

    // The name travels cut to 31 characters.
    std::memset(block()->embFileName, 'a', 32);
    // The field holds 32 letters and no closing zero, so the kernel has to end the name itself. It
    // then fails as a file that is not found.
    EXPECT_EQ(call(KernelCall::openEmbFile), 0u);
    EXPECT_EQ(block()->errorCode, 0x10001u);
    EXPECT_EQ(openFile("autostart"), 0u);
    EXPECT_EQ(block()->errorCode, 0x10001u);
    EXPECT_NE(logText().find("file not found: autostart\n"), std::string::npos);
}

TEST(KernelCalls, AddonFileList)
{
    EXPECT_EQ(call(KernelCall::hostDriveCount), packetFileCount);
    block()->hostFileIndex = 0;
    ASSERT_EQ(call(KernelCall::hostDriveInfo), 1u);
    EXPECT_STREQ(block()->hostFileName, iniName);
    EXPECT_EQ(block()->hostFileInfo[0], iniText().size());
    EXPECT_EQ(block()->hostFileInfo[1], 9u);
    EXPECT_EQ(block()->hostFileInfo[2], 0x22u);
    EXPECT_EQ(block()->hostFileInfo[3], 0x1122u);
    EXPECT_EQ(block()->hostFileInfo[4], 0x33u);
    EXPECT_EQ(block()->hostFileInfo[5], 0x44u);
    EXPECT_EQ(block()->hostFileInfo[6], 0x55u);
    // Indexes run from 0, so the count itself is the first one refused.
    block()->hostFileIndex = packetFileCount;
    EXPECT_EQ(call(KernelCall::hostDriveInfo), 0u);
    EXPECT_EQ(block()->errorCode, 0x8484u);
}

TEST(KernelCalls, ObjectStatistics)
{
    uint32_t pid = HostKernel::hostTestProcessId();
    // The number of object types. For each type, 0x14003 gives the length of its name and 0x14004
    // a single character, so a caller reads a name letter by letter.
    EXPECT_EQ(sysCommand(0x14002), 23u);
    EXPECT_EQ(sysCommand(0x14003, 1), 8u);
    EXPECT_EQ(sysCommand(0x14003, 20), 4u);
    // Index 4 is just past a name of length 4 and answers 0.
    EXPECT_EQ(sysCommand(0x14004, 20, 4), 0u);
    EXPECT_EQ(sysCommand(0x14004, 1, 0), static_cast<uint32_t>('P'));
    // Index 7 is the last of 8 characters, so the blank at the end belongs to the name.
    EXPECT_EQ(sysCommand(0x14004, 1, 7), static_cast<uint32_t>(' '));
    EXPECT_EQ(sysCommand(0x14003, 23), 0u);
    EXPECT_EQ(sysCommand(0x14000, 3), 0u);
    // Compared as a difference, because the process may hold semaphores already.
    uint32_t semaphores = sysCommand(0x14001, 3, pid);
    uint32_t handle = createSem(1);
    EXPECT_EQ(sysCommand(0x14001, 3, pid), semaphores + 1);
    closeHandle(KernelHandleKind::semaphore, handle);
    EXPECT_EQ(sysCommand(0x14001, 3, pid), semaphores);
    EXPECT_EQ(sysCommand(0x14001, 3, 0x7FFF0001), 0u);
    EXPECT_EQ(sysCommand(0x14001, 23, pid), 0u);
    EXPECT_EQ(sysCommand(0x12345), 0u);
}

TEST(KernelCalls, MachineAnswersOnBothPaths)
{
    HostKernel::setBootFlags(0x100000);
    // The numbered call and the direct entry in the table must give the same answers, so each
    // question is put both ways.
    for (bool viaCall : { true, false }) {
        auto ask = [&](uint32_t number) {
            return viaCall ? sysInfo(number) : table()->machineCommand(number, 0, 0, 0, 0);
        };
        EXPECT_EQ(ask(6), 1000u);
        EXPECT_EQ(ask(11), 0x100000u);
        EXPECT_EQ(ask(40), 1u);
        EXPECT_EQ(ask(0x4006), 0u);
        // Asked before the clock is read here, so it cannot be later, and it may lag by no more
        // than 1000.
        uint32_t tick = ask(0);
        EXPECT_LE(tick, HostKernel::tickCount());
        EXPECT_GE(tick + 1000, HostKernel::tickCount());
        // Two requests leave only one mark. The first question answers 1 and clears it, so the
        // second answers 0. The requests are made anew for each path.
        HostKernel::w32RequestSoftReset();
        HostKernel::w32RequestSoftReset();
        EXPECT_EQ(ask(0x8003), 1u);
        EXPECT_EQ(ask(0x8003), 0u);
    }
    // The flags are shared by the whole kernel, so they are put back for the other tests.
    HostKernel::setBootFlags(0);
    EXPECT_EQ(table()->machineCommand(9, 0, 0, 0, 0), 0u);
    EXPECT_EQ(table()->machineCommand(0xC001, 0, 0, 0, 0), 0u);
    // The values of 7 show that a refused query leaves the record unwritten.
    uint32_t record[2] = { 7, 7 };
    EXPECT_EQ(table()->machineQuery(0, record), 0u);
    EXPECT_EQ(record[1], 7u);
    EXPECT_EQ(sysInfo(0x20002), 0u);
    EXPECT_EQ(sysInfo(0x20010, reinterpret_cast<uint32_t>("noSuchFunction")), 0u);
    // One entry does both jobs: a normal value is stored, while the special value
    // kernelReadLastError reads it back.
    table()->lastError(0x1234);
    EXPECT_EQ(table()->lastError(kernelReadLastError), 0x1234u);
}

TEST(KernelCalls, PacketAddressLoadsAFreshCopy)
{
    uint32_t first = table()->machineCommand(0xC000, 0, 0, 0, 0);
    uint32_t second = table()->machineCommand(0xC000, 0, 0, 0, 0);
    ASSERT_NE(first, 0u);
    // Both copies are alive at this point, so equal addresses would mean that one copy was shared.
    EXPECT_NE(first, second);
    // The packet begins with the name of its first file.
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(first), iniName, std::strlen(iniName)), 0);
    // Each copy belongs to the caller, who gives it back with free.
    std::free(reinterpret_cast<void*>(first));
    std::free(reinterpret_cast<void*>(second));
}

TEST(KernelCalls, DebugOutputReachesTheLog)
{
    std::string text(200, 'x');
    for (int i = 0; i < 200; ++i)
        text[i] = static_cast<char>('A' + i % 26);
    std::memcpy(block()->transferBuffer, text.data(), 200);
    block()->debugLength = 200;
    // The call answers 1 although only part of the 200 characters will reach the log.
    EXPECT_EQ(call(KernelCall::debugWrite), 1u);
    // Writes one character, as a mark for where the logged text ended.
    sysInfo(0x4002, '|');
    sysInfo(0x4002, '\n');
    std::string log = logText();
    // The text is cut at 80 characters. The last one kept is index 79, a B; without the cut a C
    // would follow instead of the mark.
    EXPECT_NE(log.find(text.substr(0, 80) + "|\n"), std::string::npos);
    // Start-up steps and the packet's files were logged.
    EXPECT_NE(log.find("Init Global Db\n"), std::string::npos);
    EXPECT_NE(log.find("Addon autostart.ini\n"), std::string::npos);
}

TEST(KernelCalls, ProgramSetsItsProcessName)
{
    uint32_t pid = HostKernel::hostTestProcessId();
    // The answer is 0 even when the name was set, so success is read from the process information.
    EXPECT_EQ(sysInfo(0x20005, reinterpret_cast<uint32_t>("renamed")), 0u);
    ASSERT_EQ(processInfo(pid), 1u);
    EXPECT_STREQ(block()->processName, "renamed");
    // Puts the usual name back for the tests that follow.
    sysInfo(0x20005, reinterpret_cast<uint32_t>("tests"));
}

TEST(KernelCallsDeathTest, EndingTheHostEndsTheProcess)
{
    // In this style the child process runs the test program afresh instead of going on from a
    // plain fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit happens in a child process, so the test program itself goes on. Both ways of ending
    // the host must exit with code 0.
    EXPECT_EXIT(table()->machineCommand(0x4000, 0, 0, 0, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(sysInfo(0x8002), ::testing::ExitedWithCode(0), "");
}
