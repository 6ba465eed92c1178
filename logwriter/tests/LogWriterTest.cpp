// The log writer over image files offered by name, the logs in a scratch logs
// directory; the real FAT tools check every medium it wrote.
#include "logwriter/LogWriter.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/FileSystem.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/Sfdisk.h"
#include "hostkernel/devices/tests/support/HostLogsFixture.h"
#include "logwriter/TargetMenu.h"
#include "platform/osterminal/TerminalMan.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <unistd.h>
#include <vector>

using namespace HostDeviceTest;

namespace {

std::string fileText(std::string const& path)
{
    std::vector<uint8_t> const bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string block(std::string const& name, std::string const& contents)
{
    return "\r\n\r\n**********\r\n" + name + "\r\n**********\r\n\r\n" + contents;
}

class LogWriterTest : public HostLogsFixture {
protected:
    void TearDown() override
    {
        clearTestDevices();
        HostLogsFixture::TearDown();
    }

    // One run with the keys of the script; the terminal's lines (which end in "\n").
    std::string run(char const* argument, std::string const& keys, bool hosted = false)
    {
        Ref<CaptureOutStrm> sink = CaptureOutStrm::create();
        Ref<InStrm> script(BytesInStrm::create(keys));
        Ref<TerminalMan> terminal = TerminalMan::createHeadless(Ref<OutStrm>(sink), script);
        LogWriter writer(terminal);
        writer.run(argument ? String::create(argument) : Ref<String>(), hosted);
        return sink->text();
    }

    void offer(std::string const& name, std::string const& image)
    {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        ASSERT_TRUE(device) << image;
        registerTestDevice(name, Ref<BlockDev>(device));
    }

    // Two logs and what the writer makes of them.
    std::string twoLogs()
    {
        writeFile(directory + "/korvane.log", "first line\r\nsecond line\r\n");
        writeFile(directory + "/keenmove.log", std::string(3000, 'k'));
        return block("keenmove.log", std::string(3000, 'k')) + block("korvane.log", "first line\r\nsecond line\r\n");
    }

    // fsck.fat -n of the FAT volume at the byte offset (a copy of it, from there on).
    int checkFat(std::string const& image, uint64_t offset = 0)
    {
        std::string const volume = offset ? files.path("volume.img") : image;
        if (offset) {
            if (runCommand("dd if=" + quoted(image) + " of=" + quoted(volume)
                           + " bs=512 skip=" + std::to_string(offset / 512) + " status=none && echo ok")
                != "ok\n")
                return -1;
        }
        int code = -1;
        runCommand("fsck.fat -n " + quoted(volume) + " 2>&1", &code);
        if (offset)
            std::remove(volume.c_str());
        return code;
    }

    // The file of the FAT volume at the byte offset, through mcopy.
    std::string copiedOut(std::string const& image, std::string const& name, uint64_t offset = 0)
    {
        std::string const out = files.path("out-" + name);
        std::string const at = offset ? "@@" + std::to_string(offset) : "";
        int code = -1;
        runCommand("mcopy -n -i " + quoted(image + at) + " ::" + name + " " + quoted(out) + " 2>&1", &code);
        EXPECT_EQ(code, 0) << name;
        std::string const result = fileText(out);
        std::remove(out.c_str());
        return result;
    }

    std::string floppy(char const* name = "floppy.img")
    {
        std::string const image = files.path(name);
        runCommand("mkfs.fat -C -n LOGS " + quoted(image) + " 1440 >/dev/null 2>&1");
        return image;
    }

    ScratchDir files;
};

}

TEST_F(LogWriterTest, splitKeepsEmptyPiecesAndStopsAtTheLimit)
{
    struct Case {
        char const* text;
        uint32_t limit;
        std::vector<std::string> pieces;
    };
    for (Case const& c : std::vector<Case> {
             { "f::Legacy Floppy Drive::/dev/floppy/0", 0, { "f", "Legacy Floppy Drive", "/dev/floppy/0" } },
             { "a::", 0, { "a", "" } },
             { "::", 0, { "", "" } },
             { "plain", 0, { "plain" } },
             { "a::b::c", 1, { "a", "b::c" } },
         }) {
        Ref<TargetMenu::TargetList> pieces = TargetMenu::splitString(String::create(c.text), "::", c.limit);
        ASSERT_TRUE(pieces);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < pieces->count(); ++i)
            got.push_back(toStd(pieces->get(i)));
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST_F(LogWriterTest, logNamesAreThreeDigitsInBothForms)
{
    EXPECT_EQ(toStd(LogWriter::logFileName(1, true)), "KORVX001.LOG");
    EXPECT_EQ(toStd(LogWriter::logFileName(42, false)), "KORVX042LOG");
    EXPECT_EQ(toStd(LogWriter::logFileName(999, true)), "KORVX999.LOG");
}

TEST_F(LogWriterTest, withoutDevicesOrWithEscapeNothingIsWritten)
{
    twoLogs();
    EXPECT_NE(run("log", "").find("No devices found...\n"), std::string::npos);
    std::string const image = floppy();
    std::vector<uint8_t> const before = readFile(image);
    offer("/dev/floppy/0", image);
    EXPECT_NE(run("log", "87 1").find("Aborted by user.\n"), std::string::npos);
    // A script that ends before Enter aborts too.
    EXPECT_NE(run("log", "87").find("Aborted by user.\n"), std::string::npos);
    EXPECT_EQ(readFile(image), before);
}

TEST_F(LogWriterTest, theMenuWrapsAroundAndEnterPicksTheEntry)
{
    std::string const expected = twoLogs();
    std::string const first = floppy("first.img");
    std::string const disk = floppy("disk.img");
    offer("/dev/floppy/0", first);
    offer("USBEHCI0BD0", disk);
    // Up from the first entry selects the last (the disk), down from there the first, up again the disk.
    std::string const out = run("log", "85 87 85 41");
    EXPECT_NE(out.find("  THE FOLLOWING DEVICES ARE AVAILABLE:"), std::string::npos) << out;
    EXPECT_NE(out.find("02: USB Mass Storage Device "), std::string::npos) << out;
    EXPECT_NE(out.find("Writing Data to USB Mass Storage Device"), std::string::npos) << out;
    EXPECT_NE(out.find("Found a FAT filesystem on disk. (Superfloppy)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Filename is: KORVX001.LOG\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Successfully finished\n"), std::string::npos) << out;
    EXPECT_EQ(copiedOut(disk, "KORVX001.LOG"), expected);
    EXPECT_EQ(checkFat(disk), 0);
    EXPECT_EQ(runCommand("mdir -b -i " + quoted(first) + " :: 2>/dev/null"), "");
}

TEST_F(LogWriterTest, aFloppyTakesTheFirstFreeNumber)
{
    std::string const expected = twoLogs();
    std::string const image = floppy();
    std::string const taken = files.path("taken.txt");
    writeFile(taken, "older\n");
    for (char const* name : { "KORVX001.LOG", "KORVX002.LOG" })
        ASSERT_EQ(runCommand("mcopy -i " + quoted(image) + " " + quoted(taken) + " ::" + name + " && echo ok"), "ok\n");
    offer("/dev/floppy/0", image);
    std::string const out = run("log", "41");
    for (char const* line : { "Writing Data to Floppy\n", "Trying name KORVX001LOG\n", "Trying name KORVX002LOG\n",
                              "Trying name KORVX003LOG\n", "Filename is: KORVX003.LOG\n",
                              "Writing contents of file keenmove.log\n", "Successfully finished\n" })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(checkFat(image), 0);
    EXPECT_EQ(copiedOut(image, "KORVX003.LOG"), expected);
    EXPECT_EQ(copiedOut(image, "KORVX001.LOG"), "older\n");
}

TEST_F(LogWriterTest, aFullMediumStopsWithAMessageAndStaysConsistent)
{
    std::string const big(1600 * 1024, 'x');
    writeFile(directory + "/big.log", big);
    std::string const image = floppy();
    offer("/dev/floppy/0", image);
    std::string out = run("log", "41");
    EXPECT_NE(out.find("Error:\nNo Space on floppy disk\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Successfully finished"), std::string::npos) << out;
    EXPECT_EQ(checkFat(image), 0);
    std::string const kept = copiedOut(image, "KORVX001.LOG");
    EXPECT_GT(kept.size(), 1400u * 1024);
    EXPECT_EQ(kept, block("big.log", big).substr(0, kept.size()));

    // The same on a disk.
    clearTestDevices();
    std::string const disk = floppy("disk.img");
    offer("USBUHCI3BD1F", disk);
    out = run("log", "41");
    EXPECT_NE(out.find("Error:\nNo Space left on filesystem\n"), std::string::npos) << out;
    EXPECT_EQ(checkFat(disk), 0);
}

TEST_F(LogWriterTest, aDiskIsWrittenOnItsFirstPartitionOnly)
{
    std::string const expected = twoLogs();
    // The first partition at 2048 holds FAT16, a later one FAT12.
    std::string const disk = files.path("usb.img");
    ASSERT_TRUE(::makeImage(disk, uint64_t(65536)));
    ASSERT_TRUE(sfdiskApply(disk, "label: dos\n2048,40000,6\n42048,,1\n"));
    ASSERT_EQ(runCommand("mkfs.fat -F 16 --offset 2048 " + quoted(disk) + " 20000 >/dev/null 2>&1 && echo ok"), "ok\n");
    offer("USBOHCI0BD0", disk);
    std::string out = run("log", "41");
    EXPECT_NE(out.find("Found a FAT filesystem on partition.\n"), std::string::npos) << out;
    EXPECT_EQ(copiedOut(disk, "KORVX001.LOG", 2048 * 512), expected);

    // A first partition without FAT is not passed over for the next one.
    clearTestDevices();
    std::string const second = files.path("second.img");
    ASSERT_TRUE(::makeImage(second, uint64_t(65536)));
    ASSERT_TRUE(sfdiskApply(second, "label: dos\n2048,20000,6\n22048,,1\n"));
    ASSERT_EQ(runCommand("mkfs.fat -F 12 --offset 22048 " + quoted(second) + " >/dev/null && echo ok"), "ok\n");
    std::vector<uint8_t> const before = readFile(second);
    offer("USBOHCI0BD0", second);
    out = run("log", "41");
    EXPECT_NE(out.find("no FAT filesystem on the first partition on disk.\nnot trying other partitions.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(readFile(second), before);

    // A disk without a table or file system.
    clearTestDevices();
    std::string const blank = files.path("blank.img");
    ASSERT_TRUE(::makeImage(blank, uint64_t(4096)));
    offer("USBOHCI0BD0", blank);
    out = run("log", "41");
    EXPECT_NE(out.find("no FAT filesystem on disk, no partitions on disk.\n"), std::string::npos) << out;
}

TEST_F(LogWriterTest, aNamedFileIsCopiedIntoTheRootUnderItsName)
{
    std::string const contents(1024, 'c'); // two full pieces, then an empty read
    writeFile(directory + "/driver.log", contents);
    std::string const image = floppy();
    offer("USBEHCI1BD0", image);
    std::string out = run("/logs/driver.log", "41");
    EXPECT_NE(out.find("Successfully finished\n"), std::string::npos) << out;
    EXPECT_EQ(copiedOut(image, "DRIVER.LOG"), contents);
    EXPECT_EQ(checkFat(image), 0);

    out = run("/logs/missing.log", "41");
    EXPECT_NE(out.find("Cannot open file /logs/missing.log\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Successfully finished"), std::string::npos) << out;
}

TEST_F(LogWriterTest, anEmptyLogsDirectoryGivesAnEmptyLogFile)
{
    std::string const image = floppy();
    offer("/dev/floppy/0", image);
    EXPECT_NE(run("log", "41").find("Successfully finished\n"), std::string::npos);
    EXPECT_EQ(copiedOut(image, "KORVX001.LOG"), "");
    EXPECT_EQ(checkFat(image), 0);
}

namespace {

uint32_t le(std::vector<uint8_t> const& bytes, uint64_t at, uint32_t width)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < width && at + i < bytes.size(); ++i)
        value |= uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

// The root directory of a FAT32 image, read from its bytes: the byte offset of
// each cluster of its chain, and a cluster's size.
struct Fat32Root {
    std::vector<uint64_t> clusters;
    uint32_t clusterBytes = 0;
};

Fat32Root fat32Root(std::vector<uint8_t> const& image)
{
    uint32_t const sectorBytes = le(image, 11, 2);
    uint32_t const reserved = le(image, 14, 2);
    uint64_t const dataStart = uint64_t(reserved + le(image, 16, 1) * le(image, 36, 4)) * sectorBytes;
    Fat32Root root;
    root.clusterBytes = le(image, 13, 1) * sectorBytes;
    for (uint32_t cluster = le(image, 44, 4); cluster >= 2 && cluster < 0x0FFFFFF7 && root.clusters.size() < 16;
         cluster = le(image, uint64_t(reserved) * sectorBytes + 4 * uint64_t(cluster), 4) & 0x0FFFFFFF)
        root.clusters.push_back(dataStart + uint64_t(cluster - 2) * root.clusterBytes);
    return root;
}

// The directory entries of the root that are taken (neither free nor deleted).
uint32_t takenRootEntries(std::vector<uint8_t> const& image)
{
    Fat32Root const root = fat32Root(image);
    uint32_t taken = 0;
    for (uint64_t cluster : root.clusters) {
        for (uint32_t at = 0; at < root.clusterBytes; at += 32) {
            uint8_t const first = image.at(cluster + at);
            taken += first != 0x00 && first != 0xE5;
        }
    }
    return taken;
}

}

// A medium the log writer meets: the device name it is offered under, the image
// and where its FAT volume starts.
struct LogMedium {
    char const* what;
    char const* device;
    std::string image;
    uint64_t offset = 0;
};

TEST_F(LogWriterTest, eachRunFindsTheNamesTakenBeforeItInTheirDottedForm)
{
    std::string const expected = twoLogs();
    std::string const partitioned = files.path("fat16.img");
    ASSERT_TRUE(::makeImage(partitioned, uint64_t(65536)));
    ASSERT_TRUE(sfdiskApply(partitioned, "label: dos\n2048,,6\n"));
    ASSERT_EQ(runCommand("mkfs.fat -F 16 --offset 2048 " + quoted(partitioned) + " 20000 >/dev/null 2>&1 && echo ok"),
              "ok\n");
    std::string const whole32 = files.path("fat32.img");
    ASSERT_TRUE(::makeImage(whole32, uint64_t(70000)));
    ASSERT_EQ(runCommand("mkfs.fat -F 32 -s 1 " + quoted(whole32) + " >/dev/null 2>&1 && echo ok"), "ok\n");
    std::string const older = files.path("older.txt");
    writeFile(older, "older\n");
    for (LogMedium const& m : { LogMedium { "floppy drive", "/dev/floppy/0", floppy("drive.img") },
                                LogMedium { "FAT12 USB disk", "USBEHCI0BD0", floppy("superfloppy.img") },
                                LogMedium { "FAT16 first partition", "USBOHCI0BD0", partitioned, 2048 * 512 },
                                LogMedium { "FAT32 USB disk", "USBUHCI3BD1F", whole32 } }) {
        SCOPED_TRACE(m.what);
        clearTestDevices();
        std::string const at = m.offset ? "@@" + std::to_string(m.offset) : "";
        // Another system's file in lower case holds the first number.
        ASSERT_EQ(runCommand("mcopy -i " + quoted(m.image + at) + " " + quoted(older) + " ::korvx001.log && echo ok"),
                  "ok\n");
        offer(m.device, m.image);
        std::string out = run("log", "41");
        EXPECT_NE(out.find("Filename is: KORVX002.LOG\n"), std::string::npos) << out;
        out = run("log", "41");
        EXPECT_NE(out.find("Filename is: KORVX003.LOG\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Successfully finished\n"), std::string::npos) << out;
        EXPECT_EQ(checkFat(m.image, m.offset), 0);
        EXPECT_EQ(copiedOut(m.image, "KORVX001.LOG", m.offset), "older\n");
        EXPECT_EQ(copiedOut(m.image, "KORVX002.LOG", m.offset), expected);
        EXPECT_EQ(copiedOut(m.image, "KORVX003.LOG", m.offset), expected);
    }
}

TEST_F(LogWriterTest, aFat32RootTakesItsLastEntryThenGrowsByAZeroedCluster)
{
    std::string const expected = twoLogs();
    std::string const image = files.path("fat32.img");
    ASSERT_TRUE(::makeImage(image, uint64_t(70000)));
    // Clusters of one sector: the root's first cluster holds 16 entries.
    ASSERT_EQ(runCommand("mkfs.fat -F 32 -s 1 " + quoted(image) + " >/dev/null 2>&1 && echo ok"), "ok\n");
    // A log file takes two entries (its name as a long-name entry, then its 8.3
    // entry): with 14 taken, its 8.3 entry is the cluster's last.
    std::string fillers;
    for (uint32_t n = takenRootEntries(readFile(image)); n < 14; ++n) {
        std::string const filler = files.path("FILL" + std::to_string(n) + ".TXT");
        writeFile(filler, "filler\n");
        fillers += " " + quoted(filler);
    }
    ASSERT_EQ(runCommand("mcopy -i " + quoted(image) + fillers + " :: && echo ok"), "ok\n");
    std::vector<uint8_t> bytes = readFile(image);
    Fat32Root const before = fat32Root(bytes);
    ASSERT_EQ(before.clusterBytes, 512u);
    ASSERT_EQ(before.clusters.size(), 1u);
    ASSERT_EQ(takenRootEntries(bytes), 14u);
    offer("USBEHCI1BD0", image);
    auto nameAt = [](std::vector<uint8_t> const& bytes, uint64_t at) {
        return std::string(bytes.begin() + int64_t(at), bytes.begin() + int64_t(at) + 11);
    };

    std::string out = run("log", "41");
    EXPECT_NE(out.find("Filename is: KORVX001.LOG\n"), std::string::npos) << out;
    bytes = readFile(image);
    EXPECT_EQ(nameAt(bytes, before.clusters[0] + 15 * 32), "KORVX001LOG");
    EXPECT_EQ(checkFat(image), 0);
    EXPECT_EQ(copiedOut(image, "KORVX001.LOG"), expected);

    // The next file goes into a new cluster of the root, zeroed behind it.
    out = run("log", "41");
    EXPECT_NE(out.find("Filename is: KORVX002.LOG\n"), std::string::npos) << out;
    bytes = readFile(image);
    Fat32Root const after = fat32Root(bytes);
    ASSERT_EQ(after.clusters.size(), 2u);
    EXPECT_EQ(nameAt(bytes, after.clusters[0] + 15 * 32), "KORVX001LOG");
    EXPECT_EQ(nameAt(bytes, after.clusters[1] + 32), "KORVX002LOG");
    auto const rest = bytes.begin() + int64_t(after.clusters[1]);
    EXPECT_TRUE(std::all_of(rest + 2 * 32, rest + after.clusterBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(checkFat(image), 0);
    EXPECT_EQ(copiedOut(image, "KORVX001.LOG"), expected);
    EXPECT_EQ(copiedOut(image, "KORVX002.LOG"), expected);
}

TEST_F(LogWriterTest, aNameOpenedAgainWhileItsFileLivesIsThatFile)
{
    constexpr uint32_t existenceTest = 4;
    constexpr uint32_t createForWriting = FileSystem::openWrite | FileSystem::openCreate;
    std::string const whole32 = files.path("fat32.img");
    ASSERT_TRUE(::makeImage(whole32, uint64_t(70000)));
    ASSERT_EQ(runCommand("mkfs.fat -F 32 -s 1 " + quoted(whole32) + " >/dev/null 2>&1 && echo ok"), "ok\n");
    std::string const head(3000, 'a');
    std::string const tail(700, 'b');
    struct Case {
        uint32_t firstFlags;
        uint32_t secondFlags;
    };
    for (std::string const& image : { floppy("floppy.img"), whole32 }) {
        for (Case const& c :
             { Case { createForWriting, createForWriting }, Case { createForWriting, existenceTest } }) {
            SCOPED_TRACE(image + " " + std::to_string(c.secondFlags));
            {
                Ref<BlockDev> device(ImageFileBlockDev::open(image));
                Ref<FATVolume> volume = FATVolume::create(Ref<BlockDev>(GuardedBlockDev::create(device, true)));
                ASSERT_TRUE(volume);
                Ref<String> const name = LogWriter::logFileName(7, true);
                Ref<FatFile> first = volume->openFile(name, c.firstFlags);
                ASSERT_TRUE(first);
                ASSERT_EQ(first->write(head.data(), uint32_t(head.size())), head.size());
                Ref<FatFile> second = volume->openFile(name, c.secondFlags);
                EXPECT_EQ(second.get(), first.get());
                // Either handle writes on where the file stands.
                ASSERT_TRUE(second);
                EXPECT_EQ(second->write(tail.data(), uint32_t(tail.size())), tail.size());
                first.release();
                second.release();
                EXPECT_TRUE(volume->writeBack());
            }
            EXPECT_EQ(checkFat(image), 0);
            EXPECT_EQ(copiedOut(image, "KORVX007.LOG"), head + tail);
            ASSERT_EQ(runCommand("mdel -i " + quoted(image) + " ::KORVX007.LOG && echo ok"), "ok\n");
        }
    }
}

TEST_F(LogWriterTest, hostModeWithoutAPathSaysSo)
{
    std::string const out = run(nullptr, "", true);
    EXPECT_EQ(out, "logwriter main\nerror: filepath expected (e.g. A:\\TEST.LOG)\n");
}

namespace {

// A key script handed out a byte at a time, which notes what the terminal had
// shown when its last key began to be read.
class WatchedScript final : public InStrm {
public:
    WatchedScript(std::string keys, Ref<CaptureOutStrm> shown)
        : m_keys(std::move(keys))
        , m_lastKey(m_keys.find_last_of(' ') + 1)
        , m_shown(std::move(shown))
    {
    }

    uint32_t read(void* destination, uint32_t count) override
    {
        if (count == 0 || m_position >= m_keys.size())
            return 0;
        if (m_position == m_lastKey)
            shownBeforeLastKey = m_shown->text();
        *static_cast<char*>(destination) = m_keys[m_position++];
        return 1;
    }

    std::string shownBeforeLastKey = "(not read)";

private:
    std::string m_keys;
    size_t m_lastKey;
    Ref<CaptureOutStrm> m_shown;
    size_t m_position = 0;
};

// A host drive as the host describes it: its number, access and origin.
void offerHostDrive(uint32_t number, std::string const& image, char const* access, char const* origin)
{
    Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
    ASSERT_TRUE(device) << image;
    std::string const n = std::to_string(number);
    device->setDescription(7, "Disk" + n + "\nphysical\nSCSI\n\n" + n + "\n" + access + "\n\n\n0\n0\n0\n" + origin);
    device->setReadOnly(std::string(access) == "readonly");
    registerTestDevice("W32_PHYS_BD" + n, Ref<BlockDev>(device));
}

}

// Under the host the menu offers only the drives given on choice's command line,
// not the machine's own disks the host found; a given drive the host will not
// write is named read-only and left as it was; and what the run said stays until
// a key is pressed.
TEST_F(LogWriterTest, underTheHostOnlyGivenDrivesAreOfferedUntilAKeyEndsTheRun)
{
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = 0;
        if (block.sysArgs[0] == 40)
            block.result = 1;
        if (block.sysArgs[0] == 0x20010)
            block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
    });
    std::string const expected = twoLogs();
    std::string const found = floppy("found.img");
    std::string const given = floppy("given.img");
    std::string const readOnly = floppy("readonly.img");
    offerHostDrive(0, found, "readonly", "found");
    offerHostDrive(1, given, "readwrite", "given");
    offerHostDrive(2, readOnly, "readonly", "given");
    std::vector<uint8_t> const before = readFile(readOnly);

    struct Case {
        char const* what;
        char const* keys;
        char const* result;
        std::string image;
    } const cases[] = {
        { "the given drive", "41 87", "Successfully finished\n", given },
        { "the read-only drive", "87 41 87", "Error:\nThe drive is read-only: nothing was written.\n", readOnly },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<CaptureOutStrm> sink = CaptureOutStrm::create();
        Ref<WatchedScript> script(new WatchedScript(c.keys, sink));
        LogWriter writer(TerminalMan::createHeadless(Ref<OutStrm>(sink), Ref<InStrm>(script)));
        writer.run(String::create("log"), true);
        std::string const out = sink->text();
        EXPECT_NE(out.find("01: Host Floppy Drive 1"), std::string::npos) << out;
        EXPECT_NE(out.find("02: Host Floppy Drive 2"), std::string::npos) << out;
        EXPECT_EQ(out.find("Drive 0"), std::string::npos) << out;
        EXPECT_EQ(out.find("03: "), std::string::npos) << out;
        std::string const held = script->shownBeforeLastKey;
        EXPECT_NE(held.find(std::string(c.result) + "Press a key to end.\n"), std::string::npos) << held;
    }
    EXPECT_EQ(copiedOut(given, "KORVX001.LOG"), expected);
    EXPECT_EQ(checkFat(given), 0);
    EXPECT_EQ(readFile(readOnly), before);
    EXPECT_EQ(runCommand("mdir -b -i " + quoted(found) + " :: 2>/dev/null"), "");
}

namespace {

// An image file device that shrinks a host file at its first transfer once
// the condition holds: a file the writer has open then ends early.
class ShrinkingDev final : public FakeBlockDev {
public:
    ShrinkingDev(Ref<BlockDev> image, std::string path, uint32_t keep, std::function<bool()> when)
        : FakeBlockDev(image->blockCount(), 512)
        , m_image(image)
        , m_path(std::move(path))
        , m_keep(keep)
        , m_when(std::move(when))
    {
    }

    bool shrunk = false;

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        shrinkOnce();
        return m_image->read(start, count, buffer) == count;
    }

    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override
    {
        shrinkOnce();
        return m_image->write(start, count, buffer) == count;
    }

private:
    void shrinkOnce()
    {
        if (!shrunk && m_when()) {
            EXPECT_EQ(truncate(m_path.c_str(), off_t(m_keep)), 0);
            shrunk = true;
        }
    }

    Ref<BlockDev> m_image;
    std::string m_path;
    uint32_t m_keep;
    std::function<bool()> m_when;
};

}

TEST_F(LogWriterTest, aFileThatEndsEarlyIsAnErrorNotASuccess)
{
    std::string const log = directory + "/driver.log";
    writeFile(log, std::string(64 * 1024, 'c'));
    std::string const image = floppy();
    Ref<CaptureOutStrm> sink = CaptureOutStrm::create();
    // The writer opens the file right after it found the volume.
    Ref<ShrinkingDev> device(new ShrinkingDev(Ref<BlockDev>(ImageFileBlockDev::open(image)), log, 600, [&] {
        return sink->text().find("Found a FAT filesystem") != std::string::npos;
    }));
    registerTestDevice("USBEHCI1BD0", Ref<BlockDev>(device));
    Ref<InStrm> script(BytesInStrm::create("41"));
    LogWriter writer(TerminalMan::createHeadless(Ref<OutStrm>(sink), script));
    writer.run(String::create("/logs/driver.log"), false);
    std::string const out = sink->text();
    ASSERT_TRUE(device->shrunk) << out;
    EXPECT_NE(out.find("Cannot read file /logs/driver.log\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Successfully finished"), std::string::npos) << out;
    EXPECT_EQ(checkFat(image), 0);
}
