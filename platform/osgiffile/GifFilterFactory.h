#pragma once

#include "platform/osgiffile/ImageFilterFactoryInt.h"
#include "platform/osgiffile/OsgiffileApi.h"

// Decoders of GIF files of the boot medium (GIF87a and GIF89a).
class OSGIFFILE_API GifFilterFactory : public ImageFilterFactoryInt {
public:
    static Ref<ImageFilterFactoryInt> create();

    ~GifFilterFactory() override;

    Ref<GifDecoder> decoder(Ref<BitmapFactoryInt> bitmaps, Ref<String> fileName) override;

private:
    GifFilterFactory() = default;
};
