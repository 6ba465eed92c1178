#pragma once

#include "platform/oslogfile/OslogfileApi.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Log files of the logs directory ("/logs/"). A log never grows past its size
// limit: a line that does not fit is dropped with every later line of that
// stream, and one line says so while there is room for it. Bytes are kept until
// their line ends (or the line buffer fills), so lines land whole.
class OSLOGFILE_API FileLog {
public:
    using Factory = Ref<OutStrm> (*)(Ref<String> name, bool append, uint32_t sizeLimit);

    // A stream into the log file of that plain name, appended to or emptied now.
    // When the file cannot be opened the stream takes every byte and keeps none.
    // Empty only when no memory is left.
    static Ref<OutStrm> out(Ref<String> name, bool append, uint32_t sizeLimit);
    // Makes out() use the factory from now on (null: the logs directory again);
    // answers the factory it replaces. Tests install their own streams.
    static Factory setFactory(Factory factory);

    FileLog() = delete;
};
