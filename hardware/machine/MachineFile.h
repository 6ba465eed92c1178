#pragma once

// The machine file of "choice --machine FILE": an INI text naming the machine
// kind, its memory and one section per device with its disk images.
//
//   machine = pc|q35
//   memory = 128M                 (MiB without a unit; M or G; 4M to 1024M)
//   [ide]                         primary.master, primary.slave, secondary.master,
//                                 secondary.slave (pc only)
//   [ahci SLOT]                   port0 .. port5
//   [scsi-u320 SLOT], [scsi-u160 SLOT], [scsi-78xx SLOT], [virtio-scsi SLOT]   target0 .. target15
//                                 [scsi-u160 SLOT] also "variant = 0|1|2" (0 unless given) and
//                                 "slots = yes|no" (the board offers on-chip slots: modes 0, 4, 6; no: 3, 5, 7)
//                                 and "silent = yes|no" (yes: its sequencer plays no program, so a
//                                 start waits for it in vain; no unless given)
//   [ohci1394 SLOT]               sbp2 (an SBP-2 disk on a node of its own, after the others);
//                                 node0 .. node15 = GUID (remote nodes on its bus, in line order),
//                                 "nodeN.speed = 100|200|400" (400 unless given), "nodeN.lunK = IMG"
//                                 (K 0 to 15: a disk of the node's SBP-2 unit), "nodeN.unit =
//                                 none|sbp2|camera" (sbp2 when it has disks, else none) and
//                                 "nodeN.login = accept|refuse" (an SBP-2 unit that refuses logins)
//
// Every disk key may have a "KEY.readonly = yes|no" beside it and a "KEY.badsectors = MAP": a
// rescue map file (ddrescue's map form) whose areas not marked finished ('+') are bad
// sectors, failing every read and write that touches them; an [ide] or [ahci] disk also a
// "KEY.cdrom = yes|no" (a CD drive holding the image, read only), a SCSI target also
// "KEY.vendor = TEXT" (up to 8 characters), "KEY.product = TEXT" (up to 16) and
// "KEY.blocksize = 512|4096"; such a text is printable ASCII without commas or quotes. SLOT is a PCI
// device number on bus 0 (decimal or 0x hex) that the machine's chipset leaves free.
// Lines starting with ';' or '#' are comments.

#include "hardware/machine/HostInputFile.h"
#include "hardware/machine/RescueMap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace HostKernel {

namespace MachineKind {
enum : uint8_t {
    pc = 1,
    q35 = 2,
};
}

namespace MachineDeviceKind {
enum : uint8_t {
    ide = 1,
    ahci = 2,
    scsiU320 = 3,
    scsiU160 = 4,
    scsi78xx = 5,
    ohci1394 = 6,
    virtioScsi = 7,
};
}

struct MachineDisk {
    std::string key; // as the file names it, e.g. "port0"
    uint32_t unit = 0; // ide: 0..3 (primary master first), ahci port, scsi target; sbp2: its target
                       // on the model's SCSI bus (the section's disks counted in file order)
    uint32_t node = 0; // sbp2: N of "nodeN.lunK", Ieee1394NodeLimit::ownNode for "sbp2"
    uint32_t lun = 0; // sbp2: K of "nodeN.lunK", 0 for "sbp2"
    std::string path; // as given
    std::shared_ptr<HeldFile> image; // held open by readMachineFile: what the machine uses
    bool readOnly = false;
    bool cdrom = false; // a CD drive with the image as its medium
    // SCSI targets: what INQUIRY names (empty: the device model's own) and the block size.
    std::string vendor;
    std::string product;
    uint32_t blockSize = 512;
    // Its bad sectors: the map's path as given, and the 512-byte sectors it marks
    // (read from the map by readMachineFile), in order and apart.
    std::string badSectorMap;
    std::vector<BlockRun> badSectors;
};

namespace BadSectorLimit {
enum : uint32_t {
    sectors = 4096, // per disk
    mapBytes = 1024 * 1024,
};
}

namespace ScsiTargetLimit {
enum : uint32_t {
    targets = 16,
    vendorChars = 8, // the INQUIRY fields' widths
    productChars = 16,
};
}

namespace Ieee1394UnitKind {
enum : uint8_t {
    none = 0,
    sbp2 = 1, // an SBP-2 unit with a LUN per disk
    camera = 2, // a unit of another kind
};
}

// A remote node on an IEEE 1394 bus: its GUID (not 0) and speed code (0 S100, 1 S200, 2 S400).
struct MachineNode {
    uint32_t index = 0; // N of its "nodeN" key
    uint64_t guid = 0;
    uint8_t speed = 2;
    uint8_t unitKind = Ieee1394UnitKind::none;
    bool refuseLogin = false;
};

namespace Ieee1394NodeLimit {
enum : uint32_t {
    nodes = 16,
    luns = 16,
    ownNode = nodes, // the node of the "sbp2" key
};
}
// The GUID of the "sbp2" key's node.
constexpr uint64_t ownSbp2NodeGuid = 0x4B56000000000100ull;

struct MachineDevice {
    uint8_t kind = 0; // MachineDeviceKind
    uint32_t slot = 0; // PCI device number; 0 for [ide], which the chipset holds
    std::vector<MachineDisk> disks;
    std::vector<MachineNode> nodes; // [ohci1394]: by index
    uint8_t variant = 0; // [scsi-u160]: the chip's hardware variant
    bool chipSlots = true; // [scsi-u160]: on-chip command-block slots offered
    bool silentChip = false; // [scsi-u160]: its sequencer plays no program
};

struct MachineDescription {
    static constexpr uint32_t defaultMemoryMiB = 128;
    static constexpr uint32_t minimumMemoryMiB = 4;
    static constexpr uint32_t maximumMemoryMiB = 1024;
    static constexpr size_t maximumFileBytes = 64 * 1024;

    uint8_t machine = 0; // MachineKind
    uint32_t memoryMiB = defaultMemoryMiB;
    std::vector<MachineDevice> devices;
    // What readMachineFile read: the machine file, each image and each bad-sector map.
    std::vector<HostInputRole> inputs;

    // True when a device of the file is one of QEMU's (IDE, AHCI, virtio SCSI).
    bool hasQemuDevices() const;
};

// True for the device kinds QEMU models (IDE, AHCI, virtio SCSI); the host models the rest.
bool isQemuDevice(uint8_t kind);

// PCI device numbers on bus 0: 0 is the host bridge's, chipsetSlot the chipset's
// (pc: PIIX3 ISA bridge, IDE, power management; q35: ICH9 LPC, SATA, SMBus).
constexpr uint32_t highestPciSlot = 31;
uint32_t chipsetSlot(uint8_t machineKind);

// The device kind's section name, e.g. "ahci".
char const* machineDeviceName(uint8_t kind);
// The device's section as the file writes it, e.g. "[ahci 4]".
std::string machineSection(MachineDevice const& device);

// Parses the text alone (nothing is opened). False with a message naming the line
// in error for the first fault.
bool parseMachineText(char const* text, size_t length, MachineDescription& machine, std::string& error);

// Reads and parses the file, then opens each image as the user's own (for reading
// only when it is read-only, else for reading and writing) and holds it open: each
// must be an image file or block device of whole 512-byte sectors, at least one,
// none given twice. A disk's bad-sector map is read then: a well-formed map whose
// bad sectors lie inside the image, at most BadSectorLimit::sectors of them.
bool readMachineFile(std::string const& path, MachineDescription& machine, std::string& error);

}
