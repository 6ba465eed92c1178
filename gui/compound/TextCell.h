#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/compound/GuicompoundApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A line of text on a filled background: the row of text lists, menus and
// drop-downs. Colours are 0xRRGGBB.
class GUICOMPOUND_API TextCell : public Object, public virtual ContainerInt {
public:
    static Ref<TextCell> create();
    static Ref<TextCell> create(Ref<String> text);
    ~TextCell() override;

    virtual Ref<String> text() = 0;
    virtual void setText(Ref<String> text) = 0;
    virtual uint32_t color() = 0;
    virtual void setColor(uint32_t color) = 0;
    virtual uint32_t background() = 0;
    // Repaints the cell when the colour changes.
    virtual void setBackground(uint32_t color) = 0;
    virtual Ref<Font> font() = 0;
    virtual void setFont(Ref<Font> font) = 0;

protected:
    TextCell() = default;
};
