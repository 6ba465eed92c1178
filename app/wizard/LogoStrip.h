#pragma once

#include "app/model/AppResources.h"
#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "gui/base/WinTimer.h"
#include "gui/widgets/ImageField.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The row at the top of the main window: the product logo and a small animation.
// A press on the strip opens the product information box; the animation runs
// while that box is open. The controller keeps the one strip of its window (the
// strip's channels hold it weakly).
class LogoStrip : public Object, public EventHdlr {
public:
    // Builds the strip from the loaded logo and animation; the frame is the parent
    // of the product information box.
    static Ref<LogoStrip> create(Ref<Frame> frame);
    // The same with the pictures given.
    static Ref<LogoStrip> create(Ref<Frame> frame, Ref<Image> logo, Ref<ImageList> frames);
    ~LogoStrip() override;

    // The strip's component; empty when it could not be made.
    Ref<Comp> comp() const { return m_strip; }

    // The product information box over the strip's frame.
    void showProductInfo();

    // true: the animation's timer runs. false: it stops and frame 0 shows at once;
    // the animation goes on later where it stopped.
    void setAnimation(bool run);

    // The index of the animation frame the strip shows now.
    uint32_t frameShown() const { return m_shown; }
    // Whether the animation's timer runs.
    bool animationRunning() const;

    // The timer's tick and a press on the strip.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    LogoStrip(Ref<Frame> frame, Ref<ImageList> frames);
    void build(Ref<Image> logo);
    void showFrame(uint32_t index);

    Ref<Frame> m_frame;
    Ref<ImageList> m_frames;
    Ref<WinTimer> m_animTimer;
    Ref<Comp> m_strip;
    Ref<ImageField> m_logoField;
    Ref<ImageField> m_animField;
    uint32_t m_frameIndex = 0;
    uint32_t m_pause;
    uint32_t m_shown = 0;
};
