#pragma once

#include "disk/Disk.h"
#include "gui/widgets/Dialog.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The speed test: measures in a job thread how fast one drive, or several drives
// together, can be read, in a modal window of its own that shows a waiting panel
// and then the result. It only reads. While a test runs no other test starts and
// no copy is set up: both show the running test's window instead.
class SpeedTestDialog {
public:
    static void testDrive(Ref<Disk> drive, Ref<String> title);
    // The array (made with new[]) belongs to the test from then on.
    static void testDrives(Ref<Disk>* drives, uint32_t count, Ref<String> title);

    // The tests the selection pages start: the drive of that drive-list index,
    // titled text 204 and its numbered name; or the drives of those indexes
    // together, titled with their numbers. A missing drive starts no test. The
    // page's frame (the main window's) becomes the window's parent when it is made.
    static void testListedDrive(Ref<Frame> parent, int32_t index);
    static void testListedDrives(Ref<Frame> parent, int32_t const* indexes, uint32_t count);

    // A test measures now (from its start until its result is in the window).
    static bool running();
    // Opens the running test's window again; false when no test runs.
    static bool showRunning();

    // The window, empty before the first test.
    static Ref<Dialog> dialog();
    // Drops the window (tests; the process keeps it otherwise).
    static void release();
};
