#pragma once

#include "gui/widgets/CompTheme.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The root object of a theme plug-in: it hands out the theme of each widget part.
// The plug-in implements it and the widgets call it by slot, so the order is fixed.
//
// Part identifiers: 0 check box, 1 radio mark, 2 and 3 arrows of a horizontal
// scroll bar (start, end), 4 and 5 those of a vertical one, 6 push button,
// 7 horizontal track, 8-10 horizontal thumbs, 11 vertical track, 12-14 vertical
// thumbs, 15 progress frame, 16 filled and 17 empty progress segment, 18-20
// container borders, 21 drop-down arrow.
class GUIWIDGETS_API GuiwidgetsTheme : public Object {
public:
    enum : uint32_t {
        checkBox = 0,
        radioMark = 1,
        hArrowStart = 2,
        hArrowEnd = 3,
        vArrowStart = 4,
        vArrowEnd = 5,
        pushButton = 6,
        hTrack = 7,
        hThumb = 8,
        vTrack = 11,
        vThumb = 12,
        progressFrame = 15,
        progressFilled = 16,
        progressEmpty = 17,
        containerBorder = 18,
        dropDownArrow = 21,
        partCount = 22
    };

    ~GuiwidgetsTheme() override;

    // The theme's own name, for messages.
    virtual Ref<String> name() = 0;
    // The theme ini file the plug-in read its settings from.
    virtual Ref<String> iniFile() = 0;
    // How many part identifiers the theme answers (from 0 up).
    virtual uint32_t parts() = 0;
    // The theme of one part; empty for an identifier the theme does not know.
    virtual Ref<CompTheme> part(uint32_t id) = 0;
};
