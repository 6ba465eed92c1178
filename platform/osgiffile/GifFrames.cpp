/*
 * Owns a GIF file's bytes and the canvases GifReader draws on. create() loads the file, adopt()
 * parses the header and allocates the canvas, and each successful next() draws one frame over the
 * last, so pixels() returns the same buffer with new contents.
 */
#include "platform/osgiffile/GifFrames.h"

#include "runtime/EmbFile.h"
#include "runtime/Heap.h"
#include "runtime/String.h"

namespace {

// The largest file taken: far beyond the system's images.
constexpr uint32_t maxFileSize = 64 * 1024 * 1024;

} // namespace

GifFrames::GifFrames(uint8_t* bytes)
    : m_bytes(bytes)
{
}

GifFrames::~GifFrames()
{
    Heap::free(m_scratch);
    Heap::free(m_canvas);
    Heap::free(m_bytes);
}

Ref<GifFrames> GifFrames::create(Ref<String> fileName)
{
    uint32_t size = 0;
    uint8_t* const bytes = EmbFile::readWhole(fileName, maxFileSize, &size);
    if (!bytes)
        return Ref<GifFrames>();
    return adopt(bytes, size);
}

Ref<GifFrames> GifFrames::adopt(uint8_t* bytes, uint32_t size)
{
    auto* const frames = new GifFrames(bytes);
    if (!frames) {
        Heap::free(bytes);
        return Ref<GifFrames>();
    }
    // From here the reference owns the object, so an early return also frees the file's bytes
    // through the destructor.
    Ref<GifFrames> made(frames);
    if (frames->m_reader.parse(bytes, size) != GifError::none)
        return Ref<GifFrames>();
    // The screen's size is checked against GifReader::maxPixels: the product fits 32 bits.
    frames->m_canvas = static_cast<uint32_t*>(Heap::alloc(frames->width() * frames->height() * 4));
    if (!frames->m_canvas)
        return Ref<GifFrames>();
    return made;
}

bool GifFrames::next()
{
    if (m_error != GifError::none)
        return false;
    // Allocated when the first frame that restores the previous picture comes up, then kept, since
    // the following call reads the saved picture back from it.
    if (!m_scratch && m_reader.needsScratch()) {
        m_scratch = static_cast<uint32_t*>(Heap::alloc(width() * height() * 4));
        if (!m_scratch) {
            m_error = GifError::noScratch;
            return false;
        }
    }
    m_error = m_reader.nextFrame(m_canvas, m_scratch);
    return m_error == GifError::none;
}

uint32_t GifFrames::width() const
{
    return m_reader.width();
}

uint32_t GifFrames::height() const
{
    return m_reader.height();
}

uint32_t const* GifFrames::pixels() const
{
    return m_canvas;
}

GifError GifFrames::error() const
{
    return m_error;
}
