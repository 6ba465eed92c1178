/*
 * Works out the sizes a view reports and the size its content gets. In fit mode the view passes on
 * the content's own preferred and maximum sizes; in the other two modes it reports fixed ones.
 * arrange then gives the content one of the view's lengths and asks it for the other, or fits both
 * between the content's limits.
 */
#include "gui/widgets/ViewLayout.h"

#include "gui/widgets/View.h"

namespace {

uint32_t const unbounded = 0xFFFFFFFFu;

// Where the view is smaller than the content's maximum, at least the preferred
// size; elsewhere the maximum.
uint32_t fitted(uint32_t view, uint32_t preferred, uint32_t maximum)
{
    // With a preferred length of 100 and a maximum of 300, a view of 50 gives 100, one of 200
    // gives 200 and one of 400 gives 300.
    if (view >= maximum)
        return maximum;
    return view > preferred ? view : preferred;
}

}

ViewLayout::ViewLayout(uint32_t mode)
    : m_mode(mode)
{
}

ViewLayout::~ViewLayout() = default;

void ViewLayout::size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH)
{
    // Tested before the mode, so a view of any mode may shrink to 1 by 1, however large its
    // content is.
    if (kind == LayoutItem::minimumSize)
        *out = Dim(1, 1);
    else if (m_mode == View::fit)
        *out = item->childSizeOf(0, kind, levelW, levelH);
    else if (kind == LayoutItem::preferredSize)
        *out = Dim(100, 100);
    else
        *out = Dim(unbounded, unbounded);
}

void ViewLayout::arrange(Ref<LayoutItem> const& item)
{
    Ref<LayoutItem> content = item->childItem(0);
    if (!content)
        return;
    Dim view = item->size();
    Dim preferred = content->sizeOf(LayoutItem::preferredSize, 1, 1);
    Dim size;
    if (m_mode == View::fitWidth) {
        // A content whose layout cannot tell its height for a width keeps its preferred height.
        uint32_t height = content->layoutHeight(view.width, 0);
        size = Dim(view.width, height ? height : preferred.height);
    } else if (m_mode == View::fitHeight) {
        // As with the height above, an answer of 0 leaves the content at its preferred width.
        uint32_t width = content->layoutWidth(view.height, 0);
        size = Dim(width ? width : preferred.width, view.height);
    } else {
        Dim maximum = content->sizeOf(LayoutItem::maximumSize, 1, 1);
        size = Dim(fitted(view.width, preferred.width, maximum.width),
                   fitted(view.height, preferred.height, maximum.height));
    }
    content->setPos(0, 0);
    content->setSize(size.width, size.height);
}
