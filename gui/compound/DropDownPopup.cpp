/*
 * Shared by the two drop-down widgets, which keep the popup and list references themselves and
 * pass pointers to them. Opening builds the list, sizes and places the popup, subscribes the
 * caller's handler and then shows it; closing empties the caller's reference and disposes of the
 * popup.
 */
#include "gui/compound/DropDownPopup.h"

#include "gui/base/Frame.h"
#include "gui/base/MouseEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/PopupPlace.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Popup.h"
#include "platform/oslayout/LayoutItem.h"
#include "platform/oslayout/VLayout.h"

namespace DropDownPopup {

bool open(Ref<Comp> const& box, Ref<Frame> const& owner, bool grabMouse, Ref<Rows> const& rows,
          Ref<EventHdlr> const& handler, Ref<Popup>* popup, Ref<TextList>* list)
{
    Ref<Popup> const made = Popup::create(owner, false, grabMouse);
    Ref<Container> const listBox = Container::create(1, 0xFFFFFF, 0x000000);
    Ref<TextList> const rowList = TextList::create();
    // Nothing has been handed over or subscribed yet, so a failure leaves the caller's popup and
    // list references as they were.
    if (!made || !made->content() || !listBox || !rowList)
        return false;
    made->frame()->setLevels(1, 3);
    listBox->comp()->setLayout(VLayout::create());
    rowList->setHoverSelect(true);
    for (uint32_t i = 0; i < rows->count(); ++i)
        rowList->ins(rowList->count(), rows->get(i));
    listBox->comp()->ins(rowList);
    layoutOf(listBox)->setInsets(1, 1, 1, 1);
    made->content()->comp()->ins(listBox);
    rowList->comp()->onMousePress()->ins(handler);
    rowList->comp()->onMouseRelease()->ins(handler);

    Dim const boxSize = layoutOf(box)->size();
    Point const boxAt = owner ? box->screenPos() : screenPointOf(box, Point(0, 0));
    Dim const preferred = layoutOf(made->content())
                              ->sizeOf(LayoutItem::preferredSize, Frame::defaultLevel, Frame::defaultLevel);
    // The extra width matches the shift by one in the anchor below: a box at x 40, 100 wide, gets
    // a popup at x 39, 102 wide. The height was measured after the rows went in.
    made->size(boxSize.width + 2, preferred.height);
    made->place(Rect(Point(boxAt.x - 1, boxAt.y), boxSize), PopupPlace::belowAnchor, false, true);
    made->onHide()->ins(handler);
    *popup = made;
    *list = rowList;
    // Shown last, so that an event arriving from here on finds the caller's references filled.
    made->visible(true);
    return true;
}

void close(Ref<Popup>* popup)
{
    // The caller's reference is emptied before dispose(), so a hide event that leads back here
    // finds no popup and does nothing.
    Ref<Popup> const open = *popup;
    *popup = Ref<Popup>();
    if (open)
        open->dispose();
}

void releaseArrow(Ref<ButtonInt> const& arrow)
{
    if (arrow && arrow->pressed())
        arrow->comp()->onMouseRelease()->fire(Ref<Event>(new MouseEv(MouseEv::release, Point(-1, -1), Point(), 0, 0)));
}

Ref<String> rowText(Ref<Rows> const& rows, int32_t index)
{
    return index < 0 || !rows ? Ref<String>() : rows->get(uint32_t(index));
}

}
