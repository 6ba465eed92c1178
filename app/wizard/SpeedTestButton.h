#pragma once

#include "app/dialogs/SpeedTestDialog.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ImageButton.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The selection pages' speed test button, its clicks going to the listener.
Ref<ImageButton> speedTestButton(Ref<EventHdlr> listener);

// What a selection page's speed button starts: with several rows allowed
// (together) the drives of all selected rows at once, else the drive of the
// selected row. A missing drive starts nothing.
template <class Page> void testSelectedDrives(Page& page, bool together)
{
    if (together) {
        Ref<TList<int32_t>> const drives = page.selectedDrives();
        SpeedTestDialog::testListedDrives(page.comp()->getFrame(), drives ? drives->items() : nullptr,
                                          drives ? drives->count() : 0);
        return;
    }
    SpeedTestDialog::testListedDrive(page.comp()->getFrame(), page.selectedDrive());
}
