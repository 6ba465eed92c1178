#include "platform/blockdev/TransferLimit.h"

#include "runtime/Sys.h"

namespace TransferLimit {

uint32_t contiguousBytes()
{
    return Sys::info(SysInfo::hosted) != 0 ? hostDriveBytes : machineBytes;
}

}
