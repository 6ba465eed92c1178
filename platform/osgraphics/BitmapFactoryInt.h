#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgraphics/Image.h"
#include "platform/osgraphics/OsgraphicsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// Makes images from pixels. Other images call these by slot, so their order is fixed.
class OSGRAPHICS_API BitmapFactoryInt : public Object {
public:
    ~BitmapFactoryInt() override;

    // An image of size.width * size.height pixels, row by row, 0xAARRGGBB; pixels
    // with alpha 0 are transparent. Empty on failure.
    virtual Ref<Image> createImage(Dim size, uint32_t const* pixels) = 0;

protected:
    BitmapFactoryInt() = default;
};
