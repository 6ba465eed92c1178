// Images of fixture drives made by the real tools, created and then restored onto
// blank image files: the tables (sfdisk), the used blocks and every block outside
// the partitions equal the source, fsck.fat and ntfsfix find the volumes clean
// and every file reads back as on the source. With resize a larger target gets
// the area after the last partition at its end and the last partition and its
// file system grown. A damaged image fails the restore.

#include "copyengine/image/ImageRestoreTask.h"
#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/ImagingCopyTask.h"

#include "copyengine/image/tests/support/CreatedImageSupport.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/keenmove/tests/support/LyingFileSystems.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/Sfdisk.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "platform/oslogfile/FileLog.h"

#include "runtime/tests/support/StringText.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace fatfiles;
using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;
using kmtest::tableOf;
using placetest::Place;

namespace {

constexpr uint32_t bufferBytes = 0x8000;

// A number as the engine log writes it.
std::string hexText(uint64_t value)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(value));
    return digits;
}

// Where a record of a stored header lies, its tag and size, and the stream whose
// descriptor holds it (headerOwn: the header's own).
constexpr uint32_t headerOwn = 0xFFFFFFFF;
struct StoredRecord {
    size_t at;
    uint32_t tag;
    uint32_t size;
    uint32_t stream;
};

std::vector<StoredRecord> storedRecords(std::string const& bytes)
{
    auto le32 = [&](size_t at) {
        uint32_t value = 0;
        for (int b = 3; b >= 0; --b)
            value = value << 8 | uint8_t(bytes[at + size_t(b)]);
        return value;
    };
    std::vector<StoredRecord> records;
    uint32_t stream = headerOwn;
    uint32_t streams = 0;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        StoredRecord const record { at, le32(at), le32(at + 4), stream };
        if (record.tag == ImageHeader::tagStream)
            stream = streams++;
        records.push_back(record);
        at += 8 + record.size;
    }
    return records;
}

// The header bytes without the first record of that tag in that stream's
// descriptor (headerOwn: among the header's own records); empty when there is none.
std::string withoutRecord(std::string const& bytes, uint32_t stream, uint32_t tag)
{
    for (StoredRecord const& record : storedRecords(bytes)) {
        if (record.tag == tag && record.stream == stream && record.tag != ImageHeader::tagStream)
            return bytes.substr(0, record.at) + bytes.substr(record.at + 8 + record.size);
    }
    return std::string();
}

// The header's own record of that tag as stored, head and data; empty when there is none.
std::string headerRecord(std::string const& bytes, uint32_t tag)
{
    for (StoredRecord const& record : storedRecords(bytes)) {
        if (record.tag == tag && record.stream == headerOwn)
            return bytes.substr(record.at, 8 + record.size);
    }
    return std::string();
}

struct Options {
    bool verify = true;
    bool overlapIo = true;
    bool resize = false;
};

// A device that passes every transfer on to another one, except that one block
// reads back with its first byte changed.
class MisreadBlock final : public ForwardingBlockDev<MisreadBlock> {
public:
    static Ref<MisreadBlock> create(Ref<BlockDev> inner, uint32_t block)
    {
        return inner ? Ref<MisreadBlock>(new MisreadBlock(inner, block)) : Ref<MisreadBlock>();
    }

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        uint32_t const got = m_inner->readShared(start, count, byteOffset);
        if (m_memory && m_block >= start && m_block - start < got)
            *m_memory->address(byteOffset + (m_block - start) * m_inner->blockSize()) ^= 0xFF;
        return got;
    }
    void attach(Ref<PMem> const& memory) override
    {
        m_memory = memory;
        m_inner->attach(memory);
    }

private:
    friend class ForwardingBlockDev<MisreadBlock>;
    MisreadBlock(Ref<BlockDev> const& inner, uint32_t block)
        : m_inner(inner)
        , m_block(block)
    {
    }
    BlockDev* innerDevice() { return m_inner.get(); }

    Ref<BlockDev> m_inner;
    uint32_t m_block;
    Ref<PMem> m_memory;
};

class ImageRestoreTaskTest : public createdimage::CreatedImageTest {
protected:
    // Creates an image of the drive under a name of its own, used areas only, and
    // checks that it ended well; the restores read it.
    void createImage(std::string const& drive, uint32_t pieceLimit = ImageWriter::defaultPieceLimit)
    {
        createImageOf(ImageFileBlockDev::open(drive), pieceLimit, false);
    }

    // The task ends with expectedCode: 0, or the notice of an inconsistent source.
    void createImageOf(Ref<BlockDev> const& source, uint32_t pieceLimit, bool deferErrors, bool verify = false,
                       uint32_t expectedCode = 0)
    {
        imageName = "backup" + std::to_string(++imageCount);
        Ref<BackupSettings> settings = BackupSettings::create();
        settings->setName(text(imageName));
        settings->setBufferBytes(bufferBytes);
        settings->setUsedOnly(true);
        settings->setVerify(verify);
        settings->setDeferErrors(deferErrors);
        Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
        ASSERT_TRUE(source && memory);
        source->attach(memory);
        Ref<TList<Ref<ImageAccessor>>> list = TList<Ref<ImageAccessor>>::create();
        Ref<ImageAccessor> place = accessor();
        ASSERT_TRUE(place);
        place->setPieceLimit(pieceLimit);
        list->ins(0, place);
        Ref<ImageCreateTask> created = ImageCreateTask::create(
            source, Ref<PMemWindow>(new PMemWindow(memory, 0, bufferBytes)), list, settings);
        ASSERT_TRUE(created);
        ASSERT_TRUE(kmtest::runToEnd(*created));
        ASSERT_EQ(created->getErrorCode(), expectedCode);
        createdVerified = created->isVerified();
        createdVerifyErrors = created->getTotalVerifyErrors();
    }

    // A restore task onto the targets as the restore function sets it up: one
    // window of the transfer memory per target, the memory attached to each.
    Ref<ImageRestoreTask> restoreTask(std::vector<Ref<BlockDev>> const& targets, Options const& options)
    {
        Ref<RestoreSettings> settings = RestoreSettings::create();
        settings->setName(text(imageName));
        settings->setBufferBytes(bufferBytes);
        settings->setVerify(options.verify);
        settings->setOverlapIo(options.overlapIo);
        settings->setResize(options.resize);
        uint32_t const n = uint32_t(targets.size());
        Ref<PMem> memory = PMem::create(n * bufferBytes, false, 0);
        if (!memory)
            return Ref<ImageRestoreTask>();
        Ref<TList<Ref<BlockDev>>> list = TList<Ref<BlockDev>>::create();
        Ref<TList<Ref<PMemWindow>>> windows = TList<Ref<PMemWindow>>::create();
        for (uint32_t i = 0; i < n; ++i) {
            targets[i]->attach(memory);
            list->ins(i, targets[i]);
            windows->ins(i, Ref<PMemWindow>(new PMemWindow(memory, i * bufferBytes, bufferBytes)));
        }
        return ImageRestoreTask::create(accessor(), list, windows, settings);
    }

    // Restores the image onto blank files of these sizes; the task, ended.
    Ref<ImageRestoreTask> restore(std::vector<std::string> const& targets, std::vector<uint32_t> const& sizes,
                                  Options const& options)
    {
        std::vector<Ref<BlockDev>> devices;
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_TRUE(kmtest::zeroImage(targets[i], sizes[i]));
            devices.push_back(ImageFileBlockDev::open(targets[i]));
        }
        Ref<ImageRestoreTask> task = restoreTask(devices, options);
        EXPECT_TRUE(task);
        if (task) {
            EXPECT_TRUE(kmtest::runToEnd(*task));
        }
        return task;
    }

    // What the tools say of a volume of the target against the source's; empty when they agree.
    std::string compareVolume(BuiltDisk const& disk, size_t index, std::string const& target, uint32_t start,
                              uint32_t sectors)
    {
        kmtest::BuiltVolume const& volume = disk.volumes[index];
        std::string const from = scratch.path("from.img");
        std::string const to = scratch.path("to.img");
        EXPECT_TRUE(kmtest::extract(disk.image, volume.start, volume.sectors, from));
        EXPECT_TRUE(kmtest::extract(target, start, sectors, to));
        return kmtest::compareVolumes(scratch, from, to, volume);
    }

    std::string imageName;
    uint32_t imageCount = 0;
    bool createdVerified = false;
    uint32_t createdVerifyErrors = 0;

    static void expectSuccess(ImageRestoreTask& task, bool verified)
    {
        EXPECT_TRUE(task.isFinished());
        EXPECT_EQ(task.getErrorCode(), 0u);
        EXPECT_TRUE(task.isCopyDone());
        EXPECT_TRUE(task.isTargetTouched());
        EXPECT_EQ(task.isVerified(), verified);
        EXPECT_EQ(task.getReadErrors(), 0u);
        EXPECT_EQ(task.getTotalVerifyErrors(), 0u);
        EXPECT_EQ(task.getTotalVerifyReadErrors(), 0u);
    }
};

TEST_P(ImageRestoreTaskTest, PartitionedDriveOntoOneAndTwoTargetsOfItsSize)
{
    BuiltDisk const disk = partitionedDisk();
    createImage(disk.image);
    fattest::Runs const runs = expectedRuns(scratch, disk);
    for (bool overlap : { true, false }) {
        SCOPED_TRACE(overlap ? "overlapped" : "direct");
        std::vector<std::string> targets { scratch.path("a.img") };
        if (!overlap)
            targets.push_back(scratch.path("b.img"));
        Options options;
        options.overlapIo = overlap;
        Ref<ImageRestoreTask> task = restore(targets, std::vector<uint32_t>(targets.size(), disk.sectors), options);
        ASSERT_TRUE(task);
        expectSuccess(*task, true);
        for (std::string const& target : targets) {
            EXPECT_EQ(tableOf(sfdiskPartitions(target)), tableOf(sfdiskPartitions(disk.image)));
            EXPECT_EQ(kmtest::differingBlocks(disk.image, target, runs), "");
            // What the image does not hold stays as the blank target had it.
            EXPECT_EQ(fattest::readBytes(target, uint64_t(28000 + 24000) * 512, 512), std::string(512, '\0'));
            for (size_t v = 0; v < disk.volumes.size(); ++v)
                EXPECT_EQ(compareVolume(disk, v, target, disk.volumes[v].start, disk.volumes[v].sectors), "") << v;
        }
    }
}

TEST_P(ImageRestoreTaskTest, VerifyFindsTheBlocksATargetDidNotTake)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    createImage(disk.image);
    std::string const target = scratch.path("target.img");
    ASSERT_TRUE(kmtest::zeroImage(target, 4000));
    Ref<FaultyBlockDev> faulty = FaultyBlockDev::create(ImageFileBlockDev::open(target));
    ASSERT_TRUE(faulty);
    // The boot sector and the first FAT copy's first blocks never reach the target.
    faulty->failWrites(0, 3);
    Ref<ImageRestoreTask> task = restoreTask({ Ref<BlockDev>(faulty) }, Options());
    ASSERT_TRUE(task);
    ASSERT_TRUE(kmtest::runToEnd(*task));
    EXPECT_EQ(task->getErrorCode(), 0u);
    EXPECT_EQ(task->getTotalWriteErrors(), 0u);
    EXPECT_GE(task->getVerifyErrors(0), 3u);
    EXPECT_EQ(fattest::readBytes(target, 0, 512), std::string(512, '\0'));
}

// A target that reads one block back otherwise than it was written: the verify
// pass counts that block, not the chunk it was compared in.
TEST_P(ImageRestoreTaskTest, VerifyCountsTheBlocksThatDiffer)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    createImage(disk.image);
    std::string const target = scratch.path("target.img");
    ASSERT_TRUE(kmtest::zeroImage(target, 4000));
    // The boot sector: a block every image holds, in the first chunk read back.
    Ref<MisreadBlock> misread = MisreadBlock::create(ImageFileBlockDev::open(target), 0);
    ASSERT_TRUE(misread);
    Ref<ImageRestoreTask> task = restoreTask({ Ref<BlockDev>(misread) }, Options());
    ASSERT_TRUE(task);
    ASSERT_TRUE(kmtest::runToEnd(*task));
    EXPECT_EQ(task->getErrorCode(), 0u);
    EXPECT_TRUE(task->isVerified());
    EXPECT_EQ(task->getVerifyErrors(0), 1u);
    EXPECT_EQ(task->getVerifyReadErrors(0), 0u);
    EXPECT_EQ(fattest::readBytes(target, 0, 512), fattest::readBytes(disk.image, 0, 512));
}

TEST_P(ImageRestoreTaskTest, DeferredErrorImageRestoresAsItsSource)
{
    BuiltDisk const disk = partitionedDisk();
    // Blocks of the FAT16 volume, of the gap between the partitions and of the
    // NTFS boot area fail in the copy pass, which stores what the failed reads
    // left, and read in the retry pass: each comes twice in its stream.
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
    ASSERT_TRUE(source);
    source->failReads(150, 3, 2);
    source->failReads(25000, 5, 2);
    source->failReads(28001, 2, 2);
    createImageOf(Ref<BlockDev>(source), ImageWriter::defaultPieceLimit, true);
    for (uint32_t block : { 150u, 25004u, 28002u })
        ASSERT_FALSE(source->readFails(block)) << block;
    std::string const target = scratch.path("target.img");
    Ref<ImageRestoreTask> task = restore({ target }, { disk.sectors }, Options());
    ASSERT_TRUE(task);
    expectSuccess(*task, true);
    EXPECT_EQ(kmtest::differingBlocks(disk.image, target, expectedRuns(scratch, disk)), "");
    for (size_t v = 0; v < disk.volumes.size(); ++v)
        EXPECT_EQ(compareVolume(disk, v, target, disk.volumes[v].start, disk.volumes[v].sectors), "") << v;
}

// A source whose blocks stay unreadable, imaged with and without deferred
// errors: the image lists the blocks, holds them as zeros and says so when it is
// restored; every other block restores as the source has it.
TEST_P(ImageRestoreTaskTest, UnreadableBlocksAreListedAndRestoredAsZeros)
{
    if (onFat())
        GTEST_SKIP() << "the image's place does not matter here";
    BuiltDisk const disk = partitionedDisk();
    // Blocks of the FAT16 volume's tables and of the gap between the partitions.
    std::vector<std::pair<uint32_t, uint32_t>> const bad { { 70, 72 }, { 25000, 25000 } };
    for (bool deferErrors : { true, false }) {
        SCOPED_TRACE(deferErrors ? "deferred" : "by halves");
        Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
        ASSERT_TRUE(source);
        for (auto const& range : bad)
            source->failReads(range.first, range.second - range.first + 1);
        createImageOf(Ref<BlockDev>(source), ImageWriter::defaultPieceLimit, deferErrors);

        Ref<ImageDescriptor> listed = accessor()->openImage(text(imageName))->getDescriptor();
        ASSERT_TRUE(listed);
        EXPECT_FALSE(listed->isUnfinished());
        EXPECT_TRUE(listed->isCheckable());
        EXPECT_EQ(listed->getUnreadableBlocks(), 4u);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        uint64_t first = 0;
        uint64_t last = 0;
        for (uint32_t i = 0; listed->getUnreadableRange(i, &first, &last); ++i)
            ranges.push_back({ first, last });
        EXPECT_EQ(ranges, (std::vector<std::pair<uint64_t, uint64_t>> { { 70, 72 }, { 25000, 25000 } }));

        std::string const target = scratch.path("target.img");
        ASSERT_TRUE(kmtest::zeroImage(target, disk.sectors));
        // The target holds something else where the zeros go.
        ASSERT_EQ(fattest::run("printf 'xxxx' | dd of=" + fattest::quoted(target)
                               + " bs=512 seek=71 conv=notrunc status=none")
                      .exitCode,
                  0);
        clearLog();
        Ref<ImageRestoreTask> task = restoreTask({ ImageFileBlockDev::open(target) }, Options());
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        expectSuccess(*task, true);
        EXPECT_NE(logText().find("Unreadable when the image was made, restored as zeros: 46 - 48"), std::string::npos)
            << logText();
        EXPECT_NE(logText().find("restored as zeros: 61A8 - 61A8"), std::string::npos) << logText();
        for (auto const& range : bad)
            EXPECT_EQ(fattest::readBytes(target, uint64_t(range.first) * 512, (range.second - range.first + 1) * 512),
                      std::string((range.second - range.first + 1) * 512, '\0'));
        // The rest of what the image holds is the source's.
        fattest::Runs runs;
        fattest::Runs const expected = expectedRuns(scratch, disk);
        for (auto const& run : kmtest::complement({ { 70, 72 }, { 25000, 25000 } }, disk.sectors)) {
            for (auto const& want : expected) {
                uint64_t const from = std::max<uint64_t>(run.first, want.first);
                uint64_t const to = std::min<uint64_t>(run.second, want.second);
                if (from <= to)
                    runs.push_back({ uint32_t(from), uint32_t(to) });
            }
        }
        EXPECT_EQ(kmtest::differingBlocks(disk.image, target, runs), "");
    }
}

// A volume image of a 20 MB FAT16 file system whose used blocks would fit a
// 15 MB target: the image tells the volume's true size, and the restore refuses
// the smaller target, with or without growth, before it writes a block.
TEST_P(ImageRestoreTaskTest, AFileSystemLargerThanTheTargetIsRefused)
{
    if (onFat())
        GTEST_SKIP() << "the image's place does not matter here";
    BuiltDisk const disk = build("fat16", DiskSpec { 40960, {}, Fs::Fat16 });
    createImage(disk.image);
    Ref<ImageDescriptor> listed = accessor()->openImage(text(imageName))->getDescriptor();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->getKind(), ImageKind::Volume);
    EXPECT_EQ(listed->getSourceSize(), 40960u);
    uint64_t minimum = 0;
    EXPECT_TRUE(listed->getSizeLimits(&minimum, nullptr, nullptr));
    EXPECT_EQ(minimum, 40960u);

    std::string const target = scratch.path("target.img");
    std::string const before = scratch.path("before.img");
    for (bool resize : { false, true }) {
        SCOPED_TRACE(resize ? "resize" : "as stored");
        // What the target holds before: its last block marked.
        ASSERT_TRUE(kmtest::zeroImage(target, 30720));
        ASSERT_EQ(fattest::run("printf 'old' | dd of=" + fattest::quoted(target)
                               + " bs=512 seek=30719 conv=notrunc status=none && cp " + fattest::quoted(target) + " "
                               + fattest::quoted(before))
                      .exitCode,
                  0);
        Options options;
        options.resize = resize;
        clearLog();
        Ref<ImageRestoreTask> task = restoreTask({ ImageFileBlockDev::open(target) }, options);
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        EXPECT_EQ(task->getErrorCode(), ImageError::TooLarge);
        EXPECT_FALSE(task->isCopyDone());
        EXPECT_EQ(task->getBlocksDone(), 0u);
        EXPECT_NE(logText().find("File system larger than the target: not restored"), std::string::npos) << logText();
        task.release();
        EXPECT_EQ(fattest::run("cmp " + fattest::quoted(before) + " " + fattest::quoted(target)).exitCode, 0);
    }
    // The source's size takes it.
    Ref<ImageRestoreTask> task = restore({ target }, { 40960 }, Options());
    ASSERT_TRUE(task);
    expectSuccess(*task, true);
}

// A table whose first entry starts at block 0, over the table's own block, as
// the partitioning tool reads it without a complaint: its image restores.
TEST_P(ImageRestoreTaskTest, EntryAtBlockZeroRestores)
{
    if (onFat())
        GTEST_SKIP() << "the image's place does not matter here";
    BuiltDisk const disk = build(
        "zero", DiskSpec { 30000, { { 1, 2047, 0x83, Fs::None, false }, { 2048, 24576, 0x06, Fs::Fat16, false } } });
    // The first entry moved to block 0, one block longer.
    uint8_t const startAndSize[8] = { 0, 0, 0, 0, 0x00, 0x08, 0, 0 };
    fattest::writeAt(disk.image, 0x1BE + 8, startAndSize, sizeof startAndSize);
    std::string messages;
    ASSERT_TRUE(sfdiskVerify(disk.image, &messages)) << messages;
    ASSERT_EQ(sfdiskPartitions(disk.image).front().start, 0u);
    createImage(disk.image);
    std::string const target = scratch.path("target.img");
    Ref<ImageRestoreTask> task = restore({ target }, { disk.sectors }, Options());
    ASSERT_TRUE(task);
    expectSuccess(*task, true);
    EXPECT_EQ(tableOf(sfdiskPartitions(target)), tableOf(sfdiskPartitions(disk.image)));
    EXPECT_EQ(kmtest::differingBlocks(disk.image, target, expectedRuns(scratch, disk)), "");
    EXPECT_EQ(compareVolume(disk, 0, target, 2048, 24576), "");
}

INSTANTIATE_TEST_SUITE_P(Places, ImageRestoreTaskTest, ::testing::Values(Place::fat16, Place::host),
                         placetest::placeName);

// Growth and damaged images, on a host volume whose files the test can change.
class ImageRestoreHostTest : public ImageRestoreTaskTest {
protected:
    std::string imageDirectory() { return volume + "/Korvane Images/" + imageName + ".img"; }

    // The data files of the image's streams, largest first.
    std::vector<std::string> streamFiles()
    {
        std::vector<std::pair<off_t, std::string>> files;
        DIR* dir = opendir(imageDirectory().c_str());
        if (!dir)
            return {};
        while (dirent* entry = readdir(dir)) {
            std::string const name = entry->d_name;
            std::string const path = imageDirectory() + "/" + name;
            struct stat info;
            if (name[0] == '.' || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            std::string const data = fattest::readBytes(path, 0, 4);
            if (data == "BLOC")
                files.push_back({ info.st_size, path });
        }
        closedir(dir);
        std::sort(files.rbegin(), files.rend());
        std::vector<std::string> paths;
        for (auto const& file : files)
            paths.push_back(file.second);
        return paths;
    }
};

struct GrowthCase {
    char const* name;
    DiskSpec spec;
    uint32_t targetSectors;
};

class ImageRestoreGrowthTest : public ImageRestoreHostTest {
protected:
    GrowthCase const& growth() const { return growthCases()[m_case]; }

public:
    static std::vector<GrowthCase> const& growthCases()
    {
        static std::vector<GrowthCase> const cases {
            { "NtfsLast",
              { 53576, { { 63, 24576, 0x06, Fs::Fat16, false }, { 28000, 24576, 0x07, Fs::Ntfs, false } } },
              100000 },
            { "Fat16Last",
              { 53576, { { 63, 24576, 0x07, Fs::Ntfs, false }, { 28000, 24576, 0x06, Fs::Fat16, false } } },
              100000 },
            { "WholeFat32", { 70000, {}, Fs::Fat32 }, 150000 },
        };
        return cases;
    }

protected:
    size_t m_case = 0;
};

TEST_P(ImageRestoreGrowthTest, LargerTargetGetsTheLastVolumeGrownToItsEnd)
{
    for (m_case = 0; m_case < growthCases().size(); ++m_case) {
        GrowthCase const& c = growth();
        SCOPED_TRACE(c.name);
        BuiltDisk const disk = build(c.name, c.spec);
        createImage(disk.image);
        std::string const same = scratch.path("same.img");
        std::string const larger = scratch.path("larger.img");
        Options options;
        options.resize = true;
        clearLog();
        Ref<ImageRestoreTask> task = restore({ same, larger }, { disk.sectors, c.targetSectors }, options);
        ASSERT_TRUE(task);
        expectSuccess(*task, true);

        // The target of the source's size is the source's copy.
        EXPECT_EQ(kmtest::differingBlocks(disk.image, same, expectedRuns(scratch, disk)), "");
        for (size_t v = 0; v < disk.volumes.size(); ++v)
            EXPECT_EQ(compareVolume(disk, v, same, disk.volumes[v].start, disk.volumes[v].sectors), "") << v;

        // The last volume grows to the target's end: the space after it on the
        // source has no place there.
        kmtest::BuiltVolume const& last = disk.volumes.back();
        uint32_t const newSize = c.targetSectors - last.start;
        EXPECT_NE(logText().find("Resizing to " + hexText(newSize)), std::string::npos) << logText();
        if (!c.spec.partitions.empty()) {
            std::string messages;
            EXPECT_TRUE(sfdiskVerify(larger, &messages)) << messages;
            std::vector<SfdiskPartition> expected = sfdiskPartitions(disk.image);
            ASSERT_FALSE(expected.empty());
            expected.back().size = newSize;
            EXPECT_EQ(tableOf(sfdiskPartitions(larger)), tableOf(expected));
        }
        for (size_t v = 0; v + 1 < disk.volumes.size(); ++v)
            EXPECT_EQ(compareVolume(disk, v, larger, disk.volumes[v].start, disk.volumes[v].sectors), "") << v;
        EXPECT_EQ(compareVolume(disk, disk.volumes.size() - 1, larger, last.start, newSize), "");
        std::string const grown = scratch.path("grown.img");
        ASSERT_TRUE(kmtest::extract(larger, last.start, newSize, grown));
        if (last.fs == Fs::Ntfs) {
            fattest::CommandResult const info = fattest::run("ntfsinfo -m -f " + fattest::quoted(grown));
            EXPECT_NE(info.output.find("Volume Size in Clusters: " + std::to_string(newSize / 8 - 1)),
                      std::string::npos)
                << info.output;
        } else {
            EXPECT_EQ(fattest::fsck(grown).totalSectors, newSize);
        }
    }
}

// While the last volume's file system grows, the counters show the growth:
// sampled at each write, a total of its own and a count that moves.
TEST_P(ImageRestoreGrowthTest, GrowthProgressReachesTheCountersWhileItRuns)
{
    GrowthCase const& c = growthCases()[1];
    BuiltDisk const disk = build(c.name, c.spec);
    createImage(disk.image);
    std::string const larger = scratch.path("larger.img");
    ASSERT_TRUE(kmtest::zeroImage(larger, c.targetSectors));
    Ref<FaultyBlockDev> target = FaultyBlockDev::create(ImageFileBlockDev::open(larger));
    ASSERT_TRUE(target);
    Options options;
    options.resize = true;
    options.verify = false;
    Ref<ImageRestoreTask> task = restoreTask({ Ref<BlockDev>(target) }, options);
    ASSERT_TRUE(task);
    ImageRestoreTask* const running = task.get();
    std::vector<std::pair<uint32_t, uint32_t>> seen; // total, done
    target->beforeWrite = [&] { seen.push_back({ running->getTotalBlocks(), running->getBlocksDone() }); };
    ASSERT_TRUE(kmtest::runToEnd(*task));
    target->beforeWrite = nullptr;
    expectSuccess(*task, false);
    uint32_t const restored = task->getTotalBlocks();
    std::set<uint32_t> counts;
    for (auto const& sample : seen) {
        if (sample.first != restored)
            counts.insert(sample.second);
    }
    EXPECT_GE(counts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Places, ImageRestoreGrowthTest, ::testing::Values(Place::host), placetest::placeName);

class ImageRestoreHostileTableTest : public ImageRestoreHostTest {
protected:
    void restoreLyingRows(uint32_t part);
};

// An image of a disk whose table no copy may grow, restored onto a larger target
// with growth asked for or not: decided before the first write, nothing moves;
// the target holds the source's table, every volume whole in its place and
// nothing past the source's end, and the task says why it did not grow.
TEST_P(ImageRestoreHostileTableTest, GrowthIsDecidedBeforeTheFirstWrite)
{
    struct Case {
        char const* name;
        kmtest::Hostile kind;
        uint32_t declined;
    } const cases[] = {
        { "entry past the end", kmtest::Hostile::entryPastEnd, GrowthDeclined::tableProblems },
        { "overlapping entries", kmtest::Hostile::overlap, GrowthDeclined::tableProblems },
        { "disk shorter than its table", kmtest::Hostile::diskShorter, GrowthDeclined::tableProblems },
        { "GPT", kmtest::Hostile::gpt, GrowthDeclined::notMbr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltDisk const disk = kmtest::hostileDisk(scratch, c.kind);
        ASSERT_FALSE(disk.volumes.empty());
        createImage(disk.image);
        uint32_t const targetSectors = disk.sectors + 8192;
        std::string const zeros = scratch.path("zeros.img");
        ASSERT_TRUE(kmtest::zeroImage(zeros, targetSectors));
        for (bool const resize : { false, true }) {
            SCOPED_TRACE(resize ? "growth asked for" : "no growth asked for");
            Options options;
            options.resize = resize;
            std::string const target = scratch.path("hostile-target.img");
            Ref<ImageRestoreTask> task = restore({ target }, { targetSectors }, options);
            ASSERT_TRUE(task);
            expectSuccess(*task, true);
            EXPECT_EQ(task->getGrowthDeclined(), resize ? c.declined : GrowthDeclined::none);
            EXPECT_EQ(kmtest::differingBlocks(disk.image, target, { { 0, 0 } }), "") << "the table changed";
            for (size_t v = 0; v < disk.volumes.size(); ++v)
                EXPECT_EQ(compareVolume(disk, v, target, disk.volumes[v].start, disk.volumes[v].sectors), "") << v;
            EXPECT_EQ(kmtest::differingBlocks(target, zeros, { { disk.sectors, targetSectors - 1 } }), "")
                << "written past the source's end";
        }
    }
}

// A table whose only entry starts at block 0, over the table itself: the image
// stores that partition whole with the table, as no volume of its own. Asked to
// grow onto a larger target, the restore grows nothing and says why, as the copy
// of the same disk does.
TEST_P(ImageRestoreHostileTableTest, AnImageWithoutVolumesSaysWhyNothingGrew)
{
    BuiltDisk const disk = build("whole", DiskSpec { 30000, { { 1, 29999, 0x83, Fs::None, false } } });
    uint8_t const startAndSize[8] = { 0, 0, 0, 0, uint8_t(disk.sectors), uint8_t(disk.sectors >> 8), 0, 0 };
    fattest::writeAt(disk.image, 0x1BE + 8, startAndSize, sizeof startAndSize);
    uint32_t const grownSectors = disk.sectors + 8192;
    std::string const zeros = scratch.path("zeros.img");
    ASSERT_TRUE(kmtest::zeroImage(zeros, grownSectors));
    std::string const copied = scratch.path("copy-target.img");
    ASSERT_TRUE(kmtest::zeroImage(copied, grownSectors));
    kmtest::Options copyOptions;
    copyOptions.resize = true;
    Ref<KeenmoveJob> job = kmtest::copyImage(disk.image, copied, copyOptions);
    ASSERT_TRUE(job);
    uint32_t const reason = job->getGrowthDeclined();
    EXPECT_NE(reason, GrowthDeclined::none);

    createImage(disk.image);
    Options options;
    options.resize = true;
    std::string const target = scratch.path("restore-target.img");
    Ref<ImageRestoreTask> task = restore({ target }, { grownSectors }, options);
    ASSERT_TRUE(task);
    expectSuccess(*task, true);
    EXPECT_EQ(task->getGrowthDeclined(), reason);
    EXPECT_EQ(kmtest::differingBlocks(disk.image, target, { { 0, disk.sectors - 1 } }), "");
    EXPECT_EQ(kmtest::differingBlocks(target, zeros, { { disk.sectors, grownSectors - 1 } }), "");
}

// A disk whose last file system lies about itself (its bitmap, a record, its
// size), imaged and restored onto a target of its size and, with growth, onto a
// larger one (the rows and what a restore must leave: LyingFileSystems.h; the
// used-area copy of the same disks: copyengine_keenmove_lying_test). No file
// that the source's own tools read is lost; a file system whose records cannot
// be read or that is larger than its entry is restored as on a target of its
// size, its entry kept, and the task says why; one larger than the disk makes no
// image that is called verified, and its restore onto a disk of its size is
// refused. The rows run in four parts (row i in part i % 4), each a test of its
// own that ctest runs beside the others.
void ImageRestoreHostileTableTest::restoreLyingRows(uint32_t part)
{
    constexpr uint32_t parts = 4;
    std::vector<kmtest::LyingCase> const& rows = kmtest::lyingCases();
    for (size_t row = part; row < rows.size(); row += parts) {
        kmtest::LyingCase const& c = rows[row];
        SCOPED_TRACE(c.name);
        kmtest::LyingSource source;
        ASSERT_NO_FATAL_FAILURE(kmtest::buildLyingSource(scratch, c, source));
        if (!source.skipped.empty()) {
            std::cout << "[ SKIPPED ROW ] " << c.name << ": " << source.skipped << "\n";
            continue;
        }
        // An image of a file system larger than its disk: made, never called
        // verified, and no block counted as differing.
        createImageOf(ImageFileBlockDev::open(source.disk.image), ImageWriter::defaultPieceLimit, false, true,
                      c.pastSource ? CopyError::ImageOfInconsistentSource : 0u);
        EXPECT_EQ(createdVerified, !c.pastSource);
        EXPECT_EQ(createdVerifyErrors, 0u);
        for (bool const resize : { false, true }) {
            SCOPED_TRACE(resize ? "grown" : "same size");
            uint32_t const sectors = resize ? source.grownSectors : source.disk.sectors;
            bool const grown = resize && c.declined == GrowthDeclined::none;
            bool const refused = c.pastSource && !resize;
            std::string const target = scratch.path("restore-target.img");
            Options options;
            options.resize = resize;
            Ref<ImageRestoreTask> task = restore({ target }, { sectors }, options);
            ASSERT_TRUE(task);
            if (refused) {
                EXPECT_EQ(task->getErrorCode(), ImageError::TooLarge);
                EXPECT_EQ(kmtest::differingBlocks(target, source.zeros, { { 0, sectors - 1 } }), "") << "written";
                continue;
            }
            expectSuccess(*task, true);
            EXPECT_EQ(task->getGrowthDeclined(), resize ? c.declined : GrowthDeclined::none);
            kmtest::expectLyingCopy(scratch, source, target, sectors, grown);
        }
    }
}

TEST_P(ImageRestoreHostileTableTest, NoFileOfALyingFileSystemIsLostRowsPart1)
{
    restoreLyingRows(0);
}

TEST_P(ImageRestoreHostileTableTest, NoFileOfALyingFileSystemIsLostRowsPart2)
{
    restoreLyingRows(1);
}

TEST_P(ImageRestoreHostileTableTest, NoFileOfALyingFileSystemIsLostRowsPart3)
{
    restoreLyingRows(2);
}

TEST_P(ImageRestoreHostileTableTest, NoFileOfALyingFileSystemIsLostRowsPart4)
{
    restoreLyingRows(3);
}

INSTANTIATE_TEST_SUITE_P(Places, ImageRestoreHostileTableTest, ::testing::Values(Place::host), placetest::placeName);

enum class Damage {
    NoEndMark,
    FewerBlocks,
    DamagedGroup,
    MissingPiece,
    TruncatedPiece,
    StreamLeftOutOfHeader,
    UnfinishedFlag,
    BlockCountChanged
};

class ImageRestoreDamageTest : public ImageRestoreHostTest {
protected:
    // A restore with growth onto target, which holds what old holds: refused
    // before its first write, with the target as it was.
    void expectRefused(std::string const& old, std::string const& target)
    {
        ASSERT_EQ(fattest::run("cp " + fattest::quoted(old) + " " + fattest::quoted(target)).exitCode, 0);
        clearLog();
        Options options;
        options.resize = true;
        Ref<ImageRestoreTask> task = restoreTask({ ImageFileBlockDev::open(target) }, options);
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        EXPECT_EQ(task->getErrorCode(), ImageError::Refused) << logText();
        EXPECT_FALSE(task->isCopyDone());
        EXPECT_FALSE(task->isVerified());
        EXPECT_EQ(task->getBlocksDone(), 0u);
        EXPECT_FALSE(task->isTargetTouched());
        EXPECT_FALSE(task->writtenRange(nullptr, nullptr));
        EXPECT_NE(logText().find("not restored"), std::string::npos) << logText();
        EXPECT_EQ(logText().find("Resizing to"), std::string::npos) << logText();
        task.release();
        fattest::CommandResult const same = fattest::run("cmp " + fattest::quoted(old) + " " + fattest::quoted(target));
        EXPECT_EQ(same.exitCode, 0) << same.output;
    }

    // Loads the image's header, changes it and stores it back in its file.
    void changeHeader(std::function<void(ImageHeader&)> const& change)
    {
        Ref<ImageReader> image = accessor()->openImage(text(imageName));
        ASSERT_TRUE(image && image->hasHeader());
        Ref<ImageHeader> header = image->header();
        change(*header);
        Ref<CaptureOutStrm> bytes = CaptureOutStrm::create();
        ASSERT_TRUE(header->store(Ref<OutStrm>(bytes)));
        std::string const stored = bytes->text();
        std::ofstream(imageDirectory() + "/" + imageName + ".img", std::ios::binary | std::ios::trunc)
            .write(stored.data(), std::streamsize(stored.size()));
    }

    std::string headerFile() { return imageDirectory() + "/" + imageName + ".img"; }
};

// Each damage is found before the first write: the restore is refused and the
// target keeps every byte it had.
TEST_P(ImageRestoreDamageTest, DamagedImageIsRefusedBeforeAnyWrite)
{
    BuiltDisk const disk = partitionedDisk();
    std::string const groupEnd = "BLOC";
    constexpr uint32_t targetSectors = 60000;
    std::string const target = scratch.path("target.img");
    // What the target holds before: every block different.
    std::string const old = scratch.path("old.img");
    {
        std::ofstream out(old, std::ios::binary);
        std::string block(512, '\0');
        for (uint32_t b = 0; b < targetSectors; ++b) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = char((b + i) % 251);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    for (Damage damage :
         { Damage::NoEndMark, Damage::FewerBlocks, Damage::DamagedGroup, Damage::MissingPiece, Damage::TruncatedPiece,
           Damage::StreamLeftOutOfHeader, Damage::UnfinishedFlag, Damage::BlockCountChanged }) {
        SCOPED_TRACE(int(damage));
        bool const pieces = damage == Damage::MissingPiece || damage == Damage::TruncatedPiece;
        // Pieces of 16 KiB, so that the volume streams have several.
        createImage(disk.image, pieces ? 0x4000 : ImageWriter::defaultPieceLimit);
        std::vector<std::string> const files = streamFiles();
        ASSERT_FALSE(files.empty());
        std::string const data = files.front();
        std::string const bytes = fattest::readFile(data);
        size_t const second = bytes.find(groupEnd, 1);
        size_t const last = bytes.rfind(groupEnd);
        if (!pieces) {
            ASSERT_TRUE(second != std::string::npos && second < last);
        }
        switch (damage) {
        case Damage::NoEndMark:
            ASSERT_EQ(truncate(data.c_str(), off_t(last)), 0);
            break;
        case Damage::FewerBlocks: {
            // The first group only, then the end mark: a sound stream that lacks blocks.
            std::string const cut = bytes.substr(0, second) + bytes.substr(last);
            std::ofstream(data, std::ios::binary | std::ios::trunc).write(cut.data(), std::streamsize(cut.size()));
            break;
        }
        case Damage::DamagedGroup: {
            std::string changed = bytes;
            changed[second + 1] = 'X';
            std::ofstream(data, std::ios::binary | std::ios::trunc)
                .write(changed.data(), std::streamsize(changed.size()));
            break;
        }
        case Damage::MissingPiece:
            ASSERT_EQ(std::remove(storetest::pieceName(data, 1).c_str()), 0);
            break;
        case Damage::TruncatedPiece:
            ASSERT_EQ(truncate(storetest::pieceName(data, 1).c_str(), 0x2000), 0);
            break;
        case Damage::StreamLeftOutOfHeader:
            changeHeader([](ImageHeader& header) { header.streams->del(1); });
            break;
        case Damage::UnfinishedFlag:
            changeHeader([](ImageHeader& header) { header.streams->get(1)->unfinished = true; });
            break;
        case Damage::BlockCountChanged:
            changeHeader([](ImageHeader& header) { header.streams->get(1)->blockCount -= 1; });
            break;
        }
        expectRefused(old, target);
    }
}

// The streams of partitionedDisk's image: a gap, the FAT16 volume at 63, a gap,
// the NTFS volume at 28000 and a gap.
constexpr uint32_t firstVolume = 1;
constexpr uint32_t secondGap = 2;
constexpr uint32_t secondVolume = 3;

// What a header or a data file of an image can say wrongly without breaking its
// format: each is found before the first write, the restore is refused and the
// target keeps every byte it had. Old images (no source extents, no digests) are
// held to the partition table as well.
TEST_P(ImageRestoreDamageTest, MisplacedOrAlteredStreamsAreRefusedBeforeAnyWrite)
{
    BuiltDisk const disk = partitionedDisk();
    constexpr uint32_t targetSectors = 60000;
    std::string const target = scratch.path("target.img");
    std::string const old = scratch.path("old.img");
    ASSERT_TRUE(kmtest::zeroImage(old, targetSectors));
    ASSERT_EQ(fattest::run("printf 'old' | dd of=" + fattest::quoted(old) + " bs=512 seek=63 conv=notrunc status=none")
                  .exitCode,
              0);
    createImage(disk.image);
    std::string const headerFile = imageDirectory() + "/" + imageName + ".img";
    std::string const header = fattest::readFile(headerFile);
    Ref<ImageHeader> const loaded = accessor()->openImage(text(imageName))->header();
    ASSERT_EQ(loaded->streams->count(), 5u);
    auto dataFile = [&](uint32_t k) { return imageDirectory() + "/" + textOf(loaded->streams->get(k)->name); };
    // Without the records of the checks: as an older writer stored it.
    auto asOld = [](ImageHeader& h) {
        for (uint32_t k = 0; k < h.streams->count(); ++k) {
            h.streams->get(k)->sourceExtent = 0;
            h.streams->get(k)->hasDigest = false;
            h.streams->get(k)->unreadable = BadRangeList();
        }
    };
    struct Case {
        char const* what;
        std::function<void(ImageHeader&)> header;
        uint32_t flippedStream; // noStream: no data byte changed
        size_t flippedAt;
    };
    uint32_t const none = 0xFFFFFFFF;
    // The first block's data follows the group header and the chunk count.
    size_t const firstData = 22 + 4;
    std::vector<Case> const cases {
        { "volume start + 1", [](ImageHeader& h) { h.streams->get(firstVolume)->start += 1; }, none, 0 },
        { "volume start - 1", [](ImageHeader& h) { h.streams->get(firstVolume)->start -= 1; }, none, 0 },
        { "volume start 0", [](ImageHeader& h) { h.streams->get(secondVolume)->start = 0; }, none, 0 },
        { "volume start past the source", [](ImageHeader& h) { h.streams->get(secondVolume)->start = 60000; }, none,
          0 },
        { "overlapping streams",
          [](ImageHeader& h) {
              h.streams->get(secondGap)->start -= 10;
              h.streams->get(secondGap)->sourceExtent += 10;
          },
          none, 0 },
        { "volume moved with its neighbours",
          [](ImageHeader& h) {
              h.streams->get(0)->sourceExtent += 1;
              h.streams->get(firstVolume)->start += 1;
              h.streams->get(firstVolume)->sourceExtent -= 1;
          },
          none, 0 },
        { "volume taken for a gap",
          [](ImageHeader& h) { h.streams->get(secondVolume)->streamType = StreamType::blockRange; }, none, 0 },
        { "old image, volume start + 1",
          [&](ImageHeader& h) {
              asOld(h);
              h.streams->get(firstVolume)->start += 1;
          },
          none, 0 },
        { "old image, streams out of order",
          [&](ImageHeader& h) {
              asOld(h);
              h.streams->get(secondGap)->start = 10;
          },
          none, 0 },
        { "byte of the partition table", nullptr, 0, firstData + 0x1C6 },
        { "byte of the FAT16 volume", nullptr, firstVolume, firstData + 3 * 512 + 17 },
        { "byte of the NTFS volume", nullptr, secondVolume, firstData + 100 },
        { "byte of a gap", nullptr, secondGap, firstData + 511 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.header)
            changeHeader([&](ImageHeader& h) { c.header(h); });
        std::string kept;
        if (c.flippedStream != none) {
            kept = fattest::readFile(dataFile(c.flippedStream));
            std::string changed = kept;
            ASSERT_LT(c.flippedAt, changed.size());
            changed[c.flippedAt] = char(changed[c.flippedAt] ^ 0x01);
            std::ofstream(dataFile(c.flippedStream), std::ios::binary | std::ios::trunc)
                .write(changed.data(), std::streamsize(changed.size()));
        }
        expectRefused(old, target);
        // The image as it was, for the next case.
        std::ofstream(headerFile, std::ios::binary | std::ios::trunc)
            .write(header.data(), std::streamsize(header.size()));
        if (c.flippedStream != none)
            std::ofstream(dataFile(c.flippedStream), std::ios::binary | std::ios::trunc)
                .write(kept.data(), std::streamsize(kept.size()));
    }

    // Unchanged, the image restores; so it does as an older writer stored it,
    // which the log says it could not check.
    for (bool older : { false, true }) {
        SCOPED_TRACE(older ? "old image" : "as made");
        if (older)
            changeHeader(asOld);
        Ref<ImageDescriptor> listed = accessor()->openImage(text(imageName))->getDescriptor();
        EXPECT_EQ(listed->isCheckable(), !older);
        clearLog();
        Ref<ImageRestoreTask> task = restore({ target }, { disk.sectors }, Options());
        ASSERT_TRUE(task);
        expectSuccess(*task, true);
        EXPECT_EQ(logText().find("its data cannot be checked") != std::string::npos, older) << logText();
        EXPECT_EQ(kmtest::differingBlocks(disk.image, target, expectedRuns(scratch, disk)), "");
    }
}

// The records that say what a stream holds are bound to its data and to one
// digest over them all: a stream's digest taken out, unreadable blocks left out
// or invented behind that digest's back, each is refused before the first
// write. An image written before that digest came restores as before.
TEST_P(ImageRestoreDamageTest, RecordsChangedBehindTheirDigestAreRefused)
{
    BuiltDisk const disk = partitionedDisk();
    constexpr uint32_t unreadable = 25000;
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
    ASSERT_TRUE(source);
    source->failReads(unreadable, 1);
    createImageOf(Ref<BlockDev>(source), ImageWriter::defaultPieceLimit, false);
    std::string const target = scratch.path("target.img");
    std::string const old = scratch.path("old.img");
    ASSERT_TRUE(kmtest::zeroImage(old, disk.sectors));
    ASSERT_EQ(fattest::run("printf 'old' | dd of=" + fattest::quoted(old) + " bs=512 seek=63 conv=notrunc status=none")
                  .exitCode,
              0);
    std::string const header = fattest::readFile(headerFile());
    std::string const recordsDigest = headerRecord(header, ImageHeader::tagRecordsDigest);
    ASSERT_FALSE(recordsDigest.empty());
    Ref<ImageHeader> const loaded = accessor()->openImage(text(imageName))->header();
    ASSERT_EQ(loaded->streams->count(), 5u);
    ASSERT_EQ(loaded->streams->get(secondGap)->unreadable.count(), 1u);
    std::string const volumeData = imageDirectory() + "/" + textOf(loaded->streams->get(firstVolume)->name);
    std::string const volumeBytes = fattest::readFile(volumeData);
    size_t const flippedAt = 22 + 4 + 3 * 512 + 17;

    struct Case {
        char const* what;
        std::function<void(ImageHeader&)> change; // the header stored anew, the records digest with it
        bool keepRecordsDigest; // the records digest put back as it was
        uint32_t removedFrom; // the stream whose removedTag record goes; none: no record removed
        uint32_t removedTag;
        bool flipped; // a byte of the first volume's data changed
    };
    uint32_t const none = 0xFFFFFFFF;
    std::vector<Case> const cases {
        { "digest record removed, a data byte flipped", nullptr, false, firstVolume, StreamDescriptor::tagDigest,
          true },
        { "header stored whole without a digest, a data byte flipped",
          [](ImageHeader& h) { h.streams->get(firstVolume)->hasDigest = false; }, false, none, 0, true },
        { "unreadable blocks record removed", nullptr, false, secondGap, StreamDescriptor::tagUnreadable, false },
        { "unreadable blocks invented", [](ImageHeader& h) { h.streams->get(firstVolume)->unreadable.insert(5, 5, 0); },
          true, none, 0, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.change)
            changeHeader(c.change);
        std::string changed = fattest::readFile(headerFile());
        if (c.keepRecordsDigest) {
            std::string const now = headerRecord(changed, ImageHeader::tagRecordsDigest);
            ASSERT_EQ(now.size(), recordsDigest.size());
            changed.replace(changed.find(now), now.size(), recordsDigest);
        }
        if (c.removedFrom != none) {
            changed = withoutRecord(changed, c.removedFrom, c.removedTag);
            ASSERT_FALSE(changed.empty());
        }
        std::ofstream(headerFile(), std::ios::binary | std::ios::trunc)
            .write(changed.data(), std::streamsize(changed.size()));
        if (c.flipped) {
            std::string bytes = volumeBytes;
            bytes[flippedAt] = char(bytes[flippedAt] ^ 0x01);
            std::ofstream(volumeData, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::streamsize(bytes.size()));
        }
        expectRefused(old, target);
        std::ofstream(headerFile(), std::ios::binary | std::ios::trunc)
            .write(header.data(), std::streamsize(header.size()));
        std::ofstream(volumeData, std::ios::binary | std::ios::trunc)
            .write(volumeBytes.data(), std::streamsize(volumeBytes.size()));
    }

    // Without the records digest, as images were written before it came: the
    // image restores, the unreadable block as zeros and said so.
    std::string const older = withoutRecord(header, headerOwn, ImageHeader::tagRecordsDigest);
    ASSERT_FALSE(older.empty());
    std::ofstream(headerFile(), std::ios::binary | std::ios::trunc).write(older.data(), std::streamsize(older.size()));
    clearLog();
    Ref<ImageRestoreTask> task = restore({ target }, { disk.sectors }, Options());
    ASSERT_TRUE(task);
    expectSuccess(*task, true);
    EXPECT_NE(logText().find("restored as zeros: 61A8 - 61A8"), std::string::npos) << logText();
    EXPECT_EQ(fattest::readBytes(target, uint64_t(unreadable) * 512, 512), std::string(512, '\0'));
    fattest::Runs runs;
    for (auto const& run : expectedRuns(scratch, disk)) {
        if (run.first <= unreadable && unreadable <= run.second) {
            if (run.first < unreadable)
                runs.push_back({ run.first, unreadable - 1 });
            if (unreadable < run.second)
                runs.push_back({ unreadable + 1, run.second });
        } else {
            runs.push_back(run);
        }
    }
    EXPECT_EQ(kmtest::differingBlocks(disk.image, target, runs), "");
}

INSTANTIATE_TEST_SUITE_P(Places, ImageRestoreDamageTest, ::testing::Values(Place::host), placetest::placeName);

// The restore functions over a FAT volume and a host volume, after the create
// functions made the images.
class ImagingRestoreTest : public imagetest::ImagingLogCapture<ImageRestoreTaskTest> {
protected:
    void create(std::string const& drive, std::string const& name, bool plain)
    {
        Ref<BackupSettings> chosen = BackupSettings::create();
        chosen->setName(text(name));
        chosen->setBufferBytes(bufferBytes);
        chosen->setPlainImage(plain);
        Ref<BlockDev> source = ImageFileBlockDev::open(drive);
        Ref<CopyTask> task;
        if (onFat()) {
            task = ImagingCopyTask::createImage(source, kmtest::targetList({ Ref<BlockDev>(fatDevice()) }), chosen);
        } else {
            Ref<TList<uint32_t>> drives = TList<uint32_t>::create();
            drives->ins(0, hostvolume::driveC);
            task = ImagingCopyTask::createImageW32(source, drives, chosen);
        }
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        ASSERT_EQ(task->getErrorCode(), 0u);
    }

    // The restore function of the place onto blank files of these sizes, not started.
    Ref<CopyTask> restoreFunction(std::string const& name, std::vector<std::string> const& targets, uint32_t sectors)
    {
        Ref<RestoreSettings> chosen = RestoreSettings::create();
        chosen->setName(text(name));
        chosen->setBufferBytes(bufferBytes);
        chosen->setVerify(true);
        std::vector<Ref<BlockDev>> devices;
        for (std::string const& target : targets) {
            EXPECT_TRUE(kmtest::zeroImage(target, sectors));
            devices.push_back(ImageFileBlockDev::open(target));
        }
        if (onFat())
            return ImagingCopyTask::restoreImage(fatDevice(), kmtest::targetList(devices), chosen);
        return ImagingCopyTask::restoreImageW32(hostvolume::driveC, kmtest::targetList(devices), chosen);
    }
};

TEST_P(ImagingRestoreTest, BlockStreamAndPlainImagesOntoTwoTargets)
{
    BuiltDisk const disk = partitionedDisk();
    fattest::Runs const runs = expectedRuns(scratch, disk);
    for (bool plain : { false, true }) {
        SCOPED_TRACE(plain ? "plain" : "block stream");
        std::string const name = plain ? "plain" : "stream";
        create(disk.image, name, plain);
        std::vector<std::string> const targets { scratch.path("a.img"), scratch.path("b.img") };
        Ref<CopyTask> task = restoreFunction(name, targets, disk.sectors);
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        EXPECT_EQ(task->getErrorCode(), 0u) << imagingLogText();
        EXPECT_TRUE(task->isCopyDone());
        EXPECT_TRUE(task->isVerified());
        EXPECT_EQ(task->getReadErrors(), 0u);
        EXPECT_EQ(task->getTotalWriteErrors(), 0u);
        EXPECT_EQ(task->getTotalVerifyErrors(), 0u);
        task.release();
        for (std::string const& target : targets) {
            if (plain)
                EXPECT_TRUE(fattest::readFile(target) == fattest::readFile(disk.image));
            else
                EXPECT_EQ(kmtest::differingBlocks(disk.image, target, runs), "");
            EXPECT_EQ(tableOf(sfdiskPartitions(target)), tableOf(sfdiskPartitions(disk.image)));
            for (size_t v = 0; v < disk.volumes.size(); ++v)
                EXPECT_EQ(compareVolume(disk, v, target, disk.volumes[v].start, disk.volumes[v].sectors), "") << v;
        }
    }
    expectClean();
}

TEST_P(ImagingRestoreTest, MissingAndCutShortImagesAreRefused)
{
    Ref<CopyTask> missing = restoreFunction("nothing", { scratch.path("a.img") }, 4000);
    ASSERT_TRUE(missing);
    ASSERT_TRUE(kmtest::runToEnd(*missing));
    EXPECT_EQ(missing->getErrorCode(), ImageError::NotFound);
    EXPECT_FALSE(missing->isCopyDone());
    EXPECT_NE(imagingLogText().find("Image not found"), std::string::npos) << imagingLogText();
    if (onFat())
        return;

    // A plain image whose data file lost its second half: its digest tells.
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    create(disk.image, "plain", true);
    std::string const data = volume + "/Korvane Images/plain.img/data";
    ASSERT_EQ(truncate(data.c_str(), 2000 * 512), 0);
    std::string const target = scratch.path("b.img");
    Ref<CopyTask> cut = restoreFunction("plain", { target }, 4000);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(kmtest::runToEnd(*cut));
    EXPECT_EQ(cut->getErrorCode(), ImageError::Refused);
    EXPECT_FALSE(cut->isCopyDone());
    EXPECT_NE(imagingLogText().find("Image is damaged or incomplete"), std::string::npos) << imagingLogText();
    // The target was not touched.
    EXPECT_TRUE(fattest::readFile(target) == std::string(4000 * 512, '\0'));
}

// A header cut short or changed so that it no longer loads, and a plain image
// whose data changed by one bit: each is refused as damaged, before the first
// write, by the restore function itself.
TEST_P(ImagingRestoreTest, DamagedHeadersAndPlainDataAreRefusedAsDamaged)
{
    if (onFat())
        GTEST_SKIP() << "the files are changed on the host volume";
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    create(disk.image, "stream", false);
    create(disk.image, "plain", true);
    std::string const headerFile = volume + "/Korvane Images/stream.img/stream.img";
    std::string const header = fattest::readFile(headerFile);
    std::string const plainHeaderFile = volume + "/Korvane Images/plain.img/plain.img";
    std::string const plainHeader = fattest::readFile(plainHeaderFile);
    // A header loaded, changed and stored back.
    auto changed = [&](void (*change)(StreamDescriptor&), std::string const& from) {
        Ref<ImageHeader> loaded = ImageHeader::create();
        Ref<BytesInStrm> in = BytesInStrm::create(from);
        EXPECT_TRUE(loaded->load(in));
        change(*loaded->streams->get(0));
        Ref<CaptureOutStrm> out = CaptureOutStrm::create();
        EXPECT_TRUE(loaded->store(Ref<OutStrm>(out)));
        return out->text();
    };
    std::string const data = volume + "/Korvane Images/plain.img/data";
    std::string const plainData = fattest::readFile(data);
    std::string flipped = plainData;
    flipped[100 * 512 + 7] = char(flipped[100 * 512 + 7] ^ 0x10);
    struct Case {
        char const* what;
        std::string file;
        std::string bytes;
        char const* image;
        bool dataFlipped = false; // the plain data changed as well
    } const cases[] = {
        { "header cut inside a record", headerFile, header.substr(0, header.size() - 5), "stream" },
        { "stream type changed", headerFile, changed([](StreamDescriptor& stream) { stream.streamType = 7; }, header),
          "stream" },
        { "highest block beyond the extent", headerFile,
          changed([](StreamDescriptor& stream) { stream.highestBlock = stream.sourceExtent; }, header), "stream" },
        { "plain data changed", data, flipped, "plain" },
        { "plain digest record removed, data changed", plainHeaderFile,
          withoutRecord(plainHeader, 0, StreamDescriptor::tagDigest), "plain", true },
        { "plain header stored whole without its digest, data changed", plainHeaderFile,
          changed([](StreamDescriptor& stream) { stream.hasDigest = false; }, plainHeader), "plain", true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const before = fattest::readFile(c.file);
        ASSERT_FALSE(c.bytes.empty());
        std::ofstream(c.file, std::ios::binary | std::ios::trunc)
            .write(c.bytes.data(), std::streamsize(c.bytes.size()));
        if (c.dataFlipped)
            std::ofstream(data, std::ios::binary | std::ios::trunc)
                .write(flipped.data(), std::streamsize(flipped.size()));
        std::string const target = scratch.path("target.img");
        Ref<CopyTask> task = restoreFunction(c.image, { target }, 4000);
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        EXPECT_EQ(task->getErrorCode(), ImageError::Refused) << imagingLogText();
        EXPECT_FALSE(task->isCopyDone());
        EXPECT_NE(imagingLogText().find("Image is damaged or incomplete: not restored"), std::string::npos)
            << imagingLogText();
        task.release();
        EXPECT_TRUE(fattest::readFile(target) == std::string(4000 * 512, '\0'));
        std::ofstream(c.file, std::ios::binary | std::ios::trunc).write(before.data(), std::streamsize(before.size()));
        std::ofstream(data, std::ios::binary | std::ios::trunc)
            .write(plainData.data(), std::streamsize(plainData.size()));
    }
}

// A plain image whose data changes after the restore function checked it (the
// bytes the copy then reads are not the checked ones): the copy stops with the
// image damaged, its copy not done and nothing verified, wherever the change
// lies, also past the end of a target smaller than the image (blocks the copy
// does not read, but the digest covers). Unchanged, it restores onto that target.
TEST_P(ImagingRestoreTest, PlainDataChangedAfterItsCheckStopsTheRestore)
{
    if (onFat())
        GTEST_SKIP() << "the files are changed on the host volume";
    BuiltDisk const disk = partitionedDisk();
    create(disk.image, "plain", true);
    std::string const data = volume + "/Korvane Images/plain.img/data";
    std::string const plainData = fattest::readFile(data);
    ASSERT_EQ(plainData.size(), uint64_t(disk.sectors) * 512);
    // Short of the free space after the last partition.
    uint32_t const targetSectors = disk.sectors - 500;
    constexpr size_t unchanged = ~size_t(0);
    struct Case {
        char const* what;
        size_t at; // the byte changed
    } const cases[] = {
        { "unchanged", unchanged },
        { "first block", 7 },
        { "a middle block", plainData.size() / 2 + 300 },
        { "past the target's end", plainData.size() - 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const target = scratch.path("target.img");
        Ref<CopyTask> task = restoreFunction("plain", { target }, targetSectors);
        ASSERT_TRUE(task);
        std::string changed = plainData;
        if (c.at != unchanged)
            changed[c.at] = char(changed[c.at] ^ 0x10);
        std::ofstream(data, std::ios::binary | std::ios::trunc).write(changed.data(), std::streamsize(changed.size()));
        size_t const logged = imagingLogText().size();
        ASSERT_TRUE(kmtest::runToEnd(*task));
        if (c.at == unchanged) {
            EXPECT_EQ(task->getErrorCode(), 0u) << imagingLogText();
            EXPECT_TRUE(task->isVerified());
            task.release();
            EXPECT_TRUE(fattest::readFile(target) == plainData.substr(0, uint64_t(targetSectors) * 512));
            continue;
        }
        EXPECT_EQ(task->getErrorCode(), ImageError::Damaged) << imagingLogText();
        EXPECT_FALSE(task->isCopyDone());
        EXPECT_FALSE(task->isVerified());
        EXPECT_NE(imagingLogText().find("Image stream data damaged", logged), std::string::npos) << imagingLogText();
        task.release();
        std::ofstream(data, std::ios::binary | std::ios::trunc)
            .write(plainData.data(), std::streamsize(plainData.size()));
    }
}

// FAT32: room for a block-stream and a plain image of the drive.
INSTANTIATE_TEST_SUITE_P(Places, ImagingRestoreTest, ::testing::Values(Place::fat32, Place::host),
                         placetest::placeName);

}
