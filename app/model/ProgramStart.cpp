#include "app/model/ProgramStart.h"

#include "platform/osfiles/File.h"
#include "runtime/Thd.h"

namespace {

constexpr char const inputServiceLog[] = "/logs/osinput.init.log";
constexpr uint32_t tries = 2;
constexpr uint32_t tryWaitMs = 1000;
constexpr uint32_t settleMs = 1500;

}

void waitForInputService()
{
    for (uint32_t i = 0; i < tries; ++i) {
        Thd::sleep(tryWaitMs);
        if (File::open(String::create(inputServiceLog), false))
            break;
    }
    Thd::sleep(settleMs);
}
