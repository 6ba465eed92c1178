#pragma once

#include "app/dialogs/SpeedTestDialog.h"
#include "app/wizard/SelectionListener.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ImageButton.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The selection pages' speed test button, its clicks going to the listener.
Ref<ImageButton> speedTestButton(Ref<EventHdlr> listener);

// What a selection page's speed button starts on its owner's speed test: with
// several rows allowed (together) the drives of all selected rows at once, else
// the drive of the selected row. A missing drive or owner starts nothing.
template <class Page> void testSelectedDrives(Ref<SelectionListener> const& owner, Page& page, bool together)
{
    Ref<SpeedTestDialog> tests = owner ? owner->speedTest() : Ref<SpeedTestDialog>();
    if (!tests)
        return;
    if (together) {
        Ref<TList<int32_t>> const drives = page.selectedDrives();
        tests->testListedDrives(page.comp()->getFrame(), drives ? drives->items() : nullptr,
                                drives ? drives->count() : 0);
        return;
    }
    tests->testListedDrive(page.comp()->getFrame(), page.selectedDrive());
}
