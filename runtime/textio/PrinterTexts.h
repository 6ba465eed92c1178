#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

// The printer's constant texts, made once per process and kept until it ends.
// Internal to ostextio.
struct PrinterTexts {
    Ref<String> null; // "null"
    Ref<String> nullPointer; // "    null"
    Ref<String> trueText; // "true"
    Ref<String> falseText; // "false"
    Ref<String> lineEnd; // "\r\n"

    // The texts, made on first use; null when memory is short.
    static PrinterTexts const* get();
};
