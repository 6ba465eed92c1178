#pragma once

#include "platform/osgiffile/GifDecoder.h"
#include "platform/osgiffile/OsgiffileApi.h"
#include "platform/osgraphics/BitmapFactoryInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

class String;

// Makes decoders of image files. Other images call these by slot, so their order is fixed.
class OSGIFFILE_API ImageFilterFactoryInt : public Object {
public:
    ~ImageFilterFactoryInt() override;

    // A decoder over the embedded file whose images the bitmap factory makes;
    // empty when the file cannot be read or is not an image of this kind.
    virtual Ref<GifDecoder> decoder(Ref<BitmapFactoryInt> bitmaps, Ref<String> fileName) = 0;

protected:
    ImageFilterFactoryInt() = default;
};
