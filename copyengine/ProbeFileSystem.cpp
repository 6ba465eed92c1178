#include "copyengine/ProbeFileSystem.h"

#include "copyengine/FATVolume.h"
#include "copyengine/Log.h"
#include "copyengine/RawVolume.h"
#include "copyengine/ntfs/NTFSVolume.h"

namespace {
void logInfo(char const* text)
{
    auto line = Log::instance()->line(LogLevel::Info);
    line << text;
    line->endl();
}
}

Ref<FsVolume> probeFileSystem(Ref<BlockDev> device)
{
    logInfo("Probing for FAT...");
    Ref<FATVolume> fat = FATVolume::create(device);
    if (fat) {
        switch (fat->getType()) {
        case FsType::Fat12:
            logInfo("Detected FAT12");
            break;
        case FsType::Fat16:
            logInfo("Detected FAT16");
            break;
        default:
            logInfo("Detected FAT32");
            break;
        }
        return Ref<FsVolume>(fat);
    }
    logInfo("Probing for NTFS...");
    Ref<NTFSVolume> ntfs = NTFSVolume::create(device);
    if (ntfs) {
        logInfo("Detected NTFS");
        return Ref<FsVolume>(ntfs);
    }
    logInfo("Filesystem not recognized");
    return RawVolume::create(device);
}
