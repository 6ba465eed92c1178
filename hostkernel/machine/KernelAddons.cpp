#include "hostkernel/machine/KernelAddons.h"

#include "hostkernel/machine/AddonPacket.h"
#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/machine/MachineCommands.h"
#include "hostkernel/machine/PacketSource.h"

namespace HostKernel {

namespace {

AddonDirectory* addons = nullptr;
uint8_t* addonPacket = nullptr;
bool addonsParsed = false;
char const* packetFault = nullptr;

}

AddonDirectory& addonDirectory()
{
    if (!addons)
        addons = new AddonDirectory;
    return *addons;
}

bool addonReady()
{
    return addonsParsed;
}

bool parseAddonDirectory()
{
    if (addonsParsed)
        return true;
    uint32_t size = 0;
    addonPacket = W32GetAddonAddress(&size);
    hostPrint("addoncount = 0x%uhw\n", machineCommand(0xC001, 0, 0, 0, 0));
    hostPrint("AddonStart = 0x%uhw\n", reinterpret_cast<uint32_t>(addonPacket));
    AddonDirectory& directory = addonDirectory();
    if (!addonPacket) {
        packetFault = "it cannot be read";
    } else if (!directory.parse(addonPacket, size)) {
        hostPrint("add-on packet refused: %t\n", directory.error());
        packetFault = directory.error();
    }
    hostPrint("addoncount = 0x%uhw\n", directory.count());
    if (directory.count() > 0)
        hostPrint("adr = 0x%uhw\n", reinterpret_cast<uint32_t>(directory.data(0)));
    for (uint32_t i = 0; i < directory.count(); ++i)
        hostPrint("Addon %t\n", directory.entry(i).name);
    addonsParsed = true;
    return true;
}

char const* addonPacketFault()
{
    return packetFault;
}

}
