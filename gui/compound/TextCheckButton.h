#pragma once

#include "gui/compound/GuicompoundApi.h"
#include "gui/widgets/CheckButtonInt.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A check button whose content is a text; the text colour follows the button's
// state unless the caller fixed it.
class GUICOMPOUND_API TextCheckButton : public Object, public virtual CheckButtonInt {
public:
    static Ref<TextCheckButton> create(Ref<String> text, bool selected);
    // With a fixed colour (0xRRGGBB) that never changes by itself.
    static Ref<TextCheckButton> create(Ref<String> text, bool selected, uint32_t color);
    ~TextCheckButton() override;

    virtual Ref<String> text() = 0;
    virtual void setText(Ref<String> text) = 0;
    virtual Ref<Font> font() = 0;
    virtual void setFont(Ref<Font> font) = 0;
    // Sets the colour and fixes it from then on.
    virtual void setColor(uint32_t color) = 0;

protected:
    TextCheckButton() = default;
};
