/*
 * Opens and creates images in the fixed images directory of a given store. The transfer size is
 * passed to the store before each open or create, so a changed setting takes effect with the next
 * image.
 */
#include "copyengine/image/ImageAccessor.h"

#include "runtime/Sys.h"

ImageAccessor::~ImageAccessor() = default;

Ref<ImageReader> ImageAccessor::openIn(Ref<ImageStore> const& store, Ref<String> const& name)
{
    if (!store)
        return Ref<ImageReader>();
    store->setTransferBytes(m_transferBytes);
    Ref<ImageReader> reader = ImageReader::create(store, String::create(imagesDirectory), name);
    // A damaged header still yields a reader, so the caller can tell such an image from an absent
    // one.
    return reader && (reader->hasHeader() || reader->headerDamaged()) ? reader : Ref<ImageReader>();
}

Ref<ImageWriter> ImageAccessor::createIn(Ref<ImageStore> const& store, Ref<String> const& name, bool compression)
{
    if (!store)
        return Ref<ImageWriter>();
    store->setTransferBytes(m_transferBytes);
    return ImageWriter::create(store, String::create(imagesDirectory), name, compression, Sys::info(SysInfo::ticks),
                               m_pieceLimit);
}
