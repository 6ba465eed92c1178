// The runtime's classes on the real host kernel, nothing scripted: embedded files
// from an add-on packet, shared memory between two kernel processes, pages,
// system calls, threads, semaphores and the debug stream.
#include "runtime/Debug.h"
#include "runtime/EmbFile.h"
#include "runtime/Exec.h"
#include "runtime/IniFileStream.h"
#include "runtime/KernelCall.h"
#include "runtime/OutStrm.h"
#include "runtime/PMem.h"
#include "runtime/Proc.h"
#include "runtime/ProcInfo.h"
#include "runtime/Sem.h"
#include "runtime/ShMem.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/VMem.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/ThreadBody.h"
#include "testsupport/ScratchDir.h"

#include "hostkernel/machine/HostLog.h"
#include "hostkernel/tests/support/TestAttach.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string packetPath;
std::string logPath;

// The bytes repeat after 256 positions, and neighbours differ: index 8 gives 255, index 9 wraps to
// 30. Data read from a slightly wrong offset therefore does not compare equal.
std::vector<uint8_t> pattern(uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + 7);
    return bytes;
}

void writePacket(std::string const& path)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = { { "autostart.ini", { '[', 's', ']', '\n' } },
                                                                        { "big.bin", pattern(10000) },
                                                                        { "empty.txt", {} } };
    std::vector<uint8_t> packet((files.size() + 1) * 56, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        // The name is copied without a terminator; the zeroed entry supplies it as long as the
        // name stays shorter than the 32 bytes before the size.
        std::memcpy(&packet[i * 56], files[i].first.data(), files[i].first.size());
        uint32_t size = uint32_t(files[i].second.size());
        std::memcpy(&packet[i * 56 + 32], &size, 4);
    }
    for (auto const& file : files)
        packet.insert(packet.end(), file.second.begin(), file.second.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), packet.size());
}

// Runs once around all tests. The packet is written and both environment variables are set before
// the kernel starts, so they are in place when it comes up. The process id in the path keeps
// parallel runs apart.
class PacketEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        packetPath = TestKit::temporaryDirectory() + "/hostkernel-runtime-packet-" + std::to_string(getpid());
        writePacket(packetPath);
        logPath = packetPath + ".log";
        setenv("KORVANE_TEST_PACKET", packetPath.c_str(), 1);
        setenv("KORVANE_TEST_LOG", logPath.c_str(), 1);
        FakeKernel::start();
    }
    void TearDown() override
    {
        unlink(packetPath.c_str());
        unlink(logPath.c_str());
    }
};

// Registered during static initialization, before the tests run; googletest owns the object and
// deletes it.
auto* const environment = ::testing::AddGlobalTestEnvironment(new PacketEnvironment);

Ref<String> text(char const* value)
{
    return String::create(value);
}

// A failed lookup gives 0xFFFFFFFF, which cannot be mistaken for a real small count.
uint32_t ownThreadCount()
{
    Ref<ProcInfo> info = Proc::info(Proc::id());
    return info ? info->threadCount() : 0xFFFFFFFF;
}

}

TEST(RuntimeOnHostKernel, EmbeddedFilesFromThePacket)
{
    // The packet holds the name in lower case, so this also shows that the lookup ignores case.
    Ref<EmbFile> ini = EmbFile::open(text("AUTOSTART.INI"));
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->size(), 4u);
    char head[8] = {};
    // Eight bytes are requested and four exist; the zeroed rest of the buffer ends the string for
    // the comparison below.
    EXPECT_EQ(ini->read(head, 8), 4u);
    EXPECT_STREQ(head, "[s]\n");

    Ref<EmbFile> big = EmbFile::open(text("big.bin"));
    ASSERT_TRUE(big);
    std::vector<uint8_t> bytes(10000);
    EXPECT_EQ(big->read(bytes.data(), 10000), 10000u);
    EXPECT_EQ(bytes, pattern(10000));
    EXPECT_EQ(big->seek(0), 0u);
    EXPECT_EQ(big->position(), 0u);
    // The result is not the new position: it is 1 here and 0 for the seek to the start. From 9990
    // only 10 of the 10000 bytes remain, so the next read comes back short.
    EXPECT_EQ(big->seek(9990), 1u);
    EXPECT_EQ(big->read(bytes.data(), 100), 10u);

    KernelCall::setLastError(0);
    EXPECT_FALSE(EmbFile::open(text("missing.ini")));
    EXPECT_EQ(KernelCall::lastError(), 0x10001u);

    // The stream takes the name with a leading slash, and a missing file leaves a different error
    // code than EmbFile does.
    Ref<IniFileStream> stream = IniFileStream::create(text("/autostart.ini"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), 4u);
    EXPECT_FALSE(IniFileStream::create(text("/missing.ini")));
    EXPECT_EQ(KernelCall::lastError(), 0x8801u);
}

// Each promise hands the turn over: the other thread reports its process id, the creator maps the
// block and grants, the other opens it, the creator unmaps and withdraws. Neither side checks
// access while the other is changing it.
TEST(RuntimeOnHostKernel, SharedMemoryBetweenTwoProcesses)
{
    Ref<ShMem> block = ShMem::create(10000, 1);
    ASSERT_TRUE(block);
    ASSERT_NE(block->address(), nullptr);
    std::memset(block->address(), 0x5A, 10000);
    uint32_t id = block->id();

    // The other process opens; the creator grants and withdraws in between.
    std::promise<uint32_t> otherPid;
    std::promise<void> granted, opened, withdrawn;
    std::thread other([&] {
        ASSERT_NE(HostKernel::hostAttachTestThread("other"), nullptr);
        EXPECT_FALSE(ShMem::open(id));
        otherPid.set_value(HostKernel::hostTestProcessId());
        granted.get_future().wait();
        Ref<ShMem> seen = ShMem::open(id);
        EXPECT_TRUE(seen);
        if (seen) {
            EXPECT_EQ(seen->address(), block->address());
            EXPECT_EQ(seen->size(), 10000u);
            EXPECT_EQ(seen->type(), 1u);
            EXPECT_EQ(static_cast<uint8_t*>(seen->address())[9999], 0x5A);
        }
        opened.set_value();
        withdrawn.get_future().wait();
        // The reference from the first open is still held here, so the refusal concerns a new open
        // after the withdrawal.
        EXPECT_FALSE(ShMem::open(id));
        // Released while the thread is still attached, so that the block is closed from within the
        // process that opened it.
        seen = Ref<ShMem>();
        HostKernel::hostDetachTestThread();
    });
    uint32_t pid = otherPid.get_future().get();
    block->map(pid);
    granted.set_value();
    opened.get_future().wait();
    block->unmap(pid);
    withdrawn.set_value();
    // The lambda uses the promises and the block by reference, so the thread must end before they
    // go out of scope.
    other.join();
}

// A transfer through physical memory: the creator's bytes reach the other
// process, and its answer comes back, each byte checked.
TEST(RuntimeOnHostKernel, PhysicalMemoryBetweenTwoProcesses)
{
    constexpr uint32_t bytes = 0x5000;
    Ref<PMem> memory = PMem::create(bytes, true, 0x10000);
    ASSERT_TRUE(memory);
    ASSERT_NE(memory->id(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory->address(0)) % 0x10000, 0u);
    for (uint32_t i = 0; i < bytes; ++i)
        *memory->address(i) = uint8_t(i * 7 + 3);
    uint32_t const id = memory->id();
    // The other process sees the whole block, in which the creator's bytes may start further in:
    // the creator's address(i) is address(offset + i) there.
    uint32_t const offset = memory->blockOffset();

    std::promise<uint32_t> otherPid;
    std::promise<void> granted, answered, withdrawn;
    std::thread other([&] {
        ASSERT_NE(HostKernel::hostAttachTestThread("other"), nullptr);
        EXPECT_FALSE(PMem::open(id));
        // An id that was never handed out must be told apart by its error code.
        EXPECT_FALSE(PMem::open(id + 0x777));
        EXPECT_EQ(KernelCall::lastError(), uint32_t(KernelError::noSuchObject));
        otherPid.set_value(HostKernel::hostTestProcessId());
        granted.get_future().wait();
        Ref<PMem> seen = PMem::open(id);
        EXPECT_TRUE(seen);
        if (seen) {
            EXPECT_EQ(seen->id(), id);
            ASSERT_GE(seen->size(), offset + bytes);
            // Mismatches are counted and checked once, so a bad transfer gives one failure instead
            // of up to 20480.
            uint32_t wrong = 0;
            for (uint32_t i = 0; i < bytes; ++i)
                wrong += *seen->address(offset + i) != uint8_t(i * 7 + 3);
            EXPECT_EQ(wrong, 0u);
            // The answer uses another formula than the creator's bytes. At index 0 it is 255
            // instead of 3, so memory that was never overwritten would be noticed.
            for (uint32_t i = 0; i < bytes; ++i)
                *seen->address(offset + i) = uint8_t(~(i * 5));
        }
        answered.set_value();
        withdrawn.get_future().wait();
        EXPECT_FALSE(PMem::open(id));
        seen = Ref<PMem>();
        HostKernel::hostDetachTestThread();
    });
    uint32_t pid = otherPid.get_future().get();
    EXPECT_TRUE(memory->map(pid));
    granted.set_value();
    answered.get_future().wait();
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        wrong += *memory->address(i) != uint8_t(~(i * 5));
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(memory->unmap(pid));
    withdrawn.set_value();
    other.join();
}

TEST(RuntimeOnHostKernel, PagesAndAddressSpace)
{
    auto* pages = static_cast<uint8_t*>(VMem::commit(3 * 4096));
    ASSERT_NE(pages, nullptr);
    pages[0] = 1;
    pages[3 * 4096 - 1] = 2;
    // Only the first page is given back. Committed again at the same address it must read as zero,
    // while the 2 at the end of the third page has to survive.
    VMem::decommit(pages, 4096);
    ASSERT_EQ(VMem::commit(4096, 0, pages), pages);
    EXPECT_EQ(pages[0], 0);
    EXPECT_EQ(pages[3 * 4096 - 1], 2);
    VMem::free(pages);

    void* space = VMem::reserve(0x100000);
    ASSERT_NE(space, nullptr);
    VMem::unreserve(space);
    EXPECT_EQ(VMem::map(0x5678, 4096, true), nullptr);
}

TEST(RuntimeOnHostKernel, SystemCallsOnBothPaths)
{
    // Numbers 40 and 6 are asked through both functions, and the two paths must agree.
    EXPECT_EQ(Sys::info(40), 1u);
    EXPECT_EQ(Sys::info(6), 1000u);
    EXPECT_EQ(Sys::command(6), 1000u);
    EXPECT_EQ(Sys::command(40), 1u);
    EXPECT_EQ(Sys::command(0x14002), 23u);
    EXPECT_EQ(Sys::command(0x14003, 1), 8u);
    EXPECT_EQ(Proc::privilege(), 1u);
    Ref<ProcInfo> info = Proc::info(Proc::id());
    ASSERT_TRUE(info);
    Ref<String> name = info->name();
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->equals(text("runtime-tests")));
}

TEST(RuntimeOnHostKernel, ThreadsSemaphoresAndTheirEnd)
{
    // Counted before the thread is created, so the count returns to this value only once the
    // kernel has ended the worker.
    uint32_t baseline = ownThreadCount();
    Ref<Sem> done = Sem::create(0);
    ASSERT_TRUE(done);
    int runs = 0;
    Ref<Thd> thread = Thd::create(Ref<Exec>(new Body([&] {
                                      ++runs;
                                      done->signal();
                                  })),
                                  8, 0x4000, text("worker"));
    ASSERT_TRUE(thread);
    // The thread exists but has not been started, so this wait has to time out.
    EXPECT_FALSE(done->wait(20));
    thread->start();
    EXPECT_TRUE(done->wait(5000));
    EXPECT_TRUE(thread->wait(5000));
    // Read only after the wait for the thread's end, so the plain int is not accessed by both
    // threads at once.
    EXPECT_EQ(runs, 1);
    thread = Ref<Thd>();
    // The thread closes its own handle and the kernel ends it.
    bool ended = false;
    // The kernel may end the thread a little after the last reference is dropped, so the count is
    // polled for about a second (500 times 2 ms).
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = ownThreadCount() == baseline;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ended);
}

TEST(RuntimeOnHostKernel, DebugTextGoesToTheHostLog)
{
    Ref<OutStrm> out = Debug::out();
    ASSERT_TRUE(out);
    std::string line = "runtime line for the host log\n";
    EXPECT_EQ(out->write(line.data(), uint32_t(line.size())), line.size());
    // The log is read back through its file, so pending text has to be flushed there first.
    HostKernel::hostLogFlush();
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find(line), std::string::npos);
}
