#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The colours of the flat theme (0xRRGGBB), read from section "colours" of the
// theme ini file; a key that is absent or not a number keeps its default.
class FlatLook : public Object {
public:
    enum Colour : uint32_t {
        face, // buttons and arrows
        faceHover, // under the pointer
        facePressed, // held down
        faceDisabled, // switched off
        border, // outlines
        borderDisabled,
        focus, // outline of the focused or hovered control
        field, // inside of check boxes, radio marks and progress frames
        mark, // check marks, radio dots and arrows
        markDisabled,
        track, // scroll bar track
        trackPressed, // the part of the track being paged
        thumb, // scroll bar thumb
        thumbHover,
        thumbPressed,
        progressFilled,
        progressEmpty,
        panel, // filled container border
        colourCount
    };

    // Empty Ref only when memory is short.
    static Ref<FlatLook> create(Ref<String> iniName);
    ~FlatLook() override;

    uint32_t colour(Colour which) const { return m_colours[which]; }

private:
    FlatLook();
    uint32_t m_colours[colourCount];
};
