/*
 * Paints one image stretched over a component and reports the size that component should have. The
 * component calls size() and paint() on this object, which reads the image and fixed size stored
 * by the setters. Replacing the image always repaints but redoes the layout only when needed.
 */
#include "gui/widgets/ImageField.h"

#include "gui/base/CompImpl.h"

namespace {

Dim sizeOf(Ref<Image> const& image)
{
    return image ? image->size() : Dim();
}

class ImageFieldImpl : public ImageField, public CompPainter, public CompSizer {
public:
    ImageFieldImpl(Ref<Comp> comp, Ref<Image> image)
        : m_comp(comp)
        , m_image(image)
    {
        lockRef();
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
        CompImpl::of(m_comp)->setStretch(0, 0);
        unlockRef();
    }

    Ref<Comp> comp() override { return m_comp; }

    void image(Ref<Image> image) override
    {
        // Taken before the image is replaced, to compare with the new one. Going from 16 x 16 to
        // 32 x 16 lays out again; another 16 x 16 image only repaints.
        Dim const before = sizeOf(m_image);
        m_image = image;
        CompImpl* item = CompImpl::of(m_comp);
        if (image && !image->size().equal(before))
            item->invalidateLayout(true);
        item->repaintAll();
    }

    void fixedSize(Dim size) override
    {
        m_fixed = size;
        m_hasFixed = true;
    }

    void size(Dim* out, uint32_t kind) override
    {
        // A fixed size wins over both the image and the kind. Without one, kinds 0 and 1 give the
        // image's size and higher kinds are unbounded.
        if (m_hasFixed)
            *out = m_fixed;
        else if (kind > 1)
            *out = Dim(Dim::unbounded, Dim::unbounded);
        else
            *out = m_image ? m_image->size() : Dim(1, 1);
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (!m_image)
            return;
        surface->drawImage(m_image, Rect(Point(0, 0), m_image->size()),
                           Rect(Point(0, 0), CompImpl::of(m_comp)->size()));
    }

private:
    Ref<Comp> m_comp;
    Ref<Image> m_image;
    Dim m_fixed;
    bool m_hasFixed = false;
};

}

ImageField::~ImageField() = default;

Ref<ImageField> ImageField::create(Ref<Image> image)
{
    // Checked here because the constructor uses the component without a test.
    Ref<Comp> comp = Comp::create();
    if (!comp)
        return Ref<ImageField>();
    return Ref<ImageField>(new ImageFieldImpl(comp, image));
}
