#include "copyengine/image/ImagingLog.h"

#include "copyengine/Log.h"
#include "copyengine/image/LockedLineStream.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/String.h"

void openImagingLog()
{
    Ref<OutStrm> file = FileLog::out(String::create("imaging.log"), true, 0x40000);
    Ref<Log> log = Log::instance();
    log->setLevel(LogLevel::Warning);
    if (file)
        log->setOutput(0, LockedLineStream::create(file));
}
