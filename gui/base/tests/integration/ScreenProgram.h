#pragma once

// Pieces the programs of the boot screenshot tests share (ScreenBoot.h is their
// host side): a plain background, widgets placed by hand, and a handler that
// counts the events it hears and signals a semaphore for each, and lists of texts.

#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/base/CompPainter.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "runtime/Object.h"
#include "runtime/Sem.h"
#include "runtime/String.h"
#include "runtime/TList.h"

namespace ScreenProgram {

// Fills what it is asked to paint in one colour (0xRRGGBB).
class Plain : public Object, public CompPainter {
public:
    explicit Plain(uint32_t colour)
        : m_colour(colour)
    {
    }
    void paint(Ref<DrawSurface> const& surface, Rect area) override { surface->fillRect(area, m_colour); }

private:
    uint32_t m_colour;
};

class Counter : public Object, public EventHdlr {
public:
    explicit Counter(Ref<Sem> sem)
        : m_sem(sem)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const&) override
    {
        ++count;
        m_sem->signal();
    }
    uint32_t count = 0;

private:
    Ref<Sem> m_sem;
};

// A frame over the whole screen (not shown yet) whose content has no layout and
// the painter's background; the caller keeps the painter, which components hold
// weakly. Empty when the frame cannot be made.
inline Ref<Frame> screenFrame(char const* title, Ref<Plain> const& painter)
{
    Ref<Frame> const frame = Frame::create(String::create(title));
    if (!frame)
        return frame;
    Ref<Comp> const root = frame->content()->comp();
    root->setLayout(Ref<Layout>());
    root->setPainter(painter);
    frame->setPos(0, 0);
    frame->setSize(640, 480);
    return frame;
}

// Into a parent without a layout, at the widget's preferred size.
inline void place(Ref<Comp> const& parent, Ref<ContainerInt> const& widget, int32_t x, int32_t y)
{
    parent->ins(widget);
    CompImpl* const impl = CompImpl::of(widget);
    Dim const preferred = impl->sizeOf(1, 1, 1);
    impl->setPos(x, y);
    impl->setSize(preferred.width, preferred.height);
}

inline void place(Ref<Comp> const& parent, Ref<ContainerInt> const& widget, int32_t x, int32_t y, uint32_t w,
                  uint32_t h)
{
    parent->ins(widget);
    CompImpl::of(widget)->setPos(x, y);
    CompImpl::of(widget)->setSize(w, h);
}

inline Ref<TList<Ref<String>>> strings(char const* const* texts, uint32_t count)
{
    Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
    for (uint32_t i = 0; i < count; ++i)
        list->ins(i, String::create(texts[i]));
    return list;
}

}
