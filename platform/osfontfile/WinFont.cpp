/*
 * Keeps a font file in a heap block and serves measuring and drawing from a FontFile that points
 * into it. create reads the file, and adopt takes the block over and validates it before a font is
 * handed out. The block must therefore stay unchanged until the destructor frees it. drawText
 * wraps the surface in a run sink and shares drawRuns with callers that bring their own sink.
 */
#include "platform/osfontfile/WinFont.h"

#include "platform/oswindows/DrawSurface.h"
#include "runtime/EmbFile.h"
#include "runtime/Heap.h"
#include "runtime/String.h"

WinFont::WinFont(uint8_t* bytes)
    : m_bytes(bytes)
{
}

WinFont::~WinFont()
{
    Heap::free(m_bytes);
}

Ref<Font> WinFont::create(Ref<String> fileName)
{
    uint32_t size = 0;
    uint8_t* const bytes = EmbFile::readWhole(fileName, FontFile::maxFileSize, &size);
    if (!bytes)
        return Ref<Font>();
    return adopt(bytes, size);
}

Ref<Font> WinFont::adopt(uint8_t* bytes, uint32_t size)
{
    auto* const font = new WinFont(bytes);
    // With no font object there is no destructor to free the block, so it is freed here.
    if (!font) {
        Heap::free(bytes);
        return Ref<Font>();
    }
    // The reference takes over before parsing, so a rejected file releases the font and its
    // destructor frees the bytes.
    Ref<Font> made(font);
    if (font->m_file.parse(bytes, size) != FontError::none)
        return Ref<Font>();
    return made;
}

uint32_t WinFont::height()
{
    return m_file.height();
}

uint32_t WinFont::width(Ref<String> text)
{
    if (!text)
        return 0;
    uint32_t width = 0;
    uint32_t const length = text->length();
    for (uint32_t i = 0; i < length; ++i)
        width += m_file.advance(uint8_t(text->at(i)));
    return width;
}

uint32_t WinFont::charWidth(char character)
{
    return m_file.advance(uint8_t(character));
}

uint32_t WinFont::ascent() const
{
    return m_file.ascent();
}

namespace {

// Each inked run becomes one horizontal line of the surface.
class SurfaceRuns final : public FontFile::RunSink {
public:
    SurfaceRuns(DrawSurface& surface, uint32_t colour)
        : m_surface(surface)
        , m_colour(colour)
    {
    }
    void run(int32_t left, int32_t y, int32_t right) override { m_surface.hline(left, y, right, m_colour); }

private:
    DrawSurface& m_surface;
    uint32_t m_colour;
};

}

void WinFont::drawText(Ref<DrawSurface> surface, Point topLeft, Ref<String> text, uint32_t colour)
{
    if (!surface)
        return;
    SurfaceRuns sink(*surface, colour);
    drawRuns(topLeft, text, sink);
}

void WinFont::drawRuns(Point topLeft, Ref<String> text, FontFile::RunSink& sink)
{
    if (!text)
        return;
    // In chunks, so that no heap copy of the text is needed.
    char chunk[64];
    uint32_t const length = text->length();
    Point pen = topLeft;
    // The step is the count actually copied: 150 characters go out as 64, 64 and 22.
    for (uint32_t start = 0; start < length;) {
        uint32_t const count = text->copyTo(start, length - start < sizeof chunk ? length - start : sizeof chunk,
                                            chunk);
        // Without this exit, a copy that yields nothing would repeat the loop forever.
        if (count == 0)
            break;
        m_file.drawRuns(pen.x, pen.y, chunk, count, sink);
        // drawRuns does not report where its pen ended, so the chunk's width is added here to make
        // the next chunk join on.
        pen.x += int32_t(m_file.textWidth(chunk, count));
        start += count;
    }
}
