// logcheck.exe: writes logs through FileLog, lists "/logs/" and reads a log back
// through the file service; prints one line per check and the closing line into
// the host log.
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/osfiles/Directory.h"
#include "platform/osfiles/File.h"
#include "platform/osfiles/tests/integration/LogsShared.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/Heap.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StrConv.h"

using namespace LogsCheck;

namespace {

uint32_t textLength(char const* text)
{
    uint32_t length = 0;
    while (text[length])
        ++length;
    return length;
}

// The stream must not be null, so callers test it first. A null text or a failed copy gives false,
// and so does a write that takes fewer bytes than offered.
bool put(Ref<OutStrm> const& stream, Ref<String> const& text)
{
    char* bytes = text ? text->cstr() : nullptr;
    bool const written = bytes && stream->write(bytes, text->length()) == text->length();
    // cstr() hands over a heap block, which is freed here whether or not the write succeeded.
    Heap::free(bytes);
    return written;
}

// Has to run before readLogs, which opens the two logs made here.
void writeLogs(IntegrationCheck& checks)
{
    // The limit of 0x20000 bytes is far above the 25 bytes of logLines, so nothing is dropped from
    // this log.
    Ref<OutStrm> log = FileLog::out(String::create(logName), false, 0x20000);
    checks.check(bool(log) && put(log, String::create(logLines)), "the log is written");
    log.release();
    Ref<OutStrm> limited = FileLog::out(String::create(limitedName), true, limitedBytes);
    bool all = bool(limited);
    // Ten lines of 8 bytes and forty of 9 make 440 bytes for a log limited to 100. Each put must
    // still report its full length; the first that does not ends the loop and fails the check.
    for (uint32_t i = 0; all && i < limitedLines; ++i)
        all = put(limited, String::create("line ")->append(StrConv::str(i))->append("\r\n"));
    checks.check(all, "the limited log takes every line");
    limited.release();
    // The check wants a usable stream even for this name. The boot test looks on the host for a
    // file that should not be there.
    Ref<OutStrm> lost = FileLog::out(String::create("../escape.log"), false, 100);
    checks.check(bool(lost) && put(lost, String::create("lost\r\n")), "a log that cannot open takes its lines");
}

void readLogs(IntegrationCheck& checks)
{
    Ref<Directory> logs = Directory::open(String::create("/logs/"), false);
    checks.check(bool(logs), "/logs/ opens");
    // The remaining checks call methods of the directory, so they are skipped when there is none.
    if (!logs)
        return;
    bool listed = false;
    for (uint32_t i = 0; i < logs->count(); ++i) {
        Ref<DirectoryEntry> entry = logs->entry(i);
        listed = listed || (entry && entry->name() && entry->name()->equals(logName));
    }
    checks.check(listed, "the listing holds the log");
    // Valid indexes end at count() - 1, so count() itself is the first that must give an empty
    // reference.
    checks.check(!logs->entry(logs->count()), "nothing past the listing's end");

    Ref<File> file = File::open(String::create("/logs/")->append(logName), false);
    uint32_t const expected = textLength(logLines);
    checks.check(file && file->size() == expected, "the log opens with its size");
    if (file) {
        // The array is zeroed and at most 63 bytes are read, so a terminating zero always remains
        // for String::create.
        char bytes[64] = {};
        uint32_t const got = file->read(bytes, sizeof bytes - 1);
        checks.check(got == expected && String::create(bytes)->equals(logLines), "the log reads back");
        checks.check(file->read(bytes, sizeof bytes) == 0, "then the end");
    }
    Ref<File> limited = File::open(String::create("/logs/")->append(limitedName), false);
    // The lower bound keeps an empty file from passing as a log within its limit.
    checks.check(limited && limited->size() <= limitedBytes && limited->size() > 0, "the limited log keeps its limit");
    // The third open names a log that exists, so only the request to write can be the reason for
    // refusing it.
    checks.check(!File::open(String::create("/logs/missing.log"), false)
                     && !File::open(String::create("/logs/../escape.log"), false)
                     && !File::open(String::create("/logs/")->append(logName), true),
                 "missing, escaping and writable opens are refused");
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("logcheck");
    writeLogs(checks);
    readLogs(checks);
    return checks.finish();
}
