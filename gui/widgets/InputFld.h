#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/CharFilter.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// A one-line text entry of fixed width with a blinking caret. The text scrolls
// sideways when it does not fit; small triangles mark hidden text at either end.
// An input filter decides which typed characters are taken, a display filter
// what is shown for each.
class GUIWIDGETS_API InputFld : public Object, public ContainerInt {
public:
    // As high as the default font. Empty when memory is short.
    static Ref<InputFld> create(uint32_t width);
    // The narrowest width that shows the text whole in the font.
    static uint32_t widthFor(Ref<Font> const& font, Ref<String> const& text);
    ~InputFld() override;

    // Replaces the text, passed through the input filter but not limited to the
    // maximum length; puts the caret after the last character.
    virtual void text(Ref<String> text) = 0;
    virtual Ref<String> text() = 0;
    virtual void inputFilter(Ref<CharFilter> filter) = 0;
    virtual void displayFilter(Ref<CharFilter> filter) = 0;
    // The most characters typing may make the text hold.
    virtual uint32_t maxLength() = 0;
    virtual void maxLength(uint32_t length) = 0;
    virtual Ref<Font> font() = 0;
    virtual void font(Ref<Font> font) = 0;
    // Colours are 0xRRGGBB.
    virtual uint32_t color() = 0;
    virtual void color(uint32_t color) = 0;
    virtual uint32_t background() = 0;
    virtual void background(uint32_t color) = 0;
    // Fires a plain event after each change of the text.
    virtual Ref<EventNode> onChange() = 0;
    // Kept for callers; the field does not read it.
    virtual void flag(bool flag) = 0;

protected:
    InputFld() = default;
};
