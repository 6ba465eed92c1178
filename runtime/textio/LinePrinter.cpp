#include "runtime/textio/LinePrinter.h"

#include "runtime/Mem.h"
#include "runtime/textio/CharWriter.h"

// Gathers the bytes of one line for the stream behind it.
class LinePrinter::Collector final : public OutStrm {
public:
    explicit Collector(Ref<OutStrm> const& stream)
        : m_stream(stream)
    {
    }

    uint32_t write(void const* source, uint32_t count) override
    {
        auto const* bytes = static_cast<uint8_t const*>(source);
        uint32_t left = count;
        while (left > 0) {
            if (m_used == lineBytes)
                flush();
            uint32_t const taken = left < lineBytes - m_used ? left : lineBytes - m_used;
            Mem::copy(bytes, m_bytes + m_used, taken);
            m_used += taken;
            bytes += taken;
            left -= taken;
        }
        return count;
    }

    // The gathered bytes in one write.
    void flush()
    {
        if (m_used > 0 && m_stream)
            m_stream->write(m_bytes, m_used);
        m_used = 0;
    }

private:
    Ref<OutStrm> m_stream;
    uint32_t m_used = 0;
    uint8_t m_bytes[lineBytes];
};

LinePrinter::LinePrinter(Ref<CharWriter> const& writer, Ref<Collector> const& line)
    : CharPrinter(writer)
    , m_line(line)
{
}

LinePrinter::~LinePrinter()
{
    m_line->flush();
}

Ref<CharPrinter> LinePrinter::create(Ref<OutStrm> stream)
{
    Ref<Collector> line(new Collector(stream));
    if (!line)
        return Ref<CharPrinter>();
    Ref<CharWriter> writer = CharWriter::create(line);
    if (!writer)
        return Ref<CharPrinter>();
    return Ref<CharPrinter>(new LinePrinter(writer, line));
}

Ref<CharPrinter> LinePrinter::endl()
{
    Ref<CharPrinter> const self = CharPrinter::endl();
    m_line->flush();
    return self;
}
