/*
 * Opens the named GIF file as GifFrames and pairs it with the caller's bitmap factory in a
 * GifDecoder.
 */
#include "platform/osgiffile/GifFilterFactory.h"

#include "runtime/String.h"

Ref<ImageFilterFactoryInt> GifFilterFactory::create()
{
    return Ref<ImageFilterFactoryInt>(new GifFilterFactory());
}

GifFilterFactory::~GifFilterFactory() = default;

Ref<GifDecoder> GifFilterFactory::decoder(Ref<BitmapFactoryInt> bitmaps, Ref<String> fileName)
{
    // Tested first, so no file is read without a factory.
    if (!bitmaps)
        return Ref<GifDecoder>();
    return GifDecoder::create(GifFrames::create(static_cast<Ref<String>&&>(fileName)),
                              static_cast<Ref<BitmapFactoryInt>&&>(bitmaps));
}
