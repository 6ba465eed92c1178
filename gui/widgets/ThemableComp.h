#pragma once

#include "gui/base/Comp.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/ContainerInt.h"
#include "gui/widgets/ThemeState.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A passive mark drawn by one theme part (the box of a check button, the mark
// of a radio button). It shows the state its owner last handed it and sizes
// itself to the part's natural size; it handles no input.
class ThemableComp : public Object, public virtual ContainerInt, public CompPainter, public CompSizer {
public:
    // Copies the state's flags and size. Empty Ref when memory is short.
    static Ref<ThemableComp> create(uint32_t part, Ref<ThemeState> const& state);
    ~ThemableComp() override;

    Ref<Comp> comp() override;
    // Copies the state's six flags and size; the owner asks for the repaint.
    void setState(Ref<ThemeState> const& state);

    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    void size(Dim* out, uint32_t kind) override;

private:
    explicit ThemableComp(uint32_t part);

    Ref<Comp> m_comp;
    Ref<ThemeState> m_state;
    uint32_t m_part;
};
