// The partitioning and file-system tools as oracles: fixture images made by
// sfdisk are listed as sfdisk lists them, our rewrites pass sfdisk --verify and
// show in sfdisk --dump, and the boot-sector fixes read back through minfo,
// fsck.fat and ntfsinfo.

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/Sfdisk.h"
#include "disk/tests/support/SfdiskRows.h"
#include "disk/tests/support/VolumeImages.h"

#include <algorithm>
#include <fstream>
#include <tuple>
#include <vector>

namespace {

struct Fixture {
    char const* name;
    uint64_t sectors;
    char const* script; // "@" stands for the image path in partition names
};

Fixture const fixtures[] = {
    { "primaries at 63", 131072,
      "label: dos\nunit: sectors\n"
      "start=63, size=20000, type=6, bootable\nstart=20063, size=30000, type=83\nstart=50063, size=10000, type=b\n" },
    { "primaries aligned", 131072, "label: dos\nsize=20MiB, type=83\nsize=10MiB, type=7\n" },
    { "logicals at 63", 131072,
      "label: dos\nunit: sectors\n"
      "start=63, size=20000, type=6\nstart=20063, size=40000, type=5\nstart=20126, size=10000, type=83\n"
      "start=30189, size=5000, type=b\nstart=60063, size=10000, type=7\n" },
    { "logicals aligned", 262144,
      "label: dos\n@1 : size=10MiB, type=c\n@2 : size=60MiB, type=5\n@5 : size=8MiB, type=83\n@6 : size=8MiB, type=82\n"
      "@7 : size=8MiB, type=7\n" },
    { "slots out of disk order", 131072,
      "label: dos\nunit: sectors\n"
      "@1 : start=100000, size=20000, type=83\n@2 : start=2048, size=50000, type=f\n"
      "@5 : start=4096, size=10000, type=83\n@6 : start=20000, size=10000, type=7\n" },
    { "linux extended", 131072,
      "label: dos\nunit: sectors\n"
      "start=2048, size=4096, type=83\nstart=8192, size=60000, type=85\nstart=10240, size=8192, type=83\n"
      "start=20480, size=8192, type=83\n" },
    { "four primaries", 65536,
      "label: dos\nunit: sectors\n"
      "start=2048, size=10000, type=1\nstart=12048, size=10000, type=4\nstart=22048, size=10000, type=e\n"
      "start=32048, size=33488, type=83\n" },
    { "extended last with free space", 262144,
      "label: dos\nsize=10MiB, type=83\nsize=10MiB, type=7\nsize=10MiB, type=b\nsize=40MiB, type=f\n"
      "size=10MiB, type=83\nsize=10MiB, type=6\n" },
    { "empty label", 65536, "label: dos\n" },
};

std::string scriptFor(Fixture const& fixture, std::string const& image)
{
    std::string script = fixture.script;
    for (size_t at = script.find('@'); at != std::string::npos; at = script.find('@', at + image.size()))
        script.replace(at, 1, image);
    return script;
}

using Row = SfdiskRow;

std::vector<Row> rows(std::vector<SfdiskPartition> const& partitions)
{
    return sfdiskRows(partitions);
}

std::vector<Row> rows(Ref<Disk> const& disk)
{
    return sfdiskRows(disk);
}

class SfdiskOracleTest : public DiskTest {
protected:
    // The fixture's image, made by sfdisk.
    std::string build(Fixture const& fixture)
    {
        std::string const image = m_dir.path("disk.img");
        std::string messages;
        EXPECT_TRUE(makeImage(image, fixture.sectors));
        EXPECT_TRUE(sfdiskApply(image, scriptFor(fixture, image), &messages)) << fixture.name << ": " << messages;
        return image;
    }

    Ref<Disk> ide(std::string const& image, bool engine = false)
    {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        EXPECT_TRUE(device);
        return engine ? Disk::createEngineView(device, str("IDE000")) : Disk::create(device, str("IDE000"));
    }

    void expectVerified(std::string const& image, char const* what)
    {
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(image, &messages)) << what << ":\n" << messages;
    }

    std::vector<uint8_t> bytes(std::string const& image, uint64_t offset, size_t length)
    {
        std::vector<uint8_t> data(length);
        std::ifstream file(image, std::ios::binary);
        file.seekg(std::streamoff(offset));
        file.read(reinterpret_cast<char*>(data.data()), std::streamsize(length));
        return data;
    }

    void putBytes(std::string const& image, uint64_t offset, std::vector<uint8_t> const& data)
    {
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<char const*>(data.data()), std::streamsize(data.size()));
    }

    ScratchDir m_dir;
};

Fixture const& fixture(char const* name)
{
    for (Fixture const& f : fixtures) {
        if (std::string(f.name) == name)
            return f;
    }
    std::abort();
}

std::vector<uint8_t> le32(uint32_t value)
{
    return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
}

}

TEST_F(SfdiskOracleTest, ListingEqualsTheToolsForEveryFixture)
{
    for (Fixture const& f : fixtures) {
        std::string const image = build(f);
        std::vector<Row> const expected = rows(sfdiskPartitions(image));
        Ref<Disk> engine = ide(image, true);
        EXPECT_EQ(rows(engine), expected) << f.name;
        EXPECT_EQ(engine->tableProblems(), 0u) << f.name;
        Ref<Disk> app = ide(image);
        EXPECT_EQ(rows(app), expected) << f.name;
        // The tool writes CHS fields for 255 heads; the check accepts them.
        for (uint32_t i = 0; i < app->partitionCount(); ++i)
            EXPECT_FALSE(app->partition(i)->hasChsMismatch()) << f.name << " #" << i;
    }
}

// The made-up free-space entries against the tool's free areas on a disk it
// partitioned on 1 MiB bounds (where its aligned areas start right behind a
// partition): a gap in front of, between and behind the partitions.
TEST_F(SfdiskOracleTest, FreeSpaceEntriesCoverTheToolsFreeAreas)
{
    std::string const image = m_dir.path("gaps.img");
    ASSERT_TRUE(makeImage(image, 131072));
    ASSERT_TRUE(sfdiskApply(image,
                            "label: dos\nunit: sectors\nstart=8192, size=16384, type=c\n"
                            "start=40960, size=32768, type=7\n"));
    std::vector<SfdiskFreeArea> const areas = sfdiskFreeAreas(image);
    ASSERT_EQ(areas.size(), 3u) << runCommand("sfdisk --list-free " + quoted(image));
    Ref<Disk> disk = ide(image);
    std::vector<Partition*> gaps;
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        if (disk->partition(i)->isSynthetic())
            gaps.push_back(disk->partition(i).get());
    }
    ASSERT_EQ(gaps.size(), 3u);
    for (size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        uint64_t const last = uint64_t(gaps[i]->firstSector()) + gaps[i]->sectorCount() - 1;
        EXPECT_EQ(last, areas[i].end);
        // In front of the first partition the list counts from sector 63, the tool
        // from its grain.
        EXPECT_EQ(gaps[i]->firstSector(), i == 0 ? 63u : areas[i].start);
    }
}

TEST_F(SfdiskOracleTest, EmptyLabelIsASuperfloppy)
{
    std::string const image = build(fixture("empty label"));
    Ref<Disk> disk = ide(image);
    ASSERT_EQ(disk->partitionCount(), 1u);
    EXPECT_EQ(disk->partition(0)->entry().type(), 0x32);
}

TEST_F(SfdiskOracleTest, GeometryRewriteMatchesTheToolByteForByte)
{
    for (char const* name : { "primaries aligned", "logicals at 63", "slots out of disk order" }) {
        std::string const image = build(fixture(name));
        std::vector<uint8_t> const original = bytes(image, 446, 64);
        // Clear every CHS field of the master boot record; for 255 x 63 the rewrite
        // must give back exactly what the tool wrote.
        std::vector<uint8_t> cleared = original;
        for (int slot = 0; slot < 4; ++slot) {
            for (int at : { 1, 2, 3, 5, 6, 7 })
                cleared[16 * slot + at] = 0;
        }
        putBytes(image, 446, cleared);
        Ref<Disk> disk = ide(image);
        EXPECT_TRUE(disk->writeGeometry(0, 255, 63)) << name;
        EXPECT_EQ(bytes(image, 446, 64), original) << name;

        // 16 heads: the tool decodes what we wrote as this geometry's addresses.
        EXPECT_TRUE(disk->writeGeometry(0, 16, 63)) << name;
        for (SfdiskChs const& chs : sfdiskChs(image)) {
            if (chs.number > 4)
                continue;
            for (SfdiskPartition const& p : sfdiskPartitions(image)) {
                if (p.number != chs.number)
                    continue;
                auto text = [](uint64_t block) {
                    return std::to_string(block / 1008) + "/" + std::to_string(block % 1008 / 63) + "/"
                        + std::to_string(block % 63 + 1);
                };
                EXPECT_EQ(chs.start, text(p.start)) << name << " #" << p.number;
                EXPECT_EQ(chs.end, text(p.start + p.size - 1)) << name << " #" << p.number;
            }
        }
        expectVerified(image, name);
    }
}

TEST_F(SfdiskOracleTest, GrowingTheLastPrimaryPartition)
{
    std::string const image = build(fixture("primaries at 63"));
    Ref<Disk> disk = ide(image, true);
    EXPECT_TRUE(disk->fitPartitions(false, 131072));
    std::vector<Row> const after = rows(sfdiskPartitions(image));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2], Row(3, 50063, 131072 - 50063, 0x0B, false));
    EXPECT_NE(sfdiskDump(image).find("start=       50063, size=       81009, type=b"), std::string::npos)
        << sfdiskDump(image);
    expectVerified(image, "grown primary");
    EXPECT_EQ(rows(ide(image, true)), after);
}

TEST_F(SfdiskOracleTest, GrowingTheLastLogicalPartitionGrowsItsExtendedPartitions)
{
    std::string const image = build(fixture("logicals aligned"));
    std::vector<Row> const before = rows(sfdiskPartitions(image));
    Ref<Disk> disk = ide(image, true);
    EXPECT_TRUE(disk->fitPartitions(false, 262144));
    std::vector<Row> const after = rows(sfdiskPartitions(image));
    ASSERT_EQ(after.size(), before.size());
    Row const& extended = after[1];
    Row const& last = after.back();
    EXPECT_EQ(std::get<1>(extended) + std::get<2>(extended), 262144u);
    EXPECT_EQ(std::get<1>(last) + std::get<2>(last), 262144u);
    EXPECT_EQ(std::get<1>(last), std::get<1>(before.back()));
    for (size_t i = 0; i + 1 < after.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(after[i], before[i]);
        }
    }
    expectVerified(image, "grown logical");
    EXPECT_EQ(rows(ide(image, true)), after);
}

TEST_F(SfdiskOracleTest, NewPrimaryPartitionInTheSpaceAtTheEnd)
{
    std::string const image = build(fixture("primaries aligned"));
    std::vector<Row> const before = rows(sfdiskPartitions(image));
    Ref<Disk> disk = ide(image, true);
    EXPECT_TRUE(disk->fitPartitions(true, 131072));
    std::vector<Row> const after = rows(sfdiskPartitions(image));
    ASSERT_EQ(after.size(), 3u);
    uint64_t const start = std::get<1>(before[1]) + std::get<2>(before[1]);
    EXPECT_EQ(after[2], Row(3, start, 131072 - start - 1, 0x0E, false));
    EXPECT_NE(sfdiskDump(image).find("type=e"), std::string::npos);
    expectVerified(image, "new primary");
}

TEST_F(SfdiskOracleTest, NewLogicalPartitionWhenTheMasterBootRecordIsFull)
{
    std::string const image = build(fixture("extended last with free space"));
    std::vector<Row> const before = rows(sfdiskPartitions(image));
    ASSERT_EQ(before.size(), 6u);
    Ref<Disk> disk = ide(image, true);
    EXPECT_TRUE(disk->fitPartitions(true, 262144));
    std::vector<Row> const after = rows(sfdiskPartitions(image));
    ASSERT_EQ(after.size(), 7u) << sfdiskDump(image);
    EXPECT_EQ(std::get<1>(after[3]) + std::get<2>(after[3]), 262144u); // the extended partition reaches the end
    Row const& added = after[6];
    uint64_t const table = std::get<1>(before[5]) + std::get<2>(before[5]);
    EXPECT_EQ(added, Row(7, table + 32, 262144 - table - 33, 0x0E, false));
    expectVerified(image, "new logical");
    EXPECT_EQ(rows(ide(image, true)), after);
}

TEST_F(SfdiskOracleTest, ShrinkingAPartitionEndsOneSectorBeforeTheNewEnd)
{
    std::string const image = build(fixture("primaries at 63"));
    Ref<Disk> disk = ide(image, true);
    EXPECT_TRUE(disk->resizePartition(1, 40000));
    EXPECT_NE(sfdiskDump(image).find("start=       20063, size=       19936, type=83"), std::string::npos)
        << sfdiskDump(image);
    expectVerified(image, "shrunk");
}

TEST_F(SfdiskOracleTest, FatBootRecordFixReadsBackThroughTheFatTools)
{
    struct Case {
        char const* fat;
        uint32_t type;
        uint32_t sectors;
        char const* expectedSize;
    } const cases[] = {
        { "12", 0x01, 8000, "small size: 8000 sectors" },
        { "16", 0x06, 65536, "big size: 65536 sectors" },
        { "32", 0x0C, 140000, "big size: 140000 sectors" },
    };
    for (Case const& c : cases) {
        std::string const image = m_dir.path("fat.img");
        ASSERT_TRUE(makeImage(image, 200000));
        ASSERT_TRUE(sfdiskApply(image,
                                "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(c.sectors)
                                    + ", type=" + std::to_string(c.type) + "\n"));
        int rc = 0;
        runCommand("mkfs.fat -F " + std::string(c.fat) + (c.fat[0] == '3' ? " -s 1" : "") + " --offset 2048 "
                       + quoted(image) + " " + std::to_string(c.sectors / 2) + " 2>&1",
                   &rc);
        ASSERT_EQ(rc, 0) << c.fat;
        // Wrong hidden sectors and totals, as a copy to another place leaves them.
        uint64_t const boot = 2048 * 512;
        putBytes(image, boot + 28, le32(0));
        putBytes(image, boot + 32, le32(c.sectors < 0x10000 ? 0 : 1000));
        putBytes(image, boot + 19, { 0, 0 });

        Ref<Disk> disk = ide(image, true);
        ASSERT_EQ(disk->partitionCount(), 1u);
        EXPECT_TRUE(disk->partition(0)->fixBootRecord(0, 0, false)) << c.fat;

        std::string const info = runCommand("minfo -i " + quoted(image + "@@" + std::to_string(boot)) + " :: 2>&1");
        EXPECT_NE(info.find("hidden sectors: 2048"), std::string::npos) << c.fat << info;
        EXPECT_NE(info.find(c.expectedSize), std::string::npos) << c.fat << info;
        std::string const volume = m_dir.path("volume.img");
        runCommand("dd if=" + quoted(image) + " of=" + quoted(volume)
                   + " bs=512 skip=2048 count=" + std::to_string(c.sectors) + " 2>/dev/null");
        std::string const check = runCommand("fsck.fat -n -v " + quoted(volume) + " 2>&1", &rc);
        EXPECT_EQ(rc, 0) << c.fat << check;
    }
}

TEST_F(SfdiskOracleTest, NtfsBootRecordFixKeepsTheReservedFieldsZero)
{
    std::string const image = m_dir.path("ntfs.img");
    std::string const volume = m_dir.path("volume.img");
    ASSERT_TRUE(makeImage(image, 131072));
    ASSERT_TRUE(sfdiskApply(image, "label: dos\nunit: sectors\nstart=2048, size=65536, type=7\n"));
    ASSERT_TRUE(makeImage(volume, 65536));
    int rc = 0;
    runCommand("mkntfs -F -Q -q -p 0 -H 16 -S 63 " + quoted(volume) + " 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    runCommand("dd if=" + quoted(volume) + " of=" + quoted(image) + " bs=512 seek=2048 conv=notrunc 2>/dev/null");

    Ref<Disk> disk = ide(image, true);
    ASSERT_EQ(disk->partitionCount(), 1u);
    EXPECT_TRUE(disk->partition(0)->fixBootRecord(0, 0, true));
    EXPECT_EQ(bytes(image, 2048 * 512 + 28, 4), le32(2048));

    runCommand("dd if=" + quoted(image) + " of=" + quoted(volume) + " bs=512 skip=2048 count=65536 2>/dev/null");
    std::string const info = runCommand("ntfsinfo -m " + quoted(volume) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("Volume Information"), std::string::npos) << info;
}

TEST_F(SfdiskOracleTest, BootRecordFixKeepsTheBackupBootSectorInStep)
{
    using volumetest::Fs;
    // Volumes made for the start of a drive (hidden sectors 0) in a partition at 2048.
    for (Fs fs : { Fs::fat32, Fs::ntfs }) {
        uint32_t const size = fs == Fs::fat32 ? 81920 : 65536;
        uint32_t const backup = fs == Fs::fat32 ? 6 : size - 1;
        std::string const image = m_dir.path("drive.img");
        std::string const script = "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(size)
            + (fs == Fs::fat32 ? ", type=c\n" : ", type=7\n");
        ASSERT_TRUE(volumetest::buildDrive(m_dir, image, 2048 + size, script, { { fs, 2048, size, 0, 255, 63 } }))
            << volumetest::fsName(fs);

        Ref<Disk> disk = ide(image, true);
        ASSERT_EQ(disk->partitionCount(), 1u);
        EXPECT_TRUE(disk->partition(0)->fixBootRecord(0, 0, true)) << volumetest::fsName(fs);

        std::string const volume = m_dir.path("volume.img");
        ASSERT_TRUE(makeImage(volume, size));
        ASSERT_TRUE(volumetest::copySectors(image, 2048, volume, 0, size));
        EXPECT_EQ(bytes(volume, 28, 4), le32(2048)) << volumetest::fsName(fs);
        EXPECT_EQ(bytes(volume, backup * 512ull, 512), bytes(volume, 0, 512)) << volumetest::fsName(fs);
        if (fs == Fs::fat32) {
            volumetest::FsckResult const check = volumetest::fsckFat(volume);
            EXPECT_TRUE(check.clean()) << check.output;
        } else {
            int rc = 0;
            std::string const info = runCommand("ntfsinfo -m " + quoted(volume) + " 2>&1", &rc);
            EXPECT_EQ(rc, 0) << info;
            EXPECT_NE(info.find("Volume Information"), std::string::npos) << info;
        }
    }
}

TEST_F(SfdiskOracleTest, BrokenTablesAreSeenByBothAndLeftAlone)
{
    struct Case {
        char const* what;
        uint32_t offset; // into the master boot record
        uint32_t value;
    } const cases[] = {
        { "second partition moved onto the first", 446 + 16 + 8, 10000 },
        { "second partition running past the disk", 446 + 16 + 12, 200000 },
    };
    for (Case const& c : cases) {
        std::string const image = m_dir.path("broken.img");
        ASSERT_TRUE(makeImage(image, 131072));
        ASSERT_TRUE(sfdiskApply(image,
                                "label: dos\nunit: sectors\nstart=2048, size=20000, type=83\n"
                                "start=30000, size=20000, type=83\n"));
        putBytes(image, c.offset, le32(c.value));
        EXPECT_FALSE(sfdiskVerify(image)) << c.what;
        runCommand("cp " + quoted(image) + " " + quoted(image + ".before"));

        Ref<Disk> disk = ide(image);
        EXPECT_NE(disk->tableProblems(), 0u) << c.what;
        EXPECT_EQ(disk->partition(0)->entry().start(), 2048u) << c.what;
        EXPECT_FALSE(disk->writeGeometry(0, 255, 63)) << c.what;
        EXPECT_FALSE(disk->fitPartitions(false, 131072)) << c.what;
        EXPECT_FALSE(disk->fitPartitions(true, 131072)) << c.what;
        int rc = 0;
        runCommand("cmp " + quoted(image) + " " + quoted(image + ".before"), &rc);
        EXPECT_EQ(rc, 0) << c.what;
    }
}
