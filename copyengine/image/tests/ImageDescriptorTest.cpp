/*
 * Builds image headers in memory and checks what can be read back from them through
 * ImageDescriptorImpl and ImageDescriptorCopy, along with the defaults of the backup and restore
 * settings. The fixture fakes the kernel's sysInfo answer so that default names are predictable,
 * and its header helper turns short stream rows into a full ImageHeader. A descriptor is created
 * from that header and a copy from the descriptor; both are then questioned through the
 * ImageDescriptor interface and have to give identical answers.
 */
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/ImageDescriptorCopy.h"
#include "copyengine/image/ImageDescriptorImpl.h"
#include "copyengine/image/RestoreSettings.h"
#include "copyengine/image/StreamType.h"
#include "copyengine/image/ZlibFilter.h"

#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <string>
#include <vector>

namespace {

// A null Ref gives a visible marker, so a missing string fails a comparison readably instead of
// being dereferenced.
std::string text(Ref<String> const& value)
{
    return value ? std::string(value->cstr()) : "<empty>";
}

class ImageDescriptorTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        imagetest::ImageTest::SetUp();
        // Selector 0 gets a constant and every other selector gets 0. The constant shows up as the
        // number at the end of the default names, so the expected texts below must change with it.
        kernel->answer(KernelCall::sysInfo,
                       [](KernelCallBlock& block) { block.result = block.sysArgs[0] == 0 ? 987654 : 0; });
    }

    // One row of a test header. start and highest count blocks, highest being relative to start,
    // while length is the stored size in bytes. The two flags come last with defaults so that most
    // rows can leave them out.
    struct Stream {
        uint32_t type;
        uint64_t start;
        uint64_t length;
        uint64_t blockCount;
        uint64_t highest;
        bool unfinished = false;
        bool zlib = false;
    };

    // Streams are added in row order and named by their index, "0", "1" and so on. The order
    // matters because the compression answer depends on a stream's position.
    static Ref<ImageHeader> header(std::vector<Stream> const& streams)
    {
        // The date test expects these six numbers back in the same order.
        Ref<ImageHeader> made = ImageHeader::create(String::create("disk"), String::create("Korvane"), String::create(),
                                                    ImageDate { 14, 12, 2026, 13, 42, 7 });
        uint32_t n = 0;
        for (Stream const& stream : streams) {
            Ref<StreamDescriptor> described = StreamDescriptor::create(String::create(std::to_string(n++).c_str()));
            described->streamType = stream.type;
            described->start = stream.start;
            described->length = stream.length;
            described->blockCount = stream.blockCount;
            described->highestBlock = stream.highest;
            described->unfinished = stream.unfinished;
            if (stream.zlib)
                described->addFilter(Ref<StreamFilter>(new ZlibFilter()));
            made->addStream(described);
        }
        return made;
    }
};

TEST_F(ImageDescriptorTest, SettingsStartWithTheirDefaultsAndKeepWhatIsSet)
{
    Ref<BackupSettings> backup = BackupSettings::create();
    EXPECT_EQ(text(backup->getName()), "Korvane Backup 987654");
    EXPECT_EQ(text(BackupSettings::create()->getName()), text(backup->getName())); // same millisecond
    EXPECT_FALSE(backup->getComment());
    EXPECT_FALSE(backup->getVerify());
    EXPECT_EQ(backup->getBufferBytes(), 0x20000u);
    EXPECT_FALSE(backup->getPlainImage());
    EXPECT_FALSE(backup->getCompression());
    EXPECT_FALSE(backup->getDeferErrors());
    EXPECT_TRUE(backup->getOverlapIo());
    EXPECT_TRUE(backup->getUsedOnly());
    Ref<String> name = String::create("mine");
    backup->setName(name);
    EXPECT_EQ(backup->getName(), name);
    // A null name is kept as null; the default name does not come back.
    backup->setName(Ref<String>());
    EXPECT_FALSE(backup->getName());
    backup->setBufferBytes(4096);
    backup->setPlainImage(true);
    backup->setUsedOnly(false);
    EXPECT_EQ(backup->getBufferBytes(), 4096u);
    EXPECT_TRUE(backup->getPlainImage());
    EXPECT_FALSE(backup->getUsedOnly());

    // Restore settings draw on the same faked number, so their default name equals the backup's.
    Ref<RestoreSettings> restore = RestoreSettings::create();
    EXPECT_EQ(text(restore->getName()), "Korvane Backup 987654");
    EXPECT_FALSE(restore->getComment());
    EXPECT_FALSE(restore->getVerify());
    EXPECT_EQ(restore->getBufferBytes(), 0x20000u);
    EXPECT_TRUE(restore->getOverlapIo());
    EXPECT_FALSE(restore->getResize());
    restore->setName(name);
    restore->setResize(true);
    restore->setOverlapIo(false);
    EXPECT_EQ(restore->getName(), name);
    EXPECT_TRUE(restore->getResize());
    EXPECT_FALSE(restore->getOverlapIo());
}

TEST_F(ImageDescriptorTest, HeaderAnswersByItsStreams)
{
    constexpr uint32_t volume = StreamType::volume;
    constexpr uint32_t plain = StreamType::plainData;
    constexpr uint32_t gap = StreamType::blockRange;
    // The streams are the input; the fields after them are the answers expected from both the
    // descriptor and its copy.
    struct Case {
        char const* what;
        std::vector<Stream> streams;
        uint32_t kind;
        uint32_t compressed;
        uint64_t dataSize;
        uint64_t sourceSize;
        bool unfinished;
        bool plainImage;
        bool allBlocks;
    };
    // Data size is the sum of the lengths: 700 + 5000 = 5700 for the gap and volume. Source size
    // is the last stream's start + highest + 1: 63 + 199 + 1 = 263 for the used areas, and 1 with
    // no stream. That volume holds 10 of its 200 blocks, so it lacks all blocks. A lone volume is
    // of kind Volume, and a gap beside it makes a Disk. Compression on the first stream alone
    // answers 0, on a later one 1.
    Case const cases[] = {
        { "no stream", {}, ImageKind::Plain, 0, 0, 1, false, false, true },
        { "plain", { { plain, 0, 512 * 100, 100, 99 } }, ImageKind::Plain, 0, 51200, 100, false, true, true },
        { "one volume, used areas",
          { { volume, 63, 9000, 10, 199 } },
          ImageKind::Volume,
          0,
          9000,
          263,
          false,
          false,
          false },
        { "gap then volume",
          { { gap, 0, 700, 63, 62 }, { volume, 63, 5000, 100, 99 } },
          ImageKind::Disk,
          0,
          5700,
          163,
          false,
          false,
          true },
        { "compression on the first stream alone",
          { { volume, 0, 10, 1, 0, false, true } },
          ImageKind::Volume,
          0,
          10,
          1,
          false,
          false,
          true },
        { "compression on a later stream",
          { { gap, 0, 10, 1, 0 }, { volume, 1, 10, 1, 0, false, true } },
          ImageKind::Disk,
          1,
          20,
          2,
          false,
          false,
          true },
        { "a stream still being written",
          { { volume, 0, 10, 1, 0 }, { gap, 1, 0, 0, 0, true } },
          ImageKind::Disk,
          0,
          10,
          2,
          true,
          false,
          false },
    };
    for (Case const& c : cases) {
        // Names the row in any failure; the ASSERTs below leave the whole test, so later rows
        // would not run.
        SCOPED_TRACE(c.what);
        Ref<ImageDescriptorImpl> descriptor = ImageDescriptorImpl::create(header(c.streams));
        ASSERT_TRUE(descriptor);
        Ref<ImageDescriptorCopy> copy = ImageDescriptorCopy::create(descriptor);
        ASSERT_TRUE(copy);
        // The casts give both list elements one type, which the loop needs to deduce its range.
        for (ImageDescriptor* answer :
             { static_cast<ImageDescriptor*>(descriptor.get()), static_cast<ImageDescriptor*>(copy.get()) }) {
            EXPECT_EQ(text(answer->getName()), "disk");
            EXPECT_EQ(answer->getKind(), c.kind);
            EXPECT_EQ(answer->isCompressed(), c.compressed);
            EXPECT_EQ(answer->getDataSize(), c.dataSize);
            EXPECT_EQ(answer->getSourceSize(), c.sourceSize);
            EXPECT_EQ(answer->isUnfinished(), c.unfinished);
            EXPECT_EQ(answer->isPlainImage(), c.plainImage);
            EXPECT_EQ(answer->hasAllBlocks(), c.allBlocks);
        }
    }
}

TEST_F(ImageDescriptorTest, DateAndSizeLimitsTakeNullPointers)
{
    Ref<ImageDescriptorImpl> descriptor = ImageDescriptorImpl::create(header({ { StreamType::volume, 0, 10, 1, 99 } }));
    // Filled with 7 so that the zeros checked below must have been written by the call, even
    // though it returns false.
    uint64_t sizes[3] = { 7, 7, 7 };
    EXPECT_FALSE(descriptor->getSizeLimits(&sizes[0], &sizes[1], &sizes[2]));
    EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], 0u);
    EXPECT_FALSE(ImageDescriptorCopy::create(descriptor)->getSizeLimits(nullptr, nullptr, nullptr));

    // The first argument becomes the return value of getSizeLimits; 100 is the least size and all
    // ones the upper one.
    descriptor->setSizeLimits(true, 100, ~0ull, ~0ull);
    // Taken after the limits are set, so the copy has to carry them over.
    Ref<ImageDescriptorCopy> copy = ImageDescriptorCopy::create(descriptor);
    for (ImageDescriptor* answer :
         { static_cast<ImageDescriptor*>(descriptor.get()), static_cast<ImageDescriptor*>(copy.get()) }) {
        uint64_t upper = 0;
        // Each output is optional by itself: one is requested here and another below, with null
        // for the rest.
        EXPECT_TRUE(answer->getSizeLimits(nullptr, &upper, nullptr));
        EXPECT_EQ(upper, ~0ull);
        uint64_t least = 0;
        EXPECT_TRUE(answer->getSizeLimits(&least, nullptr, nullptr));
        EXPECT_EQ(least, 100u);
        EXPECT_EQ(answer->getDate(nullptr), nullptr);
        uint32_t date[6] = {};
        // The caller's own array is returned, just as null was for null; the contents are compared
        // separately through vectors.
        EXPECT_EQ(answer->getDate(date), date);
        EXPECT_EQ(std::vector<uint32_t>(date, date + 6), (std::vector<uint32_t> { 14, 12, 2026, 13, 42, 7 }));
    }
    // Without a header no descriptor is made, so a caller has to test the result of create.
    EXPECT_FALSE(ImageDescriptorImpl::create(Ref<ImageHeader>()));
}

}
