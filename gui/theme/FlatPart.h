#pragma once

#include "gui/theme/FlatLook.h"
#include "gui/widgets/CompTheme.h"
#include "runtime/Ref.h"

#include <cstdint>

// One part of the flat theme: plain fills and one-pixel outlines, the focused or
// hovered control outlined in the focus colour, switched-off controls pale.
class FlatPart : public CompTheme {
public:
    // Empty Ref for an identifier the theme does not know, or when memory is short.
    static Ref<FlatPart> create(uint32_t id, Ref<FlatLook> look);
    ~FlatPart() override;

    Dim size() override;
    void insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) override;
    void paint(Ref<DrawSurface> const& surface, Ref<ThemeState> const& state) override;
    Ref<Region> region() override;

private:
    FlatPart(uint32_t id, Ref<FlatLook> look);

    void paintFace(DrawSurface& surface, Rect rect, ThemeState const& state, bool focusRing);
    void paintArrow(DrawSurface& surface, Rect rect, ThemeState const& state, uint32_t direction);
    void paintCheckBox(DrawSurface& surface, Rect rect, ThemeState const& state);
    void paintRadioMark(DrawSurface& surface, Rect rect, ThemeState const& state);
    void paintThumb(DrawSurface& surface, Rect rect, ThemeState const& state, bool horizontal, bool grip);
    uint32_t colour(FlatLook::Colour which) const { return m_look->colour(which); }

    uint32_t m_id;
    Ref<FlatLook> m_look;
};
