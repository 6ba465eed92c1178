/*
 * Paints the image chosen by the shared button states straight onto the button's own component,
 * unscaled at the top left corner. The component calls back for painting and measuring, and a
 * state change that picks another image only asks for a repaint.
 */
#include "gui/widgets/ImageButton.h"

#include "gui/base/CompImpl.h"
#include "gui/widgets/ImageStatesButton.h"

namespace {

class ImageButtonImpl : public ImageStatesButton<ImageButton>, public CompPainter, public CompSizer {
public:
    ImageButtonImpl(Ref<TVector<Ref<Image>>> const& images, uint32_t mask)
        : ImageStatesButton<ImageButton>(images, mask)
    {
        // Keeps the object alive while Refs to it are made and dropped in the constructor, before
        // create() holds one.
        lockRef();
        start();
        if (m_comp) {
            m_comp->setPainter(Ref<CompPainter>(this));
            m_comp->setSizer(Ref<CompSizer>(this));
        }
        unlockRef();
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (Ref<Image> image = m_states.current())
            surface->drawImageAt(image, Point(0, 0));
    }

    // The button measures the image of its rest state.
    void size(Dim* out, uint32_t) override
    {
        Ref<Image> const first = m_states.restImage();
        *out = first ? first->size() : Dim();
    }

private:
    void imageChanged(Ref<Image> const&) override { CompImpl::of(m_comp)->repaintAll(); }
};

}

ImageButton::~ImageButton() = default;

Ref<ImageButton> ImageButton::create(Ref<TVector<Ref<Image>>> images, uint32_t mask)
{
    Ref<ImageButtonImpl> button(new ImageButtonImpl(images, mask));
    if (!button || !button->isComplete())
        return Ref<ImageButton>();
    return button;
}
