/*
 * Checks the lending protocol of OutFilterBase and InFilterBase through two small filters that
 * count calls and keep bytes in memory. Lending a buffer locks the stream, and only the matching
 * commit or consume unlocks it; calls out of turn are refused with a warning and do not reach the
 * derived filter. The plain write and read go through the same lending steps by themselves and
 * leave the stream unlocked.
 */
#include "copyengine/image/InFilterBase.h"
#include "copyengine/image/OutFilterBase.h"

#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace imagetest;

namespace {

// Lends a buffer of fixed capacity; a commit keeps the first bytes, up to a limit.
class TestOutFilter final : public OutFilterBase {
public:
    explicit TestOutFilter(uint32_t capacity)
        : buffer(new MemBufferStream(capacity))
    {
    }

    void doGetBuffer(Ref<MemBufferStream>* out) override
    {
        ++lends;
        // The same buffer is lent each time, so the position goes back to 0 for new bytes to start
        // where doCommit reads them.
        buffer->position = 0;
        *out = buffer;
    }

    uint32_t doCommit(uint32_t count) override
    {
        // Bytes above the limit are not kept, and the smaller return value is how the caller
        // learns of it.
        uint32_t accepted = count < acceptLimit ? count : acceptLimit;
        committed.append(reinterpret_cast<char*>(buffer->data), accepted);
        ++commits;
        return accepted;
    }

    void doEof() override { ++eofs; }

    Ref<MemBufferStream> buffer;
    std::string committed;
    uint32_t acceptLimit = 0xFFFFFFFFu;
    int lends = 0;
    int commits = 0;
    int eofs = 0;
};

// Lends the bytes not yet consumed, at most `ready` of them at a time.
class TestInFilter final : public InFilterBase {
public:
    TestInFilter(std::string bytes, uint32_t readyBytes)
        : data(std::move(bytes))
        , ready(readyBytes)
        , lent(new DataBuffer())
    {
    }

    void doGetData(Ref<DataBuffer>* out, uint32_t want) override
    {
        // Lending moves nothing: until doConsume advances the count, the same bytes would be lent
        // again. The wanted amount is only noted and not applied, so keeping to it is left to the
        // base class.
        uint32_t left = uint32_t(data.size()) - consumed;
        uint32_t length = left < ready ? left : ready;
        lastWant = want;
        // Points straight into the string, which therefore must not change while the buffer is
        // lent.
        lent->data = reinterpret_cast<uint8_t*>(data.data()) + consumed;
        lent->position = 0;
        lent->length = length;
        *out = lent;
    }

    void doConsume(uint32_t count) override { consumed += count; }

    std::string data;
    uint32_t ready;
    uint32_t consumed = 0;
    uint32_t lastWant = 0;
    Ref<DataBuffer> lent;
};

class FilterBaseTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // The tests compare warnings, so this level has to be in force when they run; it is set
        // after the base SetUp.
        Log::instance()->setLevel(LogLevel::Warning);
    }

    static std::string addressOf(void const* object)
    {
        char text[16];
        // Uppercase hex without padding, as in the log text. The cast to unsigned keeps the low 32
        // bits of a longer address.
        std::snprintf(text, sizeof text, "%X", unsigned(reinterpret_cast<uintptr_t>(object)));
        return text;
    }
};

TEST_F(FilterBaseTest, LendingAnOutputBufferLocksTheStream)
{
    Ref<TestOutFilter> filter(new TestOutFilter(16));
    Ref<MemBufferStream> lent;
    filter->getBuffer(&lent);
    ASSERT_TRUE(lent);
    EXPECT_TRUE(filter->isLocked());
    lent->write("abcdef", 6);

    // Everything but commit is refused while the buffer is out.
    Ref<MemBufferStream> second = lent;
    filter->getBuffer(&second);
    EXPECT_FALSE(second);
    EXPECT_EQ(filter->write("x", 1), 0u);
    filter->eof();
    EXPECT_EQ(filter->eofs, 0);
    EXPECT_EQ(logText(),
              "[0 WARNING] Call to OutFilterBase::getBuffer while locked: "
                  + addressOf(static_cast<OutFilterBase*>(filter.get())) + "\r\n"
                  + "[0 WARNING] Call to OutFilterBase::write while locked!\r\n"
                  + "[0 WARNING] Call to eof OutFilterBase::eof while locked!\r\n");
    EXPECT_TRUE(filter->isLocked());

    // The commit succeeds once and unlocks; a second one is refused.
    clearLog();
    EXPECT_EQ(filter->commit(6), 6u);
    EXPECT_FALSE(filter->isLocked());
    EXPECT_EQ(filter->committed, "abcdef");
    // Refused before it reaches doCommit, so the commit counter stays at 1.
    EXPECT_EQ(filter->commit(6), 0u);
    EXPECT_EQ(filter->commits, 1);
    EXPECT_EQ(logText(), "[0 WARNING] Call to OutFilterBase::commit while not locked\r\n");

    filter->eof();
    EXPECT_EQ(filter->eofs, 1);
}

TEST_F(FilterBaseTest, PlainWriteMovesOneBufferAndEndsOnZeroBytes)
{
    Ref<TestOutFilter> filter(new TestOutFilter(4));
    // One call moves no more than one buffer: four of the eight bytes go, and the caller has to
    // offer the rest again.
    EXPECT_EQ(filter->write("abcdefgh", 8), 4u);
    EXPECT_EQ(filter->committed, "abcd");
    filter->acceptLimit = 3;
    EXPECT_EQ(filter->write("efgh", 4), 3u);
    EXPECT_EQ(filter->committed, "abcdefg");
    EXPECT_FALSE(filter->isLocked());

    // Zero bytes mean the end of the data. No buffer is lent for it, so the lends stay at the two
    // of the writes above.
    EXPECT_EQ(filter->write("", 0), 0u);
    EXPECT_EQ(filter->eofs, 1);
    EXPECT_EQ(filter->lends, 2);
    EXPECT_EQ(logText(), "");
}

TEST_F(FilterBaseTest, LendingInputLocksTheStream)
{
    Ref<TestInFilter> filter(new TestInFilter("0123456789", 4));
    Ref<DataBuffer> lent;
    filter->getData(&lent, InFilterBase::anyAmount);
    ASSERT_TRUE(lent);
    EXPECT_EQ(filter->lastWant, InFilterBase::anyAmount);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lent->data), lent->length), "0123");

    // Set beforehand here as well, to show that a refused getData clears it.
    Ref<DataBuffer> second = lent;
    filter->getData(&second, 2);
    EXPECT_FALSE(second);
    char bytes[8] = {};
    EXPECT_EQ(filter->read(bytes, 8), 0u);
    EXPECT_EQ(logText(),
              "[0 WARNING] Call to InFilterBase::getData while locked!\r\n"
              "[0 WARNING] Call to InFilterBase::read while locked!\r\n");

    clearLog();
    // Less than the four bytes lent, so '3' is not used up and comes first in the next read.
    filter->consume(3);
    EXPECT_FALSE(filter->isLocked());
    filter->consume(1);
    EXPECT_EQ(filter->consumed, 3u);
    EXPECT_EQ(logText(), "[0 WARNING] Call to InFilterBase::consume while not locked\r\n");

    // The plain read takes at most what is ready, and consumes what it took.
    EXPECT_EQ(filter->read(bytes, 8), 4u);
    EXPECT_EQ(std::string(bytes, 4), "3456");
    EXPECT_EQ(filter->lastWant, 8u);
    // Three bytes are left and lent, but read takes just the two asked for and consumes only
    // those: 3 + 4 + 2 = 9.
    EXPECT_EQ(filter->read(bytes, 2), 2u);
    EXPECT_EQ(std::string(bytes, 2), "78");
    EXPECT_EQ(filter->consumed, 9u);
}

}
