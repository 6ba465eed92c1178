#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The names under which the driver services register their device nodes and offer
// their disks, and under which the host offers its drives. They are built here
// only, so that the drive scan looks for exactly the names the services use. Every
// number is written as StrConv::str (n, 16) writes it: hexadecimal, no padding (one
// digit for 0-15). Each builder answers an empty Ref when memory is short.
class DriveNames {
public:
    // Bus prefixes of the device nodes ("IDE" + instance ...).
    static constexpr char const* ideBus = "IDE";
    static constexpr char const* scsiBus = "SCSI";
    static constexpr char const* fireWireBus = "FW";
    static constexpr char const* ahciBus = "AHCI";
    static constexpr char const* ehciBus = "USBEHCI";
    static constexpr char const* ohciBus = "USBOHCI";
    static constexpr char const* uhciBus = "USBUHCI";

    // A driver instance's device node: the bus prefix followed by the instance.
    static Ref<String> deviceNode(char const* bus, uint32_t instance);

    // "IDE" + controller instance + channel + device.
    static Ref<String> ideDisk(uint32_t instance, uint32_t channel, uint32_t device);
    // "SCSI" + instance + target + logical unit.
    static Ref<String> scsiDisk(uint32_t instance, uint32_t target, uint32_t lun);
    // "FW" + controller instance + "BD" + disk number.
    static Ref<String> fireWireDisk(uint32_t instance, uint32_t disk);
    // "AHCI" + controller instance + port + device.
    static Ref<String> ahciDisk(uint32_t instance, uint32_t port, uint32_t device);
    // One of the USB bus prefixes + controller + "BD" + two numbers of the disk.
    static Ref<String> usbDisk(char const* bus, uint32_t controller, uint32_t first, uint32_t second);

    // The host's physical disks and volumes.
    static Ref<String> hostPhysicalDisk(uint32_t number);
    static Ref<String> hostVolume(uint32_t number);
    static constexpr uint32_t hostPhysicalDiskCount = 256;
    static constexpr uint32_t hostVolumeCount = 26;

    // Every name a scan of the system's own disks tries, in the order it tries
    // them: IDE, SCSI, FireWire, AHCI, then the USB disks of EHCI, OHCI and UHCI
    // controllers. Index at or past the count: empty.
    static uint32_t nativeScanCount();
    static Ref<String> nativeScanName(uint32_t index);
};
