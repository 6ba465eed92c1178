#pragma once

#include "gui/base/Event.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"

class ListFld;

// A list field changed its selection. The constructor and the accessor are
// templates so that this header does not need the list field's class: only code
// that makes or reads the event does. The type object lives in the library;
// receivers compare the type with evType.
class ListFldEv : public Event {
public:
    template <class L>
    explicit ListFldEv(Ref<L> const& listFld)
        : m_listFld(listFld)
    {
        type(evType());
    }

    GUIWIDGETS_API static Ref<EvType> evType();

    template <class L = ListFld> Ref<L> listFld() { return m_listFld; }

private:
    Ref<ListFld> m_listFld;
};
