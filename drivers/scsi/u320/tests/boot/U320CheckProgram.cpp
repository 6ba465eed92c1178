// u320check.exe / u320wrongcheck.exe: start the boot tests' U320 service and
// wait (bounded) until its log shows that the module kept the adapter or gave
// it up; the test reads the start from that log.
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/osexec/Binary.h"
#include "platform/osfiles/File.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {

constexpr uint32_t lookMs = 100;
constexpr uint32_t looks = 600;
constexpr uint32_t logBytesMax = 64 * 1024;
constexpr char kept[] = "instance ready.";
constexpr char givenUp[] = "Engaging the thing...";

bool logShows(char const* text)
{
    Ref<File> file = File::open(String::create("/logs/" U320_SERVICE_LOG), false);
    if (!file || file->size() == 0 || file->size() > logBytesMax)
        return false;
    HeapBuffer buffer(file->size(), 1);
    if (!buffer)
        return false;
    uint32_t const got = file->read(buffer.bytes(), file->size());
    uint32_t length = 0;
    while (text[length])
        ++length;
    for (uint32_t at = 0; at + length <= got; ++at) {
        uint32_t i = 0;
        while (i < length && buffer.bytes()[at + i] == uint8_t(text[i]))
            ++i;
        if (i == length)
            return true;
    }
    return false;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks(U320_CHECK_NAME);
    checks.check(Binary::create(String::create(U320_SERVICE)) != 0, "the U320 test service starts");
    bool shown = false;
    for (uint32_t i = 0; i < looks && !(shown = logShows(kept) || logShows(givenUp)); ++i)
        Thd::sleep(lookMs);
    checks.check(shown, "the service kept its adapter or gave it up");
    return checks.finish();
}
