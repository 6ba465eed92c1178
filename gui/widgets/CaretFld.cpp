#include "gui/widgets/CaretFld.h"

#include "gui/base/CompImpl.h"
#include "gui/base/CompPainter.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WinTimerEv.h"
#include "platform/oslayout/Layout.h"

namespace {

uint32_t const blinkMs = 300;

// Lays the two layers over each other, each as large as the whole; the whole is
// as large as the first layer asks to be.
class StackLayout : public Layout {
public:
    void size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH) override
    {
        Ref<LayoutItem> first = item->childItem(0);
        *out = first ? first->sizeOf(kind, levelW, levelH) : Dim();
    }
    void arrange(Ref<LayoutItem> const& item) override
    {
        Dim whole = item->size();
        for (uint32_t i = 0; i < 2; ++i) {
            if (Ref<LayoutItem> layer = item->childItem(i)) {
                layer->setPos(0, 0);
                layer->setSize(whole.width, whole.height);
            }
        }
    }
    uint32_t heightForWidth(Ref<LayoutItem> const&, uint32_t, uint32_t) override { return 0; }
    uint32_t widthForHeight(Ref<LayoutItem> const&, uint32_t, uint32_t) override { return 0; }
};

class CaretFldImpl : public CaretFld, public EventHdlr, public CompPainter {
public:
    CaretFldImpl()
    {
        lockRef();
        m_outer = Comp::create();
        m_content = Comp::create();
        m_caretLayer = Comp::create();
        m_timer = WinTimer::create(blinkMs);
        m_complete = m_outer && m_content && m_caretLayer && m_timer;
        if (m_complete) {
            m_timer->onTimer()->ins(Ref<EventHdlr>(this));
            m_caretLayer->setPainter(Ref<CompPainter>(this));
            m_outer->ins(m_content);
            m_outer->ins(m_caretLayer);
            Ref<Layout> stack(new StackLayout());
            m_complete = bool(stack);
            m_outer->setLayout(stack);
        }
        size(Dim(1, 16));
        unlockRef();
    }

    ~CaretFldImpl() override
    {
        // The scheduler holds a running timer.
        if (m_timer)
            m_timer->stop();
    }

    bool isComplete() const { return m_complete; }

    Ref<Comp> comp() override { return m_outer; }
    Ref<Comp> content() override { return m_content; }

    void start() override
    {
        if (m_shown)
            return;
        m_shown = true;
        invalidateCaret();
        m_timer->start();
    }

    void stop() override
    {
        if (!m_shown)
            return;
        m_shown = false;
        invalidateCaret();
        m_timer->stop();
    }

    uint32_t period() override { return m_timer->period(); }
    void period(uint32_t ms) override { m_timer->setPeriod(ms); }

    Point pos() override { return m_pos; }
    void pos(Point pos) override
    {
        if (pos.equal(m_pos))
            return;
        invalidateCaret();
        m_pos = pos;
    }

    Dim size() override { return m_size; }
    void size(Dim size) override
    {
        if (size.equal(m_size))
            return;
        invalidateCaret();
        m_size = size;
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (!WinTimerEv::cast(event))
            return;
        m_phase = !m_phase;
        if (m_shown)
            invalidateCaret();
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (!m_shown || !m_phase)
            return;
        Dim layer = CompImpl::of(m_caretLayer)->size();
        Rect visible = caretRect().intersect(Rect(Point(0, 0), layer));
        if (!visible.isEmpty())
            surface->fillRect(visible, 0x000000);
    }

private:
    Rect caretRect() const { return Rect(m_pos, m_size); }

    void invalidateCaret()
    {
        if (m_caretLayer)
            m_caretLayer->invalidate(Region::create(caretRect()));
    }

    Ref<Comp> m_outer;
    Ref<Comp> m_content;
    Ref<Comp> m_caretLayer;
    Ref<WinTimer> m_timer;
    Dim m_size;
    Point m_pos;
    bool m_phase = true;
    bool m_shown = false;
    bool m_complete = false;
};

}

CaretFld::~CaretFld() = default;

Ref<CaretFld> CaretFld::create()
{
    Ref<CaretFldImpl> field(new CaretFldImpl());
    if (!field || !field->isComplete())
        return Ref<CaretFld>();
    return field;
}
