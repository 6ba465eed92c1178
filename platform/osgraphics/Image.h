#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgraphics/OsgraphicsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A drawable picture held by the graphics server. Other images call these by
// slot, so their order is fixed.
class OSGRAPHICS_API Image : public Object {
public:
    ~Image() override;

    virtual Dim size() = 0;
    // A separate image with the same pixels; empty when memory or the server fails.
    virtual Ref<Image> copy() = 0;
    // The server's handle for drawing the image; 0 when it has none.
    virtual uint32_t serverHandle() = 0;

protected:
    Image() = default;
};
