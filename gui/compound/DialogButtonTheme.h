#pragma once

#include "gui/compound/GuicompoundApi.h"
#include "gui/widgets/CompTheme.h"

// The look of the standard dialog's buttons: a light-yellow face with cut
// corners, raised, sunk while pressed, yellow while focused.
class GUICOMPOUND_API DialogButtonTheme : public CompTheme {
public:
    static Ref<DialogButtonTheme> create();
    ~DialogButtonTheme() override;

    Dim size() override;
    void insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) override;
    void paint(Ref<DrawSurface> const& surface, Ref<ThemeState> const& state) override;
    Ref<Region> region() override;

private:
    DialogButtonTheme() = default;
};
