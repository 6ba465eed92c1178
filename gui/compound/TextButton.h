#pragma once

#include "gui/compound/GuicompoundApi.h"
#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/CompTheme.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A push button showing a text in the bold font, coloured by the button's state:
// normal, pointer over it, focused, both, disabled. Colours are 0xRRGGBB.
class GUICOMPOUND_API TextButton : public Object, public virtual ButtonInt {
public:
    // With the default button theme.
    static Ref<TextButton> create();
    static Ref<TextButton> create(Ref<String> text);
    // The theme goes to the inner button unchanged.
    static Ref<TextButton> create(Ref<String> text, Ref<CompTheme> theme);
    ~TextButton() override;

    virtual Ref<String> text() = 0;
    virtual void setText(Ref<String> text) = 0;
    virtual Ref<Font> font() = 0;
    virtual void setFont(Ref<Font> font) = 0;
    virtual uint32_t color() = 0;
    virtual void setColor(uint32_t color) = 0;
    virtual uint32_t hoverColor() = 0;
    virtual void setHoverColor(uint32_t color) = 0;
    virtual uint32_t focusColor() = 0;
    virtual void setFocusColor(uint32_t color) = 0;
    virtual uint32_t hoverFocusColor() = 0;
    virtual void setHoverFocusColor(uint32_t color) = 0;
    virtual uint32_t disabledColor() = 0;
    virtual void setDisabledColor(uint32_t color) = 0;

protected:
    TextButton() = default;
};
