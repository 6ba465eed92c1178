#pragma once

#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/OstextioApi.h"

// The process's standard output: a switchable stream with a writer and the
// standard printer over it. Built once by stdIoStart (ostextio.dll runs it when it
// is loaded; images with the runtime built in call it after runtimeStart).
class OSTEXTIO_API StdIO {
public:
    // Everything printed through the standard printer goes to this stream from
    // now on; an empty Ref makes output vanish.
    static void stdOut(Ref<OutStrm> stream);
    // The process's standard printer (empty only when memory was short at start).
    // One for every thread, format state included: a line printed in pieces here
    // can take pieces of other threads in between.
    static Ref<CharPrinter> stdOutPrinter();
    // A printer of its own onto the standard output that writes each line whole
    // (a LinePrinter), for threads that print while others do. Empty when memory
    // is short.
    static Ref<CharPrinter> linePrinter();
};

// Builds the standard chains and the printer's constant texts; later calls do
// nothing. Runs before other threads exist.
OSTEXTIO_API void stdIoStart();
