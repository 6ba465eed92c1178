// Images in a store in memory whose files change as they are opened again: the
// create's verify holds each image to the restore's own check, and every pass
// of the restore holds what it reads to the image's digests, so data that reads
// differently from one pass to the next never ends verified.

#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/ImageRestoreTask.h"

#include "copyengine/fat/tests/support/FatFilesTestSupport.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"
#include "copyengine/image/tests/support/MemoryImageStore.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/tests/support/StringText.h"

#include <cstring>
#include <string>

using fatfiles::text;

namespace {

constexpr uint32_t bufferBytes = 0x8000;
constexpr uint32_t driveBlocks = 300;
// The first block's data follows the group header and the chunk count.
constexpr size_t firstData = 22 + 4;

// Patterned blocks with no table or file system: the image is one stream of
// every block.
Ref<MemoryBlockDev> patternedDrive()
{
    Ref<MemoryBlockDev> drive = MemoryBlockDev::create(driveBlocks);
    for (uint32_t b = 0; drive && b < driveBlocks; ++b) {
        for (uint32_t i = 0; i < 512; ++i)
            drive->block(b)[i] = uint8_t(b * 13 + i * 7 + 1);
    }
    // No boot signature: block 0 is neither a table nor a boot sector.
    if (drive) {
        drive->block(0)[510] = 0;
        drive->block(0)[511] = 0;
    }
    return drive;
}

bool sameBlocks(MemoryBlockDev& a, MemoryBlockDev& b)
{
    for (uint32_t n = 0; n < driveBlocks; ++n) {
        if (std::memcmp(a.block(n), b.block(n), 512) != 0)
            return false;
    }
    return true;
}

class ImageDigestPassTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        imagetest::ImageTest::SetUp();
        store = Ref<imagetest::MemoryImageStore>(new imagetest::MemoryImageStore());
    }

    Ref<ImageAccessor> place() { return Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<ImageStore>(store))); }

    // Images the drive into the store; the task, ended.
    Ref<ImageCreateTask> create(Ref<MemoryBlockDev> const& source, bool verify)
    {
        Ref<BackupSettings> chosen = BackupSettings::create();
        chosen->setName(text(imageName));
        chosen->setBufferBytes(bufferBytes);
        chosen->setVerify(verify);
        Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
        if (!memory)
            return Ref<ImageCreateTask>();
        source->attach(memory);
        Ref<TList<Ref<ImageAccessor>>> places = TList<Ref<ImageAccessor>>::create();
        places->ins(0, place());
        Ref<ImageCreateTask> task = ImageCreateTask::create(
            Ref<BlockDev>(source), Ref<PMemWindow>(new PMemWindow(memory, 0, bufferBytes)), places, chosen);
        EXPECT_TRUE(task && kmtest::runToEnd(*task));
        return task;
    }

    // Restores the image with its verify pass onto the target; the task, ended.
    Ref<ImageRestoreTask> restore(Ref<MemoryBlockDev> const& target)
    {
        Ref<RestoreSettings> chosen = RestoreSettings::create();
        chosen->setName(text(imageName));
        chosen->setBufferBytes(bufferBytes);
        chosen->setVerify(true);
        Ref<PMem> halves = PMem::create(2 * bufferBytes, false, 0);
        if (!halves)
            return Ref<ImageRestoreTask>();
        target->attach(halves);
        Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
        targets->ins(0, Ref<BlockDev>(target));
        Ref<TList<Ref<PMemWindow>>> windows = TList<Ref<PMemWindow>>::create();
        windows->ins(0, Ref<PMemWindow>(new PMemWindow(halves, 0, 2 * bufferBytes)));
        Ref<ImageRestoreTask> task = ImageRestoreTask::create(place(), targets, windows, chosen);
        EXPECT_TRUE(task && kmtest::runToEnd(*task));
        return task;
    }

    // The image's one data file: the file whose last name is hexadecimal digits.
    std::string dataFile() const
    {
        std::string found;
        for (auto const& file : store->files) {
            std::string const last = file.first.substr(file.first.find_last_of('/') + 1);
            if (!last.empty() && last.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
                EXPECT_TRUE(found.empty()) << found << " " << file.first;
                found = file.first;
            }
        }
        return found;
    }

    Ref<imagetest::MemoryImageStore> store;
    char const* const imageName = "bound";
};

// The header read back by the verify records another digest than its data's:
// every block still compares equal with the source, but the restore would
// refuse the image, so it is not verified.
TEST_F(ImageDigestPassTest, CreateVerifiesOnlyAnImageTheRestoreTakes)
{
    for (bool damaged : { false, true }) {
        SCOPED_TRACE(damaged ? "digest changed" : "as written");
        store = Ref<imagetest::MemoryImageStore>(new imagetest::MemoryImageStore());
        bool changed = false;
        store->beforeOpen = [&](std::string const& path, uint32_t) {
            bool const header = path.size() > 4 && path.compare(path.size() - 4, 4, ".img") == 0;
            if (!damaged || changed || !header || !store->files.count(path))
                return;
            Ref<ImageHeader> loaded = ImageHeader::create();
            ASSERT_TRUE(loaded->load(BytesInStrm::create(store->files[path])));
            ASSERT_EQ(loaded->streams->count(), 1u);
            loaded->streams->get(0)->digest ^= 1;
            Ref<CaptureOutStrm> bytes = CaptureOutStrm::create();
            ASSERT_TRUE(loaded->store(Ref<OutStrm>(bytes)));
            store->files[path] = bytes->text();
            changed = true;
        };
        clearLog();
        Ref<ImageCreateTask> created = create(patternedDrive(), true);
        ASSERT_TRUE(created);
        EXPECT_EQ(changed, damaged);
        EXPECT_EQ(created->getErrorCode(), 0u) << logText();
        EXPECT_TRUE(created->isCopyDone());
        EXPECT_EQ(created->isVerified(), !damaged) << logText();
        EXPECT_EQ(created->getVerifyErrors(0) > 0, damaged) << logText();
        EXPECT_EQ(logText().find("Image stream data damaged") != std::string::npos, damaged) << logText();
        store->beforeOpen = nullptr;
    }
}

// The data file reads differently in the copy pass or the verify pass than in
// the check before the first write: the restore ends damaged, never verified.
TEST_F(ImageDigestPassTest, DataThatChangesAfterTheCheckEndsTheRestoreDamaged)
{
    Ref<MemoryBlockDev> const source = patternedDrive();
    Ref<ImageCreateTask> created = create(source, false);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->getErrorCode(), 0u) << logText();
    created.release();
    std::string const data = dataFile();
    ASSERT_FALSE(data.empty());
    std::string const kept = store->files[data];
    std::string headerPath;
    for (auto const& file : store->files) {
        if (file.first.substr(file.first.find_last_of('/') + 1) == std::string(imageName) + ".img")
            headerPath = file.first;
    }
    ASSERT_FALSE(headerPath.empty());
    std::string const header = store->files[headerPath];
    // Each file is opened by the check, then by the copy pass, then by the verify pass.
    struct Case {
        char const* what;
        bool headerChanged; // else the data
        uint32_t changedAt; // opens before the one that reads the changed bytes
        char const* line;
    } const cases[] = {
        { "data changed for the copy pass", false, 1, "Image stream data damaged" },
        { "data changed for the verify pass", false, 2, "Image stream data damaged" },
        { "header changed for the copy pass", true, 1, "Image header changed since it was checked" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        store->files[data] = kept;
        store->files[headerPath] = header;
        store->opened.clear();
        store->beforeOpen = [&](std::string const& path, uint32_t before) {
            if (before != c.changedAt || path != (c.headerChanged ? headerPath : data))
                return;
            if (!c.headerChanged) {
                store->files[path][firstData + 3 * 512 + 100] ^= 0x01;
                return;
            }
            // The recorded digest changed, the records digest with it.
            Ref<ImageHeader> loaded = ImageHeader::create();
            ASSERT_TRUE(loaded->load(BytesInStrm::create(header)));
            loaded->streams->get(0)->digest ^= 1;
            Ref<CaptureOutStrm> bytes = CaptureOutStrm::create();
            ASSERT_TRUE(loaded->store(Ref<OutStrm>(bytes)));
            store->files[path] = bytes->text();
        };
        clearLog();
        Ref<ImageRestoreTask> task = restore(MemoryBlockDev::create(driveBlocks));
        ASSERT_TRUE(task);
        EXPECT_EQ(task->getErrorCode(), ImageError::Damaged) << logText();
        EXPECT_FALSE(task->isVerified());
        // A copy whose data the digest refused is no copy.
        EXPECT_EQ(task->isCopyDone(), c.changedAt == 2);
        EXPECT_NE(logText().find(c.line), std::string::npos) << logText();
        store->beforeOpen = nullptr;
    }

    store->files[data] = kept;
    store->files[headerPath] = header;
    Ref<MemoryBlockDev> const target = MemoryBlockDev::create(driveBlocks);
    Ref<ImageRestoreTask> task = restore(target);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->getErrorCode(), 0u) << logText();
    EXPECT_TRUE(task->isVerified());
    EXPECT_EQ(task->getTotalVerifyErrors(), 0u);
    EXPECT_TRUE(sameBlocks(*source, *target));
}

}
