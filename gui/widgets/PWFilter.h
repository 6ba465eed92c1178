#pragma once

#include "gui/widgets/CharFilter.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"

// Answers its mask character for every character, to hide what is typed.
class GUIWIDGETS_API PWFilter : public Object, public CharFilter {
public:
    explicit PWFilter(char mask);
    PWFilter(PWFilter const& other);
    PWFilter& operator=(PWFilter const& other);
    ~PWFilter() override;

    char filter(char chr) override;

private:
    char m_mask;
};
