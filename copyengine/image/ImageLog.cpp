#include "copyengine/image/ImageLog.h"

#include "copyengine/Log.h"
#include "copyengine/LogLines.h"

namespace ImageLog {

Ref<CharPrinter> line(uint32_t level)
{
    return Log::instance()->line(level);
}

void write(uint32_t level, char const* text)
{
    logText(level, text);
}

bool fail(char const* text)
{
    write(error, text);
    return false;
}

}
