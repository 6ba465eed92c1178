// Image files move in chunks of the copy's buffer, no larger than the store takes:
// a created image's data file is written in calls of that size (the last one the
// rest) and holds the same bytes whatever the size; the restore reads it in calls
// of that size and writes a contiguous source to the target in calls of the whole
// buffer, through the memory the restore functions set up as well.

#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/ImageRestoreTask.h"
#include "copyengine/image/ImagingCopyTask.h"

#include "copyengine/image/tests/support/MemoryImageStore.h"
#include "copyengine/image/tests/support/PlaceTestSupport.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "platform/blockdev/TransferLimit.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/tests/support/StringText.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using fatfiles::text;
using placetest::Place;

namespace {

constexpr uint32_t blockBytes = 512;
constexpr uint32_t mib = 0x100000;
constexpr uint32_t restBlocks = 3;

// Blocks in memory with no table or file system (every block is imaged), noting
// the block count of every write.
class RecordingDrive final : public FakeBlockDev {
public:
    static Ref<RecordingDrive> create(uint32_t blocks, bool pattern)
    {
        return Ref<RecordingDrive>(new RecordingDrive(blocks, pattern));
    }

    std::vector<uint8_t> bytes;

    std::vector<uint32_t> writeCounts()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_writes;
    }
    // The threads the writes came from.
    std::set<std::thread::id> writeThreads()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_writeThreads;
    }

    // Holds the first write until a second one arrives or a deadline passes.
    void holdFirstWrite() { m_hold = true; }
    // Whether a second write arrived while the first was held.
    bool overlapped()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_overlapped;
    }

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        std::memcpy(buffer, bytes.data() + size_t(start) * blockBytes, size_t(count) * blockBytes);
        return true;
    }

public:
    // Held before the device serves its transfers one at a time.
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        if (m_hold) {
            std::unique_lock<std::mutex> held(m_lock);
            ++m_arrived;
            m_arrival.notify_all();
            if (m_arrived == 1)
                m_overlapped = m_arrival.wait_for(held, std::chrono::seconds(20), [&] { return m_arrived >= 2; });
        }
        return FakeBlockDev::writeShared(start, count, byteOffset);
    }

protected:
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override
    {
        std::memcpy(bytes.data() + size_t(start) * blockBytes, buffer, size_t(count) * blockBytes);
        std::lock_guard<std::mutex> held(m_lock);
        m_writes.push_back(count);
        m_writeThreads.insert(std::this_thread::get_id());
        return true;
    }

private:
    RecordingDrive(uint32_t blocks, bool pattern)
        : FakeBlockDev(blocks, blockBytes)
        , bytes(size_t(blocks) * blockBytes, 0)
    {
        for (size_t i = 0; pattern && i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + i / blockBytes);
        // No boot signature: block 0 is neither a table nor a boot sector.
        bytes[510] = 0;
        bytes[511] = 0;
    }

    std::mutex m_lock;
    std::condition_variable m_arrival;
    std::vector<uint32_t> m_writes;
    std::set<std::thread::id> m_writeThreads;
    bool m_hold = false;
    uint32_t m_arrived = 0;
    bool m_overlapped = false;
};

// A source of two whole buffers and a few blocks more.
Ref<RecordingDrive> sourceFor(uint32_t buffer)
{
    return RecordingDrive::create(2 * (buffer / blockBytes) + restBlocks, true);
}

// The calls expected for two whole buffers of blocks and the rest.
std::vector<uint32_t> chunkCalls(uint32_t buffer)
{
    return { buffer / blockBytes, buffer / blockBytes, restBlocks };
}

// The data files of the store: the files whose last name is hexadecimal digits.
std::vector<std::string> dataFiles(imagetest::MemoryImageStore const& store)
{
    std::vector<std::string> found;
    for (auto const& file : store.files) {
        std::string const last = file.first.substr(file.first.find_last_of('/') + 1);
        if (!last.empty() && last.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos)
            found.push_back(file.first);
    }
    return found;
}

class ImageTransferSizeTest : public imagetest::ImageTest {};

TEST_F(ImageTransferSizeTest, DataFilesMoveInChunksOfTheBufferWithinTheStoresLimit)
{
    // The store of the first case takes the buffer whole, the second less.
    struct Case {
        uint32_t buffer;
        uint32_t largest;
        uint32_t expected;
    } const cases[] = { { mib, 4 * mib, mib }, { mib, mib / 4, mib / 4 } };
    imagetest::MemoryImageStore::Files first;
    for (Case const& item : cases) {
        SCOPED_TRACE("buffer " + std::to_string(item.buffer) + ", store limit " + std::to_string(item.largest));
        Ref<imagetest::MemoryImageStore> store(new imagetest::MemoryImageStore());
        store->largest = item.largest;
        Ref<RecordingDrive> source = sourceFor(item.buffer);
        Ref<BackupSettings> backup = BackupSettings::create();
        backup->setName(text("sizes"));
        backup->setBufferBytes(item.buffer);
        Ref<PMem> memory = PMem::create(item.buffer, false, 0);
        ASSERT_TRUE(memory);
        source->attach(memory);
        Ref<TList<Ref<ImageAccessor>>> places = TList<Ref<ImageAccessor>>::create();
        places->ins(0, Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<ImageStore>(store))));
        Ref<ImageCreateTask> created = ImageCreateTask::create(
            Ref<BlockDev>(source), Ref<PMemWindow>(new PMemWindow(memory, 0, item.buffer)), places, backup);
        ASSERT_TRUE(created);
        ASSERT_TRUE(kmtest::runToEnd(*created));
        ASSERT_EQ(created->getErrorCode(), 0u);
        created.release();

        std::vector<std::string> const data = dataFiles(*store);
        ASSERT_EQ(data.size(), 1u);
        // Whole chunks first, then the rest (the last blocks and the end mark).
        std::vector<uint32_t> const writes = store->callSizes(data[0], true);
        size_t const whole = store->files[data[0]].size() / item.expected;
        ASSERT_GE(writes.size(), whole);
        EXPECT_EQ(std::vector<uint32_t>(writes.begin(), writes.begin() + whole),
                  std::vector<uint32_t>(whole, item.expected));
        for (size_t k = whole; k < writes.size(); ++k)
            EXPECT_LT(writes[k], item.expected) << k;
        // Every file the same byte for byte whatever the sizes.
        if (first.empty())
            first = store->files;
        else
            EXPECT_TRUE(store->files == first);

        Ref<RecordingDrive> target = RecordingDrive::create(source->blockCount(), false);
        Ref<RestoreSettings> restore = RestoreSettings::create();
        restore->setName(text("sizes"));
        restore->setBufferBytes(item.buffer);
        // One window of two halves of the buffer, as the restore functions give it.
        Ref<PMem> halves = PMem::create(2 * item.buffer, false, 0);
        ASSERT_TRUE(halves);
        target->attach(halves);
        Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
        targets->ins(0, Ref<BlockDev>(target));
        Ref<TList<Ref<PMemWindow>>> windows = TList<Ref<PMemWindow>>::create();
        windows->ins(0, Ref<PMemWindow>(new PMemWindow(halves, 0, 2 * item.buffer)));
        store->reads.clear();
        store->opened.clear();
        Ref<ImageRestoreTask> restored = ImageRestoreTask::create(
            Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<ImageStore>(store))), targets, windows, restore);
        ASSERT_TRUE(restored);
        ASSERT_TRUE(kmtest::runToEnd(*restored));
        ASSERT_EQ(restored->getErrorCode(), 0u) << logText();
        EXPECT_TRUE(restored->isCopyDone());
        restored.release();
        // The data file is opened once for the check before the first write and
        // once for the copy.
        EXPECT_EQ(std::count(store->opened.begin(), store->opened.end(), data[0]), 2) << data[0];
        std::vector<uint32_t> const reads = store->callSizes(data[0], false);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads, std::vector<uint32_t>(reads.size(), item.expected));
        EXPECT_EQ(target->writeCounts(), chunkCalls(item.buffer));
        // The one target is written by the task's own thread, which decodes the
        // first chunk itself: no thread is woken per write.
        std::vector<imagetest::MemoryImageStore::Call> const& calls = store->reads;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(target->writeThreads(), std::set<std::thread::id> { calls.front().thread });
        EXPECT_TRUE(target->bytes == source->bytes);
    }
}

// The image and restore functions over each place.
class ImagingTransferSizeTest : public imagetest::ImagingLogCapture<placetest::PlaceTest> {
protected:
    // Images a source drive of whole buffers under name on this place; the source.
    Ref<RecordingDrive> imageOfSource(char const* name, uint32_t buffer, bool plain)
    {
        Ref<RecordingDrive> source = sourceFor(buffer);
        Ref<BackupSettings> backup = BackupSettings::create();
        backup->setName(text(name));
        backup->setBufferBytes(buffer);
        if (plain)
            backup->setPlainImage(true);
        Ref<CopyTask> created;
        if (onFat()) {
            created = ImagingCopyTask::createImage(Ref<BlockDev>(source), kmtest::targetList({ fatDevice() }), backup);
        } else {
            Ref<TList<uint32_t>> drives = TList<uint32_t>::create();
            drives->ins(0, hostvolume::driveC);
            created = ImagingCopyTask::createImageW32(Ref<BlockDev>(source), drives, backup);
        }
        EXPECT_TRUE(created);
        if (!created)
            return {};
        EXPECT_TRUE(kmtest::runToEnd(*created));
        EXPECT_EQ(created->getErrorCode(), 0u) << (logFile ? logFile->text() : "");
        if (created->getErrorCode() != 0)
            return {};
        return source;
    }

    // Restores the image name onto target on this place and runs it to its end.
    Ref<CopyTask> restoreOnto(Ref<RecordingDrive> const& target, char const* name, uint32_t buffer, bool verify)
    {
        Ref<RestoreSettings> restore = RestoreSettings::create();
        restore->setName(text(name));
        restore->setBufferBytes(buffer);
        if (verify)
            restore->setVerify(true);
        Ref<TList<Ref<BlockDev>>> targets = kmtest::targetList({ Ref<BlockDev>(target) });
        Ref<CopyTask> restored = onFat() ? ImagingCopyTask::restoreImage(fatDevice(), targets, restore)
                                         : ImagingCopyTask::restoreImageW32(hostvolume::driveC, targets, restore);
        EXPECT_TRUE(restored);
        if (restored) {
            EXPECT_TRUE(kmtest::runToEnd(*restored));
        }
        return restored;
    }
};

TEST_P(ImagingTransferSizeTest, TheRestoreWritesTheTargetInCallsOfTheWholeBuffer)
{
    // The host's drives take the platform's limit at once; the FAT volumes of the
    // tests are too small for images of that size.
    uint32_t const buffer = onFat() ? mib : TransferLimit::hostDriveBytes;
    Ref<RecordingDrive> source = imageOfSource("sizes", buffer, false);
    ASSERT_TRUE(source);

    Ref<RecordingDrive> target = RecordingDrive::create(source->blockCount(), false);
    Ref<CopyTask> restored = restoreOnto(target, "sizes", buffer, false);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->isFinished());
    ASSERT_EQ(restored->getErrorCode(), 0u) << (logFile ? logFile->text() : "");
    EXPECT_TRUE(restored->isCopyDone());
    restored.release();
    EXPECT_EQ(target->writeCounts(), chunkCalls(buffer));
    EXPECT_TRUE(target->bytes == source->bytes);
}

// A plain image's restore onto one drive: its first write is held until a second
// one arrives, and the drive still gets every chunk whole, in calls of the buffer.
TEST_P(ImagingTransferSizeTest, ThePlainRestoreKeepsTwoWritesOfItsTargetUnderWay)
{
    uint32_t const buffer = onFat() ? mib : TransferLimit::hostDriveBytes;
    Ref<RecordingDrive> source = imageOfSource("plain", buffer, true);
    ASSERT_TRUE(source);

    Ref<RecordingDrive> target = RecordingDrive::create(source->blockCount(), false);
    target->holdFirstWrite();
    Ref<CopyTask> restored = restoreOnto(target, "plain", buffer, true);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->isFinished());
    ASSERT_EQ(restored->getErrorCode(), 0u) << (logFile ? logFile->text() : "");
    EXPECT_TRUE(restored->isCopyDone());
    EXPECT_TRUE(restored->isVerified());
    EXPECT_EQ(restored->getTotalWriteErrors() + restored->getTotalVerifyErrors(), 0u);
    restored.release();
    EXPECT_TRUE(target->overlapped());
    // The held write lands after the one that overtook it.
    std::vector<uint32_t> writes = target->writeCounts();
    std::sort(writes.begin(), writes.end());
    std::vector<uint32_t> expected = chunkCalls(buffer);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(target->bytes == source->bytes);
}

INSTANTIATE_TEST_SUITE_P(Places, ImagingTransferSizeTest, ::testing::Values(Place::fat16, Place::host),
                         placetest::placeName);

}
