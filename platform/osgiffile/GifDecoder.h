#pragma once

#include "platform/osgiffile/GifFrames.h"
#include "platform/osgiffile/OsgiffileApi.h"
#include "platform/osgraphics/BitmapFactoryInt.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// The images of one GIF file, one after the other, made drawable by a bitmap
// factory. Other images call these by slot, so their order is fixed.
class OSGIFFILE_API GifDecoder : public Object {
public:
    // Empty when either part is missing.
    static Ref<GifDecoder> create(Ref<GifFrames> frames, Ref<BitmapFactoryInt> bitmaps);

    ~GifDecoder() override;

    // Moves to the next image: true while there is one (the first call moves to the first).
    virtual bool next();
    // The current image, the whole logical screen; empty before the first next(),
    // after the last, or when the factory fails.
    virtual Ref<Image> image();

private:
    GifDecoder(Ref<GifFrames> frames, Ref<BitmapFactoryInt> bitmaps);

    Ref<GifFrames> m_frames;
    Ref<BitmapFactoryInt> m_bitmaps;
    Ref<Image> m_image;
    bool m_current = false;
};
