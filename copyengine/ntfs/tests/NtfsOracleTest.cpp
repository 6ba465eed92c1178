// NTFS volumes made by mkntfs and filled by ntfscp, read by NTFSVolume and
// checked against ntfsinfo, the boot sector and the cluster bitmap as ntfscat
// reads it out; and resized by NTFSVolume, then checked by ntfsresize, ntfsfix and
// ntfsinfo, with every file read back by ntfscat.

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/ntfs/NTFSVolume.h"
#include "copyengine/ntfs/NtfsBitmap.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fattest::quoted;
using fattest::Runs;

struct Fixture {
    uint32_t sectorBytes;
    uint32_t clusterBytes;
    uint32_t hiddenSectors;
    uint32_t mebibytes;
    char const* label;
};

std::string describe(Fixture const& f)
{
    std::ostringstream text;
    text << f.mebibytes << " MiB, sectors of " << f.sectorBytes << ", clusters of " << f.clusterBytes
         << ", partition start " << f.hiddenSectors;
    return text.str();
}

// The value after "name:" on a line of ntfsinfo's output.
std::string field(std::string const& output, std::string const& name)
{
    size_t at = output.find(name + ":");
    if (at == std::string::npos)
        return {};
    at += name.size() + 1;
    while (at < output.size() && (output[at] == ' ' || output[at] == '\t'))
        ++at;
    size_t const end = output.find('\n', at);
    return output.substr(at, end - at);
}

uint64_t number(std::string const& text)
{
    return text.empty() ? ~uint64_t(0) : std::stoull(text);
}

uint64_t le64(std::string const& bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

std::string text(Ref<String> const& value)
{
    std::string out;
    for (uint32_t i = 0; i < value->length(); ++i)
        out += value->at(i);
    return out;
}

// Formats the image and copies files into it; deleting some by truncation and
// copying more afterwards leaves holes and spreads files over several runs.
bool makeVolume(fattest::ScratchDir const& scratch, std::string const& image, Fixture const& f, uint32_t seed)
{
    std::string const path = quoted(image);
    if (fattest::run("truncate -s " + std::to_string(f.mebibytes) + "M " + path).exitCode != 0)
        return false;
    std::ostringstream format;
    format << "mkntfs -F -Q -q -s " << f.sectorBytes << " -c " << f.clusterBytes << " -p " << f.hiddenSectors
           << " -H 255 -S 63 -L " << quoted(f.label) << " " << path;
    fattest::CommandResult const made = fattest::run(format.str());
    if (made.exitCode != 0) {
        ADD_FAILURE() << made.output;
        return false;
    }
    std::mt19937 random(seed);
    uint64_t const volumeBytes = uint64_t(f.mebibytes) << 20;
    auto copyIn = [&](std::string const& name, uint64_t size) {
        std::string const source = scratch.path(name);
        std::ofstream out(source, std::ios::binary);
        for (uint64_t i = 0; i < size; ++i)
            out.put(char(random()));
        out.close();
        fattest::CommandResult const copied = fattest::run("ntfscp -q " + path + " " + quoted(source) + " " + name);
        if (copied.exitCode != 0)
            ADD_FAILURE() << "ntfscp " << name << ": " << copied.output;
        return copied.exitCode == 0;
    };
    auto empty = [&](int inode) {
        return fattest::run("ntfstruncate -q " + path + " " + std::to_string(inode) + " 0").exitCode == 0;
    };
    for (int i = 0; i < 16; ++i) {
        uint64_t const size = i % 5 == 0 ? random() % 600 : random() % (volumeBytes / 40);
        if (!copyIn("file" + std::to_string(i), size))
            return false;
    }
    // The files took inodes 64 on, in order: empty every other one, fill some of
    // the holes, then empty a few more.
    for (int inode = 65; inode < 80; inode += 2)
        if (!empty(inode))
            return false;
    return copyIn("large", volumeBytes / 8) && copyIn("small", 100) && empty(66) && empty(70) && empty(76);
}

class NtfsOracleTest : public ::testing::TestWithParam<Fixture> {
protected:
    void TearDown() override { Log::instance()->setLevel(Log::defaultMaxLevel); }

    void SetUp() override
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
};

TEST_P(NtfsOracleTest, MatchesNtfsinfoTheBootSectorAndTheClusterBitmap)
{
    Fixture const f = GetParam();
    fattest::ScratchDir scratch;
    std::string const image = scratch.path("volume.img");
    ASSERT_TRUE(makeVolume(scratch, image, f, f.clusterBytes + f.hiddenSectors));

    fattest::CommandResult const info = fattest::run("ntfsinfo -m " + quoted(image));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    std::string const bytes = fattest::readFile(image);
    uint64_t const totalSectors = le64(bytes, 0x28);
    uint32_t const perCluster = f.clusterBytes / f.sectorBytes;
    uint64_t const clusters = number(field(info.output, "Volume Size in Clusters"));
    uint64_t const freeClusters = number(field(info.output, "Free Clusters"));

    Ref<MemoryBlockDev> device = ntfstest::deviceFromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                                           f.sectorBytes);
    Ref<FsVolume> probed = probeFileSystem(device);
    ASSERT_EQ(probed->getType(), FsType::Ntfs) << describe(f);
    Ref<NTFSVolume> volume = NTFSVolume::create(device);
    ASSERT_TRUE(volume) << describe(f);

    // Sizes, position of the master file table, version, label and serial.
    EXPECT_EQ(volume->getTotalBlocks(), totalSectors) << describe(f);
    EXPECT_EQ(volume->boot()->totalClusters(), clusters) << describe(f);
    EXPECT_EQ(volume->boot()->clusterBytes(), number(field(info.output, "Cluster Size"))) << describe(f);
    EXPECT_EQ(volume->boot()->recordSize(), number(field(info.output, "MFT Record Size"))) << describe(f);
    EXPECT_EQ(volume->boot()->mftCluster(), number(field(info.output, "LCN of Data Attribute for FILE_MFT")))
        << describe(f);
    EXPECT_EQ(field(info.output, "Volume Version"), "3.1");
    EXPECT_EQ(volume->version(), 0x301u);
    EXPECT_EQ(text(volume->getVolumeLabel()), field(info.output, "Volume Name")) << describe(f);
    EXPECT_EQ(text(volume->getVolumeLabel()), f.label);
    uint8_t serial[8];
    ASSERT_TRUE(volume->getVolumeId(serial, 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 8), bytes.substr(0x48, 8)) << describe(f);
    EXPECT_EQ(volume->getFreeBlocks(), freeClusters * perCluster + (totalSectors - clusters * perCluster))
        << describe(f);

    // The used runs, cluster for cluster: the clusters the bitmap marks, then the
    // sectors after the last cluster up to the backup boot sector.
    Runs const expected = fattest::ntfsUsedMapOf(scratch, image, f.sectorBytes);
    ASSERT_FALSE(expected.empty());
    volume->setMaxGap(0);
    Runs runs = fattest::merged(fattest::walk(*volume, true));
    ASSERT_FALSE(runs.empty());
    uint32_t const tailFirst = uint32_t(clusters * perCluster);
    EXPECT_EQ(runs.back().second, totalSectors) << describe(f);
    if (runs.back().first == tailFirst)
        runs.pop_back();
    else
        runs.back().second = tailFirst - 1;
    EXPECT_EQ(runs, expected) << describe(f);

    // The default gap bound only joins runs.
    volume->setMaxGap(NTFSVolume::defaultMaxGap);
    Runs const bridged = fattest::walk(*volume, true);
    EXPECT_LE(bridged.size(), expected.size() + 1);
    for (auto const& run : expected) {
        bool covered = false;
        for (auto const& outer : bridged)
            covered = covered || (outer.first <= run.first && run.second <= outer.second);
        EXPECT_TRUE(covered) << describe(f) << ": " << run.first << "-" << run.second;
    }

    uint64_t minimum = 0;
    volume->getSizeLimits(&minimum, nullptr, nullptr);
    EXPECT_EQ(minimum, (expected.back().second / perCluster + 1) * perCluster) << describe(f);
}

class NtfsOracleProbeTest : public imagetest::ImageTest {};

TEST_F(NtfsOracleProbeTest, VolumeLargerThanTheDeviceMakesTheProbeCopyTheWholeDevice)
{
    Fixture const f { 512, 512, 0, 8, "Small" };
    fattest::ScratchDir scratch;
    std::string const image = scratch.path("volume.img");
    ASSERT_TRUE(makeVolume(scratch, image, f, 3));
    std::string const bytes = fattest::readFile(image);
    uint64_t const blocks = bytes.size() / 512;
    ASSERT_EQ(le64(bytes, 0x28), blocks - 1);
    struct Case {
        uint64_t totalSectors;
        int32_t type;
    };
    Case const cases[] = {
        { blocks - 1, FsType::Ntfs },         { blocks, FsType::Ntfs },
        { blocks + 1, FsType::BlockRange },   { blocks * 2, FsType::BlockRange },
        { ~uint64_t(0), FsType::BlockRange },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.totalSectors);
        std::vector<uint8_t> patched(bytes.begin(), bytes.end());
        for (int i = 0; i < 8; ++i)
            patched[0x28 + i] = uint8_t(c.totalSectors >> (8 * i));
        clearLog();
        Ref<FsVolume> probed = probeFileSystem(ntfstest::deviceFromBytes(patched, 512));
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->getType(), c.type);
        bool const impossible = logText().find("NTFS boot sector with an impossible layout") != std::string::npos;
        EXPECT_EQ(impossible, c.type == FsType::BlockRange);
        if (c.type == FsType::BlockRange) {
            EXPECT_EQ(fattest::walk(*probed->usedExtents(), true), (Runs { { 0, uint32_t(blocks - 1) } }));
        }
    }
}

// The whole device, block by block.
std::vector<uint8_t> deviceBytes(BlockDev& device)
{
    uint32_t const size = device.blockSize();
    std::vector<uint8_t> bytes(size_t(device.blockCount()) * size);
    for (uint32_t block = 0; block < device.blockCount(); block += 256) {
        uint32_t const count = device.blockCount() - block < 256 ? device.blockCount() - block : 256;
        EXPECT_EQ(device.read(block, count, bytes.data() + size_t(block) * size), count);
    }
    return bytes;
}

void writeImage(std::string const& path, std::vector<uint8_t> const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// The files mkntfs's volume got, as ntfsls lists them.
std::vector<std::string> fileNames(std::string const& image)
{
    fattest::CommandResult const listed = fattest::run("ntfsls -f " + quoted(image));
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '$' && line != "." && line != "..")
            names.push_back(line);
    return names;
}

// What the tools nobody here wrote say of a resized volume; empty when they
// agree with it and every file reads as on the source.
std::string checkResized(fattest::ScratchDir const& scratch, std::string const& source, std::string const& resized,
                         std::vector<std::string> const& names)
{
    std::ostringstream problems;
    fattest::CommandResult const info = fattest::run("ntfsresize --info --no-action -f " + quoted(resized));
    if (info.exitCode != 0 || info.output.find("ERROR") != std::string::npos)
        problems << "ntfsresize --info: " << info.output << "\n";
    fattest::CommandResult const check = fattest::run("ntfsresize --check -f " + quoted(resized));
    if (check.exitCode != 0)
        problems << "ntfsresize --check: " << check.output << "\n";
    fattest::CommandResult const fix = fattest::run("ntfsfix -n " + quoted(resized));
    if (fix.exitCode != 0)
        problems << "ntfsfix -n: " << fix.output << "\n";
    std::string const a = scratch.path("cat-a");
    std::string const b = scratch.path("cat-b");
    for (auto const& name : names) {
        fattest::CommandResult const compared = fattest::run(
            "ntfscat -f " + quoted(source) + " " + quoted(name) + " > " + quoted(a) + " && ntfscat -f "
            + quoted(resized) + " " + quoted(name) + " > " + quoted(b) + " && cmp " + quoted(a) + " " + quoted(b));
        if (compared.exitCode != 0)
            problems << "file " << name << ": " << compared.output << "\n";
    }
    return problems.str();
}

struct ResizeCase {
    Fixture fixture;
    // The device after the resize in sectors, relative to the volume's device:
    // numerator over denominator, plus sectors.
    uint32_t numerator;
    uint32_t denominator;
    int32_t extraSectors;
    char const* name;
};

std::ostream& operator<<(std::ostream& out, ResizeCase const& c)
{
    return out << c.name;
}

class NtfsResizeOracleTest : public ::testing::TestWithParam<ResizeCase> {
protected:
    void SetUp() override
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    void TearDown() override { Log::instance()->setLevel(Log::defaultMaxLevel); }
};

TEST_P(NtfsResizeOracleTest, ToolsAcceptTheResizedVolumeWithTheSameFiles)
{
    ResizeCase const& c = GetParam();
    Fixture const& f = c.fixture;
    fattest::ScratchDir scratch;
    std::string const source = scratch.path("source.img");
    ASSERT_TRUE(makeVolume(scratch, source, f, f.clusterBytes + 7));
    std::string const bytes = fattest::readFile(source);
    uint32_t const perCluster = f.clusterBytes / f.sectorBytes;
    uint64_t const sourceSectors = bytes.size() / f.sectorBytes;
    uint64_t const oldClusters = le64(bytes, 0x28) / perCluster;
    uint64_t const sectors = sourceSectors * c.numerator / c.denominator + c.extraSectors;

    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    image.resize(size_t(std::max(sectors, sourceSectors) * f.sectorBytes));
    Ref<MemoryBlockDev> device = ntfstest::deviceFromBytes(image, f.sectorBytes);
    Ref<NTFSVolume> volume = NTFSVolume::create(device);
    ASSERT_TRUE(volume);
    uint64_t lowest = 0;
    volume->getSizeLimits(&lowest, nullptr, nullptr);
    uint64_t const requested = std::max(sectors, lowest + perCluster);
    uint64_t const clusters = requested / perCluster - 1;
    uint32_t done = 0;
    uint32_t total = 0;
    ASSERT_TRUE(volume->resize(sectors, &done, &total));
    if (clusters > oldClusters) {
        EXPECT_EQ(total, clusters);
        EXPECT_EQ(done, total);
    }
    EXPECT_EQ(volume->getTotalBlocks(), clusters * perCluster);

    std::vector<uint8_t> resized = deviceBytes(*device);
    resized.resize(size_t(requested * f.sectorBytes));
    // The backup boot sector follows the last cluster and ends the space.
    EXPECT_TRUE(std::equal(resized.begin(), resized.begin() + f.sectorBytes,
                           resized.begin() + clusters * perCluster * f.sectorBytes));
    EXPECT_TRUE(std::equal(resized.begin(), resized.begin() + f.sectorBytes, resized.end() - f.sectorBytes));
    std::string const target = scratch.path("resized.img");
    writeImage(target, resized);

    fattest::CommandResult const info = fattest::run("ntfsinfo -m -f " + quoted(target));
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(number(field(info.output, "Volume Size in Clusters")), clusters);
    Ref<NTFSVolume> reopened = NTFSVolume::create(ntfstest::deviceFromBytes(resized, f.sectorBytes));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getFreeBlocks(),
              number(field(info.output, "Free Clusters")) * perCluster
                  + (reopened->getTotalBlocks() - clusters * perCluster));
    EXPECT_EQ(checkResized(scratch, source, target, fileNames(source)), "");

    // ntfsresize asked for the same size: it keeps one sector after the last
    // cluster, where one whole cluster is kept here, so it may count one cluster
    // more; and it refuses to shrink below a minimum of its own, which lies
    // above the one here.
    std::string const theirs = scratch.path("theirs.img");
    std::vector<uint8_t> sized(bytes.begin(), bytes.end());
    sized.resize(size_t(std::max(requested, sourceSectors) * f.sectorBytes));
    writeImage(theirs, sized);
    fattest::CommandResult const planned = fattest::run(
        "ntfsresize --no-action -f -s " + std::to_string(requested * f.sectorBytes) + " " + quoted(theirs));
    if (planned.exitCode == 0) {
        uint64_t const theirBytes = number(field(planned.output, "New volume size    "));
        // Their size counts the sector after the last cluster.
        EXPECT_EQ((theirBytes - f.sectorBytes) / f.clusterBytes, (requested - 1) / perCluster) << planned.output;
    } else {
        fattest::CommandResult const limits = fattest::run("ntfsresize --info --no-action -f " + quoted(theirs));
        size_t const at = limits.output.find("You might resize at ");
        ASSERT_NE(at, std::string::npos) << planned.output << limits.output;
        EXPECT_LT(requested * f.sectorBytes, std::stoull(limits.output.substr(at + 20))) << limits.output;
    }
}

// Clusters put on the bad list by hand, as a disk check would: ntfsresize sees
// them; once cleared, the tools find a sound volume with those clusters free.
TEST_F(NtfsResizeOracleTest, ClearedBadClustersAreFreeAgain)
{
    Fixture const f { 512, 2048, 0, 8, "Bad" };
    fattest::ScratchDir scratch;
    std::string const source = scratch.path("source.img");
    ASSERT_TRUE(makeVolume(scratch, source, f, 11));
    std::string const bytes = fattest::readFile(source);
    Ref<MemoryBlockDev> device = ntfstest::deviceFromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                                           f.sectorBytes);
    Ref<NTFSVolume> volume = NTFSVolume::create(device);
    ASSERT_TRUE(volume);
    uint64_t const clusters = volume->boot()->totalClusters();
    uint64_t const freeBefore = volume->getFreeBlocks();

    Ref<NtfsRecord> bitmapRecord = volume->readRecord(6);
    ASSERT_TRUE(bitmapRecord);
    Ref<NtfsStream> stream = bitmapRecord->findAttribute(NtfsAttribute::dataType, nullptr)->openStream(volume->boot());
    Ref<NtfsBitmap> bitmap = NtfsBitmap::create(stream, volume->boot()->clusterBytes());
    ASSERT_TRUE(bitmap);
    uint64_t const first = bitmap->findClear(3, clusters / 2, clusters);
    ASSERT_LT(first, clusters);
    ASSERT_TRUE(bitmap->setBits(first, first + 3, true));
    Ref<NtfsRecord> badRecord = volume->readRecord(8);
    Ref<NtfsAttribute> bad = badRecord->findAttribute(NtfsAttribute::dataType, "$Bad");
    Ref<NtfsRunList> runs = NtfsRunList::create();
    ASSERT_TRUE(runs->ins(0, NtfsRun { 0, first, true }) && runs->ins(1, NtfsRun { first, 3, false })
                && runs->ins(2, NtfsRun { 0, clusters - first - 3, true }));
    Ref<NtfsAttribute> listed = bad->rebuilt(*runs, clusters * volume->boot()->clusterBytes(), 0,
                                             volume->boot()->clusterBytes());
    ASSERT_TRUE(listed && badRecord->replaceAttribute(bad, listed));
    ASSERT_TRUE(volume->writeRecord(8, *badRecord));
    std::string const marked = scratch.path("marked.img");
    writeImage(marked, deviceBytes(*device));
    fattest::CommandResult const seen = fattest::run("ntfsresize --info --no-action -f " + quoted(marked));
    EXPECT_NE(seen.output.find("bad sectors"), std::string::npos) << seen.output;

    volume = NTFSVolume::create(device);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->badClusters()->runCount(), 1u);
    EXPECT_TRUE(volume->clearBadClusters());
    EXPECT_EQ(volume->getFreeBlocks(), freeBefore);
    std::string const cleared = scratch.path("cleared.img");
    writeImage(cleared, deviceBytes(*device));
    EXPECT_EQ(checkResized(scratch, source, cleared, fileNames(source)), "");
    fattest::CommandResult const info = fattest::run("ntfsinfo -m -f " + quoted(cleared));
    uint32_t const perCluster = f.clusterBytes / f.sectorBytes;
    EXPECT_EQ(freeBefore,
              number(field(info.output, "Free Clusters")) * perCluster
                  + (volume->getTotalBlocks() - clusters * perCluster));
}

// Where the unnamed data attribute of a record lies in an image, and its first run.
struct DataAttribute {
    size_t at = 0; // byte offset of the attribute in the image
    size_t pairs = 0; // of its mapping pairs
    uint32_t offsetBytes = 0; // of the first pair's cluster number
    uint64_t lcn = 0;
    uint64_t length = 0;
};

DataAttribute dataAttributeOf(std::string const& image, size_t record)
{
    DataAttribute found;
    auto le = [&](size_t at, uint32_t bytes) {
        uint64_t value = 0;
        for (uint32_t i = bytes; i-- > 0;)
            value = value << 8 | uint8_t(image[at + i]);
        return value;
    };
    for (size_t at = record + le(record + 0x14, 2); le(at, 4) != 0xFFFFFFFF && le(at + 4, 4) != 0;
         at += le(at + 4, 4)) {
        if (le(at, 4) != NtfsAttribute::dataType || image[at + 9] != 0 || image[at + 8] == 0)
            continue;
        found.at = at;
        found.pairs = at + le(at + 0x20, 2);
        uint8_t const header = uint8_t(image[found.pairs]);
        uint32_t const lengthBytes = header & 0xF;
        found.offsetBytes = header >> 4;
        found.length = le(found.pairs + 1, lengthBytes);
        found.lcn = le(found.pairs + 1 + lengthBytes, found.offsetBytes);
        return found;
    }
    ADD_FAILURE() << "no data attribute in the record at " << record;
    return found;
}

// Damaged cluster bitmaps, made on a volume that mkntfs made and ntfscp filled:
// a bitmap that is shorter than the volume or cannot be read is not believed, and
// the volume is copied whole with a line in the log; one that leaves clusters of
// files free (zeros read in its place, system files marked free) loses nothing,
// as the records hold those clusters. The copy (with a target of the same size
// and a larger one) keeps every file as ntfscat reads it from the source, and
// ntfsfix -n says of it what it says of the source; a volume copied whole is not
// grown.
TEST_F(NtfsOracleProbeTest, DamagedBitmapLosesNoFile)
{
    Fixture const f { 512, 4096, 0, 16, "Damaged" };
    fattest::ScratchDir scratch;
    std::string const clean = scratch.path("clean.img");
    ASSERT_TRUE(makeVolume(scratch, clean, f, 21));
    std::vector<std::string> const names = fileNames(clean);
    ASSERT_GE(names.size(), 10u);
    std::string const original = fattest::readFile(clean);
    uint32_t const clusterBytes = f.clusterBytes;
    uint64_t const clusters = le64(original, 0x28) / (clusterBytes / f.sectorBytes);
    uint64_t const mftCluster = le64(original, 0x30);
    size_t const recordSize = 1024;
    size_t const bitmapRecord = mftCluster * clusterBytes + 6 * recordSize;
    DataAttribute const bitmap = dataAttributeOf(original, bitmapRecord);
    DataAttribute const mft = dataAttributeOf(original, mftCluster * clusterBytes);
    DataAttribute const log = dataAttributeOf(original, mftCluster * clusterBytes + 2 * recordSize);
    ASSERT_GT(bitmap.length, 0u);
    ASSERT_LT(bitmap.pairs + 8, bitmapRecord + 510) << "pairs under the fix-up bytes";
    // A free stretch as long as the bitmap, whose cluster number the first pair holds.
    uint32_t const perCluster = clusterBytes / f.sectorBytes;
    Runs const used = fattest::ntfsUsedMapOf(scratch, clean, f.sectorBytes);
    uint64_t spare = 0;
    for (size_t i = 0; i + 1 < used.size() && spare == 0; ++i) {
        uint64_t const first = (uint64_t(used[i].second) + perCluster) / perCluster;
        uint64_t const end = used[i + 1].first / perCluster;
        if (end >= first + bitmap.length && first + bitmap.length < uint64_t(1) << (8 * bitmap.offsetBytes - 1))
            spare = first;
    }
    ASSERT_NE(spare, 0u);

    auto putLe = [](std::string& image, size_t at, uint64_t value, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; ++i)
            image[at + i] = char(value >> (8 * i));
    };
    // Clears the bitmap's bits of the clusters [first, first + count).
    auto clearBits = [&](std::string& image, uint64_t first, uint64_t count) {
        for (uint64_t c = first; c < first + count; ++c)
            image[bitmap.lcn * clusterBytes + c / 8] &= char(~(1 << (c % 8)));
    };
    struct Case {
        char const* name;
        std::function<void(std::string&)> damage;
        bool believed;
    };
    Case const cases[] = {
        { "undamaged", [](std::string&) {}, true },
        { "run pointing at zeros",
          [&](std::string& image) {
              // A free stretch, zeroed, named as the bitmap's place.
              image.replace(size_t(spare * clusterBytes), size_t(bitmap.length * clusterBytes),
                            size_t(bitmap.length * clusterBytes), '\0');
              putLe(image, bitmap.pairs + 1 + (uint8_t(image[bitmap.pairs]) & 0xF), spare, bitmap.offsetBytes);
          },
          true },
        { "run past the end",
          [&](std::string& image) {
              putLe(image, bitmap.pairs + 1 + (uint8_t(image[bitmap.pairs]) & 0xF), clusters + 16, bitmap.offsetBytes);
          },
          false },
        { "size below the volume",
          [&](std::string& image) {
              putLe(image, bitmap.at + 0x30, clusters / 16, 8);
              putLe(image, bitmap.at + 0x38, clusters / 16, 8);
          },
          false },
        { "record zeroed", [&](std::string& image) { image.replace(bitmapRecord, recordSize, recordSize, '\0'); },
          false },
        { "bad signature", [&](std::string& image) { image.replace(bitmapRecord, 4, "BAAD"); }, false },
        { "fix-up mismatch", [&](std::string& image) { image[bitmapRecord + 510] ^= 0x5A; }, false },
        { "$MFT marked free", [&](std::string& image) { clearBits(image, mft.lcn, mft.length); }, true },
        { "$LogFile marked free", [&](std::string& image) { clearBits(image, log.lcn + 1, 1); }, true },
        { "boot sector marked free", [&](std::string& image) { clearBits(image, 0, 1); }, true },
    };
    std::string const source = scratch.path("source.img");
    std::string const target = scratch.path("target.img");
    std::string const a = scratch.path("cat-a");
    std::string const b = scratch.path("cat-b");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = original;
        c.damage(damaged);
        std::ofstream(source, std::ios::binary | std::ios::trunc) << damaged;
        size_t const sourceBlocks = damaged.size() / f.sectorBytes;
        // Every file as ntfscat reads it from the source: its exit code and bytes
        // (on failure it prints messages that name the image: no bytes kept).
        std::vector<std::pair<int, std::string>> fromSource;
        for (auto const& name : names) {
            int const code = fattest::run("ntfscat -f " + quoted(source) + " " + quoted(name) + " > " + quoted(a))
                                 .exitCode;
            fromSource.emplace_back(code, code == 0 ? fattest::readFile(a) : std::string());
        }
        int const sourceFix = fattest::run("ntfsfix -n " + quoted(source)).exitCode;
        for (size_t targetBlocks : { sourceBlocks, sourceBlocks + sourceBlocks / 4 }) {
            SCOPED_TRACE(targetBlocks);
            clearLog();
            Ref<FsVolume> volume = probeFileSystem(GuardedBlockDev::create(ImageFileBlockDev::open(source), false));
            ASSERT_TRUE(volume);
            EXPECT_EQ(volume->getType(), c.believed ? FsType::Ntfs : FsType::BlockRange);
            EXPECT_EQ(logText().find("$Bitmap") != std::string::npos, !c.believed) << logText();
            std::remove(target.c_str());
            ASSERT_EQ(fattest::run("truncate -s " + std::to_string(targetBlocks * f.sectorBytes) + " " + quoted(target))
                          .exitCode,
                      0);
            for (auto const& run : fattest::walk(*volume->usedExtents(), true)) {
                std::string const piece = fattest::readBytes(source, uint64_t(run.first) * f.sectorBytes,
                                                             size_t(run.second - run.first + 1) * f.sectorBytes);
                fattest::writeAt(target, uint64_t(run.first) * f.sectorBytes, piece.data(), piece.size());
            }
            volume = Ref<FsVolume>();
            Ref<FsVolume> copied = probeFileSystem(ImageFileBlockDev::open(target));
            ASSERT_TRUE(copied);
            bool const grown = copied->resize(targetBlocks, nullptr, nullptr);
            EXPECT_EQ(grown, c.believed && targetBlocks > sourceBlocks);
            copied = Ref<FsVolume>();
            if (!c.believed) {
                EXPECT_TRUE(fattest::readBytes(target, 0, damaged.size()) == damaged);
            }
            // A volume copied whole into a larger target has the source's bytes
            // (above) but no backup boot sector at the target's end, where ntfsfix
            // looks for one.
            if (!c.believed && targetBlocks > sourceBlocks)
                continue;
            EXPECT_EQ(fattest::run("ntfsfix -n " + quoted(target)).exitCode, sourceFix);
            for (size_t i = 0; i < names.size(); ++i) {
                int const code = fattest::run("ntfscat -f " + quoted(target) + " " + quoted(names[i]) + " > "
                                              + quoted(b))
                                     .exitCode;
                EXPECT_EQ(code, fromSource[i].first) << names[i];
                if (code == 0) {
                    EXPECT_TRUE(fattest::readFile(b) == fromSource[i].second) << names[i];
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NtfsResizeOracleTest,
    ::testing::Values(ResizeCase { { 512, 512, 0, 8, "Small" }, 2, 1, 0, "Clusters512Doubled" },
                      ResizeCase { { 512, 1024, 63, 16, "Disk 1" }, 1, 1, 64, "Clusters1KBarelyLarger" },
                      ResizeCase { { 512, 4096, 63, 16, "Korvane Data" }, 8, 1, 0, "Clusters4KMuchLarger" },
                      ResizeCase { { 512, 16384, 2048, 32, "Sixteen K" }, 3, 2, 5, "Clusters16KLarger" },
                      ResizeCase { { 512, 65536, 0, 32, "Big clusters" }, 5, 1, 0, "Clusters64KMuchLarger" },
                      ResizeCase { { 4096, 4096, 256, 16, "4K sectors" }, 2, 1, 0, "Sectors4KDoubled" },
                      ResizeCase { { 512, 4096, 0, 16, "Shrunk" }, 3, 4, 0, "Clusters4KShrunk" },
                      ResizeCase { { 512, 1024, 0, 16, "Least" }, 0, 1, 0, "Clusters1KShrunkToTheLeast" }),
    [](::testing::TestParamInfo<ResizeCase> const& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Fixtures, NtfsOracleTest,
    ::testing::Values(Fixture { 512, 512, 0, 8, "Small" }, Fixture { 512, 1024, 63, 16, "Disk 1" },
                      Fixture { 512, 2048, 2048, 16, "x" }, Fixture { 512, 4096, 63, 32, "Korvane Data" },
                      Fixture { 512, 8192, 0, 32, "Eight" }, Fixture { 512, 16384, 2048, 32, "Sixteen K" },
                      Fixture { 512, 32768, 63, 64, "ThirtyTwo" }, Fixture { 512, 65536, 1000000, 64, "Big clusters" },
                      Fixture { 4096, 4096, 256, 16, "4K sectors" }, Fixture { 4096, 65536, 0, 32, "4K and 64K" }));

}
