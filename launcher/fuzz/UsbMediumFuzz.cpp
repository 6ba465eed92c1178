// Any bytes as a drive made bootable: the partition table walk of the raw
// drive, the boot sector fields, the FAT and root directory walks of every
// USB step.
#include "launcher/install/UsbMedium.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    static int file = memfd_create("usb-fuzz", 0);
    static InstallPacket const packet({ { InstallItem::bootLoader, std::vector<uint8_t>(3000, 'L') },
                                        { InstallItem::kernelMap, std::vector<uint8_t>(700, 'K') },
                                        { InstallItem::volumeBootCode, std::vector<uint8_t>(40, 'n') },
                                        { InstallItem::masterBootCode, std::vector<uint8_t>(100, 0xFA) } });
    ftruncate(file, 0);
    pwrite(file, data, size, 0);
    std::string const drive = "/proc/self/fd/" + std::to_string(file);
    if (UsbMedium::usbCheckDrive(drive) != 0)
        return 0;
    UsbMedium::usbDeleteOldLoader(drive);
    UsbMedium::usbWriteLoader(drive, packet, 0);
    UsbMedium::usbWriteKernelMap(drive, packet, 0);
    UsbMedium::usbWriteVbr(drive, packet);
    UsbMedium::LoadRecord record {};
    if (UsbMedium::usbLocateLoader(drive, record) == 0)
        UsbMedium::usbWriteLoadRecord(drive, record);
    UsbMedium::usbWriteMbr(drive, packet, [] { return true; });
    return 0;
}
