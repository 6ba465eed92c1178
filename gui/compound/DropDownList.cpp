/*
 * Shows the current value in a text cell beside an arrow and opens the list of values in a popup.
 * One handler receives the presses on the box and the arrow, the mouse events of the list and the
 * popup's hiding, and must tell them apart. The list is open exactly while m_popup is set, and
 * choosing a row copies its text into the cell without recording the index.
 */
#include "gui/compound/DropDownList.h"

#include "gui/base/MouseEv.h"
#include "gui/base/VisibleEv.h"
#include "gui/compound/DropDownPopup.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/TextCell.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/DropDown.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"

namespace {

class DropDownListImpl final : public DropDownList, public EventHdlr {
public:
    DropDownListImpl(uint32_t index, Ref<TList<Ref<String>>> const& items)
        : m_items(items)
    {
        // Held until the handlers are registered, because the references to this made below exist
        // before the creator has its own.
        lockRef();
        m_box = Container::create(1, DropDownPopup::lightBlue);
        m_cell = TextCell::create();
        m_arrow = DropDown::create();
        if (m_items && m_box && m_cell && m_arrow) {
            Ref<Comp> const box = m_box->comp();
            Ref<EventHdlr> const self(this);
            box->setLayout(HLayout::create());
            layoutOf(box)->setAlignment(Align::centre, Align::middle);
            m_cell->setColor(0);
            m_cell->setBackground(DropDownPopup::lightBlue);
            // An index too large for int32_t turns negative in the cast, so 0xFFFFFFFF arrives as
            // -1 and gives an empty text.
            m_cell->setText(DropDownPopup::rowText(m_items, int32_t(index)));
            layoutOf(m_cell)->setInsets(2, 2, 2, 2);
            box->onMousePress()->ins(self);
            box->ins(m_cell);
            m_arrow->onPress()->ins(self);
            box->ins(m_arrow);
            m_complete = true;
        }
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    Ref<Comp> comp() override { return m_box->comp(); }

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override
    {
        if (ButtonEv::cast(event)) {
            toggle();
        } else if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
            // The box is subscribed to presses only, so a release comes from the list. The row
            // under the pointer is selected first, which lets the user press, drag and let go on a
            // row: released on row 2, the cell gets the text of items[2].
            if (mouse->id() != MouseEv::press) {
                if (m_list)
                    m_list->selectAt(mouse->pos().x, mouse->pos().y);
                choose();
            } else if (node.get() == m_box->comp()->onMousePress().get()) {
                // A press on the arrow reaches the box too; the arrow's own event toggles.
                if (!m_arrow->comp()->contains(mouse->pos().x, mouse->pos().y))
                    toggle();
            } else {
                // A press that did not come through the box's channel came from the list, and
                // takes the row already selected there.
                choose();
            }
        } else if (VisibleEv::cast(event)) {
            DropDownPopup::close(&m_popup);
            DropDownPopup::releaseArrow(m_arrow);
        }
    }

private:
    void toggle()
    {
        if (m_popup) {
            DropDownPopup::close(&m_popup);
            return;
        }
        Ref<Comp> const box = m_box->comp();
        // The items serve directly as rows, so row numbers are item indices. Unlike the input
        // field's popup, this one belongs to the box's frame and grabs the mouse.
        DropDownPopup::open(box, box->getFrame(), true, m_items, Ref<EventHdlr>(this), &m_popup, &m_list);
    }

    // With no row selected the box keeps its value.
    void choose()
    {
        if (m_list) {
            // Reads the selection before the popup is closed below.
            Ref<String> const chosen = DropDownPopup::rowText(m_items, m_list->selected());
            if (chosen)
                m_cell->setText(chosen);
        }
        DropDownPopup::close(&m_popup);
    }

    Ref<TList<Ref<String>>> m_items;
    Ref<Container> m_box;
    Ref<TextCell> m_cell;
    Ref<TextList> m_list;
    Ref<ButtonInt> m_arrow;
    Ref<Popup> m_popup;
    bool m_complete = false;
};

}

DropDownList::~DropDownList() = default;

Ref<DropDownList> DropDownList::create(uint32_t index, Ref<TList<Ref<String>>> items)
{
    Ref<DropDownListImpl> list(new DropDownListImpl(index, items));
    if (!list || !list->isComplete())
        return Ref<DropDownList>();
    return list;
}
