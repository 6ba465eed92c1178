/*
 * Shows the button through a child image field instead of painting it. The shared states pick the
 * image, and each change of it is handed on to the field.
 */
#include "gui/widgets/ImageButton2.h"

#include "gui/base/CompImpl.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/ImageStatesButton.h"

namespace {

class ImageButton2Impl : public ImageStatesButton<ImageButton2> {
public:
    ImageButton2Impl(Ref<TVector<Ref<Image>>> const& images, uint32_t mask)
        : ImageStatesButton<ImageButton2>(images, mask)
    {
        lockRef();
        // The states have already chosen their first image here, so the field starts with it and
        // needs no imageChanged().
        m_field = ImageField::create(m_states.current());
        start();
        if (m_comp && m_field)
            m_comp->ins(m_field);
        unlockRef();
    }

    // isComplete() does not cover the field, which imageChanged() uses unchecked.
    bool isWhole() { return isComplete() && m_field; }

private:
    void imageChanged(Ref<Image> const& image) override
    {
        m_field->image(image);
        CompImpl::of(m_comp)->repaintAll();
    }

    Ref<ImageField> m_field;
};

}

ImageButton2::~ImageButton2() = default;

Ref<ImageButton2> ImageButton2::create(Ref<TVector<Ref<Image>>> images, uint32_t mask)
{
    Ref<ImageButton2Impl> button(new ImageButton2Impl(images, mask));
    if (!button || !button->isWhole())
        return Ref<ImageButton2>();
    return button;
}
