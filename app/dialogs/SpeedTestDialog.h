#pragma once

#include "disk/Disk.h"
#include "gui/base/Frame.h"
#include "gui/widgets/Dialog.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"

#include <atomic>
#include <cstdint>

class SpeedTestPanel;

// The speed test: measures in a job thread how fast one drive, or several drives
// together, can be read, in a modal window of its own that shows a waiting panel
// and then the result. It only reads. While a test runs no other test of the
// same object starts and no copy is set up: both show the running test's window
// instead. The wizard window keeps the one of the application.
class SpeedTestDialog : public Object {
public:
    static Ref<SpeedTestDialog> create();
    ~SpeedTestDialog() override;

    void testDrive(Ref<Disk> drive, Ref<String> title);
    // Tests the drives of the list together; the list belongs to the test from
    // then on.
    void testDrives(Ref<TList<Ref<Disk>>> drives, Ref<String> title);

    // The tests the selection pages start: the drive of that drive-list index,
    // titled text 204 and its numbered name; or the drives of those indexes
    // together, titled with their numbers. A missing drive starts no test. The
    // page's frame (the main window's) becomes the window's parent when it is made.
    void testListedDrive(Ref<Frame> parent, int32_t index);
    void testListedDrives(Ref<Frame> parent, int32_t const* indexes, uint32_t count);

    // A test measures now (from its start until its result is in the window).
    bool running() const { return m_running.load(); }
    // Opens the running test's window again; false when no test runs.
    bool showRunning();

    // The window, empty before the first test.
    Ref<Dialog> dialog() const { return m_dialog; }
    // Drops the window (end of the run, tests).
    void release();

private:
    friend class SpeedTestPanel;
    friend class SpeedTestJob;

    SpeedTestDialog() = default;
    Ref<Comp> windowRoot() const;
    void dropShown();
    void putShown(Ref<SpeedTestPanel> panel);
    // The frame at the preferred size of what it shows.
    void fitFrame();
    // A close key or button on the panel shown.
    void closeWindow();
    // The window (made on first use) shows the waiting form.
    bool showWaiting(Ref<String> title, Ref<Disk> drive);
    // The job's end, under the application lock: the result form.
    void showResult(Ref<SpeedTestPanel> panel);
    void startJob(Ref<Disk> drive, Ref<TList<Ref<Disk>>> drives, Ref<String> title);

    // The one window of every test and what it shows; the application thread and,
    // under the application lock, the job change them.
    Ref<Dialog> m_dialog;
    Ref<Frame> m_parent;
    Ref<Frame> m_frame;
    Ref<SpeedTestPanel> m_shown;
    Ref<Thd> m_job;
    std::atomic<bool> m_running { false };
    // What the waiting form of the running test shows.
    Ref<String> m_runningTitle;
    Ref<Disk> m_runningDrive;
};
