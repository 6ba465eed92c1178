#pragma once

#include "disk/HwScanPlatform.h"
#include "runtime/Ref.h"

// Sets up the drive registry (empty and ready) and starts the "HW Thread"
// (HwScanExec), which brings the disk driver services up and scans the drives
// whenever DriveList::rescan asks; called once by the application's start-up.
// False when the registry or the thread cannot be had.
bool startHardwareThread();
// The same on another platform (tests).
bool startHardwareThread(Ref<HwScanPlatform> platform);
