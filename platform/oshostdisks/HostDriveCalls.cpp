#include "platform/oshostdisks/HostDriveCalls.h"

#include "platform/hostcall/HostFunction.h"

bool HostDriveCalls::load()
{
    using HostCall::hostFunction;
    open = hostFunction<HostCall::DriveOpen>("w32DriveOpen");
    close = hostFunction<HostCall::DriveClose>("w32DriveClose");
    read = hostFunction<HostCall::DriveRead>("w32DriveRead");
    write = hostFunction<HostCall::DriveWrite>("w32DriveWrite");
    blockSize = hostFunction<HostCall::DriveValue>("w32DriveBlockSize");
    blockCount = hostFunction<HostCall::DriveValue>("w32DriveBlockCount");
    getInfo = hostFunction<HostCall::DriveGetInfo>("w32DriveGetInfo");
    setLock = hostFunction<HostCall::DriveSetLock>("w32DriveSetLock");
    update = hostFunction<HostCall::DriveValue>("w32DriveUpdate");
    dismount = hostFunction<HostCall::DriveValue>("w32DriveDismount");
    type = hostFunction<HostCall::DriveValue>("w32DriveType");
    logicalDrives = hostFunction<HostCall::LogicalDrives>("w32GetLogicalDrives");
    freeSpace = hostFunction<HostCall::FreeSpace>("w32FreeSpace");
    return open && close && read && write && blockSize && blockCount && getInfo && setLock && update && dismount && type
        && logicalDrives;
}
