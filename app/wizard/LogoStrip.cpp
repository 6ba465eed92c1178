#include "app/wizard/LogoStrip.h"

#include "app/dialogs/MessageBoxes.h"
#include "gui/base/EventNode.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimerEv.h"
#include "gui/compound/LayoutOf.h"
#include "platform/oslayout/HLayout.h"

namespace {

constexpr uint32_t tickMs = 100;
// Ticks frame 0 is held between two runs of the animation (10 s).
constexpr uint32_t holdTicks = 100;

}

Ref<LogoStrip> LogoStrip::create(Ref<Frame> frame)
{
    return create(frame, appImage(AppImage::logo), appAnimation(AppAnimation::sheep));
}

Ref<LogoStrip> LogoStrip::create(Ref<Frame> frame, Ref<Image> logo, Ref<ImageList> frames)
{
    Ref<LogoStrip> strip(new LogoStrip(frame, frames));
    if (!strip)
        return strip;
    strip->build(logo);
    return strip;
}

LogoStrip::LogoStrip(Ref<Frame> frame, Ref<ImageList> frames)
    : m_frame(frame)
    , m_frames(frames)
    , m_pause(holdTicks)
{
}

LogoStrip::~LogoStrip()
{
    if (m_animTimer)
        m_animTimer->stop();
}

void LogoStrip::build(Ref<Image> logo)
{
    m_animTimer = WinTimer::create(tickMs);
    m_strip = Comp::create();
    if (m_strip)
        m_strip->setLayout(HLayout::create());
    m_logoField = ImageField::create(logo);
    m_animField = ImageField::create(m_frames ? m_frames->get(0) : Ref<Image>());
    if (!m_strip)
        return;
    if (m_logoField)
        m_strip->ins(m_logoField);
    if (m_animField)
        m_strip->ins(m_animField);
    LayoutItem* item = layoutOf(m_strip);
    item->setInsets(0, 0, 0, 0);
    item->setSpacing(0, 0);
    Ref<EventHdlr> handler(this);
    m_strip->onMousePress()->ins(handler);
    if (m_animTimer)
        m_animTimer->onTimer()->ins(handler);
}

void LogoStrip::showFrame(uint32_t index)
{
    m_shown = index;
    if (m_animField && m_frames)
        m_animField->image(m_frames->get(index));
}

void LogoStrip::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (MouseEv::cast(event)) {
        showProductInfo();
        return;
    }
    if (!WinTimerEv::cast(event))
        return;
    if (m_pause > 0) {
        --m_pause;
        return;
    }
    ++m_frameIndex;
    uint32_t const count = m_frames ? m_frames->count() : 0;
    if (m_frameIndex >= count) {
        m_frameIndex = 0;
        m_pause = holdTicks;
    }
    showFrame(m_frameIndex);
}

void LogoStrip::showProductInfo()
{
    MessageBoxes::productInfo(m_frame);
}

void LogoStrip::setAnimation(bool run)
{
    if (!m_animTimer)
        return;
    if (run) {
        m_animTimer->start();
        return;
    }
    m_animTimer->stop();
    showFrame(0);
}

bool LogoStrip::animationRunning() const
{
    return m_animTimer && m_animTimer->isRunning();
}
