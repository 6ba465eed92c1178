/*
 * Makes a transparent component whose sizer answers one fixed size, so that a layout keeps that
 * much room free.
 */
#include "gui/widgets/Spacer.h"

#include "gui/base/Comp.h"

namespace {

class SpacerImpl : public Spacer, public CompSizer {
public:
    SpacerImpl(Ref<Comp> comp, Dim size)
        : m_comp(comp)
        , m_size(size)
    {
        // A Ref to this object is made below, before create holds one; the lock keeps the count
        // from ending the object when that temporary Ref goes.
        lockRef();
        m_comp->setTransparent(true);
        m_comp->setSizer(Ref<CompSizer>(this));
        unlockRef();
    }

    Ref<Comp> comp() override { return m_comp; }

    // The same size for every kind: the layout can neither stretch nor shrink it.
    void size(Dim* out, uint32_t) override { *out = m_size; }

private:
    Ref<Comp> m_comp;
    Dim m_size;
};

}

Spacer::~Spacer() = default;

Ref<Spacer> Spacer::create(Dim size)
{
    Ref<Comp> comp = Comp::create();
    if (!comp)
        return Ref<Spacer>();
    return Ref<Spacer>(new SpacerImpl(comp, size));
}
