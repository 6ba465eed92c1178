#include "copyengine/probe/ProbeFileSystem.h"

#include "copyengine/LogLines.h"
#include "copyengine/RawVolume.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/ntfs/NTFSVolume.h"

Ref<FsVolume> probeFileSystem(Ref<BlockDev> device)
{
    logText(LogLevel::Info, "Probing for FAT...");
    Ref<FATVolume> fat = FATVolume::create(device);
    if (fat) {
        switch (fat->getType()) {
        case FsType::Fat12:
            logText(LogLevel::Info, "Detected FAT12");
            break;
        case FsType::Fat16:
            logText(LogLevel::Info, "Detected FAT16");
            break;
        default:
            logText(LogLevel::Info, "Detected FAT32");
            break;
        }
        return Ref<FsVolume>(fat);
    }
    logText(LogLevel::Info, "Probing for NTFS...");
    bool damagedRecord = false;
    Ref<NTFSVolume> ntfs = NTFSVolume::create(device, &damagedRecord);
    if (ntfs) {
        logText(LogLevel::Info, "Detected NTFS");
        return Ref<FsVolume>(ntfs);
    }
    logText(LogLevel::Info, "Filesystem not recognized");
    return RawVolume::create(device, damagedRecord ? VolumeRefusal::damagedRecord : VolumeRefusal::none);
}
