#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// One line of text in one font and colour from the top-left corner of its
// component; cut to fit with "..." when the component is narrower.
class GUIWIDGETS_API Label : public Object, public ContainerInt {
public:
    // Empty when memory is short.
    static Ref<Label> create(Ref<String> text);
    static Ref<Label> create();
    ~Label() override;

    // Empty when there is none.
    virtual Ref<String> text() = 0;
    virtual void text(Ref<String> text) = 0;
    // Lets a layout shrink the label to the width of "..." (takes effect at the next layout).
    virtual bool ellipsis() = 0;
    virtual void ellipsis(bool ellipsis) = 0;
    virtual Ref<Font> font() = 0;
    virtual void font(Ref<Font> font) = 0;
    virtual uint32_t color() = 0;
    virtual void color(uint32_t color) = 0;

protected:
    Label() = default;
};
