#pragma once

#include "runtime/Exec.h"
#include "runtime/services/Hosting.h"

// The host's power-off watcher ("PowerOffThread"): every 200 ms it asks the host
// whether a power-off is pending and, when one is, clicks the wizard's close
// button in the main window, where the layout put it, as the user would.
class PowerOffExec : public Exec {
public:
    // Runs for the life of the program.
    void run() override;
    // One look at the host: on a pending power-off the click goes to the main
    // frame under the application lock. True when it did.
    bool poll();

    // The host's "power-off pending" query: the close of its window.
    static constexpr uint32_t pendingCommand = windowCloseCommand;
    // Pixels from the close button's top left corner to where the click lands.
    static constexpr int32_t clickInset = 4;
};

// Starts the watcher's thread (the Windows host only; the caller checks).
void startPowerOffThread();
