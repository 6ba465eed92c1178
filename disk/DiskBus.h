#pragma once

#include <cstdint>

// Bus codes of a drive (Disk::busType).
namespace DiskBus {
constexpr uint32_t ide = 0;
constexpr uint32_t scsi = 1;
constexpr uint32_t usb = 2;
constexpr uint32_t fireWire = 3;
constexpr uint32_t ahci = 4;
constexpr uint32_t dynamicDisk = 5;
constexpr uint32_t dynamicHostVolume = 6;
}
