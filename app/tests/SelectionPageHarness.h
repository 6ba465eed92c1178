#pragma once

// The application's window harness for the selection pages: the lists draw their
// rows in the test font, a listener counts the changes, and a click lands on a
// row of the page's first list.

#include "app/tests/AppWindowHarness.h"
#include "app/wizard/SelectionListener.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "gui/compound/CellStyleTable.h"
#include "gui/compound/CompoundResources.h"

#include <vector>

class CountingListener : public Object, public SelectionListener {
public:
    void selectionChanged() override { ++changes; }
    uint32_t changes = 0;
};

class SelectionPageHarness : public AppWindowHarness {
protected:
    SelectionPageHarness()
    {
        for (uint32_t i = 0; i < CellStyleTable::size; ++i) {
            savedFonts[i] = defaultCellStyles()->at(i)->font;
            defaultCellStyles()->at(i)->font = font;
        }
    }
    ~SelectionPageHarness() override
    {
        DriveList::replace(Ref<TList<Ref<Disk>>>());
        for (uint32_t i = 0; i < CellStyleTable::size; ++i)
            defaultCellStyles()->at(i)->font = savedFonts[i];
    }

    // The list under the component: down the first children to the first row's
    // text; the list holds that row's cell.
    static Ref<Comp> firstList(Ref<Comp> at)
    {
        std::vector<Ref<Comp>> path { at };
        while (path.back()->count())
            path.push_back(path.back()->child(0)->comp());
        return path.size() >= 3 ? path[path.size() - 3] : at;
    }

    // A click on the middle of row n of the list of that many rows (rows are of equal height).
    void clickListRow(Ref<Comp> const& list, uint32_t n, uint32_t rows)
    {
        settle();
        CompImpl* at = CompImpl::of(list);
        Point const origin = at->screenPos();
        uint32_t const height = at->size().height / rows;
        Point const middle(origin.x + 10, origin.y + int32_t(n * height + height / 2));
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::move, middle, Point(), 0, ++time)));
        click(middle.x, middle.y);
        settle();
    }

    Ref<Font> savedFonts[CellStyleTable::size];
    Ref<CountingListener> listener = Ref<CountingListener>(new CountingListener());
};
