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

}
