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
int packetDescriptor = -1;

}

void setPacketSource(char const* path, bool packetFile)
{
    std::lock_guard<std::mutex> hold(packetSourceLock());
    packetPath() = path ? path : "";
    packetIsFile = packetFile;
    packetDescriptor = -1;
}

void setPacketFile(char const* path, int descriptor)
{
    std::lock_guard<std::mutex> hold(packetSourceLock());
    packetPath() = path ? path : "";
    packetIsFile = true;
    packetDescriptor = descriptor;
}

uint8_t* W32GetAddonAddress(uint32_t* size)
{
    std::string path;
    bool isFile;
    int descriptor;
    {
        std::lock_guard<std::mutex> hold(packetSourceLock());
        path = packetPath().empty() ? "/proc/self/exe" : packetPath();
        isFile = packetIsFile;
        descriptor = packetDescriptor;
    }
    uint32_t length = 0;
    uint8_t* packet = descriptor >= 0 ? readAddonPacket(path.c_str(), descriptor, isFile, length)
                                      : loadAddonPacket(path.c_str(), isFile, length);
    if (size)
        *size = length;
    return packet;
}

}
