#pragma once

#include "gui/base/tests/DrawingSurface.h"
#include "platform/osfontfile/Font.h"
#include "runtime/String.h"

#include <string>

// A font of easy widths for widget tests: 10 pixels high; space 3, '.', 'i' and
// 'l' 2, 'M' and 'W' 10, every other character 6. It writes its texts into a
// DrawingSurface and draws nothing on other surfaces.
class TestFont : public Font {
public:
    uint32_t height() override { return 10; }
    uint32_t width(Ref<String> text) override
    {
        uint32_t sum = 0;
        for (uint32_t i = 0; text && i < text->length(); ++i)
            sum += charWidth(text->at(i));
        return sum;
    }
    uint32_t charWidth(char c) override
    {
        switch (c) {
        case ' ':
            return 3;
        case '.':
        case 'i':
        case 'l':
            return 2;
        case 'M':
        case 'W':
            return 10;
        default:
            return 6;
        }
    }
    void drawText(Ref<DrawSurface> surface, Point topLeft, Ref<String> text, uint32_t colour) override
    {
        if (auto* drawing = dynamic_cast<DrawingSurface*>(surface.get()))
            drawing->text(plain(text), topLeft, colour);
    }

    static std::string plain(Ref<String> const& text)
    {
        std::string out;
        for (uint32_t i = 0; text && i < text->length(); ++i)
            out += text->at(i);
        return out;
    }
};
