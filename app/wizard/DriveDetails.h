#pragma once

#include "app/wizard/DriveInfoTable.h"
#include "disk/Disk.h"
#include "runtime/Ref.h"

// The drive-details box of the drive and partition pages: its seven captions and
// the rows a drive's description texts fill.
namespace DriveDetails {

// The table with its title and captions; empty when it cannot be made.
Ref<DriveInfoTable> makeTable();
// Bus, model and firmware, then texts 3 to 7; a missing or empty text shows as "N/A".
// Without a drive every row is emptied.
void show(DriveInfoTable& table, Ref<Disk> const& drive);

}
