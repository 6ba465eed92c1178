/*
 * Puts an input field and an arrow side by side in one box and acts as the event handler for both
 * the arrow and the popup list. An arrow press opens or closes the list, a mouse event on the list
 * takes over the selected value, and the popup's hiding resets the state. Whether the list counts
 * as open depends on m_popup alone, so each way of closing goes through DropDownPopup::close.
 */
#include "gui/compound/DropDownInputFld.h"

#include "gui/base/MouseEv.h"
#include "gui/base/VisibleEv.h"
#include "gui/compound/DropDownPopup.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/DropDown.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"

namespace {

class DropDownInputFldImpl final : public DropDownInputFld, public EventHdlr {
public:
    DropDownInputFldImpl(uint32_t width, Ref<String> const& text, Ref<TList<Ref<String>>> const& values,
                         Ref<TList<Ref<String>>> const& labels)
        : m_values(values)
        , m_labels(labels)
    {
        // The constructor hands out references to this before its creator holds one. The lock
        // spans that time, so that a temporary reference going away does not end the half-built
        // object.
        lockRef();
        m_box = Container::create(1, DropDownPopup::lightBlue);
        m_field = InputFld::create(width);
        m_arrow = DropDown::create();
        if (m_values && m_box && m_field && m_arrow) {
            Ref<Comp> const box = m_box->comp();
            box->setLayout(HLayout::create());
            layoutOf(box)->setAlignment(Align::centre, Align::middle);
            m_field->text(text);
            m_field->background(DropDownPopup::lightBlue);
            m_field->color(0);
            box->ins(m_field);
            m_arrow->onPress()->ins(Ref<EventHdlr>(this));
            box->ins(m_arrow);
            // Reached only when the value list and all the parts exist; otherwise made() discards
            // the object. This is why the other methods use these members without checking them.
            m_complete = true;
        }
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    Ref<Comp> comp() override { return m_box->comp(); }
    Ref<InputFld> field() override { return m_field; }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // The event's type tells its source: the arrow sends button events, the list mouse events
        // and the popup its visibility event.
        if (ButtonEv::cast(event))
            toggle();
        else if (MouseEv::cast(event))
            choose();
        else if (VisibleEv::cast(event)) {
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
        Ref<DropDownPopup::Rows> const rows = DropDownPopup::Rows::create();
        if (!rows)
            return;
        // One row per value, in the same order, keeps the selected row number valid as an index
        // into m_values. With values "10", "20" and labels "Ten", "Twenty", choosing row 1 shows
        // "Twenty" in the list but puts "20" into the field.
        for (uint32_t i = 0; i < m_values->count(); ++i)
            rows->ins(i, m_labels ? m_labels->get(i) : m_values->get(i));
        DropDownPopup::open(m_box->comp(), Ref<Frame>(), false, rows, Ref<EventHdlr>(this), &m_popup, &m_list);
    }

    // With no row selected the field keeps its text.
    void choose()
    {
        if (m_list) {
            // A negative selection yields an empty reference here, which leaves the field's text
            // alone; the popup closes either way.
            Ref<String> const chosen = DropDownPopup::rowText(m_values, m_list->selected());
            if (chosen)
                m_field->text(chosen);
        }
        DropDownPopup::close(&m_popup);
    }

    Ref<TList<Ref<String>>> m_values;
    Ref<TList<Ref<String>>> m_labels;
    Ref<Container> m_box;
    Ref<InputFld> m_field;
    // Set when a popup opens and not cleared when it closes, so it does not tell whether the list
    // is open.
    Ref<TextList> m_list;
    Ref<ButtonInt> m_arrow;
    Ref<Popup> m_popup;
    bool m_complete = false;
};

// Turns a failed allocation and an incomplete object alike into an empty reference for the caller.
Ref<DropDownInputFld> made(Ref<DropDownInputFldImpl> const& field)
{
    return field && field->isComplete() ? Ref<DropDownInputFld>(field) : Ref<DropDownInputFld>();
}

}

DropDownInputFld::~DropDownInputFld() = default;

Ref<DropDownInputFld> DropDownInputFld::create(uint32_t width, Ref<String> text, Ref<TList<Ref<String>>> values)
{
    return made(Ref<DropDownInputFldImpl>(new DropDownInputFldImpl(width, text, values, Ref<TList<Ref<String>>>())));
}

Ref<DropDownInputFld> DropDownInputFld::create(uint32_t width, Ref<String> text, Ref<TList<Ref<String>>> values,
                                               Ref<TList<Ref<String>>> labels)
{
    return made(Ref<DropDownInputFldImpl>(new DropDownInputFldImpl(width, text, values, labels)));
}
