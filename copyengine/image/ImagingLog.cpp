#include "copyengine/image/ImagingLog.h"

#include "copyengine/Log.h"
#include "copyengine/image/LockedLineStream.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/String.h"

#include <atomic>

namespace {

// Whether this run has marked its beginning in the file.
std::atomic<bool> runMarked { false };

}

void openImagingLog()
{
    Ref<OutStrm> file = FileLog::out(String::create("imaging.log"), true, 0x40000);
    if (file && !runMarked.exchange(true))
        file->write(imagingLogRunMark, sizeof imagingLogRunMark - 1);
    Ref<Log> log = Log::instance();
    log->setLevel(LogLevel::Warning);
    if (file)
        log->setOutput(0, LockedLineStream::create(file));
}
