#pragma once

#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"
#include "runtime/TVector.h"

#include <cstdint>

// A push button drawn from images, one for each combination of the look states
// that the mask selects: 0x01 pressed, 0x02 focused, 0x04 hover, 0x08 active,
// 0x10 enabled. It shows the image of (state AND mask) and raises the push
// button's events.
class GUIWIDGETS_API ImageButton : public Object, public virtual ButtonInt {
public:
    enum : uint32_t { pressedBit = 0x01, focusedBit = 0x02, hoverBit = 0x04, activeBit = 0x08, enabledBit = 0x10 };

    // The images in ascending order of the state they show, one per subset of
    // the mask (mask 0: one image; mask 0x05: states 0, 1, 4, 5). A state whose
    // image is missing from the list shows nothing; the button measures its
    // first image, or nothing.
    static Ref<ImageButton> create(Ref<TVector<Ref<Image>>> images, uint32_t mask);
    ~ImageButton() override;
};
