#include "platform/osgraphics/RemoteBitmapFactory.h"

#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/ShMem.h"

namespace {

// One plane of an image: the server's bitmap and this process's view of its memory.
struct Plane {
    GfxConnection::Bitmap bitmap;
    Ref<ShMem> memory;
    uint32_t bytesPerLine = 0;

    uint8_t* bytes() const { return memory ? static_cast<uint8_t*>(memory->address()) : nullptr; }
};

class RemoteImage final : public Image {
public:
    RemoteImage(Ref<GfxConnection> connection, Dim size, Plane pixels, Plane mask, uint32_t handle)
        : m_connection(static_cast<Ref<GfxConnection>&&>(connection))
        , m_size(size)
        , m_pixels(static_cast<Plane&&>(pixels))
        , m_mask(static_cast<Plane&&>(mask))
        , m_handle(handle)
    {
    }

    ~RemoteImage() override
    {
        m_connection->releaseImage(m_handle);
        m_connection->releaseBitmap(m_pixels.bitmap.handle);
        if (m_mask.bitmap.handle)
            m_connection->releaseBitmap(m_mask.bitmap.handle);
    }

    Dim size() override { return m_size; }

    Ref<Image> copy() override
    {
        Ref<BitmapFactoryInt> const factory = RemoteBitmapFactory::create(m_connection);
        if (!factory)
            return Ref<Image>();
        return copyWith(*factory);
    }

    uint32_t serverHandle() override { return m_handle; }

private:
    // Reads the planes back as 0xAARRGGBB and makes a new image of them.
    Ref<Image> copyWith(BitmapFactoryInt& factory)
    {
        uint8_t const* const pixels = m_pixels.bytes();
        uint8_t const* const mask = m_mask.bytes();
        uint32_t const count = m_size.width * m_size.height;
        auto* const argb = static_cast<uint32_t*>(Heap::alloc(count * 4));
        if (!pixels || !argb) {
            Heap::free(argb);
            return Ref<Image>();
        }
        for (uint32_t y = 0; y < m_size.height; ++y) {
            for (uint32_t x = 0; x < m_size.width; ++x) {
                uint32_t const rgb = ByteOrder::readLe32(pixels + y * m_pixels.bytesPerLine + x * 4) & 0xFFFFFF;
                bool const hidden = mask && (mask[y * m_mask.bytesPerLine + x / 8] & (0x80 >> (x % 8))) != 0;
                argb[y * m_size.width + x] = hidden ? rgb : 0xFF000000 | rgb;
            }
        }
        Ref<Image> made = factory.createImage(m_size, argb);
        Heap::free(argb);
        return made;
    }

    Ref<GfxConnection> m_connection;
    Dim m_size;
    Plane m_pixels;
    Plane m_mask;
    uint32_t m_handle;
};

Plane makePlane(GfxConnection& connection, Dim size, uint32_t bytesPerLine)
{
    Plane plane;
    plane.bytesPerLine = bytesPerLine;
    plane.bitmap = connection.createBitmap(size, bytesPerLine);
    if (plane.bitmap.handle == 0)
        return plane;
    plane.memory = ShMem::open(plane.bitmap.memoryId);
    if (!plane.bytes() || plane.memory->size() < bytesPerLine * size.height) {
        connection.releaseBitmap(plane.bitmap.handle);
        plane = Plane();
    }
    return plane;
}

}

Ref<BitmapFactoryInt> RemoteBitmapFactory::create()
{
    return create(GfxConnection::shared());
}

Ref<BitmapFactoryInt> RemoteBitmapFactory::create(Ref<GfxConnection> connection)
{
    if (!connection)
        return Ref<BitmapFactoryInt>();
    return Ref<BitmapFactoryInt>(new RemoteBitmapFactory(static_cast<Ref<GfxConnection>&&>(connection)));
}

RemoteBitmapFactory::RemoteBitmapFactory(Ref<GfxConnection> connection)
    : m_connection(static_cast<Ref<GfxConnection>&&>(connection))
{
}

RemoteBitmapFactory::~RemoteBitmapFactory() = default;

Ref<Image> RemoteBitmapFactory::createImage(Dim size, uint32_t const* pixels)
{
    if (!pixels || size.width == 0 || size.height == 0 || size.width > maxSide || size.height > maxSide
        || size.width * size.height > maxPixels)
        return Ref<Image>();
    uint32_t const count = size.width * size.height;
    bool transparent = false;
    for (uint32_t i = 0; i < count && !transparent; ++i)
        transparent = (pixels[i] >> 24) == 0;

    Plane colour = makePlane(*m_connection, size, size.width * 4);
    if (colour.bitmap.handle == 0)
        return Ref<Image>();
    Plane mask;
    if (transparent) {
        mask = makePlane(*m_connection, size, (size.width + 31) / 32 * 4);
        if (mask.bitmap.handle == 0) {
            m_connection->releaseBitmap(colour.bitmap.handle);
            return Ref<Image>();
        }
    }
    for (uint32_t y = 0; y < size.height; ++y) {
        uint8_t* const row = colour.bytes() + y * colour.bytesPerLine;
        uint8_t* const maskRow = transparent ? mask.bytes() + y * mask.bytesPerLine : nullptr;
        if (maskRow) {
            for (uint32_t i = 0; i < mask.bytesPerLine; ++i)
                maskRow[i] = 0;
        }
        for (uint32_t x = 0; x < size.width; ++x) {
            uint32_t const pixel = pixels[y * size.width + x];
            ByteOrder::writeLe32(row + x * 4, pixel & 0xFFFFFF);
            // A set mask bit hides the pixel.
            if (maskRow && (pixel >> 24) == 0)
                maskRow[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    uint32_t const handle = m_connection->createImage(colour.bitmap.handle, mask.bitmap.handle);
    if (handle == 0) {
        m_connection->releaseBitmap(colour.bitmap.handle);
        if (mask.bitmap.handle)
            m_connection->releaseBitmap(mask.bitmap.handle);
        return Ref<Image>();
    }
    return Ref<Image>(
        new RemoteImage(m_connection, size, static_cast<Plane&&>(colour), static_cast<Plane&&>(mask), handle));
}
