/*
 * Keeps text as one heap buffer with a length and converts it to and from C strings and the wire
 * form. The case and insert operations that give a new string copy the receiver and run the
 * in-place work on the copy, so insertBytes and the two case loops serve both kinds. A buffer
 * belongs to exactly one StringImpl, and an empty string may have a null buffer. Ref<String>
 * arguments are cast straight to StringImpl, which relies on every String being one.
 */
#include "runtime/String.h"

#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/InStrm.h"
#include "runtime/Mem.h"
#include "runtime/OutStrm.h"

namespace {

constexpr uint32_t wholeText = 0xFFFFFFFFu;
// Reading the wire form grows the buffer in steps, so a bogus length costs no
// more memory than the stream really delivers.
constexpr uint32_t readStep = 4096;

// A null pointer counts as text of length 0, so the callers that take a C string do not test for
// null themselves.
uint32_t textLength(char const* text)
{
    return text ? Mem::find8(text, wholeText, 0) : 0;
}

// Besides a to z this takes the small letters of Latin-1. It leaves out 0xF7 (the division sign)
// and 0xFF, whose capital is not 32 places lower: 0xDF is the sharp s.
bool isLowerLetter(uint8_t byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xF6) || (byte >= 0xF8 && byte <= 0xFE);
}

// The same ranges 32 places down, without 0xD7 (the multiplication sign) and 0xDF, so each letter
// accepted here has its small form at +32.
bool isUpperLetter(uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xD6) || (byte >= 0xD8 && byte <= 0xDE);
}

class StringImpl final : public String {
public:
    StringImpl() = default;

    ~StringImpl() override { Heap::free(m_data); }

    // A new string holding a copy of length bytes (null when memory is short).
    static StringImpl* make(char const* bytes, uint32_t length)
    {
        auto* made = new StringImpl;
        if (!made)
            return nullptr;
        if (length > 0 && !made->insertBytes(bytes, length, 0)) {
            delete made;
            return nullptr;
        }
        return made;
    }

    // Takes over a heap block of length characters.
    static StringImpl* adopt(char* data, uint32_t length)
    {
        auto* made = new StringImpl;
        // The block changes hands even on failure: it is freed here, and the caller must not free
        // it again.
        if (!made) {
            Heap::free(data);
            return nullptr;
        }
        made->m_data = data;
        made->m_length = length;
        return made;
    }

    Ref<String> toUpper() override
    {
        StringImpl* copy = make(m_data, m_length);
        if (copy)
            copy->toUpperInPlace();
        return Ref<String>(copy);
    }

    Ref<String> toLower() override
    {
        StringImpl* copy = make(m_data, m_length);
        if (copy)
            copy->toLowerInPlace();
        return Ref<String>(copy);
    }

    Ref<String> sub(uint32_t start, uint32_t count) override
    {
        if (start >= m_length)
            return String::create();
        // Compared by subtraction because start + count could overflow. With length 10, start 7
        // and count 8, count becomes 3.
        if (count > m_length - start)
            count = m_length - start;
        return String::create(m_data, start, count);
    }

    Ref<String> sub(uint32_t start) override
    {
        if (start >= m_length)
            return String::create();
        // Goes through the other sub, so this one ends early at a 0 byte too.
        return sub(start, m_length - start);
    }

    Ref<String> insert(char character, uint32_t position) override
    {
        // The character 0 counts as no bytes, which makes the answer an unchanged copy.
        return insertedCopy(&character, character ? 1 : 0, position);
    }

    Ref<String> append(char character) override { return insert(character, m_length); }

    Ref<String> insert(char const* text, uint32_t position) override
    {
        return insertedCopy(text, textLength(text), position);
    }

    Ref<String> append(char const* text) override { return insert(text, m_length); }

    Ref<String> insert(Ref<String> text, uint32_t position) override
    {
        if (text.isEmpty())
            return insertedCopy(nullptr, 0, position);
        auto* other = static_cast<StringImpl*>(text.get());
        return insertedCopy(other->m_data, other->m_length, position);
    }

    Ref<String> append(Ref<String> text) override { return insert(text, m_length); }

    uint32_t length() override { return m_length; }

    bool isEmpty() override { return m_length == 0; }

    uint32_t find(Ref<String> needle, uint32_t from) override
    {
        if (from > m_length)
            return m_length;
        uint32_t needleLength = needle ? needle->length() : 0;
        if (needleLength > m_length - from)
            return m_length;
        // An empty needle is found right at from; at the very end that equals the answer for
        // absent.
        if (needleLength == 0)
            return from;
        char const* needleData = static_cast<StringImpl*>(needle.get())->m_data;
        uint32_t position = from;
        // The subtraction cannot wrap: a candidate leaves room for at least one needle byte, so
        // candidate + 1 is at most m_length.
        while (m_length - position >= needleLength) {
            // The number of starts that still leave room for the whole needle. Length 10, needle
            // length 3 and position 4 give 4, the starts 4 to 7.
            uint32_t room = m_length - position - needleLength + 1;
            uint32_t found = Mem::find8(m_data + position, room, uint8_t(needleData[0]));
            if (found == room)
                break;
            uint32_t candidate = position + found;
            if (Mem::equal(m_data + candidate, needleData, needleLength))
                return candidate;
            position = candidate + 1;
        }
        return m_length;
    }

    uint32_t find(char character, uint32_t from) override
    {
        if (from >= m_length)
            return m_length;
        // find8 answers the size of its range on a miss, so the sum becomes m_length: from 4 in a
        // string of 10 gives 4 + 6.
        return from + Mem::find8(m_data + from, m_length - from, uint8_t(character));
    }

    int32_t findLast(Ref<String> needle, uint32_t from) override
    {
        uint32_t needleLength = needle ? needle->length() : 0;
        if (from > m_length || needleLength > m_length)
            return -1;
        if (needleLength == 0)
            return int32_t(from);
        char const* needleData = static_cast<StringImpl*>(needle.get())->m_data;
        // The highest start to try, pulled back until the needle fits: length 10, needle length 3
        // and from 9 begin at 7 and go down.
        uint32_t position = from < m_length - needleLength ? from : m_length - needleLength;
        for (;;) {
            int32_t candidate = Mem::findLast8(m_data, position + 1, uint8_t(needleData[0]));
            if (candidate < 0)
                return -1;
            if (Mem::equal(m_data + candidate, needleData, needleLength))
                return candidate;
            // Leaves before the subtraction below, which would wrap for candidate 0.
            if (candidate == 0)
                return -1;
            position = uint32_t(candidate) - 1;
        }
    }

    int32_t findLast(char character, uint32_t from) override
    {
        // Stricter than the Ref version: from equal to the length is refused, and so is every
        // search in an empty string.
        if (from >= m_length)
            return -1;
        return Mem::findLast8(m_data, from + 1, uint8_t(character));
    }

    bool equals(char const* text) override
    {
        return textLength(text) == m_length && Mem::equal(m_data, text, m_length);
    }

    bool equals(Ref<String> other) override
    {
        // An empty Ref counts as an empty string, here and in compare.
        if (other.isEmpty())
            return m_length == 0;
        auto* impl = static_cast<StringImpl*>(other.get());
        return impl->m_length == m_length && Mem::equal(m_data, impl->m_data, m_length);
    }

    uint32_t compare(Ref<String> other) override
    {
        if (other.isEmpty())
            return compareBytes(nullptr, 0);
        auto* impl = static_cast<StringImpl*>(other.get());
        return compareBytes(impl->m_data, impl->m_length);
    }

    uint32_t compare(char const* text) override { return compareBytes(text, textLength(text)); }

    char at(uint32_t index) override { return index < m_length ? m_data[index] : 0; }

    void write(Ref<OutStrm> stream) override
    {
        if (stream.isEmpty())
            return;
        uint8_t lengthBytes[4];
        ByteOrder::writeLe32(lengthBytes, m_length);
        stream->write(lengthBytes, 4);
        if (m_length != 0)
            stream->write(m_data, m_length);
        stream.release();
    }

    // Writes no terminating 0, so the caller goes by the returned count. The destination needs
    // room for count characters or for the rest of the text, whichever is less.
    uint32_t copyTo(uint32_t start, uint32_t count, char* destination) override
    {
        if (start >= m_length)
            return 0;
        uint32_t copied = count < m_length - start ? count : m_length - start;
        Mem::copy(m_data + start, destination, copied);
        return copied;
    }

    char* cstrFrom(uint32_t start) override
    {
        if (start >= m_length)
            return nullptr;
        return zeroTerminated(start);
    }

    char* cstr() override { return zeroTerminated(0); }

    Ref<String> copy() override { return Ref<String>(make(m_data, m_length)); }

    void clear() override
    {
        Heap::free(m_data);
        // Later inserts and the destructor use m_data again, so it must not keep pointing at the
        // freed block.
        m_data = nullptr;
        m_length = 0;
    }

    // The in-place inserts answer this same string whether or not anything was inserted, so the
    // result does not show a shortage of memory.
    Ref<String> insertInPlace(char character, uint32_t position) override
    {
        insertBytes(&character, character ? 1 : 0, position);
        return Ref<String>(this);
    }

    Ref<String> insertInPlace(char const* text, uint32_t position) override
    {
        insertBytes(text, textLength(text), position);
        return Ref<String>(this);
    }

    Ref<String> insertInPlace(Ref<String> text, uint32_t position) override
    {
        if (!text.isEmpty()) {
            auto* other = static_cast<StringImpl*>(text.get());
            insertBytes(other->m_data, other->m_length, position);
        }
        return Ref<String>(this);
    }

    void toUpperInPlace() override
    {
        for (uint32_t i = 0; i < m_length; ++i) {
            if (isLowerLetter(uint8_t(m_data[i])))
                m_data[i] = char(uint8_t(m_data[i]) - 32);
        }
    }

    void toLowerInPlace() override
    {
        for (uint32_t i = 0; i < m_length; ++i) {
            if (isUpperLetter(uint8_t(m_data[i])))
                m_data[i] = char(uint8_t(m_data[i]) + 32);
        }
    }

private:
    // Puts count bytes in at position; false only when memory is short. Nothing
    // happens for no bytes or a position past the end. The bytes may lie in this
    // string's own buffer: the old buffer is freed only after the copy.
    bool insertBytes(char const* bytes, uint32_t count, uint32_t position)
    {
        if (count == 0 || position > m_length)
            return true;
        // Tested by subtraction, so the sum below cannot wrap and give a buffer that is too small.
        if (count > 0xFFFFFFFFu - m_length)
            return false;
        auto* grown = static_cast<char*>(Heap::alloc(m_length + count));
        if (!grown)
            return false;
        // Head, new bytes, tail: putting "xy" into "abcd" at 1 copies "a" to 0, "xy" to 1 and
        // "bcd" to 3.
        Mem::copy(m_data, grown, position);
        Mem::copy(bytes, grown + position, count);
        Mem::copy(m_data + position, grown + position + count, m_length - position);
        Heap::free(m_data);
        m_data = grown;
        m_length += count;
        return true;
    }

    // An empty Ref means memory was short; a position past the end gives an unchanged copy
    // instead.
    Ref<String> insertedCopy(char const* bytes, uint32_t count, uint32_t position)
    {
        StringImpl* copy = make(m_data, m_length);
        if (!copy)
            return Ref<String>();
        // From here the Ref holds the copy, so a failed insert drops it on return.
        Ref<String> result(copy);
        if (!copy->insertBytes(bytes, count, position))
            return Ref<String>();
        return result;
    }

    uint32_t compareBytes(char const* other, uint32_t otherLength)
    {
        uint32_t common = m_length < otherLength ? m_length : otherLength;
        // Mem::compare answers the index of the first difference, or common when there is none.
        uint32_t differs = Mem::compare(m_data, other, common);
        // The signed comparison puts bytes from 0x80 up before ASCII: 0xE9 counts as -23 and is
        // less than 'a' (97).
        if (differs < common)
            return int8_t(m_data[differs]) > int8_t(other[differs]) ? 2 : 0;
        if (m_length == otherLength)
            return 1;
        // With the common part equal the shorter text is less: "ab" against "abc" gives 0.
        return m_length < otherLength ? 0 : 2;
    }

    // Needs start no greater than the length: cstrFrom tests it and cstr passes 0. An empty string
    // still gets a block of one byte, so null from cstr means memory was short.
    char* zeroTerminated(uint32_t start)
    {
        uint32_t count = m_length - start;
        auto* text = static_cast<char*>(Heap::alloc(count + 1));
        if (!text)
            return nullptr;
        Mem::copy(m_data + start, text, count);
        text[count] = 0;
        return text;
    }

    char* m_data = nullptr;
    uint32_t m_length = 0;
};

}

String::~String() = default;

Ref<String> String::create()
{
    return Ref<String>(StringImpl::make(nullptr, 0));
}

Ref<String> String::create(char character)
{
    return Ref<String>(StringImpl::make(&character, character ? 1 : 0));
}

Ref<String> String::create(char const* text)
{
    return Ref<String>(StringImpl::make(text, textLength(text)));
}

Ref<String> String::create(char const* buffer, uint32_t offset)
{
    return create(buffer + offset);
}

Ref<String> String::create(char const* buffer, uint32_t offset, uint32_t maxLength)
{
    return Ref<String>(StringImpl::make(buffer + offset, Mem::find8(buffer + offset, maxLength, 0)));
}

Ref<String> String::create(Ref<InStrm> stream)
{
    if (stream.isEmpty())
        return Ref<String>();
    uint8_t lengthBytes[4];
    uint32_t got = 0;
    // One read may deliver fewer bytes than asked, so the length is gathered piece by piece; a
    // read of 0 ends the attempt.
    while (got < 4) {
        uint32_t read = stream->read(lengthBytes + got, 4 - got);
        if (read == 0)
            return Ref<String>();
        got += read;
    }
    uint32_t length = ByteOrder::readLe32(lengthBytes);
    char* data = nullptr;
    uint32_t capacity = 0;
    uint32_t filled = 0;
    while (filled < length) {
        if (filled == capacity) {
            // Capacity starts at 4096 and doubles, but stops at the announced length: for 10000 it
            // goes 4096, 8192, 10000.
            uint32_t step = capacity < readStep ? readStep : capacity;
            uint32_t grownCapacity = length - capacity < step ? length : capacity + step;
            auto* grown = static_cast<char*>(Heap::alloc(grownCapacity));
            if (!grown) {
                Heap::free(data);
                return Ref<String>();
            }
            Mem::copy(data, grown, filled);
            Heap::free(data);
            data = grown;
            capacity = grownCapacity;
        }
        uint32_t read = stream->read(data + filled, capacity - filled);
        // A count above the room offered is refused too, since adding it would carry filled past
        // the capacity.
        if (read == 0 || read > capacity - filled) {
            // The stream ended before the announced length.
            Heap::free(data);
            return Ref<String>();
        }
        filled += read;
    }
    stream.release();
    // For length 0 the loop never ran and data is still null, which adopt turns into an empty
    // string.
    return Ref<String>(StringImpl::adopt(data, length));
}
