#include "copyengine/image/ImageHeader.h"

#include "copyengine/image/ZlibFilter.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace imagetest;

namespace {

std::string text(Ref<String> const& value)
{
    if (!value)
        return "<none>";
    std::string result(value->length(), '\0');
    value->copyTo(0, value->length(), result.data());
    return result;
}

std::string const imageStart = std::string("IMGC") + le32(1);
// 14 December 2026, 13:42:07.
std::string const dateBytes = std::string("\x0E\x0C", 2) + le16(2026) + std::string("\x0D\x2A\x07", 3);

std::string volumeDescriptorBytes()
{
    return record(0x1000, "0") + record(0x1001, le64(63)) + record(0x1002, le64(0x1234)) + record(0x1003, le64(100))
        + record(0x1007, le32(1)) + record(0x1004, le64(199)) + record(0x1008, "");
}

std::string gapDescriptorBytes()
{
    return record(0x1000, "1") + record(0x1001, le64(0x1000)) + record(0x1002, le64(22)) + record(0x1003, le64(0))
        + record(0x1007, le32(5)) + record(0x1004, le64(0)) + record(0x1009, "") + le32(0x1005) + le32(4) + "Zlib"
        + record(0x1008, "");
}

std::string const datedStart = imageStart + record(0, "disk1") + record(1, "Korvane") + record(2, "")
    + record(4, dateBytes);
std::string const goldenStreams = record(5, "") + volumeDescriptorBytes() + record(5, "") + gapDescriptorBytes();

// As images were stored before the records digest came.
std::string goldenHeader()
{
    return datedStart + goldenStreams;
}

// As the header is stored now: the digest of the two descriptors' records, by the
// Castagnoli CRC worked out apart from the code.
std::string goldenStored()
{
    return datedStart + record(9, le32(0x5DFD749D)) + goldenStreams;
}

Ref<ImageHeader> goldenObject()
{
    Ref<ImageHeader> header = ImageHeader::create(String::create("disk1"), String::create("Korvane"), String::create(),
                                                  ImageDate { 14, 12, 2026, 13, 42, 7 });

    Ref<StreamDescriptor> volume = StreamDescriptor::create(String::create("0"));
    volume->start = 63;
    volume->length = 0x1234;
    volume->blockCount = 100;
    volume->streamType = StreamType::volume;
    volume->highestBlock = 199;
    volume->unfinished = false;
    header->addStream(volume);

    Ref<StreamDescriptor> gap = StreamDescriptor::create(String::create("1"));
    gap->start = 0x1000;
    gap->length = 22;
    gap->streamType = StreamType::blockRange;
    gap->addFilter(Ref<StreamFilter>(new ZlibFilter()));
    header->addStream(gap);
    return header;
}

class ImageHeaderTest : public ImageTest {
protected:
    // Loads the bytes into a new header, handed out in pieces of `chunk` bytes.
    bool load(std::string const& bytes, uint32_t chunk = 0xFFFFFFFFu)
    {
        loaded = ImageHeader::create();
        return loaded->load(BytesInStrm::create(bytes, chunk));
    }

    Ref<ImageHeader> loaded;
};

TEST_F(ImageHeaderTest, StoresTheGoldenBytes)
{
    auto out = CaptureOutStrm::create();
    EXPECT_TRUE(goldenObject()->store(out));
    EXPECT_EQ(hexBytes(out->text()), hexBytes(goldenStored()));

    // A stream that takes three bytes per write gets the same bytes.
    auto slow = CaptureOutStrm::create(3);
    EXPECT_TRUE(goldenObject()->store(slow));
    EXPECT_EQ(slow->text(), goldenStored());
}

TEST_F(ImageHeaderTest, LoadsTheGoldenBytesInPiecesOfAnySize)
{
    for (uint32_t chunk : { 1u, 5u, 0xFFFFFFFFu }) {
        ASSERT_TRUE(load(goldenHeader(), chunk)) << chunk;
        EXPECT_EQ(text(loaded->name), "disk1");
        EXPECT_EQ(text(loaded->creator), "Korvane");
        EXPECT_EQ(text(loaded->comment), "");
        EXPECT_EQ(loaded->date.day, 14);
        EXPECT_EQ(loaded->date.month, 12);
        EXPECT_EQ(loaded->date.year, 2026);
        EXPECT_EQ(loaded->date.hour, 13);
        EXPECT_EQ(loaded->date.minute, 42);
        EXPECT_EQ(loaded->date.second, 7);
        ASSERT_EQ(loaded->streams->count(), 2u);

        Ref<StreamDescriptor> volume = loaded->streams->get(0);
        EXPECT_EQ(text(volume->name), "0");
        EXPECT_EQ(volume->start, 63u);
        EXPECT_EQ(volume->length, 0x1234u);
        EXPECT_EQ(volume->blockCount, 100u);
        EXPECT_EQ(volume->streamType, StreamType::volume);
        EXPECT_EQ(volume->highestBlock, 199u);
        EXPECT_FALSE(volume->unfinished);
        EXPECT_EQ(volume->filters->count(), 0u);

        Ref<StreamDescriptor> gap = loaded->streams->get(1);
        EXPECT_EQ(gap->streamType, StreamType::blockRange);
        EXPECT_TRUE(gap->unfinished);
        ASSERT_EQ(gap->filters->count(), 1u);
        EXPECT_EQ(gap->filters->get(0)->id(), ZlibFilter::filterId);
    }

    // Stored again, the loaded header gives the same bytes, with the records digest.
    auto out = CaptureOutStrm::create();
    EXPECT_TRUE(loaded->store(out));
    EXPECT_EQ(out->text(), goldenStored());
}

TEST_F(ImageHeaderTest, EdgesThatLoad)
{
    std::string const name4095(4095, 'n');
    std::string const date = record(4, dateBytes);
    struct Case {
        char const* what;
        std::string bytes;
        std::string name;
        std::string comment;
        uint32_t streams;
    } const cases[] = {
        { "no stream", imageStart + record(0, "a") + record(1, "c") + record(2, "") + date, "a", "", 0 },
        { "name of 4095 bytes", imageStart + record(0, name4095) + date, name4095, "", 0 },
        { "cut after a complete record", imageStart + record(0, "a") + record(2, "note"), "a", "note", 0 },
        { "nothing after the version", imageStart, "<none>", "", 0 },
        { "unknown tags skipped with their data",
          imageStart + record(3, std::string(300, 'x')) + record(0, "a") + record(6, "") + record(0x77, "yy")
              + record(5, "") + record(0x1007, le32(4)) + record(0x1006, std::string(600, 'r')) + record(0x1234, "q")
              + record(0x1008, ""),
          "a", "", 1 },
        { "descriptor cut before its end record",
          imageStart + record(5, "") + record(0x1000, "0") + record(0x1007, le32(5)), "<none>", "", 1 },
    };
    for (auto const& c : cases) {
        clearLog();
        ASSERT_TRUE(load(c.bytes)) << c.what << ": " << logText();
        EXPECT_EQ(text(loaded->name), c.name) << c.what;
        EXPECT_EQ(text(loaded->comment), c.comment) << c.what;
        EXPECT_EQ(loaded->streams->count(), c.streams) << c.what;
        EXPECT_EQ(logText(), "") << c.what;
    }
    // A descriptor that the file ends in counts as unfinished.
    ASSERT_TRUE(load(imageStart + record(5, "") + record(0x1000, "0") + record(0x1007, le32(1))));
    EXPECT_TRUE(loaded->streams->get(0)->unfinished);
}

TEST_F(ImageHeaderTest, UnfinishedWhenAnyStreamIs)
{
    std::string const volume = record(5, "") + volumeDescriptorBytes();
    std::string const cut = record(5, "") + record(0x1000, "2") + record(0x1007, le32(1));
    std::string const marked = record(5, "") + record(0x1000, "3") + record(0x1007, le32(5)) + record(0x1009, "")
        + record(0x1008, "");
    struct Case {
        char const* what;
        std::string bytes;
        bool unfinished;
    } const cases[] = {
        { "no stream", imageStart + record(0, "a"), false },
        { "finished streams", imageStart + volume + volume, false },
        { "unfinished record", imageStart + volume + marked, true },
        { "last descriptor without its end record", imageStart + volume + cut, true },
        { "the golden header", goldenHeader(), true },
        { "fewer streams than planned", imageStart + record(8, le32(3)) + volume + volume, true },
        { "as many streams as planned", imageStart + record(8, le32(2)) + volume + volume, false },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(load(c.bytes)) << c.what;
        EXPECT_EQ(loaded->isUnfinished(), c.unfinished) << c.what;
    }
}

TEST_F(ImageHeaderTest, PlannedStreamsStoreAfterTheDateAndLoadBack)
{
    Ref<ImageHeader> header = goldenObject();
    header->plannedStreams = 3;
    Ref<CaptureOutStrm> out = CaptureOutStrm::create();
    ASSERT_TRUE(header->store(Ref<OutStrm>(out)));
    EXPECT_EQ(out->text(), datedStart + record(8, le32(3)) + record(9, le32(0xA433F54E)) + goldenStreams);
    ASSERT_TRUE(load(out->text()));
    EXPECT_EQ(loaded->plannedStreams, 3u);
    EXPECT_TRUE(loaded->isUnfinished());
}

// The records digest binds every number of the descriptors as stored: any of
// them changed behind it leaves the records damaged; a header without it, as
// older images have it, is taken as it is.
TEST_F(ImageHeaderTest, RecordsDigestBindsEveryNumberOfTheDescriptors)
{
    auto stored = [](Ref<ImageHeader> const& header) {
        auto out = CaptureOutStrm::create();
        EXPECT_TRUE(header->store(out));
        return out->text();
    };
    std::string const digestRecord = record(9, le32(0x5DFD749D));
    std::string const recorded = stored(goldenObject());
    ASSERT_NE(recorded.find(digestRecord), std::string::npos);
    struct Case {
        char const* what;
        void (*change)(StreamDescriptor&);
    } const cases[] = {
        { "start", [](StreamDescriptor& s) { s.start += 1; } },
        { "length", [](StreamDescriptor& s) { s.length += 1; } },
        { "block count", [](StreamDescriptor& s) { s.blockCount += 1; } },
        { "stream type", [](StreamDescriptor& s) { s.streamType = StreamType::volume; } },
        { "highest block", [](StreamDescriptor& s) { s.highestBlock -= 1; } },
        { "source extent", [](StreamDescriptor& s) { s.sourceExtent = 300; } },
        { "digest dropped", [](StreamDescriptor& s) { s.hasDigest = false; } },
        { "digest changed", [](StreamDescriptor& s) { s.digest ^= 1; } },
        { "finished", [](StreamDescriptor& s) { s.unfinished = false; } },
        { "unreadable range invented", [](StreamDescriptor& s) { s.unreadable.insert(7, 7, 0); } },
        { "unreadable range dropped", [](StreamDescriptor& s) { s.unreadable = BadRangeList(); } },
        { "unreadable range moved",
          [](StreamDescriptor& s) {
              s.unreadable = BadRangeList();
              s.unreadable.insert(5, 7, 0);
          } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The object as the writer records it: a digest and a range on both streams.
        Ref<ImageHeader> header = goldenObject();
        for (uint32_t i = 0; i < 2; ++i) {
            header->streams->get(i)->highestBlock = 199;
            header->streams->get(i)->hasDigest = true;
            header->streams->get(i)->digest = 0x1234567 + i;
            header->streams->get(i)->unreadable.insert(4, 6, 0);
        }
        header->streams->get(1)->unfinished = true;
        std::string const whole = stored(header);
        ASSERT_TRUE(load(whole));
        EXPECT_TRUE(loaded->recordsIntact());
        // The descriptors changed and stored anew: they match their new digest,
        // and not the digest of before.
        c.change(*header->streams->get(1));
        std::string changed = stored(header);
        ASSERT_TRUE(load(changed));
        EXPECT_TRUE(loaded->recordsIntact());
        std::string const head = le32(9) + le32(4);
        size_t const at = changed.find(head);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, 12, whole.substr(whole.find(head), 12));
        ASSERT_TRUE(load(changed));
        EXPECT_FALSE(loaded->recordsIntact());
    }
    // Without the record: an older image, taken as it is.
    ASSERT_TRUE(load(goldenHeader()));
    EXPECT_FALSE(loaded->hasRecordsDigest);
    EXPECT_TRUE(loaded->recordsIntact());
}

TEST_F(ImageHeaderTest, DamagedHeadersAreRefusedWithTheirMessage)
{
    std::string const big(4096, 'x');
    struct Case {
        char const* what;
        std::string bytes;
        char const* message;
    } const cases[] = {
        { "empty file", "", "[0 ERROR] Wrong image tag/version\r\n" },
        { "cut magic", "IMG", "[0 ERROR] Wrong image tag/version\r\n" },
        { "wrong magic", std::string("IMGD") + le32(1), "[0 ERROR] Wrong image tag/version\r\n" },
        { "wrong version", std::string("IMGC") + le32(2), "[0 ERROR] Wrong image tag/version\r\n" },
        { "cut version", std::string("IMGC") + "\x01", "[0 ERROR] Wrong image tag/version\r\n" },
        { "name of 4096 bytes", imageStart + record(0, big), "[0 ERROR] Name too long!\r\n" },
        { "creator of 4096 bytes", imageStart + record(1, big), "[0 ERROR] Creator too long!\r\n" },
        { "comment of 4096 bytes", imageStart + record(2, big), "[0 ERROR] Comment too long!\r\n" },
        { "date of 8 bytes", imageStart + record(4, dateBytes + "x"), "[0 ERROR] Date has wrong format\r\n" },
        { "date of 6 bytes", imageStart + record(4, dateBytes.substr(0, 6)), "[0 ERROR] Date has wrong format\r\n" },
        { "cut size", imageStart + le32(0) + "\x05\x00", "[0 ERROR] Couldn't read size!\r\n" },
        { "cut tag", imageStart + record(0, "a") + "\x01\x00", "[0 ERROR] Wrong format\r\n" },
        { "cut name", imageStart + le32(0) + le32(10) + "abc", "[0 ERROR] Wrong format\r\n" },
        { "cut date", imageStart + le32(4) + le32(7) + "abc", "[0 ERROR] Wrong format\r\n" },
        { "cut unknown record", imageStart + le32(9) + le32(0x1000) + std::string(600, 'z'),
          "[0 ERROR] Wrong format\r\n" },
        { "huge unknown record", imageStart + le32(9) + le32(0xFFFFFFFF), "[0 ERROR] Wrong format\r\n" },
        { "planned streams of 2 bytes", imageStart + record(8, le16(2)), "[0 ERROR] Wrong format\r\n" },
        { "damaged descriptor", imageStart + record(5, "") + record(0x1001, le32(1)),
          "[0 ERROR] Start has wrong data size\r\n[0 ERROR] Unable to read stream descriptor\r\n" },
    };
    for (auto const& c : cases) {
        clearLog();
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(logText(), c.message) << c.what;
    }
}

TEST_F(ImageHeaderTest, StoreReportsAStreamThatStopsTakingBytes)
{
    std::string const full = goldenHeader();
    for (uint32_t cut : { 0u, 7u, 20u, uint32_t(full.size() - 1) }) {
        // Takes `cut` bytes, then nothing more.
        class Limited final : public OutStrm {
        public:
            explicit Limited(uint32_t limit)
                : left(limit)
            {
            }
            uint32_t write(void const*, uint32_t count) override
            {
                uint32_t taken = count < left ? count : left;
                left -= taken;
                return taken;
            }
            uint32_t left;
        };
        EXPECT_FALSE(goldenObject()->store(Ref<OutStrm>(new Limited(cut)))) << cut;
    }
    EXPECT_FALSE(goldenObject()->store(Ref<OutStrm>()));
    EXPECT_FALSE(ImageHeader::create()->load(Ref<InStrm>()));
}

TEST_F(ImageHeaderTest, RemoveStreamTakesTheFirstOfThatName)
{
    Ref<ImageHeader> header = ImageHeader::create();
    for (char const* name : { "a", "b", "a", "c" })
        header->addStream(StreamDescriptor::create(String::create(name)));
    Ref<StreamDescriptor> secondA = header->streams->get(2);
    header->removeStream(String::create("a"));
    header->removeStream(String::create("none"));
    ASSERT_EQ(header->streams->count(), 3u);
    EXPECT_EQ(text(header->streams->get(0)->name), "b");
    EXPECT_EQ(header->streams->get(1), secondA);
    EXPECT_EQ(text(header->streams->get(2)->name), "c");
}

TEST_F(ImageHeaderTest, LoadingEmptiesTheStreamsFirst)
{
    Ref<ImageHeader> header = goldenObject();
    ASSERT_TRUE(header->load(BytesInStrm::create(imageStart + record(5, "") + volumeDescriptorBytes())));
    ASSERT_EQ(header->streams->count(), 1u);
    EXPECT_EQ(header->streams->get(0)->highestBlock, 199u);
}

}
