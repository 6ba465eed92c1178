#include "copyengine/image/StreamDescriptor.h"

#include "copyengine/image/ZlibFilter.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace imagetest;

namespace {

std::string const zlibRecord = le32(0x1005) + le32(4) + "Zlib";
std::string const typed = record(0x1007, le32(1));

class StreamDescriptorTest : public ImageTest {
protected:
    bool load(std::string const& bytes)
    {
        input = BytesInStrm::create(bytes);
        loaded = StreamDescriptor::create();
        return loaded->load(input);
    }

    Ref<BytesInStrm> input;
    Ref<StreamDescriptor> loaded;
};

TEST_F(StreamDescriptorTest, NewStreamStoresItsRecordsInOrder)
{
    Ref<StreamDescriptor> stream = StreamDescriptor::create(String::create("data"));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->unfinished);
    stream->start = 0x0102030405060708ull;
    stream->streamType = StreamType::plainData;
    auto out = CaptureOutStrm::create();
    EXPECT_TRUE(stream->store(out));
    std::string const expected = record(0x1000, "data") + record(0x1001, le64(0x0102030405060708ull))
        + record(0x1002, le64(0)) + record(0x1003, le64(0)) + record(0x1007, le32(4)) + record(0x1004, le64(0))
        + record(0x1009, "") + record(0x1008, "");
    EXPECT_EQ(hexBytes(out->text()), hexBytes(expected));
}

TEST_F(StreamDescriptorTest, UnfinishedFollowsTheRecords)
{
    std::string const head = record(0x1000, "s") + record(0x1007, le32(1));
    struct Case {
        char const* what;
        std::string bytes;
        bool unfinished;
    } const cases[] = {
        { "unfinished record and end", head + record(0x1009, "") + record(0x1008, ""), true },
        { "end only", head + record(0x1008, ""), false },
        { "no end record", head, true },
        { "unfinished record, no end", head + record(0x1009, ""), true },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(load(c.bytes)) << c.what;
        EXPECT_EQ(loaded->unfinished, c.unfinished) << c.what;
    }
    // The load stops at the end record: what follows belongs to the header.
    ASSERT_TRUE(load(head + record(0x1008, "") + "more"));
    EXPECT_EQ(input->position(), head.size() + 8);
}

TEST_F(StreamDescriptorTest, FieldsAndSkippedRecords)
{
    std::string const bytes = record(0x1006, std::string(1000, 'r')) + record(0x1000, "vol") + record(0x1001, le64(63))
        + record(0x1002, le64(0x123456789ull)) + record(0x1003, le64(5)) + record(0x1007, le32(5))
        + record(0x1004, le64(9)) + record(0x100A, "??") + record(0x0FFF, "") + record(0x1008, "");
    ASSERT_TRUE(load(bytes)) << logText();
    EXPECT_EQ(loaded->start, 63u);
    EXPECT_EQ(loaded->length, 0x123456789ull);
    EXPECT_EQ(loaded->blockCount, 5u);
    EXPECT_EQ(loaded->streamType, StreamType::blockRange);
    EXPECT_EQ(loaded->highestBlock, 9u);
    EXPECT_FALSE(loaded->unfinished);
    EXPECT_EQ(logText(), "");
}

TEST_F(StreamDescriptorTest, DamagedDescriptorsAreRefusedWithTheirMessage)
{
    struct Case {
        char const* what;
        std::string bytes;
        char const* message;
    } const cases[] = {
        { "name of 4096 bytes", record(0x1000, std::string(4096, 'n')), "Name too long!" },
        { "start of 4 bytes", record(0x1001, le32(1)), "Start has wrong data size" },
        { "length of 9 bytes", record(0x1002, le64(1) + "x"), "Length has wrong data size" },
        { "block count of 0 bytes", record(0x1003, ""), "blockCount has wrong data size" },
        { "highest block of 4 bytes", record(0x1004, le32(1)), "Highest block has wrong data size" },
        { "stream type of 8 bytes", record(0x1007, le64(1)), "stream type has wrong data size" },
        { "stream type 0", record(0x1007, le32(0)), "Unknown stream type" },
        { "stream type 2", record(0x1007, le32(2)), "Unknown stream type" },
        { "stream type 6", record(0x1007, le32(6)), "Unknown stream type" },
        { "unknown filter", le32(0x1005) + le32(4) + "Lzma", "Invalid filter descriptor" },
        { "filter record of 8 bytes", le32(0x1005) + le32(8) + "Zlib" + le32(0), "Invalid filter descriptor" },
        { "cut filter id", le32(0x1005) + le32(4) + "Zl", "Wrong format" },
        { "cut size", le32(0x1000) + "\x01", "Couldn't read size!" },
        { "cut tag", record(0x1008, "").substr(0, 3), "Wrong format" },
        { "cut start", le32(0x1001) + le32(8) + "1234", "Wrong format" },
        { "cut name", le32(0x1000) + le32(8) + "1234", "Wrong format" },
        { "cut unknown record", le32(0x1006) + le32(300) + std::string(299, 'r'), "Wrong format" },
        { "more blocks than the range holds",
          typed + record(0x1003, le64(11)) + record(0x1004, le64(9)) + record(0x1008, ""),
          "blockCount above highest block" },
        { "more blocks, no end record", typed + record(0x1003, le64(2)), "blockCount above highest block" },
        { "range beyond 32-bit blocks",
          typed + record(0x1001, le64(0xFFFFFFFFull)) + record(0x1004, le64(1)) + record(0x1008, ""),
          "Stream range beyond block numbers" },
        { "start beyond 32-bit blocks", typed + record(0x1001, le64(0x100000000ull)) + record(0x1008, ""),
          "Stream range beyond block numbers" },
        { "highest block that wraps", typed + record(0x1004, le64(~0ull)) + record(0x1008, ""),
          "Stream range beyond block numbers" },
        { "no stream type", record(0x1000, "s") + record(0x1008, ""), "Unknown stream type" },
        { "no stream type, no end record", record(0x1000, "s"), "Unknown stream type" },
    };
    for (auto const& c : cases) {
        clearLog();
        EXPECT_FALSE(load(c.bytes)) << c.what;
        EXPECT_EQ(logText(), std::string("[0 ERROR] ") + c.message + "\r\n") << c.what;
    }
}

TEST_F(StreamDescriptorTest, LimitsThatStillLoad)
{
    struct Case {
        char const* what;
        std::string bytes;
    } const cases[] = {
        { "every block of the range", record(0x1003, le64(10)) + record(0x1004, le64(9)) },
        { "range up to the last 32-bit block", record(0x1001, le64(0xFFFFFFF0ull)) + record(0x1004, le64(0xF)) },
        { "one block at 0", record(0x1003, le64(1)) },
        { "name of 4095 bytes", record(0x1000, std::string(4095, 'n')) },
    };
    for (auto const& c : cases)
        EXPECT_TRUE(load(typed + c.bytes + record(0x1008, ""))) << c.what << ": " << logText();
}

// A finished stream of a new image carries its source extent, its data's digest
// and its unreadable blocks behind the highest block, and loads them back.
TEST_F(StreamDescriptorTest, CheckRecordsStoreAndLoad)
{
    Ref<StreamDescriptor> stream = StreamDescriptor::create(String::create("v"));
    stream->streamType = StreamType::volume;
    stream->start = 63;
    stream->blockCount = 90;
    stream->highestBlock = 99;
    stream->unfinished = false;
    stream->sourceExtent = 24576;
    stream->hasDigest = true;
    stream->digest = 0xA1B2C3D4;
    ASSERT_TRUE(stream->unreadable.insert(5, 7, 0));
    ASSERT_TRUE(stream->unreadable.insert(99, 99, 0));
    auto out = CaptureOutStrm::create();
    ASSERT_TRUE(stream->store(out));
    std::string const expected = record(0x1000, "v") + record(0x1001, le64(63)) + record(0x1002, le64(0))
        + record(0x1003, le64(90)) + record(0x1007, le32(1)) + record(0x1004, le64(99)) + record(0x1010, le64(24576))
        + record(0x1011, le32(0xA1B2C3D4)) + record(0x1012, le64(5) + le64(7) + le64(99) + le64(99))
        + record(0x1008, "");
    EXPECT_EQ(hexBytes(out->text()), hexBytes(expected));

    ASSERT_TRUE(load(out->text())) << logText();
    EXPECT_EQ(loaded->sourceExtent, 24576u);
    EXPECT_TRUE(loaded->hasDigest);
    EXPECT_EQ(loaded->digest, 0xA1B2C3D4u);
    ASSERT_EQ(loaded->unreadable.count(), 2u);
    EXPECT_EQ(loaded->unreadable.get(0), (BadRangeList::Range { 5, 7, 0 }));
    EXPECT_EQ(loaded->unreadable.get(1), (BadRangeList::Range { 99, 99, 0 }));

    // An older descriptor has none of them: its data cannot be checked.
    ASSERT_TRUE(load(typed + record(0x1004, le64(9)) + record(0x1008, "")));
    EXPECT_EQ(loaded->sourceExtent, 0u);
    EXPECT_FALSE(loaded->hasDigest);
    EXPECT_EQ(loaded->unreadable.count(), 0u);
    EXPECT_EQ(loaded->areaBlocks(), 10u);
}

TEST_F(StreamDescriptorTest, CheckRecordsThatNoWriterMakesAreRefused)
{
    std::string const highest = record(0x1004, le64(9));
    struct Case {
        char const* what;
        std::string bytes;
        char const* message;
    } const cases[] = {
        { "extent of 4 bytes", record(0x1010, le32(10)), "Source extent has wrong data size" },
        { "extent of no blocks", record(0x1010, le64(0)), "Source extent of no blocks" },
        { "highest block at the extent", highest + record(0x1010, le64(9)) + record(0x1008, ""),
          "Stream blocks outside the source extent" },
        { "extent past 32-bit blocks",
          record(0x1001, le64(0xFFFFFF00ull)) + record(0x1010, le64(0x101)) + record(0x1008, ""),
          "Stream blocks outside the source extent" },
        { "digest of 8 bytes", record(0x1011, le64(1)), "Digest has wrong data size" },
        { "unreadable of 12 bytes", record(0x1012, le64(1) + le32(1)), "Unreadable blocks have wrong data size" },
        { "unreadable range backwards", record(0x1012, le64(5) + le64(4)), "Unreadable blocks out of order" },
        { "unreadable ranges out of order", record(0x1012, le64(5) + le64(6) + le64(1) + le64(2)),
          "Unreadable blocks out of order" },
        { "unreadable ranges that touch", record(0x1012, le64(1) + le64(2) + le64(3) + le64(4)),
          "Unreadable blocks out of order" },
        { "unreadable beyond 32-bit blocks", record(0x1012, le64(1) + le64(0x100000000ull)),
          "Unreadable blocks out of order" },
        { "unreadable past the highest block", highest + record(0x1012, le64(9) + le64(10)) + record(0x1008, ""),
          "Unreadable blocks outside the stream" },
        { "unreadable record cut", le32(0x1012) + le32(32) + le64(1) + le64(2) + le64(4), "Wrong format" },
    };
    for (auto const& c : cases) {
        clearLog();
        EXPECT_FALSE(load(typed + c.bytes)) << c.what;
        EXPECT_EQ(logText(), std::string("[0 ERROR] ") + c.message + "\r\n") << c.what;
    }
}

TEST_F(StreamDescriptorTest, ZlibStreamLoadsButCannotBeRead)
{
    Log::instance()->setLevel(LogLevel::Warning);
    std::string const bytes = record(0x1000, "z") + record(0x1007, le32(1)) + zlibRecord + record(0x1008, "");
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(logText(), "[0 INFO] ZLib compressed stream\r\n");
    ASSERT_EQ(loaded->filters->count(), 1u);
    Ref<StreamFilter> filter = loaded->filters->get(0);
    EXPECT_EQ(filter->id(), 0x62696C5Au);
    EXPECT_EQ(filter->storedSize(), 4u);

    clearLog();
    EXPECT_FALSE(filter->wrap(BytesInStrm::create("data")));
    EXPECT_EQ(logText(), "[0 ERROR] ZLib support disabled\r\n");

    // Stored again: the filter record is the filter's size and id.
    auto out = CaptureOutStrm::create();
    ASSERT_TRUE(loaded->store(out));
    EXPECT_NE(out->text().find(zlibRecord + record(0x1008, "")), std::string::npos);
}

}
