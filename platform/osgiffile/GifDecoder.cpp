/*
 * Steps through the frames with next() and makes an Image of the current one only when image() is
 * called.
 */
#include "platform/osgiffile/GifDecoder.h"

Ref<GifDecoder> GifDecoder::create(Ref<GifFrames> frames, Ref<BitmapFactoryInt> bitmaps)
{
    if (!frames || !bitmaps)
        return Ref<GifDecoder>();
    return Ref<GifDecoder>(
        new GifDecoder(static_cast<Ref<GifFrames>&&>(frames), static_cast<Ref<BitmapFactoryInt>&&>(bitmaps)));
}

GifDecoder::GifDecoder(Ref<GifFrames> frames, Ref<BitmapFactoryInt> bitmaps)
    : m_frames(static_cast<Ref<GifFrames>&&>(frames))
    , m_bitmaps(static_cast<Ref<BitmapFactoryInt>&&>(bitmaps))
{
}

GifDecoder::~GifDecoder() = default;

bool GifDecoder::next()
{
    // The cached image goes first: image() builds one only when none is held, so it would
    // otherwise keep returning the previous frame's picture.
    m_image = Ref<Image>();
    m_current = m_frames->next();
    return m_current;
}

Ref<Image> GifDecoder::image()
{
    // Made once per frame: callers that keep a frame copy it first.
    if (!m_image && m_current)
        m_image = m_bitmaps->createImage(Dim(m_frames->width(), m_frames->height()), m_frames->pixels());
    return m_image;
}
