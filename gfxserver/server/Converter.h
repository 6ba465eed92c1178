#pragma once

#include "gfxserver/server/Image.h"
#include "runtime/Ref.h"

// Brings client images into the screen's pixel format.
namespace Converter {

// The image itself when it already has the screen's format; otherwise a copy of
// its pixels in that format (the mask plane shared). Empty when the image has no
// pixel plane, memory runs out, or the screen's format is indexed.
Ref<Image> adapt(Ref<Image> const& image, Ref<Image> const& screen);

}
