#pragma once

#include "gui/compound/GuicompoundApi.h"
#include "gui/widgets/RadioButtonInt.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A radio button whose content is a text; the text colour follows the button's
// state unless the caller fixed it.
class GUICOMPOUND_API TextRadioButton : public Object, public virtual RadioButtonInt {
public:
    static Ref<TextRadioButton> create(Ref<String> text);
    // With a fixed colour (0xRRGGBB).
    static Ref<TextRadioButton> create(Ref<String> text, uint32_t color);
    // Fixed colours: color normally, focusColor while the button has the focus.
    static Ref<TextRadioButton> create(Ref<String> text, uint32_t color, uint32_t focusColor);
    ~TextRadioButton() override;

    virtual Ref<String> text() = 0;
    virtual void setText(Ref<String> text) = 0;
    virtual Ref<Font> font() = 0;
    virtual void setFont(Ref<Font> font) = 0;
    // Sets the colour and fixes it from then on.
    virtual void setColor(uint32_t color) = 0;

protected:
    TextRadioButton() = default;
};
