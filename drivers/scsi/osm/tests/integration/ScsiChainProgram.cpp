// scsichain.exe: starts the first SCSI driver program and stays, so that the
// system runs on while the chain hands over; the test ends it.
#include "platform/osexec/Binary.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"

namespace {
constexpr uint32_t stayMs = 1000;
constexpr uint32_t stayRounds = 600;
}

extern "C" int imageMain(void*, unsigned, void*)
{
    if (Binary::create(String::create("scsisrv.u320.srv")) == 0)
        return 1;
    for (uint32_t i = 0; i < stayRounds; ++i)
        Thd::sleep(stayMs);
    return 0;
}
