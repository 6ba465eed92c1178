// Copy situations as the application meets them: a drive copied to a larger
// drive, a partition copied to a partition at another position, FAT12, FAT16,
// FAT32 and NTFS, with and without each adjustment. The targets are read back
// with sfdisk, minfo, fsck.fat, blkid, file and ntfsinfo.

#include "copyengine/Log.h"
#include "copyengine/mbr/MbrHelper.h"
#include "copyengine/mbr/tests/support/MbrTestSupport.h"
#include "disk/Partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

using namespace mbrtest;

namespace {

constexpr uint32_t tick = 0x13579BDF;
// The numbers the tests' generator hands out, in order.
std::vector<uint8_t> const drawn = { 0x5E, 0x1A, 0xC0, 0xD3, 0x42, 0x99, 0x07, 0xEB, 0x11, 0x22,
                                     0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x9A, 0xBC, 0xDE, 0xF0 };

constexpr uint32_t typeStep = 0x01, resizeStep = 0x02, mbrChsStep = 0x04, signatureStep = 0x08, offsetStep = 0x10,
                   bootChsStep = 0x20, patchStep = 0x40, serialStep = 0x80;

std::vector<uint8_t> const lbaJump = { 0x0F, 0x82, 0x3A, 0x00 };
std::vector<uint8_t> const nops = { 0x90, 0x90, 0x90, 0x90 };

MbrHelperOptions optionsFor(uint32_t requests, uint32_t mode, uint16_t cylinders, uint8_t heads, uint8_t sectors)
{
    MbrHelperOptions o;
    std::memset(&o, 0, sizeof o);
    o.adjustPartitionType = requests & typeStep;
    o.resizePartition = requests & resizeStep;
    o.adjustMBRCHS = requests & mbrChsStep;
    o.resetMBRWinID = requests & signatureStep;
    o.adjustBSOffset = requests & offsetStep;
    o.adjustBSCHS = requests & bootChsStep;
    o.patchLBA = requests & patchStep;
    o.changeTargetVolumeID = requests & serialStep;
    // A different geometry in every other layout, so that the wrong one shows.
    for (uint32_t i = 0; i < MbrHelperOptions::chsLayoutCount; ++i) {
        o.cylinders[i] = 1000;
        o.heads[i] = 64;
        o.sectors[i] = 32;
    }
    o.chsMode = mode;
    o.cylinders[mode] = cylinders;
    o.heads[mode] = heads;
    o.sectors[mode] = sectors;
    return o;
}

uint32_t resultBits(MbrHelperOptions const& o)
{
    return (o.adjustPartitionType ? typeStep : 0) | (o.resizePartition ? resizeStep : 0)
        | (o.adjustMBRCHS ? mbrChsStep : 0) | (o.resetMBRWinID ? signatureStep : 0)
        | (o.adjustBSOffset ? offsetStep : 0) | (o.adjustBSCHS ? bootChsStep : 0) | (o.patchLBA ? patchStep : 0)
        | (o.changeTargetVolumeID ? serialStep : 0);
}

// The CHS bytes of a block, from the table of heads x sectors: cylinder = block /
// (heads x sectors), head = the rest / sectors, sector = block mod sectors + 1.
std::vector<uint8_t> chsBytes(uint64_t block, uint32_t heads, uint32_t sectors)
{
    uint64_t const c = block / (heads * sectors);
    uint32_t const h = uint32_t(block % (heads * sectors) / sectors);
    uint32_t const s = uint32_t(block % sectors + 1);
    if (c > 1023)
        return { 0xFF, 0xFF, 0xFF };
    return { uint8_t(h), uint8_t(s | ((c >> 2) & 0xC0)), uint8_t(c) };
}

std::string chsText(uint64_t block, uint32_t heads, uint32_t sectors)
{
    return std::to_string(block / (heads * sectors)) + "/" + std::to_string(block % (heads * sectors) / sectors) + "/"
        + std::to_string(block % sectors + 1);
}

std::string labelId(std::string const& image)
{
    std::string const json = runCommand("sfdisk --json " + quoted(image) + " 2>/dev/null");
    std::smatch match;
    static std::regex const id(R"re("id"\s*:\s*"([^"]*)")re");
    return std::regex_search(json, match, id) ? std::string(match[1]) : "<none>";
}

using Listing = std::vector<std::tuple<uint32_t, uint64_t, uint64_t, uint32_t>>;
Listing listing(std::string const& image)
{
    Listing result;
    for (SfdiskPartition const& p : sfdiskPartitions(image))
        result.emplace_back(p.number, p.start, p.size, p.type);
    return result;
}

// blkid's form of a serial number: FAT "HHHH-HHHH", NTFS sixteen digits, both
// from the highest byte down.
std::string uuidOf(std::vector<uint8_t> const& id)
{
    std::string text;
    char digits[3];
    for (size_t i = id.size(); i-- > 0;) {
        std::snprintf(digits, sizeof digits, "%02X", id[i]);
        text += digits;
        if (id.size() == 4 && i == 2)
            text += "-";
    }
    return text;
}

// The serial number that file(1) shows for an NTFS boot sector.
uint64_t serialNumberOf(std::string const& description)
{
    size_t const at = description.find("serial number ");
    return at == std::string::npos ? 0 : std::strtoull(description.c_str() + at + 14, nullptr, 16);
}

class MbrOracleTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        setTick(tick);
    }

    // Copies a volume out of an image into a file of its own, for the tools.
    std::string extract(std::string const& image, uint64_t start, uint64_t count, char const* name = "extract.img")
    {
        std::string const file = m_dir.path(name);
        EXPECT_TRUE(makeImage(file, count));
        EXPECT_TRUE(copySectors(image, start, file, 0, count));
        return file;
    }

    Ref<Disk> open(std::string const& image)
    {
        return Disk::createEngineView(ImageFileBlockDev::open(image), str("SCSI000"));
    }

    // Boot-sector checks common to both situations. `id` empty: the number made
    // by the tool stays.
    void expectVolume(std::string const& what, std::string const& image, Volume const& v, uint32_t hidden,
                      uint32_t heads, uint32_t sectors, bool patched, std::vector<uint8_t> const& id,
                      std::string const& oldUuid)
    {
        uint64_t const at = uint64_t(v.start) * 512;
        EXPECT_EQ(bytesAt(image, at + 217, 4), patched ? nops : lbaJump) << what;
        std::string const file = extract(image, v.start, v.size);
        std::string const uuid = blkidUuid(file);
        EXPECT_EQ(uuid, id.empty() ? oldUuid : uuidOf(id)) << what;
        if (v.fs == Fs::ntfs) {
            std::string const boot = fileInfo(file);
            std::string const geometry = "sectors/track " + std::to_string(sectors) + ", heads "
                + std::to_string(heads);
            EXPECT_NE(boot.find(geometry + ", hidden sectors " + std::to_string(hidden) + ","), std::string::npos)
                << what << ": " << boot;
            // The backup after the volume: the same fields, the same code, the same number.
            std::string const backup = extract(image, v.start + v.size - 1, 1, "backup.img");
            std::string const backupBoot = fileInfo(backup);
            EXPECT_NE(backupBoot.find(geometry + ", hidden sectors " + std::to_string(hidden) + ","), std::string::npos)
                << what << ": " << backupBoot;
            EXPECT_EQ(serialNumberOf(backupBoot), std::strtoull(uuid.c_str(), nullptr, 16))
                << what << ": " << backupBoot;
            EXPECT_EQ(bytesAt(image, at + (v.size - 1) * 512ull + 217, 4), patched ? nops : lbaJump) << what;
            int rc = 0;
            std::string const info = runCommand("ntfsinfo -m " + quoted(file) + " 2>&1", &rc);
            EXPECT_EQ(rc, 0) << what << ": " << info;
            return;
        }
        // minfo shows only 16 bits of the hidden sectors of a small volume; file shows all 32.
        std::string const boot = fileInfo(file);
        EXPECT_NE(boot.find("hidden sectors " + std::to_string(hidden) + ","), std::string::npos)
            << what << ": " << boot;
        EXPECT_EQ(minfoField(image, v.start, "heads"), std::to_string(heads)) << what;
        EXPECT_EQ(minfoField(image, v.start, "sectors per track"), std::to_string(sectors)) << what;
        if (v.fs == Fs::fat32) {
            EXPECT_EQ(bytesAt(image, at + 6 * 512 + 217, 4), patched ? nops : lbaJump) << what;
        }
        FsckResult const check = fsckFat(file);
        EXPECT_TRUE(check.clean()) << what << ": " << check.output;
    }

    // The old boot code that the patch looks for, in the boot sector and its backup.
    void plantLbaJump(std::string const& image, Volume const& v)
    {
        putBytes(image, uint64_t(v.start) * 512 + 217, lbaJump);
        if (v.fs == Fs::fat32)
            putBytes(image, (uint64_t(v.start) + 6) * 512 + 217, lbaJump);
        if (v.fs == Fs::ntfs)
            putBytes(image, (uint64_t(v.start) + v.size - 1) * 512 + 217, lbaJump);
    }

    ScratchDir m_dir;
};

}

TEST_F(MbrOracleTest, DriveCopiedToALargerDrive)
{
    // FAT16 and FAT32 primaries, NTFS in a logical partition, made for 255 x 63.
    std::vector<Volume> const volumes = { { Fs::fat16, 2048, 8192, 2048, 255, 63 },
                                          { Fs::fat32, 10240, 81920, 10240, 255, 63 },
                                          { Fs::ntfs, 94208, 16384, 94208, 255, 63 } };
    std::string const source = m_dir.path("source.img");
    ASSERT_TRUE(buildDrive(m_dir, source, 131072,
                           "label: dos\nlabel-id: 0x12345678\nunit: sectors\nstart=2048, size=8192, type=6\n"
                           "start=10240, size=81920, type=b\nstart=92160, size=36864, type=5\n"
                           "start=94208, size=16384, type=7\n",
                           volumes));
    for (Volume const& v : volumes)
        plantLbaJump(source, v);
    std::vector<std::string> oldUuids;
    for (Volume const& v : volumes)
        oldUuids.push_back(blkidUuid(extract(source, v.start, v.size)));
    std::vector<SfdiskChs> const sourceChs = sfdiskChs(source);
    Listing const sourceListing = listing(source);
    ASSERT_EQ(sourceListing.size(), 4u);

    uint32_t const driveSteps = signatureStep | mbrChsStep | patchStep | bootChsStep | serialStep;
    struct Row {
        char const* what;
        uint32_t requests;
    } const rows[] = {
        { "every adjustment", driveSteps },
        { "no adjustment", 0 },
        { "signature only", signatureStep },
        { "table CHS only", mbrChsStep },
        { "boot code only", patchStep },
        { "boot sector geometry only", bootChsStep },
        { "serial numbers only", serialStep },
        { "all but the signature and the serial numbers", mbrChsStep | patchStep | bootChsStep },
    };
    for (Row const& row : rows) {
        std::string const target = m_dir.path("target.img");
        runCommand("cp --sparse=always " + quoted(source) + " " + quoted(target) + " && truncate -s "
                   + std::to_string(262144 * 512) + " " + quoted(target));
        ScopedListRandom random(drawn);
        Ref<Disk> sourceDisk = open(source);
        Ref<Disk> targetDisk = open(target);
        MbrHelperOptions const result = MbrHelper::process(sourceDisk, MbrHelper::wholeDrive, targetDisk,
                                                           MbrHelper::wholeDrive,
                                                           optionsFor(row.requests, 1, 260, 16, 63));
        targetDisk = Ref<Disk>();
        EXPECT_EQ(resultBits(result), row.requests) << row.what;

        // The table: the same partitions, the signature, the CHS fields.
        EXPECT_EQ(listing(target), sourceListing) << row.what;
        EXPECT_EQ(labelId(target), row.requests & signatureStep ? "0xd3c01a5e" : "0x12345678") << row.what;
        std::vector<SfdiskChs> const chs = sfdiskChs(target);
        ASSERT_EQ(chs.size(), sourceChs.size()) << row.what;
        for (size_t i = 0; i < chs.size(); ++i) {
            auto const& [number, start, size, type] = sourceListing[i];
            ASSERT_EQ(chs[i].number, number) << row.what;
            bool const rewritten = row.requests & mbrChsStep;
            EXPECT_EQ(chs[i].start, rewritten ? chsText(start, 16, 63) : sourceChs[i].start)
                << row.what << " #" << number;
            EXPECT_EQ(chs[i].end, rewritten ? chsText(start + size - 1, 16, 63) : sourceChs[i].end)
                << row.what << " #" << number;
            if (!rewritten)
                continue;
            // Byte for byte: slot k of the master boot record, the logical's record.
            uint64_t const entry = number <= 4 ? 446 + 16 * (number - 1) : 92160ull * 512 + 446;
            EXPECT_EQ(bytesAt(target, entry + 1, 3), chsBytes(start, 16, 63)) << row.what << " #" << number;
            EXPECT_EQ(bytesAt(target, entry + 5, 3), chsBytes(start + size - 1, 16, 63)) << row.what << " #" << number;
        }

        // The volumes: serial numbers drawn in partition order, 4 + 4 + 8 bytes,
        // after the drive's signature.
        size_t drawnAt = row.requests & signatureStep ? 4 : 0;
        for (size_t i = 0; i < volumes.size(); ++i) {
            Volume const& v = volumes[i];
            size_t const idBytes = v.fs == Fs::ntfs ? 8 : 4;
            std::vector<uint8_t> id;
            if (row.requests & serialStep)
                id.assign(drawn.begin() + drawnAt, drawn.begin() + drawnAt + idBytes);
            drawnAt += idBytes;
            bool const geometry = row.requests & bootChsStep;
            expectVolume(std::string(row.what) + " " + fsName(v.fs), target, v, v.hidden, geometry ? 16 : 255, 63,
                         row.requests & patchStep, id, oldUuids[i]);
        }
        if (row.requests & serialStep) {
            // One generator for the signature, one for every volume of the drive.
            EXPECT_EQ(ScopedListRandom::seeds().size(), row.requests & signatureStep ? 2u : 1u) << row.what;
        }
        // The copy is untouched beyond the source's end.
        EXPECT_EQ(bytesAt(target, 131072ull * 512, 512), std::vector<uint8_t>(512, 0)) << row.what;
    }
}

TEST_F(MbrOracleTest, PartitionCopiedToAnotherPosition)
{
    struct Source {
        Fs fs;
        uint32_t size;
        uint32_t recommended;
        std::string image;
        std::string uuid;
    };
    std::vector<Source> sources = {
        { Fs::fat12, 4000, 0x01, "", "" },
        { Fs::fat16, 8192, 0x04, "", "" },
        { Fs::fat32, 81920, 0x0B, "", "" },
        { Fs::ntfs, 16384, 0x07, "", "" },
    };
    for (Source& s : sources) {
        s.image = m_dir.path(std::string("source-") + fsName(s.fs) + ".img");
        Volume const v = { s.fs, 2048, s.size, 2048, 255, 63 };
        ASSERT_TRUE(buildDrive(m_dir, s.image, 2048 + s.size + 2048,
                               "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(s.size) + ", type=83\n",
                               { v }));
        plantLbaJump(s.image, v);
        s.uuid = blkidUuid(extract(s.image, 2048, s.size));
    }
    // The target drive: a primary at 4096 and a logical at 122880, both larger
    // than any source and of another type.
    std::string const blank = m_dir.path("blank.img");
    ASSERT_TRUE(makeImage(blank, 262144));
    ASSERT_TRUE(sfdiskApply(blank,
                            "label: dos\nunit: sectors\nstart=4096, size=100000, type=83\n"
                            "start=120832, size=120000, type=5\nstart=122880, size=100000, type=83\n"));
    Listing const blankListing = listing(blank);
    ASSERT_EQ(blankListing.size(), 3u);

    uint32_t const partitionSteps = typeStep | resizeStep | offsetStep | patchStep | bootChsStep | serialStep;
    struct Row {
        Fs fs;
        bool logical;
        uint32_t requests;
    };
    std::vector<Row> rows;
    for (Fs fs : { Fs::fat12, Fs::fat16, Fs::fat32, Fs::ntfs }) {
        rows.push_back({ fs, false, partitionSteps });
        rows.push_back({ fs, false, 0 });
    }
    for (Fs fs : { Fs::fat32, Fs::ntfs }) {
        for (uint32_t step : { typeStep, resizeStep, offsetStep, patchStep, bootChsStep, serialStep })
            rows.push_back({ fs, false, step });
    }
    rows.push_back({ Fs::fat16, true, partitionSteps });
    rows.push_back({ Fs::ntfs, true, partitionSteps });
    rows.push_back({ Fs::fat32, true, resizeStep | offsetStep });

    for (Row const& row : rows) {
        Source const& s = *std::find_if(sources.begin(), sources.end(),
                                        [&](Source const& x) { return x.fs == row.fs; });
        std::string const what = std::string(fsName(row.fs)) + (row.logical ? " to the logical" : " to the primary")
            + " with requests " + std::to_string(row.requests);
        uint32_t const start = row.logical ? 122880 : 4096;
        uint32_t const targetIndex = row.logical ? 2 : 0; // the extended partition is element 1
        std::string const target = m_dir.path("target.img");
        runCommand("cp --sparse=always " + quoted(blank) + " " + quoted(target));
        ASSERT_TRUE(copySectors(s.image, 2048, target, start, s.size));

        Ref<Disk> sourceDisk = open(s.image);
        Ref<Disk> targetDisk = open(target);
        uint32_t type = 0, size = 0;
        MbrHelper::getRecommendedSettings(sourceDisk, 0, targetDisk, targetIndex, &type, &size);
        EXPECT_EQ(type, s.recommended) << what;
        EXPECT_EQ(size, s.fs == Fs::ntfs ? s.size - 1 : s.size) << what;

        ScopedListRandom random(drawn);
        MbrHelperOptions options = optionsFor(row.requests, 2, 1000, 128, 32);
        options.newType = type;
        options.newSize = s.size;
        MbrHelperOptions const result = MbrHelper::process(sourceDisk, 0, targetDisk, targetIndex, options);
        targetDisk = Ref<Disk>();
        EXPECT_EQ(resultBits(result), row.requests) << what;

        Listing expected = blankListing;
        auto& [number, entryStart, entrySize, entryType] = expected[row.logical ? 2 : 0];
        if (row.requests & typeStep)
            entryType = s.recommended;
        if (row.requests & resizeStep)
            entrySize = s.size;
        EXPECT_EQ(listing(target), expected) << what;
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(target, &messages)) << what << ": " << messages;
        uint64_t const entry = row.logical ? 120832ull * 512 + 446 : 446;
        if (row.requests & resizeStep) {
            EXPECT_EQ(bytesAt(target, entry + 5, 3), chsBytes(start + s.size - 1, 128, 32)) << what;
        }

        std::vector<uint8_t> id;
        if (row.requests & serialStep)
            id.assign(drawn.begin(), drawn.begin() + (row.fs == Fs::ntfs ? 8 : 4));
        Volume const v = { row.fs, start, s.size, 0, 0, 0 };
        bool const geometry = row.requests & bootChsStep;
        expectVolume(what, target, v, row.requests & offsetStep ? start : 2048, geometry ? 128 : 255,
                     geometry ? 32 : 63, row.requests & patchStep, id, s.uuid);
    }
}

// A table copied onto a drive that ends inside it: the first blocks of a drive
// with primaries and a chain of logical partitions, cut at several places. The
// fit leaves a table that sfdisk verifies, each partition that starts before the
// end kept (cut to end there), none that starts at or past it.
TEST_F(MbrOracleTest, ATableCopiedOntoASmallerDriveIsFittedToIt)
{
    std::string const source = m_dir.path("fit-source.img");
    ASSERT_TRUE(makeImage(source, 200000));
    ASSERT_TRUE(sfdiskApply(source,
                            "label: dos\nunit: sectors\nstart=2048, size=40000, type=6\n"
                            "start=42048, size=40000, type=7\nstart=82048, size=110000, type=5\n"
                                + source + "5: size=30000, type=c\n" + source + "6: size=30000, type=b\n" + source
                                + "7: size=30000, type=7\n"));
    std::vector<SfdiskPartition> const before = sfdiskPartitions(source);
    ASSERT_EQ(before.size(), 6u);
    uint64_t tableEnd = 0;
    for (SfdiskPartition const& p : before)
        tableEnd = std::max(tableEnd, p.start + p.size);
    // Inside the container only, inside the last logical, between two logicals'
    // records, inside the first logical, inside a primary before the container,
    // and past the whole table.
    for (uint64_t const blocks : { tableEnd - 10, before.back().start + 1000, before[4].start - 1,
                                   before[3].start + 100, uint64_t(60000), uint64_t(30000), tableEnd + 10 }) {
        std::string const what = "a drive of " + std::to_string(blocks) + " blocks";
        std::string const target = m_dir.path("fit-target.img");
        std::remove(target.c_str());
        ASSERT_TRUE(makeImage(target, blocks));
        ASSERT_TRUE(copySectors(source, 0, target, 0, blocks));
        uint32_t cut = 0;
        uint32_t removed = 0;
        EXPECT_TRUE(MbrHelper::fitTableToDrive(Ref<BlockDev>(ImageFileBlockDev::open(target)), &cut, &removed)) << what;
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(target, &messages)) << what << ": " << messages;
        Listing expected;
        uint32_t expectedCut = 0;
        for (SfdiskPartition const& p : before) {
            if (p.start >= blocks)
                continue;
            uint64_t const size = std::min(p.size, blocks - p.start);
            expectedCut += size < p.size ? 1 : 0;
            expected.emplace_back(p.number, p.start, size, p.type);
        }
        EXPECT_EQ(listing(target), expected) << what;
        EXPECT_EQ(cut, expectedCut) << what;
        EXPECT_EQ(cut + removed == 0, blocks >= tableEnd) << what;
    }
}

// An entry cut at the end of a smaller drive: counted as cut below its file
// system exactly when the file system (its boot sector's size, NTFS's backup boot
// sector included) no longer fits, whatever the file system.
TEST_F(MbrOracleTest, AnEntryCutBelowItsFileSystemIsCounted)
{
    struct Kind {
        Fs fs;
        uint32_t blocks;
        uint32_t clusterSectors;
        char const* type;
    } const kinds[] = {
        { Fs::fat12, 8192, 4, "1" },
        { Fs::fat16, 32768, 4, "6" },
        { Fs::fat32, 69632, 1, "c" },
        { Fs::ntfs, 32768, 0, "7" },
    };
    constexpr uint32_t start = 2048;
    constexpr uint32_t spare = 1000; // the entry's blocks after its file system
    for (Kind const& k : kinds) {
        std::string const source = m_dir.path(std::string("cut-source-") + fsName(k.fs) + ".img");
        uint32_t const entry = k.blocks + spare;
        ASSERT_TRUE(buildDrive(m_dir, source, start + entry,
                               "label: dos\nunit: sectors\nstart=" + std::to_string(start)
                                   + ", size=" + std::to_string(entry) + ", type=" + k.type + "\n",
                               { { k.fs, start, k.blocks, start, 255, 63, k.clusterSectors } }))
            << fsName(k.fs);
        struct Cut {
            uint32_t end; // of the smaller drive
            uint32_t belowFileSystem;
        } const cuts[] = {
            { start + k.blocks - 1, 1 },
            { start + k.blocks - k.blocks / 4, 1 },
            { start + k.blocks, 0 },
            { start + k.blocks + spare / 2, 0 },
        };
        for (Cut const& c : cuts) {
            std::string const what = std::string(fsName(k.fs)) + " on a drive of " + std::to_string(c.end);
            std::string const target = m_dir.path("cut-target.img");
            std::remove(target.c_str());
            ASSERT_TRUE(makeImage(target, c.end));
            ASSERT_TRUE(copySectors(source, 0, target, 0, c.end));
            uint32_t cut = 0, removed = 0, fileSystemsCut = 0;
            EXPECT_TRUE(MbrHelper::fitTableToDrive(Ref<BlockDev>(ImageFileBlockDev::open(target)), &cut, &removed,
                                                   &fileSystemsCut))
                << what;
            EXPECT_EQ(cut, 1u) << what;
            EXPECT_EQ(removed, 0u) << what;
            EXPECT_EQ(fileSystemsCut, c.belowFileSystem) << what;
        }
    }
}
