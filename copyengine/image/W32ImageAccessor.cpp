/*
 * Opens and creates images on one host drive by making a W32ImageStore for each call and handing
 * it to the base class, which does the rest; no store is kept between calls.
 */
#include "copyengine/image/W32ImageAccessor.h"

#include "copyengine/image/W32ImageStore.h"

W32ImageAccessor::W32ImageAccessor(Ref<W32FileSys> const& fs, uint32_t driveIndex)
    : m_fs(fs)
    , m_driveIndex(driveIndex)
{
}

W32ImageAccessor::~W32ImageAccessor() = default;

Ref<W32ImageAccessor> W32ImageAccessor::create(Ref<W32FileSys> fs, uint32_t driveIndex)
{
    return Ref<W32ImageAccessor>(new W32ImageAccessor(fs, driveIndex));
}

Ref<ImageReader> W32ImageAccessor::openImage(Ref<String> name)
{
    return openIn(W32ImageStore::create(m_fs, m_driveIndex), name);
}

Ref<ImageWriter> W32ImageAccessor::createImage(Ref<String> name, bool compression)
{
    return createIn(W32ImageStore::create(m_fs, m_driveIndex), name, compression);
}
