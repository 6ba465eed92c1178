#pragma once

// The texts a frame of its own (the main window, a dialog) draws, read through a
// recording surface put under its content.

#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/tests/DrawingSurface.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <string>
#include <vector>

// Runs the frame's pending work and its repaint until nothing is left.
inline void settleFrame(Ref<Frame> const& frame, Ref<DrawingSurface> const& surface)
{
    CompImpl* top = CompImpl::of(frame->content());
    top->setSurface(surface);
    for (int round = 0; round < 8 && onePassOn(top, surface); ++round) {}
}

// Every text the frame draws now, in drawing order.
inline std::vector<std::string> frameTexts(Ref<Frame> const& frame, Ref<DrawingSurface> const& surface)
{
    settleFrame(frame, surface);
    surface->drawn.clear();
    CompImpl::of(frame->content())->invalidateAll();
    settleFrame(frame, surface);
    std::vector<std::string> out;
    for (std::string const& line : surface->drawn) {
        if (line.compare(0, 6, "text '") == 0)
            out.push_back(line.substr(6, line.find('\'', 6) - 6));
    }
    return out;
}

// Takes the recording surface away again (the frame may outlive the test).
inline void dropFrameSurface(Ref<Frame> const& frame)
{
    if (frame)
        CompImpl::of(frame->content())->setSurface(Ref<DrawSurface>());
}
