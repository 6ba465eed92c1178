#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/textio/StrConv.h"

#include <cstdint>

// The fields that backup and restore settings share, with their first values.
struct SettingsFields {
    static constexpr uint32_t defaultBufferBytes = 0x20000;
    static constexpr uint32_t tickInfo = 0; // Sys::info: milliseconds since start

    // "Korvane Backup " followed by the tick count.
    static Ref<String> defaultName()
    {
        Ref<String> name = String::create("Korvane Backup ");
        Ref<String> ticks = StrConv::str(Sys::info(tickInfo));
        return name && ticks ? name->append(ticks) : name;
    }

    Ref<String> name = defaultName();
    Ref<String> comment;
    bool verify = false;
    uint32_t bufferBytes = defaultBufferBytes;
    bool overlapIo = true;
};
