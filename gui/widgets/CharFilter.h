#pragma once

#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/RefCount.h"

// Decides what an input field takes or shows for a typed character.
class GUIWIDGETS_API CharFilter : public virtual RefCount {
public:
    virtual ~CharFilter();

    // The character to use in its place, or 0 to refuse it.
    virtual char filter(char chr) = 0;
};
