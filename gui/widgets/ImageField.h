#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"

// Shows one image scaled into its whole rectangle. Its own size is the image's
// (1 x 1 without one) unless a fixed size was set; it may grow without limit.
class GUIWIDGETS_API ImageField : public Object, public virtual ContainerInt {
public:
    // The image may be empty.
    static Ref<ImageField> create(Ref<Image> image);
    ~ImageField() override;

    // Repaints; lays out again when the new image's size differs from the old one's.
    virtual void image(Ref<Image> image) = 0;
    // Reported for every size kind from the next layout on.
    virtual void fixedSize(Dim size) = 0;
};
