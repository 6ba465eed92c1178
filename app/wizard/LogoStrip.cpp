#include "app/wizard/LogoStrip.h"

#include "app/dialogs/MessageBoxes.h"
#include "gui/base/EventNode.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WinTimerEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/ImageField.h"
#include "platform/oslayout/HLayout.h"

namespace {

constexpr uint32_t tickMs = 100;
// Ticks frame 0 is held between two runs of the animation (10 s).
constexpr uint32_t holdTicks = 100;

// Steps the animation on its timer and opens the product information box on a
// press anywhere on the strip.
class AnimatedImage : public Object, public EventHdlr {
public:
    explicit AnimatedImage(Ref<Frame> frame)
        : m_frame(frame)
    {
    }
    Ref<Frame> frame() { return m_frame; }
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    Ref<Frame> m_frame;
};

struct LogoStripValues {
    Ref<WinTimer> animTimer;
    Ref<Comp> strip;
    Ref<ImageField> logoField;
    Ref<ImageField> animField;
    Ref<AnimatedImage> animator;
    Ref<ImageList> frames;
    uint32_t frameIndex = 0;
    uint32_t pause = holdTicks;
    uint32_t shown = 0;
};

LogoStripValues g_logo;

void showFrame(uint32_t index)
{
    g_logo.shown = index;
    if (g_logo.animField && g_logo.frames)
        g_logo.animField->image(g_logo.frames->get(index));
}

void AnimatedImage::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (MouseEv::cast(event)) {
        showProductInfo();
        return;
    }
    if (!WinTimerEv::cast(event))
        return;
    if (g_logo.pause > 0) {
        --g_logo.pause;
        return;
    }
    ++g_logo.frameIndex;
    uint32_t const count = g_logo.frames ? g_logo.frames->count() : 0;
    if (g_logo.frameIndex >= count) {
        g_logo.frameIndex = 0;
        g_logo.pause = holdTicks;
    }
    showFrame(g_logo.frameIndex);
}

}

Ref<Comp> createLogoStrip(Ref<Frame> frame)
{
    return createLogoStrip(frame, appImage(AppImage::logo), appAnimation(AppAnimation::sheep));
}

Ref<Comp> createLogoStrip(Ref<Frame> frame, Ref<Image> logo, Ref<ImageList> frames)
{
    releaseLogoStrip();
    g_logo.frames = frames;
    g_logo.animTimer = WinTimer::create(tickMs);
    g_logo.strip = Comp::create();
    if (g_logo.strip)
        g_logo.strip->setLayout(HLayout::create());
    g_logo.logoField = ImageField::create(logo);
    g_logo.animField = ImageField::create(frames ? frames->get(0) : Ref<Image>());
    if (!g_logo.strip)
        return Ref<Comp>();
    if (g_logo.logoField)
        g_logo.strip->ins(g_logo.logoField);
    if (g_logo.animField)
        g_logo.strip->ins(g_logo.animField);
    LayoutItem* item = layoutOf(g_logo.strip);
    item->setInsets(0, 0, 0, 0);
    item->setSpacing(0, 0);
    g_logo.animator = Ref<AnimatedImage>(new AnimatedImage(frame));
    Ref<EventHdlr> handler(g_logo.animator);
    g_logo.strip->onMousePress()->ins(handler);
    if (g_logo.animTimer)
        g_logo.animTimer->onTimer()->ins(handler);
    return g_logo.strip;
}

void showProductInfo()
{
    MessageBoxes::productInfo(g_logo.animator ? g_logo.animator->frame() : Ref<Frame>());
}

void setLogoAnimation(bool run)
{
    if (!g_logo.animTimer)
        return;
    if (run) {
        g_logo.animTimer->start();
        return;
    }
    g_logo.animTimer->stop();
    showFrame(0);
}

uint32_t logoFrameShown()
{
    return g_logo.shown;
}

bool logoAnimationRunning()
{
    return g_logo.animTimer && g_logo.animTimer->isRunning();
}

void releaseLogoStrip()
{
    if (g_logo.animTimer)
        g_logo.animTimer->stop();
    g_logo = LogoStripValues();
}
