// The USB steps and raw drive access on image files: volumes made by mkfs.fat
// and checked by fsck.fat and mtools, and boot sectors made by hand.
#include "launcher/install/UsbMedium.h"
#include "launcher/install/RawDrive.h"
#include "launcher/tests/support/ShellCommand.h"
#include "runtime/ByteOrder.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ByteOrder::readLe16;
using ByteOrder::readLe32;
using ByteOrder::writeLe16;
using ByteOrder::writeLe32;

// A fixed time keeps the written directory entries independent of the clock.
constexpr std::time_t someTime = 1700000000;

int run(std::string const& command)
{
    return shell(command).status;
}

std::string runText(std::string const& command)
{
    return shell(command).text;
}

// The buffer starts as zeros and a short read is not reported, so bytes beyond the end of the file
// come back as 0.
Bytes readAt(std::string const& path, uint64_t offset, size_t size)
{
    Bytes bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    return bytes;
}

void writeAt(std::string const& path, uint64_t offset, Bytes const& bytes)
{
    // Opening for both reading and writing keeps the existing content; out alone would empty the
    // file. A missing file is not created.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each item is filled with its own letter or byte, so a test can tell from the drive which item
// landed where. The volume code always ends in 'n': Bytes(300, 0xCC) becomes 299 bytes of 0xCC and
// one 'n'.
InstallPacket packet(size_t loaderBytes, Bytes volumeCode = Bytes(100, 0x90))
{
    // 24 bytes is the length of a load record, which is laid over the code so that it ends on the
    // last 'n'; shorter code is padded to hold one.
    volumeCode.resize(std::max<size_t>(volumeCode.size(), 24), 0);
    volumeCode.back() = 'n';
    Bytes master(200, 0xFA);
    return InstallPacket({ { InstallItem::bootLoader, Bytes(loaderBytes, 'L') },
                           { InstallItem::kernelMap, Bytes(3000, 'K') },
                           { InstallItem::volumeBootCode, volumeCode },
                           { InstallItem::masterBootCode, master } });
}

// SetUp only names the image. Each test creates it, through format, partitionedDisk or its own
// commands, before it calls a USB step.
class UsbMediumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.made());
        image = directory + "/stick.img";
    }

    // A superfloppy of that many MiB formatted with the mkfs.fat options.
    void format(int mebibytes, std::string const& options)
    {
        // An ASSERT that fails in a helper leaves only the helper; the calling test records the
        // failure and goes on.
        ASSERT_EQ(run("truncate -s " + std::to_string(mebibytes) + "M " + image), 0);
        ASSERT_EQ(run("mkfs.fat " + options + " " + image), 0);
    }
    // A disk with one partition from sector 2048, FAT16 formatted.
    void partitionedDisk()
    {
        ASSERT_EQ(run("truncate -s 40M " + image), 0);
        ASSERT_EQ(run("echo 'start=2048, type=6' | sfdisk -q " + image), 0);
        ASSERT_EQ(run("mkfs.fat -F 16 --offset 2048 -h 2048 " + image), 0);
    }
    std::string drive() const { return image; }

    // scratch must be declared before directory, which is initialised from its path.
    TestKit::ScratchDir const scratch { "usb-medium-test" };
    std::string const directory = scratch.path();
    std::string image;
};

}

TEST_F(UsbMediumTest, theLoaderTakesOneRunOfClustersInBothFats)
{
    // Four sectors per cluster make 2048 bytes, so 40,000 bytes need 19.53 clusters, rounded up to
    // 20: clusters 2 to 21.
    format(32, "-F 16 -s 4");
    EXPECT_EQ(UsbMedium::usbCheckDrive(drive()), 0);
    ASSERT_EQ(UsbMedium::usbWriteLoader(drive(), packet(40000), someTime), 0);
    Bytes boot = readAt(image, 0, 512);
    // Offset 14 holds the number of reserved sectors and offset 22 the sectors per FAT. The first
    // FAT starts right behind the reserved sectors and the second right behind the first.
    uint32_t const reserved = readLe16(boot.data() + 14);
    uint32_t const perFat = readLe16(boot.data() + 22);
    Bytes first = readAt(image, reserved * 512ull, perFat * 512);
    Bytes second = readAt(image, (reserved + perFat) * 512ull, perFat * 512);
    EXPECT_EQ(first, second);
    // The empty volume's first free cluster is 2: clusters 2-21 chained.
    for (uint32_t n = 2; n < 21; ++n)
        EXPECT_EQ(readLe16(first.data() + 2 * n), n + 1) << n;
    // 0xFFFF ends the chain, and the free entry behind it shows that no cluster too many was
    // taken.
    EXPECT_EQ(readLe16(first.data() + 2 * 21), 0xFFFFu);
    EXPECT_EQ(readLe16(first.data() + 2 * 22), 0u);
    EXPECT_NE(runText("mdir -a -i " + image + " ::").find("40 000"), std::string::npos);
    EXPECT_EQ(run("fsck.fat -n " + image), 0);
    UsbMedium::LoadRecord record {};
    ASSERT_EQ(UsbMedium::usbLocateLoader(drive(), record), 0);
    // 40,000 / 512 is 78.125, so the last sector is only partly used but still has to be loaded.
    EXPECT_EQ(readLe16(record.data() + 9), 79u); // 40,000 bytes in sectors
}

TEST_F(UsbMediumTest, writingAgainReplacesTheOldLoaderAndKernelMap)
{
    format(16, "-F 12");
    // The first round finds nothing to delete and must still succeed. The sizes 3000 and 3001 tell
    // the two loaders apart, so the listing shows which one stayed.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(UsbMedium::usbDeleteOldLoader(drive()), 0);
        ASSERT_EQ(UsbMedium::usbWriteLoader(drive(), packet(3000 + round), someTime), 0);
        ASSERT_EQ(UsbMedium::usbWriteKernelMap(drive(), packet(1), someTime), 0);
    }
    std::string listing = runText("mdir -a -i " + image + " ::");
    EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 3001 "), std::string::npos) << listing;
    // fsck.fat would also report clusters of the first round that were left chained without a
    // directory entry.
    EXPECT_EQ(run("fsck.fat -n " + image), 0);
    EXPECT_EQ(runText("mtype -i " + image + " ::/KERNEL.MAP"), std::string(3000, 'K'));
}

// The root directory's sectors are no data sectors: a FAT12 volume whose count with
// them would pass 4084 clusters still has 12-bit entries, and its loader is found.
TEST_F(UsbMediumTest, aLargeRootDirectoryAddsNoClusters)
{
    // 2,113,024 bytes are 4127 sectors. Less one reserved sector and two FATs of 12, 4102 remain,
    // above 4084. The 512 root entries of 32 bytes take another 32, leaving 4070 clusters of one
    // sector.
    ASSERT_EQ(run("truncate -s 2113024 " + image), 0);
    ASSERT_EQ(run("mkfs.fat -F 12 -s 1 -r 512 " + image), 0);
    ASSERT_EQ(UsbMedium::usbWriteLoader(drive(), packet(3000), someTime), 0);
    EXPECT_EQ(run("fsck.fat -n " + image), 0);
    EXPECT_EQ(runText("mtype -i " + image + " ::/BOOTLDR.SYS"), std::string(3000, 'L'));
    UsbMedium::LoadRecord record {};
    EXPECT_EQ(UsbMedium::usbLocateLoader(drive(), record), 0);
}

// With every root entry taken the loader has nowhere to be named: the step fails
// before it chains a cluster, and the volume stays as it was.
TEST_F(UsbMediumTest, aFullRootDirectoryFailsTheLoaderStepAndLosesNoCluster)
{
    // 16 entries of 32 bytes fill a single sector, and the sixteen one-byte files below use them
    // up.
    format(4, "-F 12 -r 16");
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(run("printf x | mcopy -i " + image + " - ::F" + std::to_string(i)), 0);
    std::string const before = runText("cat " + image + " | md5sum");
    EXPECT_EQ(UsbMedium::usbWriteLoader(drive(), packet(3000), someTime), 6);
    EXPECT_EQ(run("fsck.fat -n " + image), 0) << runText("fsck.fat -n " + image);
    // The checksum covers the whole image, so it would show a changed FAT as well as a changed
    // directory.
    EXPECT_EQ(runText("cat " + image + " | md5sum"), before);
}

// A boot sector that claims more sectors than its partition holds must not lead
// the loader past the partition: here the full volume's only free FAT entries lie
// beyond its real end, where the second partition begins.
TEST_F(UsbMediumTest, aVolumeLargerThanItsPartitionIsNotWrittenPastIt)
{
    ASSERT_EQ(run("truncate -s 40M " + image), 0);
    // The first partition ends at 2048 + 20480 = 22528, exactly where the second begins.
    ASSERT_EQ(run("printf 'start=2048, size=20480, type=6\\nstart=22528, type=83\\n' | sfdisk -q " + image), 0);
    // The last argument counts blocks of 1024 bytes: 10240 of them are the partition's 20480
    // sectors.
    ASSERT_EQ(run("mkfs.fat -F 16 -s 4 --offset 2048 -h 2048 " + image + " 10240"), 0);
    std::string const fill = directory + "/fill";
    // 10,446,848 bytes are 5101 clusters of 2048 bytes, all that the volume has.
    ASSERT_EQ(
        run("head -c 10446848 /dev/zero > " + fill + " && mcopy -i " + image + "@@1M " + fill + " :: 2>/dev/null"), 0);
    // Offset 19 is the 16-bit sector count, low byte first: 0x7530 is 30000. The volume now claims
    // to reach sector 32048 of the disk, well into the second partition.
    writeAt(image, 1048576 + 19, { 0x30, 0x75 }); // 30000 sectors
    Bytes const second = readAt(image, 22528 * 512ull, 1 << 20);
    // Any refusal will do here; what counts is that the second partition's first MiB stays the
    // same.
    EXPECT_NE(UsbMedium::usbWriteLoader(drive(), packet(2048), someTime), 0);
    EXPECT_TRUE(readAt(image, 22528 * 512ull, 1 << 20) == second);
}

TEST_F(UsbMediumTest, fat32AndVolumesWithoutFatAreRefused)
{
    // FAT32 with few clusters too: its table has 32-bit entries whatever the count.
    struct Case {
        int mebibytes;
        char const* options;
    };
    // 40 MiB in clusters of 4096 bytes gives at most 10240 clusters, a number that would mean
    // FAT16 if the count alone decided.
    for (Case const& volume : { Case { 40, "-F 32 -s 8" }, Case { 64, "-F 32" } }) {
        char const* const options = volume.options;
        format(volume.mebibytes, options);
        Bytes const before = readAt(image, 0, 40 << 20);
        // Deleting succeeds without touching the volume, while the two write steps refuse it, each
        // with its own result number.
        EXPECT_EQ(UsbMedium::usbDeleteOldLoader(drive()), 0) << options;
        EXPECT_EQ(UsbMedium::usbWriteLoader(drive(), packet(100), someTime), 3) << options;
        EXPECT_EQ(UsbMedium::usbWriteKernelMap(drive(), packet(100), someTime, {}), 1) << options;
        EXPECT_TRUE(readAt(image, 0, 40 << 20) == before) << options;
        EXPECT_EQ(run("fsck.fat -n " + image), 0) << options;
    }
    // Offset 16 is the number of FATs. With 0 there the check returns 2, as distinct from 1 for a
    // drive that can't be opened.
    writeAt(image, 16, { 0 });
    EXPECT_EQ(UsbMedium::usbCheckDrive(drive()), 2);
    EXPECT_EQ(UsbMedium::usbCheckDrive(directory + "/missing.img"), 1);
}

TEST_F(UsbMediumTest, theVolumeBootCodeGoesBehindAJumpToOffset64)
{
    format(16, "-F 16");
    struct Case {
        Bytes start;
        int result;
        Bytes expected;
    };
    // A jump counts from the end of its own instruction. The short form EB has two bytes, so 64 -
    // 2 = 62 = 0x3E; the near form E9 has three, so 64 - 3 = 61, stored as 3D 00. A sector that
    // starts with neither is refused and keeps its bytes.
    for (Case const& c : { Case { { 0xEB, 0x58, 0x90 }, 0, { 0xEB, 0x3E, 0x90 } },
                           Case { { 0xE9, 0x12, 0x34 }, 0, { 0xE9, 0x3D, 0x00 } },
                           Case { { 0x00, 0x00, 0x00 }, 3, { 0x00, 0x00, 0x00 } } }) {
        writeAt(image, 0, c.start);
        EXPECT_EQ(UsbMedium::usbWriteVbr(drive(), packet(1, Bytes(300, 0xCC))), c.result);
        Bytes boot = readAt(image, 0, 512);
        EXPECT_EQ(Bytes(boot.begin(), boot.begin() + 3), c.expected);
        if (c.result == 0) {
            // The 300 bytes of code fill offsets 64 to 363, and the signature at 510 must still be
            // there.
            EXPECT_EQ(boot[64], 0xCC);
            EXPECT_EQ(boot[64 + 299], 'n');
            EXPECT_EQ(boot[64 + 300], 0);
            EXPECT_EQ(boot[510], 0x55);
            EXPECT_EQ(boot[511], 0xAA);
        }
    }
    // The last case left no jump, so one is put back to let the size check decide. Between offset
    // 64 and the signature at 510 there are 446 bytes, so 447 is one too many.
    writeAt(image, 0, { 0xEB, 0x3C, 0x90 });
    EXPECT_EQ(UsbMedium::usbWriteVbr(drive(), packet(1, Bytes(447, 0))), 2);
    EXPECT_EQ(UsbMedium::usbWriteVbr(drive(), InstallPacket()), 4);
}

namespace {

// A FAT16 boot sector: media 0xF8, 63 hidden sectors, 1 reserved, two FATs of
// 200 sectors, 512 root entries, 2 sectors per cluster, 40,433 sectors.
Bytes handMadeBootSector()
{
    // The root directory starts at sector 1 + 2 * 200 = 401 and takes 512 * 32 / 512 = 32 sectors,
    // so data starts at 433. The other 40,000 sectors make 20,000 clusters, a FAT16 count.
    Bytes boot(512, 0);
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    writeLe16(boot.data() + 11, 512);
    boot[13] = 2;
    writeLe16(boot.data() + 14, 1);
    boot[16] = 2;
    writeLe16(boot.data() + 17, 512);
    writeLe16(boot.data() + 19, 40433);
    boot[21] = 0xF8;
    writeLe16(boot.data() + 22, 200);
    writeLe32(boot.data() + 28, 63);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    return boot;
}

Bytes loaderEntry(uint16_t firstCluster, uint32_t size)
{
    Bytes entry(32, 0);
    // A directory entry stores the name as eight characters and three, padded with blanks and
    // without the dot. The first cluster is at offset 26 and the size at 28.
    std::memcpy(entry.data(), "BOOTLDR SYS", 11);
    writeLe16(entry.data() + 26, firstCluster);
    writeLe32(entry.data() + 28, size);
    return entry;
}

}

TEST_F(UsbMediumTest, theLoadRecordNamesTheLoadersFirstSectorOnTheDrive)
{
    ASSERT_EQ(run("truncate -s " + std::to_string(40433 * 512) + " " + image), 0);
    writeAt(image, 0, handMadeBootSector());
    writeAt(image, 401 * 512, loaderEntry(5, 1000));
    // The first FAT starts at byte 512 and its entries have two bytes, so this marks cluster 5 as
    // the end of its chain. The second FAT stays empty.
    writeAt(image, 512 + 2 * 5, { 0xFF, 0xFF });
    UsbMedium::LoadRecord record {};
    ASSERT_EQ(UsbMedium::usbLocateLoader(drive(), record), 0);
    EXPECT_EQ(record[4], 0x80);
    // Cluster numbers start at 2, so cluster 5 lies (5 - 2) * 2 = 6 sectors into the data. With 63
    // hidden, 1 reserved, 400 FAT and 32 root sectors that makes sector 502 of the drive.
    EXPECT_EQ(readLe32(record.data() + 5), 63u + 1 + 400 + 32 + 6);
    EXPECT_EQ(readLe16(record.data() + 9), 2u);
    EXPECT_EQ(readLe16(record.data() + 13), 0x0810u);
    EXPECT_EQ(record[23], 'n');

    // A chain 5, 6, 8 is not one run.
    writeAt(image, 512 + 2 * 5, { 6, 0, 8, 0, 0, 0, 0xFF, 0xFF });
    EXPECT_EQ(UsbMedium::usbLocateLoader(drive(), record), 6);
    writeAt(image, 21, { 0xF9 });
    EXPECT_EQ(UsbMedium::usbLocateLoader(drive(), record), 4);
    // The media byte is put back first, or its result 4 would hide the next case. An entry without
    // a first cluster and a missing entry both give 5.
    writeAt(image, 21, { 0xF8 });
    writeAt(image, 401 * 512, loaderEntry(0, 0));
    EXPECT_EQ(UsbMedium::usbLocateLoader(drive(), record), 5);
    writeAt(image, 401 * 512, Bytes(32, 0));
    EXPECT_EQ(UsbMedium::usbLocateLoader(drive(), record), 5);
}

TEST_F(UsbMediumTest, theLoadRecordEndsOnTheSectorsLastN)
{
    ASSERT_EQ(run("truncate -s 1M " + image), 0);
    Bytes boot = handMadeBootSector();
    // Two candidates: the record must end on the later one, so its 24 bytes run from 300 - 23 =
    // 277 to 300, and the 'n' at 100 stays.
    boot[100] = 'n';
    boot[300] = 'n';
    writeAt(image, 0, boot);
    UsbMedium::LoadRecord record {};
    // Every byte of the record differs from its neighbours, so a shifted or reversed copy would be
    // noticed.
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = uint8_t(i + 1);
    record.back() = 'n';
    ASSERT_EQ(UsbMedium::usbWriteLoadRecord(drive(), record), 0);
    Bytes written = readAt(image, 0, 512);
    EXPECT_EQ(Bytes(written.begin() + 277, written.begin() + 301), Bytes(record.begin(), record.end()));
    EXPECT_EQ(written[100], 'n');
    // This sector has no 'n' at all, so there is no place for the record.
    writeAt(image, 0, handMadeBootSector());
    EXPECT_EQ(UsbMedium::usbWriteLoadRecord(drive(), record), 2);
}

TEST_F(UsbMediumTest, theMasterBootCodeAsksBeforeReplacingCodeAndKeepsTheTable)
{
    partitionedDisk();
    // 66 bytes from offset 446 are the four table entries of 16 bytes and the two signature bytes.
    Bytes const table = readAt(image, 446, 66);
    int asked = 0;
    // Builds the question callback with a fixed reply. The counter is shared by reference across
    // all the callbacks, while yes is copied because the parameter is gone when the callback runs.
    auto answer = [&](bool yes) {
        return [&asked, yes] {
            ++asked;
            return yes;
        };
    };
    // An empty code area is written without a question; no active entry stays so.
    ASSERT_EQ(UsbMedium::usbWriteMbr(drive(), packet(1), answer(false)), 0);
    // The prepared reply was No, yet the code was written: the callback was not called.
    EXPECT_EQ(asked, 0);
    Bytes sector = readAt(image, 0, 512);
    EXPECT_EQ(sector[0], 0xFA);
    EXPECT_EQ(Bytes(sector.begin() + 446, sector.end()), table);
    // Code there: No keeps it.
    writeAt(image, 0, Bytes(10, 0x11));
    // Declining is no failure: the step returns 0 and leaves the old code in place.
    ASSERT_EQ(UsbMedium::usbWriteMbr(drive(), packet(1), answer(false)), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(readAt(image, 0, 1)[0], 0x11);
    ASSERT_EQ(UsbMedium::usbWriteMbr(drive(), packet(1), answer(true)), 0);
    EXPECT_EQ(readAt(image, 0, 1)[0], 0xFA);
    // An active entry elsewhere: the first entry with a type becomes the active one.
    writeAt(image, 462, { 0x80, 0, 0, 0, 0x06, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x10, 0, 0, 0 });
    ASSERT_EQ(UsbMedium::usbWriteMbr(drive(), packet(1), answer(true)), 0);
    sector = readAt(image, 0, 512);
    EXPECT_EQ(sector[446], 0x80);
    EXPECT_EQ(sector[462], 0x00);
    EXPECT_EQ(runText("sfdisk --json " + image).find("\"start\": 2048"),
              runText("sfdisk --json " + image).find("\"start\""));
}

TEST_F(UsbMediumTest, aDriveAnotherProgramHoldsIsNotWritten)
{
    format(16, "-F 16");
    Bytes const before = readAt(image, 0, 512);
    int const holder = open(image.c_str(), O_RDONLY);
    // flock ties the lock to this one opening of the file, so the steps meet it although they run
    // in the same process. A shared lock is enough to make them refuse.
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    EXPECT_EQ(UsbMedium::usbCheckDrive(drive()), 1);
    EXPECT_EQ(UsbMedium::usbWriteVbr(drive(), packet(1)), 1);
    EXPECT_EQ(readAt(image, 0, 512), before);
    RawDrive target = rawDriveOpenTarget(image);
    EXPECT_TRUE(target.empty());
    EXPECT_NE(target.refusal.find("locked"), std::string::npos);
    EXPECT_EQ(readAt(image, 0, 512), before);
    // Closing the descriptor drops the lock, and the same drive passes the check again.
    close(holder);
    EXPECT_EQ(UsbMedium::usbCheckDrive(drive()), 0);
}

TEST(RawDriveTest, aDriveNameOpensTheBootingPartitionAndOtherNamesPlainFiles)
{
    TestKit::ScratchDir const scratch("raw-drive-test");
    ASSERT_TRUE(scratch.made());
    std::string const directory = scratch.path();
    std::string const image = directory + "/disk.img";
    ASSERT_EQ(run("truncate -s 8M " + image), 0);
    // The active partition is the second one, so opening the first entry by mistake would show in
    // both partition and start.
    ASSERT_EQ(run("printf 'start=2048, size=4096, type=6\\nstart=8192, type=6, bootable\\n' | sfdisk -q " + image), 0);
    writeAt(image, 8192 * 512 + 1024, { 'x', 'y' });
    RawDrive drive = rawDriveOpen(std::string(rawDrivePrefix) + image, "rb");
    ASSERT_FALSE(drive.empty()) << drive.refusal;
    EXPECT_EQ(drive.partition, 2u);
    EXPECT_EQ(drive.start, 8192u * 512);
    uint8_t sector[512];
    // Offsets count from the partition's start: 1024 here is byte 4,195,328 of the image, where
    // 'x' was written.
    ASSERT_EQ(rawDriveSeek(drive, 1024, 0), 0);
    ASSERT_EQ(rawDriveRead(sector, 512, 1, drive), 1u);
    EXPECT_EQ(sector[0], 'x');
    EXPECT_EQ(rawDriveSeek(drive, int64_t(drive.length) + 1, 0), 1);
    // Origin 2 counts from the end, so one sector is left. The read asks for two and gets 0, not
    // 1: a request that doesn't fit is not partly served.
    EXPECT_EQ(rawDriveSeek(drive, -512, 2), 0);
    EXPECT_EQ(rawDriveRead(sector, 512, 2, drive), 0u); // past the end: nothing
    rawDriveClose(drive);

    RawDrive plain = rawDriveOpen(image, "rb");
    ASSERT_FALSE(plain.empty());
    EXPECT_FALSE(plain.isDevice);
    ASSERT_EQ(rawDriveRead(sector, 512, 1, plain), 1u);
    // Without the prefix the file is read from its first byte, so this is the partition table
    // sector's signature.
    EXPECT_EQ(sector[510], 0x55);
    rawDriveClose(plain);
    EXPECT_TRUE(rawDriveOpen(std::string(rawDrivePrefix) + directory, "rb").empty());
}
