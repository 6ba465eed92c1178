/*
 * Gives a bitmap its pixels in shared memory, so that its id can go to a client while the server
 * works through the address. The private constructor takes values that create has checked, which
 * is why mapFor and pixels use the memory without testing it.
 */
#include "gfxserver/server/SharedBitmap.h"

Ref<SharedBitmap> SharedBitmap::create(Dim size, uint32_t format, uint32_t bytesPerLine)
{
    // Widened before multiplying: 0x10000 rows of 0x10000 bytes would wrap to 0 in 32 bits.
    uint64_t const bytes = uint64_t(size.height) * bytesPerLine;
    if (bytes == 0 || bytes > maxBytes || size.width == 0)
        return Ref<SharedBitmap>();
    // The cast cannot truncate, as bytes is at most maxBytes here.
    Ref<ShMem> memory = ShMem::create(uint32_t(bytes));
    if (!memory || !memory->address())
        return Ref<SharedBitmap>();
    return Ref<SharedBitmap>(new SharedBitmap(memory, size, format, bytesPerLine));
}

SharedBitmap::SharedBitmap(Ref<ShMem> memory, Dim size, uint32_t format, uint32_t bytesPerLine)
    : m_memory(static_cast<Ref<ShMem>&&>(memory))
    , m_size(size)
    , m_format(format)
    , m_bytesPerLine(bytesPerLine)
{
}

SharedBitmap::~SharedBitmap() = default;

uint32_t SharedBitmap::memoryId()
{
    return m_memory ? m_memory->id() : 0;
}

void SharedBitmap::mapFor(uint32_t clientValue)
{
    m_memory->map(clientValue);
}

Dim SharedBitmap::size()
{
    return m_size;
}

uint8_t* SharedBitmap::pixels()
{
    return static_cast<uint8_t*>(m_memory->address());
}

uint32_t SharedBitmap::bytesPerLine()
{
    return m_bytesPerLine;
}

uint32_t SharedBitmap::format()
{
    return m_format;
}

uint32_t SharedBitmap::globalId()
{
    return m_globalId;
}

void SharedBitmap::setGlobalId(uint32_t id)
{
    m_globalId = id;
}
