#pragma once

#include "gui/compound/GuicompoundApi.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The look of one text cell in one state. Colours are 0xRRGGBB.
class GUICOMPOUND_API CellStyle : public Object {
public:
    static Ref<CellStyle> create();
    CellStyle(CellStyle const& other);
    CellStyle& operator=(CellStyle const& other);
    ~CellStyle() override;

    Ref<Font> font;
    uint32_t color = 0;
    uint32_t background = 0;

private:
    CellStyle();
};
