// Images of fixture drives made by the real tools, created on FAT volumes and a
// host volume and read back with the block stream reader: the used runs (by the
// tools' reading of each file system) and every block outside the partitions
// equal the source; fsck.fat finds the storage volume clean.

#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/BlockGroupHeader.h"
#include "copyengine/image/FATImageStore.h"
#include "copyengine/image/ImageDescriptor.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/W32ImageStore.h"

#include "copyengine/image/tests/support/CreatedImageSupport.h"
#include "copyengine/image/tests/support/PlaceTestSupport.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"

#include <functional>

using namespace fatfiles;
using createdimage::Contents;
using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;
using placetest::Place;

namespace {

constexpr uint32_t bufferBytes = 0x8000;

// A store whose data files (named by hexadecimal digits) take nothing while
// `failing` is set; everything else goes to the real store.
class FlakyStore final : public ImageStore {
public:
    explicit FlakyStore(Ref<ImageStore> inner)
        : m_inner(inner)
    {
    }

    Ref<InFilterBase> openFile(Ref<String> path) override
    {
        Ref<InFilterBase> file = m_inner->openFile(path);
        if (!file || !isDataFile(path))
            return file;
        return Ref<InFilterBase>(new Cut(file, readLimit.load()));
    }
    Ref<OutFilterBase> createFile(Ref<String> path, uint32_t limit, uint32_t flags) override
    {
        if (onCreate && !onCreate(isDataFile(path)))
            return Ref<OutFilterBase>();
        Ref<OutFilterBase> file = m_inner->createFile(path, limit, flags);
        if (!file || !isDataFile(path))
            return file;
        return Ref<OutFilterBase>(new Flaky(file, *this));
    }
    Ref<String> joinPath(Ref<String> directory, Ref<String> name) override
    {
        return m_inner->joinPath(directory, name);
    }
    bool exists(Ref<String> path) override { return m_inner->exists(path); }
    uint64_t getFreeBlocks() override { return m_inner->getFreeBlocks(); }
    bool setAttribute(Ref<String> path, Ref<String> key, Ref<String> value) override
    {
        return m_inner->setAttribute(path, key, value);
    }

    std::atomic<bool> failing { false };
    // Data bytes taken so far; from failFrom on nothing more is taken.
    std::atomic<uint32_t> committed { 0 };
    std::atomic<uint32_t> failFrom { 0xFFFFFFFFu };
    // Data files opened for reading end after this many bytes.
    std::atomic<uint32_t> readLimit { 0xFFFFFFFFu };
    // Told of every file to be made (whether a data file); false refuses it.
    std::function<bool(bool)> onCreate;

private:
    static bool isDataFile(Ref<String> const& path)
    {
        std::string const name = str(path);
        std::string const last = name.substr(name.find_last_of("/\\") + 1);
        return last.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
    }

    class Cut final : public InFilterBase {
    public:
        Cut(Ref<InFilterBase> inner, uint32_t limit)
            : m_inner(inner)
            , m_view(new DataBuffer())
            , m_left(limit)
        {
        }
        void doGetData(Ref<DataBuffer>* out, uint32_t want) override
        {
            Ref<DataBuffer> data;
            m_inner->doGetData(&data, want);
            m_view->data = data->data;
            m_view->position = data->position;
            uint32_t const ready = data->length - data->position;
            m_view->length = data->position + (ready < m_left ? ready : m_left);
            *out = m_view;
        }
        void doConsume(uint32_t count) override
        {
            m_left -= count < m_left ? count : m_left;
            m_inner->doConsume(count);
        }

    private:
        Ref<InFilterBase> m_inner;
        Ref<DataBuffer> m_view;
        uint32_t m_left;
    };

    class Flaky final : public OutFilterBase {
    public:
        Flaky(Ref<OutFilterBase> inner, FlakyStore& store)
            : m_inner(inner)
            , m_store(store)
        {
        }
        void doGetBuffer(Ref<MemBufferStream>* out) override { m_inner->doGetBuffer(out); }
        uint32_t doCommit(uint32_t count) override
        {
            bool const fail = m_store.failing.load() || m_store.committed.load() >= m_store.failFrom.load();
            uint32_t const taken = m_inner->doCommit(fail ? 0 : count);
            m_store.committed += taken;
            return taken;
        }
        void doEof() override { m_inner->doEof(); }

    private:
        Ref<OutFilterBase> m_inner;
        FlakyStore& m_store;
    };

    Ref<ImageStore> m_inner;
};

// The blocks of an image file in memory; the chosen blocks read differently
// from their second read on, as a source that changed after the copy.
class ChangingBlockDev final : public FakeBlockDev {
public:
    ChangingBlockDev(std::string const& bytes, std::set<uint32_t> changing)
        : FakeBlockDev(uint32_t(bytes.size() / 512), 512)
        , m_bytes(bytes)
        , m_changing(std::move(changing))
    {
    }

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        std::memcpy(buffer, m_bytes.data() + size_t(start) * 512, size_t(count) * 512);
        for (uint32_t b = start; b < start + count; ++b) {
            if (m_changing.count(b) && ++m_reads[b] > 1)
                buffer[size_t(b - start) * 512 + 100] ^= 0xFF;
        }
        return true;
    }
    bool writeBlocks(uint32_t, uint32_t, uint8_t const*) override { return false; }

private:
    std::string m_bytes;
    std::set<uint32_t> m_changing;
    std::map<uint32_t, uint32_t> m_reads;
};

struct Options {
    bool usedOnly = true;
    bool verify = true;
    bool deferErrors = false;
    bool overlapIo = true;
};

class ImageCreateTaskTest : public createdimage::CreatedImageTest {
protected:
    Ref<BackupSettings> settings(Options const& options, char const* name = "backup")
    {
        Ref<BackupSettings> made = BackupSettings::create();
        made->setName(text(name));
        made->setBufferBytes(bufferBytes);
        made->setUsedOnly(options.usedOnly);
        made->setVerify(options.verify);
        made->setDeferErrors(options.deferErrors);
        made->setOverlapIo(options.overlapIo);
        return made;
    }

    // A store that can be made to fail over the place under test: a FAT volume
    // opened here and kept in `volume`, or the host volume.
    Ref<FlakyStore> flakyStore(Ref<FATVolume>& volume)
    {
        volume = onFat() ? open(image) : Ref<FATVolume>();
        Ref<ImageStore> real = onFat() ? Ref<ImageStore>(FATImageStore::create(volume))
                                       : Ref<ImageStore>(W32ImageStore::create(fs, hostvolume::driveC));
        return real ? Ref<FlakyStore>(new FlakyStore(real)) : Ref<FlakyStore>();
    }

    // Polls until the condition holds or a minute has passed.
    template <typename Condition> static void waitUntil(Condition condition)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // A task over the source with the transfer buffer attached, one target per accessor.
    Ref<ImageCreateTask> task(Ref<BlockDev> const& source, std::vector<Ref<ImageAccessor>> const& targets,
                              Ref<BackupSettings> const& chosen)
    {
        Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
        if (!memory)
            return Ref<ImageCreateTask>();
        source->attach(memory);
        Ref<TList<Ref<ImageAccessor>>> list = TList<Ref<ImageAccessor>>::create();
        for (auto const& target : targets)
            list->ins(list->count(), target);
        return ImageCreateTask::create(source, Ref<PMemWindow>(new PMemWindow(memory, 0, bufferBytes)), list, chosen);
    }
};

TEST_P(ImageCreateTaskTest, PartitionedDriveGivesGapAndVolumeStreamsWithTheUsedBlocks)
{
    BuiltDisk const disk = partitionedDisk();
    for (bool overlap : { true, false }) {
        SCOPED_TRACE(overlap ? "overlapped" : "direct");
        char const* name = overlap ? "overlapped" : "direct";
        Options options;
        options.overlapIo = overlap;
        Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { accessor() },
                                            settings(options, name));
        ASSERT_TRUE(created);
        clearLog();
        ASSERT_TRUE(kmtest::runToEnd(*created));
        EXPECT_EQ(created->getErrorCode(), 0u);
        EXPECT_TRUE(created->isCopyDone());
        EXPECT_TRUE(created->isVerified());
        EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
        EXPECT_EQ(created->getTotalVerifyReadErrors(), 0u);
        created.release();
        // Each file system is read once, for the estimate, the copy and the verify pass.
        std::string const log = logText();
        size_t probes = 0;
        for (size_t at = log.find("Probing for FAT..."); at != std::string::npos;
             at = log.find("Probing for FAT...", at + 1))
            ++probes;
        EXPECT_EQ(probes, 2u) << log;

        Ref<ImageDescriptor> descriptor = accessor()->openImage(text(name))->getDescriptor();
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->getKind(), 1u);
        EXPECT_FALSE(descriptor->isUnfinished());
        Contents const contents = readBack(name);
        std::vector<uint64_t> starts;
        std::vector<bool> volumes;
        for (auto const& stream : contents.streams) {
            starts.push_back(stream.start);
            volumes.push_back(stream.volume);
            EXPECT_TRUE(stream.endSeen);
        }
        EXPECT_EQ(starts, (std::vector<uint64_t> { 0, 63, 24639, 28000, 52576 }));
        EXPECT_EQ(volumes, (std::vector<bool> { false, true, false, true, false }));
        EXPECT_EQ(createdimage::mismatches(contents, disk.image, expectedRuns(scratch, disk)), "");
    }
    expectClean();
}

TEST_P(ImageCreateTaskTest, WholeVolumeWithEveryBlock)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Options options;
    options.usedOnly = false;
    Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options));
    ASSERT_TRUE(created);
    ASSERT_TRUE(kmtest::runToEnd(*created));
    EXPECT_TRUE(created->isCopyDone());
    EXPECT_EQ(created->getTotalBlocks(), 4000u);
    EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
    Ref<ImageDescriptor> descriptor = accessor()->openImage(text("backup"))->getDescriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->getKind(), 2u);
    EXPECT_TRUE(descriptor->hasAllBlocks());
    Contents const contents = readBack();
    ASSERT_EQ(contents.streams.size(), 1u);
    EXPECT_TRUE(contents.streams[0].volume);
    EXPECT_EQ(contents.streams[0].blockCount, 4000u);
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, { { 0, 3999 } }), "");
    expectClean();
}

TEST_P(ImageCreateTaskTest, VerifyCountsEveryDifferingBlock)
{
    if (GetParam() != Place::fat16)
        GTEST_SKIP() << "does not depend on the place";
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Options options;
    options.usedOnly = false;
    // Two blocks of one chunk and one of another.
    struct Case {
        std::set<uint32_t> changing;
        uint32_t expected;
    } const cases[] = { { { 3000 }, 1 }, { { 3000, 3001, 3500 }, 3 } };
    for (Case const& item : cases) {
        char const* name = item.expected == 1 ? "one" : "three";
        Ref<BlockDev> source(new ChangingBlockDev(fattest::readFile(disk.image), item.changing));
        Ref<ImageCreateTask> created = task(source, { accessor() }, settings(options, name));
        ASSERT_TRUE(created && kmtest::runToEnd(*created));
        EXPECT_TRUE(created->isCopyDone());
        EXPECT_EQ(created->getVerifyErrors(0), item.expected) << name;
        EXPECT_EQ(created->getVerifyReadErrors(0), 0u) << name;
        EXPECT_EQ(created->getReadErrors(), 0u) << name;
    }
}

TEST_P(ImageCreateTaskTest, DeferredBlocksAreRestorableAndCountedOnce)
{
    BuiltDisk const disk = partitionedDisk();
    fattest::Runs const runs = expectedRuns(scratch, disk);
    // Blocks of files on the FAT16 volume and of the gap fail twice: the copy pass
    // (which tries a failing block again at once) stores what the failed reads
    // left, the retry pass reads them.
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
    ASSERT_TRUE(source);
    source->failReads(150, 3, 2);
    source->failReads(25000, 5, 2);
    Options options;
    options.deferErrors = true;
    Ref<ImageCreateTask> created = task(Ref<BlockDev>(source), { accessor() }, settings(options));
    ASSERT_TRUE(created);
    ASSERT_TRUE(kmtest::runToEnd(*created));
    EXPECT_TRUE(created->isCopyDone());
    EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(created->getTotalVerifyReadErrors(), 0u);
    EXPECT_GT(source->counters().failedReads, 0u);
    for (uint32_t block : { 150u, 152u, 25000u, 25004u })
        EXPECT_FALSE(source->readFails(block)) << block;
    created.release();

    EXPECT_FALSE(accessor()->openImage(text("backup"))->getDescriptor()->isUnfinished());
    Contents const contents = readBack();
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, runs), "");
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, { { 150, 152 }, { 25000, 25004 } }), "");
    // Each stream counts its blocks once, whichever pass read them.
    uint64_t counted = 0;
    for (auto const& stream : contents.streams)
        counted += stream.blockCount;
    EXPECT_EQ(counted, contents.blocks.size());
    expectClean();
}

TEST_P(ImageCreateTaskTest, ExistingNameIsRefusedAndTheOldImageKept)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Options options;
    options.verify = false;
    {
        Ref<ImageCreateTask> first = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options));
        ASSERT_TRUE(first && kmtest::runToEnd(*first));
        ASSERT_TRUE(first->isCopyDone());
    }
    std::set<std::string> const before = listing("Korvane Images/backup.img");
    Ref<ImageCreateTask> second = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options));
    ASSERT_TRUE(second && kmtest::runToEnd(*second));
    EXPECT_EQ(second->getErrorCode(), ImageError::Exists);
    EXPECT_FALSE(second->isCopyDone());
    second.release();
    EXPECT_EQ(listing("Korvane Images/backup.img"), before);
    EXPECT_FALSE(accessor()->openImage(text("backup"))->getDescriptor()->isUnfinished());
    expectClean();
}

TEST_P(ImageCreateTaskTest, TooSmallTargetStopsTheTaskBeforeReading)
{
    BuiltDisk const disk = partitionedDisk();
    std::string const small = makeFat(12, "small.img");
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
    ASSERT_TRUE(source);
    Ref<ImageAccessor> smallPlace = FSImageAccessorFactory::create(Ref<BlockDev>(ImageFileBlockDev::open(small)));
    Ref<ImageCreateTask> created = task(Ref<BlockDev>(source), { accessor(), smallPlace }, settings(Options()));
    ASSERT_TRUE(created);
    ASSERT_TRUE(kmtest::runToEnd(*created));
    EXPECT_EQ(created->getErrorCode(), ImageError::NoSpace);
    EXPECT_EQ(created->getWriteErrors(0), 0u);
    EXPECT_FALSE(created->isCopyDone());
    // Only the table and the volumes' boot areas were read to plan the streams.
    EXPECT_LT(source->counters().blocksRead, 2000u);
}

TEST_P(ImageCreateTaskTest, FailedWriteHoldsTheTaskUntilResumed)
{
    if (GetParam() == Place::fat16Cached)
        GTEST_SKIP() << "the store is made here, without a cache";
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Ref<FATVolume> volume;
    Ref<FlakyStore> store = flakyStore(volume);
    ASSERT_TRUE(store);
    store->failing = true;
    Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image),
                                        { Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<ImageStore>(store))) },
                                        settings(Options()));
    ASSERT_TRUE(created);
    created->start();
    waitUntil([&] { return created->getErrorCode() == ImageError::WriteWaits; });
    ASSERT_EQ(created->getErrorCode(), ImageError::WriteWaits);
    EXPECT_FALSE(created->isFinished());
    EXPECT_EQ(created->getStatus(), CopyStatus::Copying);
    store->failing = false;
    created->resume();
    waitUntil([&] { return created->isFinished(); });
    ASSERT_TRUE(created->isFinished());
    EXPECT_EQ(created->getErrorCode(), 0u);
    EXPECT_TRUE(created->isCopyDone());
    EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
    created.release();
    store = Ref<FlakyStore>();
    volume = Ref<FATVolume>();
    EXPECT_EQ(createdimage::mismatches(readBack(), disk.image, kmtest::usedBlocks(scratch, disk.image, Fs::Fat12)), "");
    expectClean();
}

// Failures of the store late in a creation: neither leaves an image taken for whole.
TEST_P(ImageCreateTaskTest, LateStoreFailuresAreNeverTakenForAWholeImage)
{
    if (GetParam() == Place::fat16Cached)
        GTEST_SKIP() << "the store is made here, without a cache";
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Ref<FATVolume> volume;
    Ref<FlakyStore> store = flakyStore(volume);
    ASSERT_TRUE(store);
    Ref<ImageAccessor> place(FSImageAccessorFactory::create(Ref<ImageStore>(store)));

    // The image reads back as a few blocks only: the verify counts the others.
    store->readLimit = 4096;
    {
        Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { place },
                                            settings(Options(), "short"));
        ASSERT_TRUE(created && kmtest::runToEnd(*created));
        EXPECT_TRUE(created->isCopyDone());
        uint32_t const total = created->getTotalBlocks();
        ASSERT_GT(total, 100u);
        EXPECT_GE(created->getTotalVerifyErrors() + created->getTotalVerifyReadErrors(), total - 8);
    }
    store->readLimit = 0xFFFFFFFFu;

    // One chunk holds every block, the last one the end mark alone: its write is
    // the one that waits, and a cancel leaves the stream cut.
    Options options;
    options.verify = false;
    Ref<BackupSettings> chosen = settings(options, "whole");
    chosen->setBufferBytes(0x400000);
    store->committed = 0;
    {
        Ref<ImageCreateTask> whole = task(ImageFileBlockDev::open(disk.image), { place }, chosen);
        ASSERT_TRUE(whole && kmtest::runToEnd(*whole));
        ASSERT_TRUE(whole->isCopyDone());
    }
    store->failFrom = store->committed - BlockGroupHeader::size;
    store->committed = 0;
    chosen->setName(text("backup"));
    Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { place }, chosen);
    ASSERT_TRUE(created);
    created->start();
    waitUntil([&] { return created->getErrorCode() == ImageError::WriteWaits; });
    ASSERT_EQ(created->getErrorCode(), ImageError::WriteWaits);
    created->cancel();
    waitUntil([&] { return created->isFinished(); });
    ASSERT_TRUE(created->isFinished());
    EXPECT_FALSE(created->isCopyDone());
    created.release();
    Ref<ImageReader> reader = place->openImage(text("backup"));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->getDescriptor()->isUnfinished());
}

TEST_P(ImageCreateTaskTest, PauseThenCancelEndsWithTheImageUnfinished)
{
    BuiltDisk const disk = partitionedDisk();
    Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(Options()));
    ASSERT_TRUE(created);
    created->setThrottle(2, 0);
    created->start();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (created->getBlocksDone() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    created->cancel(); // running: ignored
    created->pause();
    created->cancel();
    while (!created->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(created->isFinished());
    EXPECT_FALSE(created->isCopyDone());
    created.release();
    {
        Ref<ImageReader> image = accessor()->openImage(text("backup"));
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->getDescriptor()->isUnfinished());
    }
    expectClean();
}

// An image that ends with fewer streams than its source has, after a cancel
// between two streams or a stream the store refused, lists as unfinished.
TEST_P(ImageCreateTaskTest, FewerStreamsThanPlannedListAsUnfinished)
{
    if (GetParam() == Place::fat16Cached)
        GTEST_SKIP() << "the store is made here, without a cache";
    BuiltDisk const disk = partitionedDisk();
    Options options;
    options.verify = false;
    for (bool cancel : { true, false }) {
        SCOPED_TRACE(cancel ? "cancel between streams" : "stream refused");
        char const* const name = cancel ? "cancelled" : "refused";
        Ref<FATVolume> volume;
        Ref<FlakyStore> store = flakyStore(volume);
        ASSERT_TRUE(store);
        Ref<ImageAccessor> place(FSImageAccessorFactory::create(Ref<ImageStore>(store)));
        Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { place }, settings(options, name));
        ASSERT_TRUE(created);
        ImageCreateTask* const worker = created.get();
        uint32_t dataFiles = 0;
        uint32_t headersSince = 0;
        store->onCreate = [&](bool data) {
            if (data)
                return ++dataFiles < 2 || cancel;
            // The second header after the first data file records that stream
            // finished: the walk stands between its first two streams.
            if (cancel && dataFiles == 1 && ++headersSince == 2) {
                worker->pause();
                worker->cancel();
            }
            return true;
        };
        ASSERT_TRUE(kmtest::runToEnd(*created));
        EXPECT_FALSE(created->isCopyDone());
        created.release();
        store->onCreate = nullptr;
        Ref<ImageReader> image = place->openImage(text(name));
        ASSERT_TRUE(image && image->hasHeader());
        ASSERT_EQ(image->header()->streams->count(), 1u);
        EXPECT_FALSE(image->header()->streams->get(0)->unfinished);
        EXPECT_TRUE(image->getDescriptor()->isUnfinished());
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ImageCreateTaskTest, placetest::allPlaces(), placetest::placeName);

}
