#pragma once

#include "app/faces/ScanResume.h"
#include "gui/base/Frame.h"
#include "gui/compound/StdDialog.h"
#include "runtime/Ref.h"

// The box shown while the drive scan runs and the wizard's first step waits for
// it: once a second it looks whether the scan has finished; then it closes and
// hands the step back through ScanResume::resumeStep, once. A second call while a
// box is open replaces that box. Application thread only.
void waitForScan(Ref<Frame> parent, Ref<ScanResume> resume);

// The box open now; empty when none is.
Ref<StdDialog> scanWaitBoxShown();

// Closes an open box without resuming and drops the handler (end of the process, tests).
void releaseScanWaitBox();
