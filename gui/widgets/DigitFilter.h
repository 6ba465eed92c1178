#pragma once

#include "gui/widgets/CharFilter.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"

// Takes the decimal digits and refuses every other character.
class GUIWIDGETS_API DigitFilter : public Object, public CharFilter {
public:
    DigitFilter();
    ~DigitFilter() override;

    char filter(char chr) override;
};
