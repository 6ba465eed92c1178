#pragma once

// Start-up of the image fuzz targets: the fake kernel without call records, the
// engine log silenced, so that nothing grows from run to run.

#include "copyengine/Log.h"
#include "runtime/tests/support/FakeKernel.h"

namespace imagetest {

inline void startFuzzing()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    Log::instance()->setLevel(0);
}

}
