#include "copyengine/ntfs/NTFSVolume.h"

#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using fattest::Runs;
using imagetest::ImageTest;
using ntfstest::Volume;
using ntfstest::VolumeSpec;

std::string text(Ref<String> const& value)
{
    std::string out;
    for (uint32_t i = 0; i < value->length(); ++i)
        out += value->at(i);
    return out;
}

class NTFSVolumeTest : public ImageTest {
protected:
    // The log lines without their prefixes.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::string const all = logText();
        size_t start = 0;
        while (start < all.size()) {
            size_t const end = all.find("\r\n", start);
            std::string const line = all.substr(start, end - start);
            size_t const bracket = line.find("] ");
            out.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        return out;
    }

    Ref<NTFSVolume> open(Volume const& volume)
    {
        device = volume.device();
        return NTFSVolume::create(device);
    }

    Ref<MemoryBlockDev> device;
};

// What the used-area walk must hand out, cluster by cluster as the rule reads:
// used clusters (bitmap bit set, not bad) start and extend runs, at most
// gap / spc free clusters are bridged, a bad cluster ends a run; then the
// sectors after the last cluster up to the backup boot sector.
Runs expectedRuns(std::vector<bool> const& bits, std::vector<bool> const& bad, uint32_t spc, uint32_t gap,
                  uint64_t totalSectors, uint32_t deviceBlocks)
{
    uint64_t const clusters = bits.size();
    auto used = [&](uint64_t c) { return bits[c] && !bad[c]; };
    Runs runs;
    uint64_t c = 0;
    bool lastReachesEnd = false;
    for (;;) {
        while (c < clusters && !used(c))
            ++c;
        if (c >= clusters)
            break;
        uint64_t const first = c;
        uint64_t last = c;
        uint64_t free = 0;
        for (++c; c < clusters; ++c) {
            if (free > gap / spc || bad[c])
                break;
            if (used(c)) {
                last = c;
                free = 0;
            } else {
                ++free;
            }
        }
        c = last + 1;
        runs.push_back({ uint32_t(first * spc), uint32_t((last + 1) * spc - 1) });
        lastReachesEnd = last + 1 == clusters;
    }
    uint64_t const tailFirst = clusters * spc;
    uint64_t const tailLast = std::min<uint64_t>(totalSectors, deviceBlocks - 1);
    if (tailFirst <= tailLast) {
        if (lastReachesEnd)
            runs.back().second = uint32_t(tailLast);
        else
            runs.push_back({ uint32_t(tailFirst), uint32_t(tailLast) });
    }
    return runs;
}

// The runs with the gap bound 0: the used cluster runs less the bad ones.
Runs exactRuns(Volume const& volume)
{
    std::vector<bool> bits(volume.totalClusters), bad(volume.totalClusters);
    for (auto const& run : volume.usedClusterRuns())
        for (uint64_t c = run.first; c <= run.second; ++c)
            bits[c] = true;
    for (auto const& span : volume.spec.bad)
        for (uint64_t c = span.first; c < span.first + span.second; ++c)
            bad[c] = true;
    return expectedRuns(bits, bad, volume.spec.sectorsPerCluster, 0, volume.spec.totalSectors,
                        volume.spec.deviceBlocks);
}

Runs walkWithGap(NTFSVolume& volume, uint32_t gap)
{
    volume.setMaxGap(gap);
    return fattest::walk(volume, true);
}

TEST_F(NTFSVolumeTest, OpensAndAnswersItsIdentity)
{
    VolumeSpec spec;
    spec.volumeFlags = 0x81;
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    EXPECT_EQ(lines(),
              (std::vector<std::string> { "NTFS version: 3.1", "Flags: 81", "Sectors in volume: 7FF",
                                          "First cluster of $MFT: 10" }));
    EXPECT_EQ(volume->getType(), FsType::Ntfs);
    EXPECT_EQ(volume->getTotalBlocks(), 2047u);
    EXPECT_EQ(volume->version(), 0x301u);
    EXPECT_EQ(volume->getVolumeIdSize(), 8u);
    uint8_t id[8] = {};
    ASSERT_TRUE(volume->getVolumeId(id, 8));
    EXPECT_EQ(std::memcmp(id, "\x88\x77\x66\x55\x44\x33\x22\x11", 8), 0);
    EXPECT_FALSE(volume->getVolumeId(id, 4));
    EXPECT_EQ(text(volume->getVolumeLabel()), "Korvane");
    EXPECT_EQ(volume->getMaxGap(), 256u);
    EXPECT_EQ(volume->runInfo(100000), 0u);
    EXPECT_EQ(volume->usedExtents()->volume(), Ref<FsVolume>(volume));
    uint64_t upper = 0, ceiling = 0;
    volume->getSizeLimits(nullptr, &upper, &ceiling);
    EXPECT_EQ(upper, uint64_t(1) << 39);
    EXPECT_EQ(ceiling, ~uint64_t(0));

    ASSERT_TRUE(volume->findRecordByName("$Boot"));
    EXPECT_FALSE(volume->findRecordByName("$boot"));
    EXPECT_FALSE(volume->findRecordByName("$Boo"));
    EXPECT_FALSE(volume->findRecordByName("file99"));
    EXPECT_TRUE(volume->readRecord(15));
    EXPECT_FALSE(volume->readRecord(16));
    EXPECT_FALSE(volume->readRecord(~uint64_t(0)));
}

TEST_F(NTFSVolumeTest, ProbeFindsNtfsAfterFat)
{
    Ref<FsVolume> volume = probeFileSystem(ntfstest::buildVolume(VolumeSpec()).device());
    std::vector<std::string> const all = lines();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front(), "Probing for FAT...");
    EXPECT_EQ(all[1], "Probing for NTFS...");
    EXPECT_EQ(all.back(), "Detected NTFS");
    EXPECT_EQ(volume->getType(), FsType::Ntfs);
    EXPECT_EQ(volume->usedExtents()->getMaxGap(), 256u);
}

TEST_F(NTFSVolumeTest, UsedRunsFollowTheBitmapAcrossPieces)
{
    // 16383 clusters of one sector: the bitmap spans four clusters.
    VolumeSpec spec;
    spec.deviceBlocks = 16384;
    spec.totalSectors = 16383;
    spec.used = { { 100, 10 }, { 200, 1 }, { 203, 5 }, { 4090, 10 }, { 4127, 1 }, { 8190, 3 }, { 16380, 3 } };
    Volume built = ntfstest::buildVolume(spec);
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume);
    Runs const exact = exactRuns(built);
    EXPECT_EQ(exact.back(), (std::pair<uint32_t, uint32_t>(16380, 16383))); // the tail joins the last run
    EXPECT_EQ(walkWithGap(*volume, 0), exact);
    EXPECT_EQ(walkWithGap(*volume, 256), (Runs { { 0, 207 }, { 4090, 4127 }, { 8190, 8192 }, { 16380, 16383 } }));
    uint64_t used = 0;
    for (auto const& run : built.usedClusterRuns())
        used += run.second - run.first + 1;
    EXPECT_EQ(volume->getFreeBlocks(), 16383 - used);
    uint64_t minimum = 0;
    volume->getSizeLimits(&minimum, nullptr, nullptr);
    EXPECT_EQ(minimum, 16383u);
}

TEST_F(NTFSVolumeTest, GapBoundBridgesFreeClustersUpToItsSize)
{
    // Clusters of 8 blocks: the bound of 256 blocks bridges 32 free clusters.
    VolumeSpec spec;
    spec.sectorsPerCluster = 8;
    spec.deviceBlocks = 16384;
    spec.totalSectors = 16383;
    spec.used = { { 500, 1 }, { 533, 1 }, { 600, 1 }, { 634, 1 } };
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    Runs const runs = walkWithGap(*volume, 256);
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[1], (std::pair<uint32_t, uint32_t>(500 * 8, 534 * 8 - 1)));
    EXPECT_EQ(runs[2], (std::pair<uint32_t, uint32_t>(600 * 8, 601 * 8 - 1)));
    EXPECT_EQ(runs[3], (std::pair<uint32_t, uint32_t>(634 * 8, 635 * 8 - 1)));
    // The last cluster is free: the tail runs from the end of cluster 2046 to
    // the backup boot sector.
    EXPECT_EQ(runs[4], (std::pair<uint32_t, uint32_t>(2047 * 8, 16383)));
    uint64_t minimum = 0;
    volume->getSizeLimits(&minimum, nullptr, nullptr);
    EXPECT_EQ(minimum, 635u * 8);
}

TEST_F(NTFSVolumeTest, BadClustersEndRunsAndAreNeverHandedOut)
{
    VolumeSpec spec;
    spec.used = { { 100, 10 }, { 300, 1 }, { 310, 1 } };
    spec.bad = { { 105, 2 }, { 305, 1 }, { 1000, 3 } };
    Volume built = ntfstest::buildVolume(spec);
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->badClusters()->runCount(), 3u);
    EXPECT_EQ(walkWithGap(*volume, 256), (Runs { { 0, 104 }, { 107, 300 }, { 310, 310 }, { 2047, 2047 } }));
    EXPECT_EQ(walkWithGap(*volume, 0), exactRuns(built));
}

// A bad-cluster list that also holds clusters of a file (a list that lies, or a
// cluster that went bad under the file): the file's clusters are copied, bad or
// not; the clusters only the list holds stay out and still end a run.
TEST_F(NTFSVolumeTest, ClustersARecordHoldsAreHandedOutWhereTheBadListHoldsThemToo)
{
    VolumeSpec spec;
    spec.used = { { 100, 10 }, { 300, 1 }, { 310, 1 }, { 1198, 8 } };
    spec.bad = { { 105, 2 }, { 305, 1 }, { 1000, 3 }, { 1200, 4 } };
    Volume built = ntfstest::buildVolume(spec);
    built.putRecord(
        9,
        ntfstest::recordBytes(built.recordSize, 9,
                              { ntfstest::fileNameAttribute("file9"),
                                ntfstest::nonResidentAttribute(0x80, "", ntfstest::encodeRuns({ { 1198, 8, false } }),
                                                               8 * 512, 8 * 512) }));
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume);
    EXPECT_EQ(walkWithGap(*volume, 256),
              (Runs { { 0, 104 }, { 107, 300 }, { 310, 310 }, { 1198, 1205 }, { 2047, 2047 } }));
    Runs const exact = walkWithGap(*volume, 0);
    EXPECT_NE(std::find(exact.begin(), exact.end(), std::pair<uint32_t, uint32_t>(1198, 1205)), exact.end());
    EXPECT_EQ(std::find_if(exact.begin(), exact.end(),
                           [](auto const& run) { return run.first <= 1000 && 1000 <= run.second; }),
              exact.end());
}

// A base record in use whose attribute list places a stream of it in another
// record: that record is walked whatever its own in-use flag says, as the file
// reads through the list; a record the list names that cannot be read, or that
// lies past the table, leaves the clusters in use unknown.
TEST_F(NTFSVolumeTest, RecordsThatAnAttributeListNamesAreWalkedWhateverTheirFlag)
{
    struct Case {
        char const* what;
        bool baseInUse;
        bool extensionInUse;
        bool extensionZeroed;
        uint64_t named;
        bool opens;
        bool claimed;
        char const* message;
    };
    Case const cases[] = {
        { "extension in use", true, true, false, 10, true, true, "" },
        { "extension's flag clear", true, false, false, 10, true, true, "" },
        { "base not in use", false, false, false, 10, true, false, "" },
        { "extension zeroed", true, false, true, 10, false, false, "extension record that cannot be read: A" },
        { "list naming a record past the table", true, false, false, 40, false, false,
          "attribute list naming a record past the table: 28" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Volume built = ntfstest::buildVolume(VolumeSpec());
        std::vector<uint8_t> base = ntfstest::recordBytes(
            built.recordSize, 9,
            { ntfstest::fileNameAttribute("file9"),
              ntfstest::attributeListAttribute(
                  { { 0x30, "", 0, ntfstest::reference(9) }, { 0x80, "", 0, ntfstest::reference(c.named) } }) });
        ntfstest::setRecordHeader(base, c.baseInUse, 0);
        built.putRecord(9, base);
        std::vector<uint8_t> extension = ntfstest::recordBytes(
            built.recordSize, 10,
            { ntfstest::nonResidentAttribute(0x80, "", ntfstest::encodeRuns({ { 1500, 64, false } }), 64 * 512,
                                             64 * 512) });
        ntfstest::setRecordHeader(extension, c.extensionInUse, ntfstest::reference(9));
        if (c.extensionZeroed)
            extension.assign(extension.size(), 0);
        built.putRecord(10, extension);
        clearLog();
        Ref<NTFSVolume> volume = open(built);
        ASSERT_EQ(bool(volume), c.opens) << logText();
        if (!c.opens) {
            EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
            EXPECT_EQ(probeFileSystem(built.device())->getRefusal(), VolumeRefusal::damagedRecord);
            continue;
        }
        Runs const runs = walkWithGap(*volume, 0);
        bool const held = std::find(runs.begin(), runs.end(), std::pair<uint32_t, uint32_t>(1500, 1563)) != runs.end();
        EXPECT_EQ(held, c.claimed);
    }
}

// A table whose own data lies in two pieces, the second named by record 0's
// attribute list (as on a volume that aged): every record is read through it,
// and a list that does not hold together leaves the clusters in use unknown.
TEST_F(NTFSVolumeTest, TableSpreadByItsAttributeListIsReadThroughIt)
{
    VolumeSpec spec;
    spec.deviceBlocks = 4096;
    spec.totalSectors = 4095;
    spec.records = 32;
    spec.tableSplit = 16;
    spec.tablePieceRecord = 12;
    uint64_t const splitVcn = 32; // 16 records of 1024 bytes in clusters of 512
    auto fileBeyondTheSplit = [](Volume& v) {
        v.putRecord(20,
                    ntfstest::recordBytes(
                        v.recordSize, 20,
                        { ntfstest::fileNameAttribute("file20"),
                          ntfstest::nonResidentAttribute(0x80, "", ntfstest::encodeRuns({ { 3000, 10, false } }),
                                                         10 * 512, 10 * 512) }));
    };
    Volume built = ntfstest::buildVolume(spec);
    fileBeyondTheSplit(built);
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume) << logText();
    Ref<NtfsRecord> record = volume->readRecord(20);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->findAttribute(0x80, nullptr));
    EXPECT_TRUE(volume->readRecord(31));
    EXPECT_FALSE(volume->readRecord(32));
    Runs const runs = walkWithGap(*volume, 0);
    EXPECT_NE(std::find(runs.begin(), runs.end(), std::pair<uint32_t, uint32_t>(3000, 3009)), runs.end());

    auto rebuild = [](Volume& v, uint32_t n, std::vector<std::vector<uint8_t>> attributes, uint64_t base) {
        std::vector<uint8_t> bytes = ntfstest::recordBytes(v.recordSize, n, attributes);
        ntfstest::setRecordHeader(bytes, true, base);
        v.putRecord(n, bytes);
    };
    struct Case {
        char const* what;
        std::function<void(Volume&)> damage;
        uint32_t pieceRecord;
    };
    Case const cases[] = {
        { "piece out of order",
          [&](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 0);
              attributes[1] = ntfstest::attributeListAttribute({ { 0x30, "", 0, ntfstest::reference(0) },
                                                                 { 0x80, "", 0, ntfstest::reference(0) },
                                                                 { 0x80, "", splitVcn + 1, ntfstest::reference(12) } });
              rebuild(v, 0, attributes, 0);
          },
          12 },
        { "piece in a record of another file",
          [&](Volume& v) { rebuild(v, 12, ntfstest::systemRecordAttributes(v, 12), ntfstest::reference(5, 5)); }, 12 },
        { "piece in a base record", [&](Volume& v) { rebuild(v, 12, ntfstest::systemRecordAttributes(v, 12), 0); },
          12 },
        { "piece that starts elsewhere",
          [&](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 12);
              attributes[0] = ntfstest::withLowestVcn(attributes[0], splitVcn - 1, 33);
              rebuild(v, 12, attributes, ntfstest::reference(0));
          },
          12 },
        { "piece in a record only the piece reaches", [](Volume&) {}, 20 },
        { "piece record zeroed", [](Volume& v) { v.putRecord(12, std::vector<uint8_t>(v.recordSize, 0)); }, 12 },
        { "list entry of no length",
          [&](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 0);
              std::vector<uint8_t> value = ntfstest::attributeListValue(
                  { { 0x30, "", 0, ntfstest::reference(0) }, { 0x80, "", 0, ntfstest::reference(0) } });
              value.resize(value.size() + 0x20, 0);
              attributes[1] = ntfstest::residentAttribute(0x20, "", value);
              rebuild(v, 0, attributes, 0);
          },
          12 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeSpec damagedSpec = spec;
        damagedSpec.tablePieceRecord = c.pieceRecord;
        Volume damaged = ntfstest::buildVolume(damagedSpec);
        if (c.pieceRecord != 20)
            fileBeyondTheSplit(damaged);
        c.damage(damaged);
        clearLog();
        EXPECT_FALSE(open(damaged));
        EXPECT_NE(logText().find("NTFS: no $MFT data"), std::string::npos) << logText();
        EXPECT_EQ(probeFileSystem(damaged.device())->getRefusal(), VolumeRefusal::damagedRecord);
    }
}

// The table is read in pieces of many records, not one read a record; a record in
// use that cannot be read is named, wherever it lies in its piece.
TEST_F(NTFSVolumeTest, TableIsReadInLargePiecesAndAnUnreadableRecordIsNamed)
{
    VolumeSpec spec;
    spec.deviceBlocks = 8192;
    spec.totalSectors = 8191;
    spec.records = 512;
    Volume built = ntfstest::buildVolume(spec);
    uint32_t const blockOf300 = uint32_t(built.recordOffset(300) / 512);
    struct Case {
        char const* what;
        uint32_t failing;
        bool opens;
    };
    Case const cases[] = {
        { "every block readable", 0, true },
        { "the first block of a record", blockOf300, false },
        { "the last block of a record", blockOf300 + 1, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<FaultyBlockDev> faulty = FaultyBlockDev::create(built.device());
        if (c.failing != 0)
            faulty->failReads(c.failing, 1);
        clearLog();
        EXPECT_EQ(bool(NTFSVolume::create(faulty)), c.opens) << logText();
        if (!c.opens) {
            EXPECT_NE(logText().find("NTFS: record in use that cannot be read: 12C\r\n"), std::string::npos)
                << logText();
            continue;
        }
        // 512 records of 1024 bytes: 512 reads one by one.
        EXPECT_LT(faulty->counters().reads, 64u);
    }
}

TEST_F(NTFSVolumeTest, WalkMatchesTheRuleOnRandomVolumes)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        VolumeSpec spec;
        spec.sectorsPerCluster = 1u << (random() % 4);
        spec.deviceBlocks = 4096 + uint32_t(random() % 8192);
        spec.totalSectors = spec.deviceBlocks - 1 - random() % 3;
        uint64_t const clusters = spec.totalSectors / spec.sectorsPerCluster;
        for (int i = 0; i < 30; ++i)
            spec.used.push_back({ random() % clusters, 1 + random() % 40 });
        for (int i = 0; i < 4; ++i) {
            uint64_t const first = 64 + random() % (clusters - 80);
            spec.bad.push_back({ first, 1 + random() % 3 });
        }
        // Overlapping bad runs in the description would make a bad run list.
        std::sort(spec.bad.begin(), spec.bad.end());
        for (size_t i = 1; i < spec.bad.size(); ++i)
            if (spec.bad[i].first < spec.bad[i - 1].first + spec.bad[i - 1].second)
                spec.bad[i].first = spec.bad[i - 1].first + spec.bad[i - 1].second;
        while (!spec.bad.empty() && spec.bad.back().first + spec.bad.back().second > clusters)
            spec.bad.pop_back();
        Volume built = ntfstest::buildVolume(spec);
        Ref<NTFSVolume> volume = open(built);
        ASSERT_TRUE(volume) << round;

        std::vector<bool> bits(clusters), bad(clusters);
        uint64_t set = 0;
        for (auto const& run : built.usedClusterRuns())
            for (uint64_t c = run.first; c <= run.second; ++c, ++set)
                bits[c] = true;
        for (auto const& span : spec.bad)
            for (uint64_t c = span.first; c < span.first + span.second; ++c)
                bad[c] = true;
        for (uint32_t gap : { 0u, 8u, 100u, 256u, 5000u })
            EXPECT_EQ(walkWithGap(*volume, gap),
                      expectedRuns(bits, bad, spec.sectorsPerCluster, gap, spec.totalSectors, spec.deviceBlocks))
                << "round " << round << " gap " << gap;
        EXPECT_EQ(volume->getFreeBlocks(), spec.totalSectors - set * spec.sectorsPerCluster) << round;
        uint64_t minimum = 0;
        volume->getSizeLimits(&minimum, nullptr, nullptr);
        EXPECT_EQ(minimum, (built.usedClusterRuns().back().second + 1) * spec.sectorsPerCluster) << round;
    }
}

TEST_F(NTFSVolumeTest, WholeMapAndTheEndOfAWalk)
{
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(VolumeSpec()));
    ASSERT_TRUE(volume);
    EXPECT_EQ(fattest::walk(*volume, false), (Runs { { 0, 2047 } }));
    volume->rewind(true);
    uint32_t run[2];
    while (volume->next(run)) {}
    EXPECT_EQ(run[0], 0xFFFFFFFFu);
    EXPECT_EQ(run[1], 0xFFFFFFFFu);
    EXPECT_FALSE(volume->next(run));
    volume->rewind(true);
    EXPECT_TRUE(volume->next(run));
    EXPECT_EQ(run[0], 0u);
}

TEST_F(NTFSVolumeTest, WritesTheSerialNumberAndTheBootGeometry)
{
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(VolumeSpec()));
    ASSERT_TRUE(volume);
    uint8_t const serial[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    EXPECT_FALSE(volume->setVolumeId(serial, 4));
    EXPECT_TRUE(device->writtenBlocks().empty());
    EXPECT_TRUE(volume->setVolumeId(serial, 8));
    EXPECT_EQ(std::memcmp(device->block(0) + 0x48, serial, 8), 0);
    uint8_t back[8] = {};
    EXPECT_TRUE(volume->getVolumeId(back, 8));
    EXPECT_EQ(std::memcmp(back, serial, 8), 0);

    EXPECT_TRUE(volume->setBootGeometry(16, 32));
    EXPECT_EQ(device->block(0)[0x18], 32);
    EXPECT_EQ(device->block(0)[0x1A], 16);
    EXPECT_EQ(std::memcmp(device->block(0) + 3, "NTFS    ", 8), 0);
    EXPECT_EQ(device->writtenBlocks(), (std::vector<uint32_t> { 0, 0, 0 }));
}

TEST_F(NTFSVolumeTest, LabelKeepsTheLowByteOfEachCharacter)
{
    VolumeSpec spec;
    spec.label = u"A\u0142b\u20AC";
    Ref<NTFSVolume> volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    EXPECT_EQ(text(volume->getVolumeLabel()), "ABb\xAC");

    spec.label = u"";
    volume = open(ntfstest::buildVolume(spec));
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->getVolumeLabel()->isEmpty());
}

TEST_F(NTFSVolumeTest, SectorsOf4096Bytes)
{
    VolumeSpec spec;
    spec.bytesPerSector = 4096;
    spec.deviceBlocks = 1024;
    spec.totalSectors = 1023;
    spec.recordSizeByte = 0x01; // one cluster: 4096 bytes, eight fix-up strides
    spec.used = { { 500, 20 } };
    Volume built = ntfstest::buildVolume(spec);
    Ref<NTFSVolume> volume = open(built);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->boot()->recordSize(), 4096u);
    EXPECT_EQ(text(volume->getVolumeLabel()), "Korvane");
    EXPECT_EQ(walkWithGap(*volume, 0), exactRuns(built));
}

TEST_F(NTFSVolumeTest, VolumeLargerThanItsDeviceIsRefused)
{
    struct Case {
        uint32_t deviceBlocks;
        uint64_t totalSectors;
        bool opens;
    };
    Case const cases[] = {
        { 2048, 2047, true },
        { 2048, 2048, true },
        { 2048, 2049, false },
        { 1024, 2047, false },
        { 2048, uint64_t(1) << 40, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.totalSectors);
        VolumeSpec spec;
        spec.used = { { 1000, 10 } };
        Volume built = ntfstest::buildVolume(spec);
        // The same volume claiming another size, on a device of another size.
        built.image.resize(size_t(c.deviceBlocks) * 512);
        for (int i = 0; i < 8; ++i)
            built.image[0x28 + i] = uint8_t(c.totalSectors >> (8 * i));
        clearLog();
        EXPECT_EQ(bool(open(built)), c.opens);
        bool const refused = logText().find("ERROR] NTFS boot sector with an impossible layout") != std::string::npos;
        EXPECT_EQ(refused, !c.opens);
        // A boot sector, not a record: no damaged record is told.
        EXPECT_EQ(probeFileSystem(built.device())->getRefusal(), VolumeRefusal::none);
    }
}

TEST_F(NTFSVolumeTest, UnreadableBitmapCountsAsUsed)
{
    Volume built = ntfstest::buildVolume(VolumeSpec());
    device = built.device();
    device->failReadOf(uint32_t(built.bitmapCluster));
    clearLog();
    Ref<NTFSVolume> volume = NTFSVolume::create(device);
    ASSERT_TRUE(volume);
    EXPECT_EQ(walkWithGap(*volume, 0), (Runs { { 0, 2047 } }));
    EXPECT_NE(logText().find("ERROR] Couldn't read $Bitmap at byte 0"), std::string::npos);
    EXPECT_EQ(volume->getFreeBlocks(), 0u);
}

TEST_F(NTFSVolumeTest, RefusesDamagedVolumes)
{
    struct Case {
        char const* what;
        void (*damage)(Volume&);
        char const* message;
    };
    auto rebuild = [](Volume& volume, uint32_t n, std::vector<std::vector<uint8_t>> attributes) {
        volume.putRecord(n, ntfstest::recordBytes(volume.recordSize, n, attributes));
    };
    static decltype(rebuild)* const rebuildRecord = &rebuild;
    Case const cases[] = {
        { "fix-up mismatch in $MFT", [](Volume& v) { v.image[v.recordOffset(0) + 1022] ^= 1; },
          "update sequence mismatch" },
        { "fix-up mismatch in $Volume: the search ends there", [](Volume& v) { v.image[v.recordOffset(3) + 510] ^= 1; },
          "no $Bitmap record; the search ended at a record that cannot be read: 3" },
        { "no FILE in $Bitmap", [](Volume& v) { v.image[v.recordOffset(6)] = 'B'; },
          "no $Bitmap record; the search ended at a record that cannot be read: 6" },
        { "$Bitmap under another name",
          [](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 6);
              attributes[0] = ntfstest::fileNameAttribute("$Bitmaq");
              (*rebuildRecord)(v, 6, attributes);
          },
          "NTFS: no $Bitmap record\r\n" },
        { "$Bitmap without data", [](Volume& v) { (*rebuildRecord)(v, 6, { ntfstest::fileNameAttribute("$Bitmap") }); },
          "no $Bitmap data" },
        { "zero-length run in $Bitmap",
          [](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 6);
              attributes[1] = ntfstest::nonResidentAttribute(0x80, "", { 0x11, 0x00, 0x25, 0x00 }, 512, 512);
              (*rebuildRecord)(v, 6, attributes);
          },
          "Damaged run list" },
        { "$MFT offset of 9 bytes",
          [](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 0);
              attributes[1] = ntfstest::nonResidentAttribute(
                  0x80, "", { 0x91, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x00 }, 16384, 16384);
              (*rebuildRecord)(v, 0, attributes);
          },
          "Damaged run list" },
        { "$Bad beyond the volume",
          [](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 8);
              attributes[2] = ntfstest::nonResidentAttribute(
                  0x80, "$Bad", ntfstest::encodeRuns({ { 0, 2000, true }, { 2000, 48, false } }), 2048 * 512,
                  2048 * 512);
              (*rebuildRecord)(v, 8, attributes);
          },
          "Damaged run list" },
        { "$BadClus without $Bad",
          [](Volume& v) {
              auto attributes = ntfstest::systemRecordAttributes(v, 8);
              attributes.pop_back();
              (*rebuildRecord)(v, 8, attributes);
          },
          "no $BadClus:$Bad list" },
        { "attributes of $BadClus past its bytes in use",
          [](Volume& v) {
              uint64_t const at = v.recordOffset(8);
              v.image[at + 0x14] = 0xF0;
              v.image[at + 0x15] = 0x03;
          },
          "no $BadClus record; the search ended at a record that cannot be read: 8" },
    };
    for (Case const& c : cases) {
        Volume built = ntfstest::buildVolume(VolumeSpec());
        c.damage(built);
        clearLog();
        EXPECT_FALSE(open(built)) << c.what;
        EXPECT_NE(logText().find(c.message), std::string::npos) << c.what << ": " << logText();
        // The probe falls back to the whole device, and says why.
        Ref<FsVolume> probed = probeFileSystem(built.device());
        EXPECT_EQ(probed->getType(), FsType::BlockRange) << c.what;
        EXPECT_EQ(probed->getRefusal(), VolumeRefusal::damagedRecord) << c.what;
    }
}

TEST_F(NTFSVolumeTest, BadRunsOutOfOrderAreSortedAndMerged)
{
    std::vector<NtfsRun> const runs = {
        { 900, 5, false }, { 0, 100, true }, { 10, 3, false }, { 12, 4, false }, { 500, 1, false }, { 904, 2, false },
    };
    Ref<NtfsRunList> list = NtfsRunList::create();
    for (NtfsRun const& run : runs)
        list->ins(list->count(), run);
    Ref<NtfsClusterSpans> bad = NtfsClusterSpans::create(*list);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->runCount(), 3u);
    EXPECT_EQ(bad->nextIn(0), 10u);
    EXPECT_EQ(bad->nextIn(15), 15u);
    EXPECT_EQ(bad->nextIn(16), 500u);
    EXPECT_EQ(bad->nextIn(906), NtfsClusterSpans::none);
    EXPECT_EQ(bad->endOfSpan(11), 16u);
    EXPECT_EQ(bad->endOfSpan(903), 906u);
    EXPECT_EQ(bad->endOfSpan(906), 906u);
    EXPECT_EQ(bad->endOfSpan(9), 9u);
}

}
