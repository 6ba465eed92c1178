#pragma once

// The virtio SCSI controller as a PCI function in its legacy (I/O port) form:
// the port layout, the status and feature bits, the split rings in memory and
// the SCSI request and answer layouts. The one home of these numbers, for a
// driver in a program and for the host that drives the function itself. As
// virtio 1.1 gives them (2: the basic facilities, 4.1: virtio over PCI, 5.6:
// the SCSI host device).

#include <cstdint>

namespace Virtio {

// virtio 1.1, 4.1: virtio over PCI bus, the transitional device ids.
enum : uint16_t {
    VendorId = 0x1AF4,
    ScsiLegacyDeviceId = 0x1004, // transitional device, legacy interface
};

// virtio 1.1, 4.1.4.8: Legacy Interfaces: A Note on PCI Device Layout.
// Offsets in I/O range 0 (no MSI-X: the device's own configuration follows at
// DeviceConfig).
enum LegacyPort : uint32_t {
    HostFeatures = 0x00, // 32 bit
    GuestFeatures = 0x04, // 32 bit
    QueuePfn = 0x08, // 32 bit: queue address >> QueueAddressShift
    QueueSize = 0x0C, // 16 bit, read only
    QueueSelect = 0x0E, // 16 bit
    QueueNotify = 0x10, // 16 bit
    DeviceStatus = 0x12, // 8 bit; 0 resets the device
    IsrStatus = 0x13, // 8 bit, cleared by reading
    DeviceConfig = 0x14,
};

// virtio 1.1, 2.6.2: Legacy Interfaces: A Note on Virtqueue Layout.
enum : uint32_t {
    QueueAddressShift = 12,
    LegacyRingAlign = 4096,
};

// virtio 1.1, 6: Reserved Feature Bits (their legacy part).
// Feature bits of the HostFeatures and GuestFeatures words.
enum FeatureBit : uint32_t {
    FeatureAnyLayout = 1u << 27, // headers and data may share or split descriptors
};

// virtio 1.1, 2.1: Device Status Field.
enum StatusBit : uint8_t {
    StatusAcknowledge = 0x01,
    StatusDriver = 0x02,
    StatusDriverOk = 0x04,
    StatusFeaturesOk = 0x08,
    StatusFailed = 0x80,
};

// virtio 1.1, 4.1: virtio over PCI bus, the ISR status.
enum IsrBit : uint8_t {
    IsrQueue = 0x01,
    IsrConfig = 0x02,
};

// Split ring, legacy layout: descriptors, then the available ring, then (at the
// next LegacyRingAlign boundary) the used ring.
// virtio 1.1, 2.6.5: The Virtqueue Descriptor Table.
struct RingDescriptor {
    uint64_t address;
    uint32_t length;
    uint16_t flags;
    uint16_t next;
};
static_assert(sizeof(RingDescriptor) == 16);

enum DescriptorFlag : uint16_t {
    DescNext = 0x1,
    DescDeviceWrites = 0x2,
};

// virtio 1.1, 2.6.6: The Virtqueue Available Ring.
enum AvailFlag : uint16_t {
    AvailNoInterrupt = 0x1,
};

// virtio 1.1, 2.6.8: The Virtqueue Used Ring.
struct UsedElement {
    uint32_t id;
    uint32_t length;
};
static_assert(sizeof(UsedElement) == 8);

// virtio 1.1, 2.6.2: Legacy Interfaces: A Note on Virtqueue Layout.
// Byte offsets and total size of a legacy ring of `size` entries.
inline uint32_t availOffset(uint32_t size)
{
    return size * uint32_t(sizeof(RingDescriptor));
}
inline uint32_t availRingOffset(uint32_t size, uint32_t i)
{
    return availOffset(size) + 4 + 2 * i; // after flags, idx
}
inline uint32_t usedOffset(uint32_t size)
{
    uint32_t end = availOffset(size) + 4 + 2 * size + 2; // flags, idx, ring, used_event
    return (end + LegacyRingAlign - 1) & ~(LegacyRingAlign - 1);
}
inline uint32_t usedRingOffset(uint32_t size, uint32_t i)
{
    return usedOffset(size) + 4 + uint32_t(sizeof(UsedElement)) * i;
}
inline uint32_t ringBytes(uint32_t size)
{
    uint32_t end = usedOffset(size) + 4 + uint32_t(sizeof(UsedElement)) * size + 2;
    return (end + LegacyRingAlign - 1) & ~(LegacyRingAlign - 1);
}

// virtio 1.1, 5.6: SCSI Host Device, its device configuration layout.
// The SCSI controller's own configuration, at DeviceConfig.
struct ScsiConfig {
    uint32_t numQueues;
    uint32_t segMax;
    uint32_t maxSectors;
    uint32_t cmdPerLun;
    uint32_t eventInfoSize;
    uint32_t senseSize;
    uint32_t cdbSize;
    uint16_t maxChannel;
    uint16_t maxTarget;
    uint32_t maxLun;
};
static_assert(sizeof(ScsiConfig) == 36);

// virtio 1.1, 5.6: SCSI Host Device, its virtqueues.
enum ScsiQueue : uint16_t {
    ControlQueue = 0,
    EventQueue = 1,
    FirstRequestQueue = 2,
};

enum : uint32_t {
    ScsiCdbBytes = 32, // the device's default cdb_size
    ScsiSenseBytes = 96, // the device's default sense_size
};

// virtio 1.1, 5.6: SCSI Host Device, Device Operation: Request Queues.
// A command request, read by the device.
struct ScsiRequestHeader {
    uint8_t lun[8]; // 1, target, 0x40 | lun >> 8, lun & 0xFF, 0...
    uint64_t tag;
    uint8_t taskAttribute;
    uint8_t priority;
    uint8_t crn;
    uint8_t cdb[ScsiCdbBytes];
} __attribute__((packed));
static_assert(sizeof(ScsiRequestHeader) == 51);

// Its answer, written by the device.
struct ScsiResponseHeader {
    uint32_t senseLength;
    uint32_t residual;
    uint16_t statusQualifier;
    uint8_t status; // SCSI status byte
    uint8_t response; // ScsiResponse
    uint8_t sense[ScsiSenseBytes];
} __attribute__((packed));
static_assert(sizeof(ScsiResponseHeader) == 108);

enum ScsiResponse : uint8_t {
    ResponseOk = 0,
    ResponseOverrun = 1,
    ResponseAborted = 2,
    ResponseBadTarget = 3,
    ResponseReset = 4,
    ResponseBusy = 5,
    ResponseTransportFailure = 6,
    ResponseTargetFailure = 7,
    ResponseNexusFailure = 8,
    ResponseFailure = 9,
};

enum : uint8_t {
    LunAddressFirst = 1,
    LunFlatSpace = 0x40,
};

inline void setLunAddress(uint8_t lun[8], uint8_t target, uint16_t unit)
{
    for (int i = 0; i < 8; ++i)
        lun[i] = 0;
    lun[0] = LunAddressFirst;
    lun[1] = target;
    lun[2] = uint8_t(LunFlatSpace | ((unit >> 8) & 0x3F));
    lun[3] = uint8_t(unit & 0xFF);
}

}
