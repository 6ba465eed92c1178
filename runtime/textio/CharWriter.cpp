#include "runtime/textio/CharWriter.h"

#include "runtime/Heap.h"

namespace {

class CharWriterImpl final : public CharWriter {
public:
    explicit CharWriterImpl(Ref<OutStrm> const& stream)
        : m_stream(stream)
    {
    }

    bool put(char character) override { return m_stream && m_stream->write(&character, 1) == 1; }

    bool write(Ref<String> text) override
    {
        uint32_t length = text ? text->length() : 0;
        if (length == 0)
            return true;
        if (!m_stream)
            return false;
        char* bytes = text->cstr();
        if (!bytes)
            return false;
        bool written = m_stream->write(bytes, length) == length;
        Heap::free(bytes);
        return written;
    }

    bool newline() override
    {
        static char const lineEnd[2] = { 13, 10 };
        return m_stream && m_stream->write(lineEnd, 2) == 2;
    }

    bool writeLine(Ref<String> text) override
    {
        if (!write(text))
            return false;
        return newline();
    }

private:
    Ref<OutStrm> m_stream;
};

}

CharWriter::~CharWriter() = default;

Ref<CharWriter> CharWriter::create(Ref<OutStrm> stream)
{
    return Ref<CharWriter>(new CharWriterImpl(stream));
}
