#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/ActionInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// Underlined text that acts like a button: a click on it, or Space or Enter while
// it has the focus, raises its action event.
class GUIWIDGETS_API Link : public Object, public virtual ActionInt, public virtual ContainerInt {
public:
    // Empty when memory is short.
    static Ref<Link> create(Ref<String> text);
    ~Link() override;

    virtual Ref<String> text() = 0;
    virtual void text(Ref<String> text) = 0;
    virtual Ref<Font> font() = 0;
    virtual void font(Ref<Font> font) = 0;
    // 0xRRGGBB of the text and underline; the hover colour while the pointer is over it.
    virtual uint32_t color() = 0;
    virtual void color(uint32_t color) = 0;
    virtual uint32_t hoverColor() = 0;
    virtual void hoverColor(uint32_t color) = 0;
    // Kept for the caller; not drawn.
    virtual uint32_t thirdColor() = 0;
    virtual void thirdColor(uint32_t color) = 0;
    virtual Ref<EventNode> onAction() = 0;
};
