#include "platform/diskproto/BlockDevChannel.h"

#include "runtime/OutStrm.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace BlockDevChannel;

namespace {

std::vector<uint8_t> words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> bytes;
    for (uint32_t value : values) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    }
    return bytes;
}

std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; string && i < string->length(); ++i)
        result += string->at(i);
    return result;
}

class ByteSink : public OutStrm {
public:
    uint32_t write(void const* source, uint32_t count) override
    {
        if (bytes.size() + count > limit)
            count = uint32_t(limit - bytes.size());
        auto const* from = static_cast<uint8_t const*>(source);
        bytes.insert(bytes.end(), from, from + count);
        return count;
    }
    std::vector<uint8_t> bytes;
    size_t limit = size_t(-1);
};

class BlockDevChannelTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start(); }
};

}

TEST_F(BlockDevChannelTest, RequestsCarryTheArgumentsOfTheirCode)
{
    struct Case {
        uint32_t code;
        std::vector<uint8_t> data;
        Decoded expected;
        uint32_t first, second, third;
    };
    Case const cases[] = {
        { BlockDevRequest::GetBlockCount, {}, Decoded::ok, 0, 0, 0 },
        { BlockDevRequest::GetBlockSize, words({ 7 }), Decoded::ok, 0, 0, 0 }, // extra words unread
        { BlockDevRequest::Read, words({ 5, 9 }), Decoded::ok, 5, 9, 0 },
        { BlockDevRequest::Read, words({ 5 }), Decoded::missingArguments, 0, 0, 0 },
        { BlockDevRequest::Read, { 1, 2, 3, 4, 5, 6, 7 }, Decoded::missingArguments, 0, 0, 0 },
        { BlockDevRequest::Write, words({ 1, 2 }), Decoded::ok, 1, 2, 0 },
        { BlockDevRequest::GetDescription, {}, Decoded::ok, 0, 0, 0 },
        { BlockDevRequest::AttachShared, words({ 0x1234 }), Decoded::ok, 0x1234, 0, 0 },
        { BlockDevRequest::AttachShared, {}, Decoded::missingArguments, 0, 0, 0 },
        { BlockDevRequest::ReadShared, words({ 1, 2, 3 }), Decoded::ok, 1, 2, 3 },
        { BlockDevRequest::WriteShared, words({ 1, 2 }), Decoded::missingArguments, 0, 0, 0 },
        { BlockDevRequest::SetOptions, words({ 0x10F }), Decoded::ok, 0x10F, 0, 0 },
        { BlockDevRequest::GetCacheSize, {}, Decoded::ok, 0, 0, 0 },
        { 12, words({ 1, 2, 3 }), Decoded::unknownCode, 0, 0, 0 },
        { 0xFFFFFFFF, {}, Decoded::unknownCode, 0, 0, 0 },
    };
    for (Case const& c : cases) {
        Request request;
        SCOPED_TRACE(c.code);
        EXPECT_EQ(decodeRequest(c.code, c.data.data(), uint32_t(c.data.size()), request), c.expected);
        EXPECT_EQ(request.code, c.code);
        EXPECT_EQ(request.words[0], c.first);
        EXPECT_EQ(request.words[1], c.second);
        EXPECT_EQ(request.words[2], c.third);
        EXPECT_EQ(request.payloadBytes, 0u);
    }
}

TEST_F(BlockDevChannelTest, AWriteCarriesItsDataAfterTheArguments)
{
    std::vector<uint8_t> data = words({ 10, 2 });
    data.insert(data.end(), 1000, 0xAB);
    Request request;
    ASSERT_EQ(decodeRequest(BlockDevRequest::Write, data.data(), uint32_t(data.size()), request), Decoded::ok);
    EXPECT_EQ(request.start(), 10u);
    EXPECT_EQ(request.count(), 2u);
    EXPECT_EQ(request.payload, data.data() + 8);
    EXPECT_EQ(request.payloadBytes, 1000u);

    // Only a Write has a payload; the same bytes after a Read's arguments are not one.
    ASSERT_EQ(decodeRequest(BlockDevRequest::Read, data.data(), uint32_t(data.size()), request), Decoded::ok);
    EXPECT_EQ(request.payload, nullptr);
}

TEST_F(BlockDevChannelTest, TransfersAreClampedToTheMedium)
{
    struct Case {
        uint32_t start, count, blocks, expected;
    };
    Case const cases[] = {
        { 0, 0, 100, 0 }, // nothing asked
        { 100, 5, 100, 0 }, // start at the block count
        { 500, 5, 100, 0 }, // start beyond it
        { 90, 100, 100, 10 }, // the last 10 blocks with a count of 100
        { 0, 300, 1000, 300 }, // inside
        { 0xFFFFFFFF, 1, 100, 0 }, // no wrap-around
        { 99, 0xFFFFFFFF, 100, 1 }, // no wrap-around of the count either
        { 0, 1, 0, 0 }, // an empty medium
    };
    for (Case const& c : cases)
        EXPECT_EQ(clampToMedium(c.start, c.count, c.blocks), c.expected) << c.start << " " << c.count;
}

TEST_F(BlockDevChannelTest, SharedTransfersStayInsideTheAttachedMemory)
{
    struct Case {
        uint32_t count, memory, offset, blockSize, expected;
    };
    Case const cases[] = {
        { 1000, 0x100000, 0, 512, 1000 }, // 1 MiB holds 2048 blocks
        { 1000, 0x10000, 0x8000, 512, 64 }, // 64 KiB at 32 KiB: 64 blocks fit
        { 10, 0x1000, 0x1000, 512, 0 }, // offset at the end
        { 10, 0x1000, 0xFFFFFFFF, 512, 0 }, // offset far beyond: refused, not wrapped
        { 10, 0x1000, 0x0F00, 512, 0 }, // less than a block left
        { 10, 0x1000, 0x0C00, 512, 2 }, // an offset inside a block
        { 10, 0x1000, 0, 0, 0 }, // block size 0
        { 3, 0x100000, 0, 4096, 3 },
    };
    for (Case const& c : cases)
        EXPECT_EQ(clampToMemory(c.count, c.memory, c.offset, c.blockSize), c.expected) << c.memory << " " << c.offset;
}

TEST_F(BlockDevChannelTest, OnlyTheBitsOfTheMaskChange)
{
    EXPECT_EQ(applyOptions(0x3, 0x10F, 0), 0x3u); // a mask of 0 keeps everything
    EXPECT_EQ(applyOptions(0x10F, 0, 0x10E), 0x1u); // every changeable bit off
    EXPECT_EQ(applyOptions(0x003, 0x103, 0x102), 0x103u);
    EXPECT_EQ(applyOptions(0x2000001, 0x1, 0x2000000), 0x1u);
}

TEST_F(BlockDevChannelTest, TheSynthesizedIdentifyRecordHoldsALogicalGeometry)
{
    auto word = [](uint8_t const* record, int index) { return record[2 * index] | record[2 * index + 1] << 8; };
    uint8_t record[identifyBytes];
    for (uint8_t& byte : record)
        byte = 0xEE;
    synthesizeIdentify(record, 2000000);
    EXPECT_EQ(word(record, 1), 1984);
    EXPECT_EQ(word(record, 3), 16);
    EXPECT_EQ(word(record, 6), 63);
    for (int i = 0; i < 256; ++i) {
        if (i != 1 && i != 3 && i != 6) {
            EXPECT_EQ(word(record, i), 0) << i;
        }
    }
    synthesizeIdentify(record, 100000000);
    EXPECT_EQ(word(record, 1), 65535);
    synthesizeIdentify(record, 0);
    EXPECT_EQ(word(record, 1), 0);
}

TEST_F(BlockDevChannelTest, ADescriptionIsEightStringsAndEmptyOnesSayNotAvailable)
{
    Ref<String> texts[descriptionCount] = {
        String::create("SCSI #0"), {}, String::create("3"),      String::create(""),
        String::create("Model"),   {}, String::create("Vendor"), String::create("line\nline"),
    };
    ByteSink sink;
    ASSERT_TRUE(writeDescription(sink, texts));

    Ref<String> decoded[descriptionCount];
    ASSERT_TRUE(decodeDescription(sink.bytes.data(), uint32_t(sink.bytes.size()), decoded));
    std::vector<std::string> const expected = { "SCSI #0", "N/A", "3", "", "Model", "N/A", "Vendor", "line\nline" };
    for (uint32_t i = 0; i < descriptionCount; ++i)
        EXPECT_EQ(text(decoded[i]), expected[i]) << i;

    // A stream that takes less than everything is a failure.
    ByteSink small;
    small.limit = 10;
    EXPECT_FALSE(writeDescription(small, texts));
}

TEST_F(BlockDevChannelTest, ATruncatedOrOverlongDescriptionIsRefusedWhole)
{
    Ref<String> texts[descriptionCount];
    for (uint32_t i = 0; i < descriptionCount; ++i)
        texts[i] = String::create("text");
    ByteSink sink;
    ASSERT_TRUE(writeDescription(sink, texts));

    Ref<String> decoded[descriptionCount];
    decoded[0] = String::create("kept");
    for (size_t cut = 0; cut < sink.bytes.size(); ++cut)
        EXPECT_FALSE(decodeDescription(sink.bytes.data(), uint32_t(cut), decoded)) << cut;
    EXPECT_EQ(text(decoded[0]), "kept");

    // A length that runs past the data, and one that would wrap a 32-bit position.
    for (uint32_t length : { 5u, 0xFFFFFFFFu, 0xFFFFFFFCu }) {
        std::vector<uint8_t> bad = words({ length, 0 });
        EXPECT_FALSE(decodeDescription(bad.data(), uint32_t(bad.size()), decoded)) << length;
    }
    EXPECT_FALSE(decodeDescription(nullptr, 0, decoded));
}

TEST_F(BlockDevChannelTest, AClientBelievesNoMoreThanItAskedForAndReceived)
{
    EXPECT_EQ(acceptedReadResult(10, 10, 5120, 512), 10u);
    EXPECT_EQ(acceptedReadResult(20, 10, 10240, 512), 10u); // more than asked
    EXPECT_EQ(acceptedReadResult(10, 10, 5000, 512), 9u); // data for 9 whole blocks
    EXPECT_EQ(acceptedReadResult(10, 10, 0, 512), 0u);
    EXPECT_EQ(acceptedReadResult(1, 1, 512, 0), 0u);
    EXPECT_EQ(acceptedResult(7, 5), 5u);
    EXPECT_EQ(acceptedResult(3, 5), 3u);
}

TEST_F(BlockDevChannelTest, ArgumentsAreLittleEndianWordsOfTheCode)
{
    Arguments read = encodeArguments(BlockDevRequest::Read, 0x01020304, 7, 99);
    EXPECT_EQ(std::vector<uint8_t>(read.bytes, read.bytes + read.size), words({ 0x01020304, 7 }));
    Arguments shared = encodeArguments(BlockDevRequest::WriteShared, 1, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(shared.bytes, shared.bytes + shared.size), words({ 1, 2, 3 }));
    EXPECT_EQ(encodeArguments(BlockDevRequest::GetDescription, 1, 2, 3).size, 0u);
    EXPECT_EQ(blocksPerMessage(512), 2048u);
    EXPECT_EQ(blocksPerMessage(0), 1u);
    EXPECT_EQ(blocksPerMessage(0x200000), 1u);
}
