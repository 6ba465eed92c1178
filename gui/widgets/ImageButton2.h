#pragma once

#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"
#include "runtime/TVector.h"

#include <cstdint>

// A push button shown by an image field: the image is chosen by the button's
// state bits (1 pressed, 2 focused, 4 pointer over it, 8 active, 16 enabled)
// that the mask keeps. The images stand for the subsets of the mask in
// ascending order.
class GUIWIDGETS_API ImageButton2 : public Object, public virtual ButtonInt {
public:
    // Empty when memory is short.
    static Ref<ImageButton2> create(Ref<TVector<Ref<Image>>> images, uint32_t mask);
    ~ImageButton2() override;
};
