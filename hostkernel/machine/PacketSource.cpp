#include "hostkernel/machine/PacketSource.h"

#include "hostkernel/machine/AddonPacket.h"

#include <mutex>
#include <string>

namespace HostKernel {

namespace {

// Live as long as the host.
std::mutex& packetSourceLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::string& packetPath()
{
    static auto* path = new std::string;
    return *path;
}
bool packetIsFile = false;

}

void setPacketSource(char const* path, bool packetFile)
{
    std::lock_guard<std::mutex> hold(packetSourceLock());
    packetPath() = path ? path : "";
    packetIsFile = packetFile;
}

uint8_t* W32GetAddonAddress(uint32_t* size)
{
    std::string path;
    bool isFile;
    {
        std::lock_guard<std::mutex> hold(packetSourceLock());
        path = packetPath().empty() ? "/proc/self/exe" : packetPath();
        isFile = packetIsFile;
    }
    uint32_t length = 0;
    uint8_t* packet = loadAddonPacket(path.c_str(), isFile, length);
    if (size)
        *size = length;
    return packet;
}

}
