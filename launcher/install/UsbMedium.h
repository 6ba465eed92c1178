#pragma once

// The steps that make a FAT volume on a USB or other drive a Korvane boot
// medium: BOOTLDR.SYS as one run of clusters, KERNEL.MAP, the volume boot code
// with a load record that tells where the loader lies, and the master boot
// code. Each step opens the volume (RawDrive), works, and closes it again;
// result 0 is success, the other codes are each step's own (the installer
// turns them into messages).

#include "launcher/install/InstallPacket.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace UsbMedium {

constexpr uint32_t loadRecordBytes = 24;
using LoadRecord = std::array<uint8_t, loadRecordBytes>;

// 1 the volume cannot be opened, 2 no FAT (FAT count 0).
int usbCheckDrive(std::string const& drive);
// Removes an earlier BOOTLDR.SYS from the root directory, freeing its clusters
// (FAT12/16; a FAT32 volume is left as it is). 1 the volume cannot be used.
int usbDeleteOldLoader(std::string const& drive);
// 1 open, 2 no boot sector signature, 3 not FAT12/16, 4 no run of free
// clusters long enough, 5 the loader item is missing, 6 the root directory has
// no free entry (nothing written).
int usbWriteLoader(std::string const& drive, InstallPacket const& packet, std::time_t now);
// Writes KERNEL.MAP anew (system and hidden); progress hears the percentage
// written. 1 it cannot be written.
int usbWriteKernelMap(std::string const& drive, InstallPacket const& packet, std::time_t now,
                      std::function<void(uint32_t)> const& progress = {});
// 1 open, 2 code over 446 bytes, 3 no jump at the boot sector's start, 4 code
// missing, 5 the sector cannot be written.
int usbWriteVbr(std::string const& drive, InstallPacket const& packet);
// 1 open, 2 no signature, 3 read failed, 4 unknown media byte, 5 no
// BOOTLDR.SYS (or one without clusters), 6 not contiguous.
int usbLocateLoader(std::string const& drive, LoadRecord& record);
// 1 open (or the sector cannot be read or written), 2 no 'n' to end the record on.
int usbWriteLoadRecord(std::string const& drive, LoadRecord const& record);
// 1 open, 3 the whole drive cannot be opened, 4 read failed, 5 code over 440
// bytes, 6 code missing, 7 write failed. Asks before replacing boot code
// already there (answer false: nothing is written). A drive without a
// partition table (the volume starts at its sector 0) keeps its sector 0.
int usbWriteMbr(std::string const& drive, InstallPacket const& packet, std::function<bool()> const& mayReplaceCode);

}
