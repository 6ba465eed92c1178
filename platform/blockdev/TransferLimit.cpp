#include "platform/blockdev/TransferLimit.h"

#include "runtime/Sys.h"

namespace TransferLimit {

uint32_t contiguousBytes()
{
    return Sys::info(SysInfo::hosted) != 0 ? hostDriveBytes : machineBytes;
}

uint32_t chunkBytes(uint32_t requested, uint32_t step)
{
    uint32_t const limit = contiguousBytes();
    uint32_t bytes = requested < limit ? requested : limit;
    if (step == 0)
        return bytes;
    bytes -= bytes % step;
    return bytes < step ? step : bytes;
}

}
