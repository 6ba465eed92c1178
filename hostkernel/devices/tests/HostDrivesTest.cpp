#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

std::string info(void* drive, uint32_t index, uint32_t size = 256)
{
    std::vector<char> buffer(size + 1, '#');
    w32DriveGetInfo(drive, index, buffer.data(), size);
    return std::string(buffer.data());
}

// Memory aligned for O_DIRECT, or deliberately not.
struct Buffer {
    explicit Buffer(size_t bytes, bool alignedForDirect = true)
    {
        void* memory = nullptr;
        if (posix_memalign(&memory, 4096, bytes + 4096) != 0)
            abort();
        base = static_cast<uint8_t*>(memory);
        data = alignedForDirect ? base : base + 8;
        memset(data, 0xCC, bytes);
    }
    ~Buffer() { free(base); }
    uint8_t* base;
    uint8_t* data;
};

bool loggedSomething(std::string const& text)
{
    for (std::string const& line : loggedLines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Runs a drive call on a thread of its own; true, with its result, when it ends
// within the limit. A call that waits in the open of the FIFO at fifo ("" for none)
// is let go before this returns (a writer opens the FIFO), so no thread stays behind.
bool endsWithin(std::function<uintptr_t()> const& call, std::string const& fifo, uintptr_t& result)
{
    std::packaged_task<uintptr_t()> task(call);
    std::future<uintptr_t> ended = task.get_future();
    struct Worker {
        std::thread thread;
        std::future<uintptr_t>& ended;
        std::string fifo;
        ~Worker()
        {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!fifo.empty() && ended.valid()
                   && ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready
                   && std::chrono::steady_clock::now() < deadline) {
                int const writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    close(writer);
            }
            thread.join();
        }
    } worker { std::thread(std::move(task)), ended, fifo };
    if (ended.wait_for(std::chrono::seconds(10 * KORVANE_TIME_SCALE)) != std::future_status::ready)
        return false;
    result = ended.get();
    return true;
}

class HostDrivesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captureLog();
        clearLog();
    }
    void TearDown() override
    {
        HostDeviceCatalog::instance().reset();
        EXPECT_EQ(openDriveCount(), 0u);
    }

    ScratchDirectory scratch;
};

}

TEST_F(HostDrivesTest, AnImageFileIsADriveOfItsWhole512ByteBlocks)
{
    struct Case {
        size_t bytes;
        uint32_t blocks; // 0: not offered
        bool rest; // a log line tells of the bytes left unused
    };
    Case const cases[] = { { 0, 0, false },   { 511, 0, false },        { 512, 1, false },
                           { 1000, 1, true }, { 1 << 20, 2048, false }, { 1024 * 1024 + 1, 2048, true } };
    std::vector<std::string> paths;
    for (Case const& c : cases) {
        paths.push_back(scratch.path("size" + std::to_string(c.bytes) + ".img"));
        makeImage(paths.back(), c.bytes, uint32_t(c.bytes));
    }
    HostDeviceCatalog::instance().configure(paths, {}, false);
    // The host log tells of an unused rest once, when the drives are given.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string const told = paths[i] + " is " + std::to_string(cases[i].bytes) + " bytes, not whole blocks of 512";
        EXPECT_EQ(loggedSomething(told.c_str()), cases[i].rest) << paths[i];
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        clearLog();
        void* drive = w32DriveOpen(int32_t(i));
        std::string const what = paths[i];
        EXPECT_FALSE(loggedSomething("not whole blocks of 512")) << what;
        if (cases[i].blocks == 0) {
            EXPECT_EQ(drive, nullptr) << what;
            EXPECT_TRUE(loggedSomething("less than one block of 512 bytes")) << what;
            continue;
        }
        ASSERT_NE(drive, nullptr) << what;
        EXPECT_EQ(w32DriveBlockSize(drive), 512u);
        EXPECT_EQ(w32DriveBlockCount(drive), cases[i].blocks) << what;
        w32DriveClose(drive);
    }

    // The rest of the 1000-byte file is neither read nor written.
    void* drive = w32DriveOpen(3);
    std::vector<uint8_t> const file = readFile(paths[3]);
    Buffer buffer(1024);
    EXPECT_EQ(w32DriveRead(drive, 0, 5, buffer.data), 1u);
    EXPECT_EQ(memcmp(buffer.data, file.data(), 512), 0);
    EXPECT_EQ(w32DriveWrite(drive, 1, 1, buffer.data), 0u);
    EXPECT_EQ(readFile(paths[3]), file);
    w32DriveClose(drive);
}

TEST_F(HostDrivesTest, ReadsAndWritesGoToTheFileWhateverTheBuffersAlignment)
{
    std::string const path = scratch.path("disk.img");
    std::vector<uint8_t> expected = makeImage(path, 3 << 20);
    HostDeviceCatalog::instance().configure({ path }, {}, false);
    void* drive = w32DriveOpen(0);
    ASSERT_NE(drive, nullptr);

    for (bool aligned : { true, false }) {
        Buffer buffer(3 << 20, aligned);
        // More than the bounce buffer in one call.
        EXPECT_EQ(w32DriveRead(drive, 100, 4000, buffer.data), 4000u) << aligned;
        EXPECT_EQ(memcmp(buffer.data, expected.data() + 100 * 512, 4000 * 512), 0) << aligned;

        for (size_t i = 0; i < 2500 * 512; ++i)
            buffer.data[i] = uint8_t(i * 13 + aligned);
        EXPECT_EQ(w32DriveWrite(drive, aligned ? 7 : 3000, 2500, buffer.data), 2500u);
        memcpy(expected.data() + (aligned ? 7 : 3000) * 512, buffer.data, 2500 * 512);
    }
    EXPECT_EQ(w32DriveRead(drive, 6144, 10, Buffer(5120).data), 0u);
    w32DriveClose(drive);
    EXPECT_EQ(readFile(path), expected);
}

TEST_F(HostDrivesTest, AShortReadOrWriteIsNeverReportedAsComplete)
{
    std::string const path = scratch.path("shrinks.img");
    makeImage(path, 100 * 512);
    HostDeviceCatalog::instance().configure({ path }, {}, false);
    void* drive = w32DriveOpen(0);
    ASSERT_NE(drive, nullptr);
    // Someone else cuts the file after it was opened: blocks 50 and up are gone.
    ASSERT_EQ(truncate(path.c_str(), 50 * 512), 0);
    Buffer buffer(20 * 512);
    EXPECT_EQ(w32DriveRead(drive, 40, 20, buffer.data), 10u);
    EXPECT_EQ(w32DriveRead(drive, 60, 5, buffer.data), 0u);
    w32DriveClose(drive);

    // A write that the file-size limit stops part-way.
    std::string const limited = scratch.path("limited.img");
    makeImage(limited, 1000);
    HostDeviceCatalog::instance().configure({ limited }, {}, false);
    drive = w32DriveOpen(0);
    ASSERT_NE(drive, nullptr);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit cap = old;
    cap.rlim_cur = 1000;
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &cap);
    uint32_t const written = w32DriveWrite(drive, 0, 2, buffer.data);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_LT(written, 2u);
    w32DriveClose(drive);
}

// Runs of equal reads are read ahead; what the caller gets must not depend on it: a
// failing block inside a unit read ahead fails that unit's read and every smaller
// read that holds it, the blocks around it still read, and a write is read back.
TEST_F(HostDrivesTest, ReadAheadAnswersFailingBlocksAndWritesAsPlainReadsWould)
{
    std::string const path = scratch.path("run.img");
    std::vector<uint8_t> expected = makeImage(path, 4096 * 512);
    HostDeviceCatalog::instance().configure({ path }, {}, false);
    void* drive = w32DriveOpen(0);
    ASSERT_NE(drive, nullptr);
    failDriveReads(0, { 1000, 3000 });
    Buffer buffer(256 * 512);
    auto readBack = [&](uint32_t first, uint32_t count) {
        memset(buffer.data, 0xCC, count * 512);
        uint32_t const got = w32DriveRead(drive, first, count, buffer.data);
        if (got == count) {
            EXPECT_EQ(memcmp(buffer.data, expected.data() + size_t(first) * 512, count * 512), 0) << first;
        }
        return got;
    };
    struct Read {
        uint32_t first, count, got;
    };
    // Two full runs: a unit read ahead that failed is read again by the caller,
    // then narrowed around the bad block as the copy engine does.
    Read const reads[] = { { 0, 256, 256 },    { 256, 256, 256 },  { 512, 256, 256 },  { 768, 256, 0 },
                           { 768, 128, 128 },  { 896, 128, 0 },    { 896, 104, 104 },  { 1000, 1, 0 },
                           { 1001, 23, 23 },   { 1024, 256, 256 }, { 1280, 256, 256 }, { 1536, 256, 256 },
                           { 2816, 256, 0 },   { 3072, 256, 256 }, { 3328, 256, 256 }, { 2816, 256, 0 },
                           { 3584, 256, 256 }, { 3840, 256, 256 } };
    for (int round = 0; round < 2; ++round) {
        for (Read const& read : reads)
            EXPECT_EQ(readBack(read.first, read.count), read.got) << round << " " << read.first << "+" << read.count;
    }
    failDriveReads(0, {});
    EXPECT_EQ(readBack(768, 256), 256u);

    // A write inside the units read ahead is what the next reads give.
    ASSERT_EQ(w32DriveSetLock(drive, 1), 1u);
    EXPECT_EQ(readBack(0, 256), 256u);
    EXPECT_EQ(readBack(256, 256), 256u);
    // Gives the units read ahead time to be read before the write (it passes either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    memset(buffer.data, 0x5A, 512);
    EXPECT_EQ(w32DriveWrite(drive, 700, 1, buffer.data), 1u);
    memset(expected.data() + 700 * 512, 0x5A, 512);
    EXPECT_EQ(readBack(512, 256), 256u);
    w32DriveClose(drive);
}

// A write goes in system calls of a whole piece each: up to the platform's limit from
// aligned memory, up to the bounce buffer from other memory. A write over a failing
// block is short, up to the piece that holds that block; the blocks it reports are
// in the file and nothing outside the range changed. (Blocks after the failing one
// may or may not be written.)
TEST_F(HostDrivesTest, ALongWriteOverAFailingBlockReportsOnlyWhatWasWrittenBeforeIt)
{
    std::string const path = scratch.path("written.img");
    uint32_t const blocks = 8192;
    std::vector<uint8_t> expected = makeImage(path, blocks * 512);
    HostDeviceCatalog::instance().configure({ path }, {}, false);
    void* drive = w32DriveOpen(0);
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(w32DriveSetLock(drive, 1), 1u);
    struct Case {
        uint32_t first, count, bad;
        bool aligned;
    };
    Case const cases[] = { { 0, 8192, 0, true },       { 0, 8192, 300, true },    { 0, 8192, 8191, false },
                           { 512, 4096, 4000, false }, { 100, 2000, 2099, true }, { 0, 2048, 5000, true } };
    uint8_t fill = 1;
    for (Case const& test : cases) {
        Buffer buffer(test.count * 512, test.aligned);
        memset(buffer.data, fill, test.count * 512);
        failDriveWrites(0, { test.bad });
        uint32_t const written = w32DriveWrite(drive, test.first, test.count, buffer.data);
        bool const holdsBad = test.bad >= test.first && test.bad < test.first + test.count;
        // Every piece before the failing one is reported.
        uint32_t const piece = test.aligned ? 8192 : 2048;
        if (holdsBad)
            EXPECT_EQ(written, (test.bad - test.first) / piece * piece) << test.first << " bad " << test.bad;
        else
            EXPECT_EQ(written, test.count) << test.first << " bad " << test.bad;
        memset(expected.data() + size_t(test.first) * 512, fill, size_t(written) * 512);
        std::vector<uint8_t> const now = readFile(path);
        ASSERT_EQ(now.size(), expected.size());
        size_t const unknownFrom = size_t(test.first + written) * 512;
        size_t const unknownTo = size_t(test.first + test.count) * 512;
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + unknownFrom, expected.begin())) << test.first;
        EXPECT_TRUE(std::equal(now.begin() + unknownTo, now.end(), expected.begin() + unknownTo)) << test.first;
        expected = now;
        ++fill;
    }
    failDriveWrites(0, {});
    w32DriveClose(drive);
}

TEST_F(HostDrivesTest, MissingFilesOpenNothingUntilTheyExist)
{
    std::string const path = scratch.path("later.img");
    HostDeviceCatalog::instance().configure({ path, scratch.path() }, {}, false);
    EXPECT_TRUE(loggedSomething("cannot be found"));
    EXPECT_TRUE(loggedSomething("neither an image file nor a block device"));
    EXPECT_EQ(w32DriveOpen(0), nullptr);
    EXPECT_EQ(w32DriveOpen(1), nullptr); // a directory is no drive
    EXPECT_EQ(w32DriveOpen(2), nullptr);
    EXPECT_EQ(w32DriveOpen(0x7FFFFFFF), nullptr);
    makeImage(path, 4096);
    void* drive = w32DriveOpen(0);
    EXPECT_NE(drive, nullptr);
    EXPECT_EQ(w32DriveBlockCount(drive), 8u);
    w32DriveClose(drive);
}

// A given drive is the file its path led to at its check. Swapped for another
// image or for a FIFO afterwards, before the first scan or while the system holds
// its handle, it is dropped with a line: neither read, written nor waited on, and
// no later scan offers it.
TEST_F(HostDrivesTest, ADriveWhosePathLeadsToAnotherFileIsDroppedWithALine)
{
    std::string const path = scratch.path("given.img");
    for (bool const fifo : { false, true }) {
        for (bool const handleOut : { false, true }) {
            std::string const what = std::string(fifo ? "a FIFO" : "another image")
                + (handleOut ? " while the handle is out" : " before the first scan");
            clearLog();
            std::remove(path.c_str());
            makeImage(path, 8192, 1);
            HostDeviceCatalog::instance().configure({ path }, {}, false);
            struct HeldDrive {
                void* handle;
                ~HeldDrive()
                {
                    if (handle)
                        w32DriveClose(handle);
                }
            } const held { handleOut ? w32DriveOpen(0) : nullptr };
            ASSERT_EQ(held.handle != nullptr, handleOut) << what;
            std::vector<uint8_t> swapped;
            if (fifo) {
                ASSERT_EQ(std::remove(path.c_str()), 0);
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            } else {
                std::string const other = scratch.path("other.img");
                swapped = makeImage(other, 8192, 2);
                ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
            }
            std::string const waited = fifo ? path : "";
            uintptr_t result = 0;
            if (held.handle) {
                Buffer buffer(8192);
                ASSERT_TRUE(
                    endsWithin([&] { return uintptr_t(w32DriveRead(held.handle, 0, 1, buffer.data)); }, waited, result))
                    << what;
                EXPECT_EQ(result, 0u) << what;
                ASSERT_TRUE(endsWithin([&] { return uintptr_t(w32DriveWrite(held.handle, 0, 1, buffer.data)); }, waited,
                                       result))
                    << what;
                EXPECT_EQ(result, 0u) << what;
            }
            ASSERT_TRUE(endsWithin([] { return reinterpret_cast<uintptr_t>(w32DriveOpen(0)); }, waited, result))
                << what;
            if (result)
                w32DriveClose(reinterpret_cast<void*>(result));
            EXPECT_EQ(result, 0u) << what;
            EXPECT_TRUE(loggedSomething("(" + path + ") leads to another file than the one checked")) << what;
            if (!fifo) {
                EXPECT_EQ(readFile(path), swapped) << what;
            }
            HostDeviceCatalog::instance().reset();
        }
    }
}

TEST_F(HostDrivesTest, AFileThatCannotBeWrittenIsAReadOnlyDriveAlsoForTheSuperUser)
{
    // Without any write permission bit (the super-user could write it all the
    // same), and immutable (nobody can), where the file system has that flag.
    for (bool const immutable : { false, true }) {
        std::string const path = scratch.path(immutable ? "frozen.img" : "mode444.img");
        std::vector<uint8_t> const content = makeImage(path, 8192);
        int flags = 0;
        if (immutable) {
            int const file = open(path.c_str(), O_RDONLY);
            bool const set = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0
                && (flags |= FS_IMMUTABLE_FL, ioctl(file, FS_IOC_SETFLAGS, &flags) == 0);
            close(file);
            if (!set)
                continue;
        } else {
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }

        HostDeviceCatalog::instance().configure({ path }, {}, false);
        void* drive = w32DriveOpen(0);
        ASSERT_NE(drive, nullptr) << path;
        EXPECT_EQ(info(drive, 10), "readonly") << path;
        Buffer buffer(8192);
        EXPECT_EQ(w32DriveRead(drive, 0, 16, buffer.data), 16u);
        EXPECT_EQ(memcmp(buffer.data, content.data(), 8192), 0);
        EXPECT_EQ(w32DriveWrite(drive, 0, 1, buffer.data), 0u) << path;
        EXPECT_EQ(w32DriveSetLock(drive, 1), 0u);
        w32DriveClose(drive);
        EXPECT_EQ(readFile(path), content) << path;
        if (immutable) {
            int const again = open(path.c_str(), O_RDONLY);
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(again, FS_IOC_SETFLAGS, &flags);
            close(again);
        }
    }
}

TEST_F(HostDrivesTest, ADriveIsLockedBeforeItIsWrittenAndNotWrittenWhileAnotherHoldsIt)
{
    std::string const path = scratch.path("shared.img");
    makeImage(path, 4096);
    HostDeviceCatalog::instance().configure({ path }, {}, false);

    int const other = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
    void* drive = w32DriveOpen(0);
    Buffer buffer(512);
    EXPECT_EQ(w32DriveRead(drive, 0, 1, buffer.data), 1u); // reading needs no lock
    EXPECT_EQ(w32DriveWrite(drive, 0, 1, buffer.data), 0u);
    EXPECT_EQ(w32DriveWrite(drive, 1, 1, buffer.data), 0u);
    EXPECT_TRUE(loggedSomething("is not written"));
    EXPECT_EQ(loggedLines().size(), 1u); // said once
    flock(other, LOCK_UN);

    EXPECT_EQ(w32DriveWrite(drive, 0, 1, buffer.data), 1u);
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0); // now the drive holds it
    EXPECT_EQ(w32DriveSetLock(drive, 0), 1u);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
    flock(other, LOCK_UN);
    EXPECT_EQ(w32DriveSetLock(drive, 1), 1u);
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
    w32DriveClose(drive);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0); // closing lets it go
    close(other);
}

TEST_F(HostDrivesTest, AnImageFileUnderALoopDeviceInUseIsNotWritten)
{
    struct Case {
        char const* use;
        bool written;
    };
    Case const cases[] = { { "mounted", false }, { "partition mounted", false }, { "held", false },
                           { "swap", false },    { "attached only", true },      { "another file", true } };
    for (Case const& c : cases) {
        ScratchDirectory machineScratch;
        Machine machine(machineScratch);
        makeDirectory(machine.root + "/images");
        std::string const image = machine.root + "/images/disk.img";
        makeImage(image, 16 * 512);
        makeImage(machine.root + "/images/other.img", 16 * 512);
        // The loop device names its file by another path: a link to it.
        makeLink("images", machine.root + "/linked");
        std::string const loop = machine.disk("loop0", "virtual", "7:0", 16);
        makeDirectory(loop + "/loop");
        std::string const use = c.use;
        writeFile(loop + "/loop/backing_file", use == "another file" ? "/linked/other.img\n" : "/linked/disk.img\n");
        machine.partition("loop0", "loop0p1", "259:0");
        if (use == "mounted")
            machine.mount("7:0", "/mnt", "ext2", "/dev/loop0");
        else if (use == "partition mounted")
            machine.mount("259:0", "/mnt", "vfat", "/dev/loop0p1");
        else if (use == "held")
            machine.mapper("dm-0", "253:0", { "loop0p1" });
        else if (use == "swap")
            machine.swap("/dev/loop0");

        clearLog();
        HostDeviceCatalog::instance().configure({ image }, {}, false, machine.root);
        void* drive = w32DriveOpen(0);
        ASSERT_NE(drive, nullptr) << use;
        EXPECT_EQ(info(drive, 10), c.written ? "readwrite" : "readonly") << use;
        Buffer buffer(512);
        EXPECT_EQ(w32DriveRead(drive, 1, 1, buffer.data), 1u) << use;
        EXPECT_EQ(w32DriveWrite(drive, 1, 1, buffer.data), c.written ? 1u : 0u) << use;
        EXPECT_EQ(w32DriveSetLock(drive, 1), c.written ? 1u : 0u) << use;
        EXPECT_EQ(loggedSomething("a loop device over it is mounted or in use"), !c.written) << use;
        w32DriveClose(drive);
    }
}

TEST_F(HostDrivesTest, DrivesOfMoreThan0xFFFFFFFFBlocksAreRefusedNotCut)
{
    std::string const fits = scratch.path("fits.img");
    std::string const big = scratch.path("big.img");
    writeFile(fits, "");
    writeFile(big, "");
    // Sparse files: 0xFFFFFFFF blocks exactly, and one block more.
    ASSERT_EQ(truncate(fits.c_str(), off_t(0xFFFFFFFFll * 512)), 0);
    ASSERT_EQ(truncate(big.c_str(), off_t(0x100000000ll * 512)), 0);
    HostDeviceCatalog::instance().configure({ fits, big }, {}, false);
    void* drive = w32DriveOpen(0);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(w32DriveBlockCount(drive), 0xFFFFFFFFu);
    Buffer buffer(512);
    EXPECT_EQ(w32DriveRead(drive, 0xFFFFFFFE, 2, buffer.data), 1u); // the last block, beyond 2 TiB
    EXPECT_EQ(w32DriveWrite(drive, 0xFFFFFFFE, 1, buffer.data), 1u);
    w32DriveClose(drive);

    EXPECT_EQ(w32DriveOpen(1), nullptr);
    EXPECT_TRUE(loggedSomething("more than 4294967295"));
}

TEST_F(HostDrivesTest, TheDescriptionOfAnImageFileAndHandlesThatAreNoDrives)
{
    std::string const path = scratch.path("described.img");
    makeImage(path, 2048);
    HostDeviceCatalog::instance().configure({ path }, {}, false);
    void* drive = w32DriveOpen(0);
    EXPECT_EQ(info(drive, 0), "described.img");
    EXPECT_EQ(info(drive, 2), "SCSI");
    EXPECT_EQ(info(drive, 4), "0");
    EXPECT_EQ(info(drive, 10), "readwrite");
    EXPECT_EQ(info(drive, 3), "N/A");
    EXPECT_EQ(info(drive, 99), "N/A");
    EXPECT_EQ(info(drive, 0, 5), "desc"); // cut to the buffer with its zero
    EXPECT_EQ(w32DriveType(drive), 0u);
    EXPECT_EQ(w32DriveDismount(drive), 0u);
    EXPECT_EQ(w32DriveUpdate(drive), 1u);
    uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_EQ(w32FreeSpace(drive, &freeBytes, &totalBytes), 0u); // only volumes
    w32DriveClose(drive);

    // Closed or made-up handles are no drives.
    int notADrive = 0;
    Buffer buffer(512);
    for (void* handle : { drive, static_cast<void*>(&notADrive), static_cast<void*>(nullptr) }) {
        EXPECT_EQ(w32DriveRead(handle, 0, 1, buffer.data), 0u);
        EXPECT_EQ(w32DriveWrite(handle, 0, 1, buffer.data), 0u);
        EXPECT_EQ(w32DriveBlockCount(handle), 0u);
        EXPECT_EQ(w32DriveSetLock(handle, 1), 0u);
        EXPECT_EQ(info(handle, 0), "N/A");
        w32DriveClose(handle);
    }
}

TEST_F(HostDrivesTest, AVolumeIsOnlyForFiles)
{
    makeDirectory(scratch.path("volume"));
    HostDeviceCatalog::instance().configure({}, { scratch.path("volume"), scratch.path("missing") }, false);
    EXPECT_TRUE(loggedSomething("no directory"));
    EXPECT_EQ(w32GetLogicalDrives(), 1u << 2);
    EXPECT_EQ(w32DriveOpen(int32_t(volumeBit | 3)), nullptr); // D: is not there
    void* volume = w32DriveOpen(int32_t(volumeBit | 2));
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(loggedSomething("drive bit found = 2"));
    EXPECT_TRUE(loggedSomething("Logical Drive 2 is only for file access"));
    EXPECT_EQ(w32DriveBlockSize(volume), 0u);
    EXPECT_EQ(w32DriveBlockCount(volume), 0u);
    Buffer buffer(512);
    EXPECT_EQ(w32DriveRead(volume, 0, 1, buffer.data), 0u);
    EXPECT_EQ(w32DriveWrite(volume, 0, 1, buffer.data), 0u);
    EXPECT_EQ(w32DriveSetLock(volume, 1), 0u);
    EXPECT_EQ(info(volume, 0), "Volume C:");
    EXPECT_EQ(info(volume, 9), "");
    EXPECT_EQ(info(volume, 11), scratch.path("volume"));
    EXPECT_EQ(info(volume, 2), "N/A");
    EXPECT_EQ(w32DriveType(volume), 3u);
    uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_EQ(w32FreeSpace(volume, &freeBytes, &totalBytes), 1u);
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);
    w32DriveClose(volume);
}

TEST_F(HostDrivesTest, DiscoveredDisksAreReadOnlyTheRootDiskIsLeftOutAndNumbersStick)
{
    Machine machine(scratch);
    machine.disk("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "8:0", 64, "Root Disk", "ATA", "1");
    machine.partition("sda", "sda1", "8:1");
    machine.disk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 16, "Stick",
                 "SanDisk", "1.00");
    machine.disk("sdc", "pci0000:00/0000:00:05.0/virtio2", "8:32", 8);
    machine.mount("8:1", "/", "ext4", "/dev/sda1");
    machine.mount("8:16", "/media/stick", "vfat", "/dev/sdb");
    machine.deviceNode("sda", 64 * 512);
    std::vector<uint8_t> const stick = machine.deviceNode("sdb", 16 * 512);
    // sdc has no device node here: it cannot be opened, so it is not offered.
    std::string const given = scratch.path("given.img");
    makeImage(given, 4096);
    makeDirectory(scratch.path("images"));

    HostDeviceCatalog::instance().configure({ given }, { scratch.path("images") }, true, machine.root);
    void* first = w32DriveOpen(0);
    void* second = w32DriveOpen(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(w32DriveOpen(2), nullptr);
    EXPECT_EQ(info(first, 0), "given.img");
    EXPECT_EQ(info(first, 10), "readwrite");
    EXPECT_EQ(info(second, 0), "Stick");
    EXPECT_EQ(info(second, 2), "USB");
    EXPECT_EQ(info(second, 6), "SanDisk");
    EXPECT_EQ(info(second, 7), "1.00");
    EXPECT_EQ(info(second, 4), "1");
    EXPECT_EQ(info(second, 10), "readonly");
    EXPECT_EQ(w32DriveBlockCount(second), 16u);
    Buffer buffer(8192);
    EXPECT_EQ(w32DriveRead(second, 0, 16, buffer.data), 16u);
    EXPECT_EQ(memcmp(buffer.data, stick.data(), stick.size()), 0);
    // A disk the user did not give is never written.
    EXPECT_EQ(w32DriveWrite(second, 0, 1, buffer.data), 0u);
    EXPECT_EQ(w32DriveSetLock(second, 1), 0u);
    EXPECT_EQ(readFile(machine.root + "/dev/sdb"), stick);
    w32DriveClose(first);
    w32DriveClose(second);

    // The given volume is C:, then the mounts: "/" and the stick.
    EXPECT_EQ(w32GetLogicalDrives(), 0x1Cu);
    void* stickVolume = w32DriveOpen(int32_t(volumeBit | 4));
    EXPECT_EQ(info(stickVolume, 11), machine.root + "/media/stick");
    EXPECT_EQ(info(stickVolume, 12), "vfat");
    w32DriveClose(stickVolume);

    // The stick goes, another disk comes: numbers and letters stay where they were.
    unlink((machine.root + "/sys/block/sdb").c_str());
    writeFile(machine.root + "/proc/self/mountinfo", "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    machine.disk("sdd", "pci0000:00/0000:00:06.0/virtio3", "8:48", 4);
    machine.deviceNode("sdd", 4 * 512);
    usleep(600 * 1000); // discovery runs again after half a second
    EXPECT_EQ(w32DriveOpen(1), nullptr);
    void* newcomer = w32DriveOpen(2);
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(info(newcomer, 0), "sdd");
    EXPECT_EQ(info(newcomer, 4), "2");
    w32DriveClose(newcomer);
    EXPECT_EQ(w32GetLogicalDrives(), 0x0Cu);
}
