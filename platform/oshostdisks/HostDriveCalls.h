#pragma once

#include "platform/hostcall/HostCall.h"

// The host's drive functions, looked up by name once per use of the host's drives.
struct HostDriveCalls {
    HostCall::DriveOpen open = nullptr;
    HostCall::DriveClose close = nullptr;
    HostCall::DriveRead read = nullptr;
    HostCall::DriveWrite write = nullptr;
    HostCall::DriveValue blockSize = nullptr;
    HostCall::DriveValue blockCount = nullptr;
    HostCall::DriveGetInfo getInfo = nullptr;
    HostCall::DriveSetLock setLock = nullptr;
    HostCall::DriveValue update = nullptr;
    HostCall::DriveValue dismount = nullptr;
    HostCall::DriveValue type = nullptr;
    HostCall::LogicalDrives logicalDrives = nullptr;
    // Optional: a volume's free and total bytes.
    HostCall::FreeSpace freeSpace = nullptr;

    // False when the host offers any of them not (as on the system's own machines).
    bool load();
};
