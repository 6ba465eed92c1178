#include "hardware/machine/MachineFile.h"

#include "hardware/machine/HostInputFile.h"
#include "platform/u160/U160Chip.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr uint32_t ahciPorts = 6;
constexpr uint64_t sectorBytes = 512;
constexpr char readOnlySuffix[] = ".readonly";
constexpr char badSectorsSuffix[] = ".badsectors"; // a rescue map file naming the disk's bad sectors
constexpr char cdromSuffix[] = ".cdrom"; // [ide] and [ahci] only: the disk is a CD drive's medium, read only
// SCSI targets only.
constexpr char vendorSuffix[] = ".vendor";
constexpr char productSuffix[] = ".product";
constexpr char blockSizeSuffix[] = ".blocksize";
constexpr char const* targetSuffixes[] = { vendorSuffix, productSuffix, blockSizeSuffix };
constexpr uint32_t blockSizes[] = { 512, 4096 };
// [ohci1394] remote nodes: "nodeN = GUID" and "nodeN.speed = 100|200|400".
constexpr char nodePrefix[] = "node";
constexpr char speedSuffix[] = ".speed";
struct NodeSpeed {
    char const* text;
    uint8_t code;
};
constexpr NodeSpeed nodeSpeeds[] = { { "100", 0 }, { "200", 1 }, { "400", 2 } };
// "nodeN.lunK = IMG", "nodeN.unit = none|sbp2|camera", "nodeN.login = accept|refuse".
constexpr char lunPrefix[] = "lun";
constexpr char unitSuffix[] = ".unit";
constexpr char loginSuffix[] = ".login";
struct UnitName {
    char const* text;
    uint8_t kind;
};
constexpr UnitName unitNames[] = { { "none", Ieee1394UnitKind::none },
                                   { "sbp2", Ieee1394UnitKind::sbp2 },
                                   { "camera", Ieee1394UnitKind::camera } };
// An SBP-2 disk's place while the section is read: node * luns + lun; the "sbp2"
// key's disk counts as the own node's LUN 0.
constexpr uint32_t ownSbp2Place = Ieee1394NodeLimit::ownNode * Ieee1394NodeLimit::luns;
constexpr uint32_t sbp2DisksMax = 64;
constexpr char variantKey[] = "variant"; // [scsi-u160]: the chip's hardware variant
constexpr char slotsKey[] = "slots"; // [scsi-u160]: on-chip command-block slots offered (yes) or not
constexpr char silentKey[] = "silent"; // [scsi-u160]: a sequencer that plays no program (yes) or its own

struct DeviceName {
    uint8_t kind;
    char const* name;
};
constexpr DeviceName deviceNames[] = {
    { MachineDeviceKind::ide, "ide" },
    { MachineDeviceKind::ahci, "ahci" },
    { MachineDeviceKind::scsiU320, "scsi-u320" },
    { MachineDeviceKind::scsiU160, "scsi-u160" },
    { MachineDeviceKind::scsi78xx, "scsi-78xx" },
    { MachineDeviceKind::ohci1394, "ohci1394" },
    { MachineDeviceKind::virtioScsi, "virtio-scsi" },
};

constexpr char const* ideUnits[] = { "primary.master", "primary.slave", "secondary.master", "secondary.slave" };

std::string trimmed(std::string const& text)
{
    size_t const first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    size_t const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A whole decimal or 0x hex number no larger than limit.
bool parseNumber(std::string const& text, uint64_t limit, uint64_t& value)
{
    size_t position = 0;
    uint64_t base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        position = 2;
    }
    if (position == text.size())
        return false;
    value = 0;
    for (; position < text.size(); ++position) {
        char const c = text[position];
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = uint64_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = uint64_t(c - 'A' + 10);
        else
            return false;
        if (digit > limit || value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

bool parseMemory(std::string const& text, uint32_t& mebibytes)
{
    std::string digits = text;
    uint64_t scale = 1;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'G' || digits.back() == 'g')) {
        digits.pop_back();
        scale = 1024;
    }
    uint64_t value = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos
        || !parseNumber(digits, MachineDescription::maximumMemoryMiB, value))
        return false;
    value *= scale;
    if (value < MachineDescription::minimumMemoryMiB || value > MachineDescription::maximumMemoryMiB)
        return false;
    mebibytes = uint32_t(value);
    return true;
}

// The number of a key "PREFIXn" (n below count, decimal, no leading zero).
bool numberedKey(std::string const& key, char const* prefix, uint32_t count, uint32_t& number)
{
    size_t const length = std::strlen(prefix);
    uint64_t value = 0;
    if (key.compare(0, length, prefix) != 0 || key.size() == length || key.size() > length + 2
        || key.find_first_not_of("0123456789", length) != std::string::npos
        || (key.size() == length + 2 && key[length] == '0') || !parseNumber(key.substr(length), count - 1, value))
        return false;
    number = uint32_t(value);
    return true;
}

// The unit a disk key names in a device of this kind; false for a key it has not.
bool diskUnit(uint8_t kind, std::string const& key, uint32_t& unit)
{
    auto numbered = [&](char const* prefix, uint32_t count) { return numberedKey(key, prefix, count, unit); };
    switch (kind) {
    case MachineDeviceKind::ide:
        for (uint32_t i = 0; i < sizeof ideUnits / sizeof ideUnits[0]; ++i) {
            if (key == ideUnits[i]) {
                unit = i;
                return true;
            }
        }
        return false;
    case MachineDeviceKind::ahci:
        return numbered("port", ahciPorts);
    case MachineDeviceKind::ohci1394: {
        if (key == "sbp2") {
            unit = ownSbp2Place;
            return true;
        }
        size_t const dot = key.find('.');
        uint32_t node = 0;
        uint32_t lun = 0;
        if (dot == std::string::npos || !numberedKey(key.substr(0, dot), "node", Ieee1394NodeLimit::nodes, node)
            || !numberedKey(key.substr(dot + 1), lunPrefix, Ieee1394NodeLimit::luns, lun))
            return false;
        unit = node * Ieee1394NodeLimit::luns + lun;
        return true;
    }
    default:
        return numbered("target", ScsiTargetLimit::targets);
    }
}

bool hasScsiTargets(uint8_t kind)
{
    return kind == MachineDeviceKind::scsiU320 || kind == MachineDeviceKind::scsiU160
        || kind == MachineDeviceKind::scsi78xx || kind == MachineDeviceKind::virtioScsi;
}

// The disk a "DISK.suffix" key names; false when the key does not end so.
bool splitSuffix(std::string const& key, char const* suffix, std::string& disk)
{
    size_t const suffixLength = std::strlen(suffix);
    if (key.size() <= suffixLength || key.compare(key.size() - suffixLength, suffixLength, suffix) != 0)
        return false;
    disk = key.substr(0, key.size() - suffixLength);
    return true;
}

// A text that goes onto QEMU's command line as one property value: printable
// ASCII without QEMU's separator (a comma) and without quotes.
bool isPropertyText(std::string const& text, size_t limit)
{
    if (text.empty() || text.size() > limit)
        return false;
    for (char const c : text) {
        if (c < ' ' || c > '~' || c == ',' || c == '"' || c == '\'')
            return false;
    }
    return true;
}

class TextParser {
public:
    TextParser(MachineDescription& machine, std::string& error)
        : m_machine(machine)
        , m_error(error)
    {
    }

    bool line(std::string const& raw)
    {
        ++m_lineNumber;
        std::string const text = trimmed(raw);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            return true;
        if (text[0] == '[')
            return section(text);
        size_t const equals = text.find('=');
        if (equals == std::string::npos)
            return fail("\"" + text + "\" is neither a section nor KEY = VALUE");
        std::string const key = trimmed(text.substr(0, equals));
        std::string const value = trimmed(text.substr(equals + 1));
        if (key.empty() || value.empty())
            return fail("\"" + text + "\" needs a key and a value");
        return m_machine.devices.empty() ? machineKey(key, value) : deviceKey(key, value);
    }

    bool finish()
    {
        if (!closeSection())
            return false;
        if (m_machine.machine == 0)
            return fail("no \"machine = pc\" or \"machine = q35\"");
        std::map<uint32_t, size_t> slots;
        for (MachineDevice const& device : m_machine.devices) {
            if (device.kind == MachineDeviceKind::ide) {
                if (m_machine.machine != MachineKind::pc)
                    return fail("[ide] is the pc machine's; q35 has its disks on [ahci SLOT]");
                continue;
            }
            if (device.slot == chipsetSlot(m_machine.machine))
                return fail("slot " + std::to_string(device.slot) + " is the chipset's");
        }
        return true;
    }

    bool fail(std::string const& text)
    {
        m_error = m_lineNumber ? "line " + std::to_string(m_lineNumber) + ": " + text : text;
        return false;
    }

private:
    bool section(std::string const& text)
    {
        if (!closeSection())
            return false;
        if (text.back() != ']')
            return fail("\"" + text + "\" does not end with ]");
        std::string const inside = trimmed(text.substr(1, text.size() - 2));
        size_t const blank = inside.find_first_of(" \t");
        std::string const name = inside.substr(0, blank);
        std::string const slotText = blank == std::string::npos ? std::string() : trimmed(inside.substr(blank));
        MachineDevice device;
        for (DeviceName const& known : deviceNames) {
            if (name == known.name)
                device.kind = known.kind;
        }
        if (device.kind == 0)
            return fail("unknown device [" + inside + "]");
        if (device.kind == MachineDeviceKind::ide) {
            if (!slotText.empty())
                return fail("[ide] takes no slot");
        } else {
            uint64_t slot = 0;
            if (slotText.empty() || !parseNumber(slotText, highestPciSlot, slot) || slot == 0)
                return fail("[" + inside + "] needs a slot from 1 to 31");
            device.slot = uint32_t(slot);
        }
        for (MachineDevice const& earlier : m_machine.devices) {
            if (device.kind == MachineDeviceKind::ide && earlier.kind == MachineDeviceKind::ide)
                return fail("[ide] given twice");
            if (device.kind != MachineDeviceKind::ide && earlier.slot == device.slot)
                return fail("slot " + std::to_string(device.slot) + " given twice");
        }
        m_machine.devices.push_back(device);
        m_readOnly.clear();
        m_cdrom.clear();
        m_badSectorMaps.clear();
        m_targetTexts.clear();
        m_nodeSpeeds.clear();
        m_nodeUnits.clear();
        m_nodeLogins.clear();
        m_variantSeen = false;
        return true;
    }

    bool machineKey(std::string const& key, std::string const& value)
    {
        if (key == "machine") {
            if (m_machine.machine != 0)
                return fail("machine given twice");
            if (value == "pc")
                m_machine.machine = MachineKind::pc;
            else if (value == "q35")
                m_machine.machine = MachineKind::q35;
            else
                return fail("machine is pc or q35, not " + value);
            return true;
        }
        if (key == "memory") {
            if (m_memorySeen)
                return fail("memory given twice");
            m_memorySeen = true;
            if (!parseMemory(value, m_machine.memoryMiB))
                return fail("memory " + value + " is not a size from "
                            + std::to_string(MachineDescription::minimumMemoryMiB) + "M to "
                            + std::to_string(MachineDescription::maximumMemoryMiB) + "M");
            return true;
        }
        return fail("unknown key " + key);
    }

    // A remote node's key of an [ohci1394] section; false with handled unset for other keys.
    bool nodeKey(MachineDevice& device, std::string const& key, std::string const& value, bool& handled)
    {
        std::string node = key;
        bool const speed = splitSuffix(key, speedSuffix, node);
        bool const unitKey = !speed && splitSuffix(key, unitSuffix, node);
        bool const loginKey = !speed && !unitKey && splitSuffix(key, loginSuffix, node);
        uint32_t index = 0;
        // A disk's key, or a disk's key with a suffix: not a node's.
        std::string disk = key;
        for (char const* suffix :
             { readOnlySuffix, cdromSuffix, vendorSuffix, productSuffix, blockSizeSuffix, badSectorsSuffix })
            if (splitSuffix(key, suffix, disk))
                break;
        uint32_t place = 0;
        handled = node.compare(0, sizeof nodePrefix - 1, nodePrefix) == 0 && !diskUnit(device.kind, disk, place);
        if (!handled)
            return false;
        if (!numberedKey(node, nodePrefix, Ieee1394NodeLimit::nodes, index))
            return fail("[ohci1394] has no node " + node + " (node0 to node"
                        + std::to_string(Ieee1394NodeLimit::nodes - 1) + ")");
        if (speed) {
            for (NodeSpeed const& known : nodeSpeeds) {
                if (value == known.text) {
                    if (!m_nodeSpeeds.emplace(index, known.code).second)
                        return fail(key + " given twice");
                    return true;
                }
            }
            return fail(key + " is 100, 200 or 400, not " + value);
        }
        if (unitKey) {
            for (UnitName const& known : unitNames) {
                if (value == known.text) {
                    if (!m_nodeUnits.emplace(index, known.kind).second)
                        return fail(key + " given twice");
                    return true;
                }
            }
            return fail(key + " is none, sbp2 or camera, not " + value);
        }
        if (loginKey) {
            if (value != "accept" && value != "refuse")
                return fail(key + " is accept or refuse, not " + value);
            if (!m_nodeLogins.emplace(index, value == "refuse").second)
                return fail(key + " given twice");
            return true;
        }
        uint64_t guid = 0;
        if (!parseNumber(value, UINT64_MAX, guid) || guid == 0)
            return fail(key + " is a GUID from 1 to 0xFFFFFFFFFFFFFFFF, not " + value);
        for (MachineNode const& earlier : device.nodes) {
            if (earlier.index == index)
                return fail(key + " given twice");
            if (earlier.guid == guid)
                return fail(key + " has the GUID of node" + std::to_string(earlier.index));
        }
        MachineNode added;
        added.index = index;
        added.guid = guid;
        device.nodes.push_back(added);
        return true;
    }

    bool deviceKey(std::string const& key, std::string const& value)
    {
        MachineDevice& device = m_machine.devices.back();
        std::string const where = std::string(machineDeviceName(device.kind));
        if (device.kind == MachineDeviceKind::ohci1394) {
            bool handled = false;
            bool const good = nodeKey(device, key, value, handled);
            if (handled)
                return good;
        }
        if (device.kind == MachineDeviceKind::scsiU160 && key == variantKey) {
            uint64_t variant = 0;
            if (m_variantSeen)
                return fail(key + " given twice");
            if (value.find_first_not_of("0123456789") != std::string::npos
                || !parseNumber(value, U160::VariantCount - 1, variant))
                return fail(key + " is 0, 1 or 2, not " + value);
            m_variantSeen = true;
            device.variant = uint8_t(variant);
            return true;
        }
        if (device.kind == MachineDeviceKind::scsiU160 && key == slotsKey) {
            if (value != "yes" && value != "no")
                return fail(key + " is yes or no, not " + value);
            device.chipSlots = value == "yes";
            return true;
        }
        if (device.kind == MachineDeviceKind::scsiU160 && key == silentKey) {
            if (value != "yes" && value != "no")
                return fail(key + " is yes or no, not " + value);
            device.silentChip = value == "yes";
            return true;
        }
        std::string mapped;
        if (splitSuffix(key, badSectorsSuffix, mapped)) {
            uint32_t unit = 0;
            if (!diskUnit(device.kind, mapped, unit))
                return fail("[" + where + "] has no disk " + mapped);
            if (!m_badSectorMaps.emplace(mapped, value).second)
                return fail(key + " given twice");
            return true;
        }
        struct Flag {
            char const* suffix;
            std::map<std::string, bool>& values;
        };
        Flag const flags[] = { { readOnlySuffix, m_readOnly }, { cdromSuffix, m_cdrom } };
        for (Flag const& flag : flags) {
            std::string disk;
            if (!splitSuffix(key, flag.suffix, disk))
                continue;
            uint32_t unit = 0;
            if (!diskUnit(device.kind, disk, unit))
                return fail("[" + where + "] has no disk " + disk);
            if (&flag.values == &m_cdrom && device.kind != MachineDeviceKind::ide
                && device.kind != MachineDeviceKind::ahci)
                return fail("[" + where + "] has no CD drives");
            if (value != "yes" && value != "no")
                return fail(key + " is yes or no, not " + value);
            if (!flag.values.emplace(disk, value == "yes").second)
                return fail(key + " given twice");
            return true;
        }
        for (char const* suffix : targetSuffixes) {
            std::string disk;
            if (!splitSuffix(key, suffix, disk))
                continue;
            uint32_t unit = 0;
            if (!diskUnit(device.kind, disk, unit))
                return fail("[" + where + "] has no disk " + disk);
            if (!hasScsiTargets(device.kind))
                return fail("[" + where + "] has no SCSI targets");
            if (suffix == blockSizeSuffix) {
                bool known = false;
                for (uint32_t size : blockSizes)
                    known = known || value == std::to_string(size);
                if (!known)
                    return fail(key + " is 512 or 4096, not " + value);
            } else {
                size_t const limit = suffix == vendorSuffix ? ScsiTargetLimit::vendorChars
                                                            : ScsiTargetLimit::productChars;
                if (!isPropertyText(value, limit))
                    return fail(key + " is 1 to " + std::to_string(limit)
                                + " printable characters without commas or quotes");
            }
            if (!m_targetTexts.emplace(std::make_pair(disk, std::string(suffix)), value).second)
                return fail(key + " given twice");
            return true;
        }
        uint32_t unit = 0;
        if (!diskUnit(device.kind, key, unit))
            return fail("[" + where + "] has no disk " + key);
        for (MachineDisk const& disk : device.disks) {
            if (disk.unit == unit)
                return fail(key + " given twice");
        }
        MachineDisk disk;
        disk.key = key;
        disk.unit = unit;
        disk.path = value;
        device.disks.push_back(disk);
        return true;
    }

    // Gives each "DISK.suffix" setting of the section to its disk; a setting
    // without its disk is a fault.
    template <typename Value, typename Give>
    bool giveToDisks(std::map<std::string, Value> const& settings, char const* suffix, Give give)
    {
        for (auto const& [key, value] : settings) {
            bool found = false;
            for (MachineDisk& disk : m_machine.devices.back().disks) {
                if (disk.key == key) {
                    give(disk, value);
                    found = true;
                }
            }
            if (!found)
                return fail(key + suffix + " without " + key);
        }
        return true;
    }

    // Gives the section's disks their settings and closes the section.
    bool closeSection()
    {
        if (m_machine.devices.empty())
            return true;
        bool const settled = giveToDisks(m_readOnly, readOnlySuffix,
                                         [](MachineDisk& disk, bool readOnly) { disk.readOnly = readOnly; })
            && giveToDisks(m_cdrom, cdromSuffix,
                           [](MachineDisk& disk, bool cdrom) {
                               disk.cdrom = cdrom;
                               disk.readOnly = disk.readOnly || cdrom;
                           })
            && giveToDisks(m_badSectorMaps, badSectorsSuffix,
                           [](MachineDisk& disk, std::string const& map) { disk.badSectorMap = map; });
        if (!settled)
            return false;
        m_readOnly.clear();
        m_cdrom.clear();
        m_badSectorMaps.clear();
        for (auto const& [which, value] : m_targetTexts) {
            MachineDisk* target = nullptr;
            for (MachineDisk& disk : m_machine.devices.back().disks) {
                if (disk.key == which.first)
                    target = &disk;
            }
            if (!target)
                return fail(which.first + which.second + " without " + which.first);
            if (which.second == vendorSuffix)
                target->vendor = value;
            else if (which.second == productSuffix)
                target->product = value;
            else
                target->blockSize = uint32_t(std::stoul(value));
        }
        m_targetTexts.clear();
        std::vector<MachineNode>& nodes = m_machine.devices.back().nodes;
        for (auto const& [index, speed] : m_nodeSpeeds) {
            auto const node = std::find_if(nodes.begin(), nodes.end(),
                                           [index = index](MachineNode const& n) { return n.index == index; });
            if (node == nodes.end())
                return fail(std::string(nodePrefix) + std::to_string(index) + speedSuffix + " without " + nodePrefix
                            + std::to_string(index));
            node->speed = speed;
        }
        m_nodeSpeeds.clear();
        std::sort(nodes.begin(), nodes.end(),
                  [](MachineNode const& a, MachineNode const& b) { return a.index < b.index; });
        if (m_machine.devices.back().kind == MachineDeviceKind::ohci1394 && !closeBus())
            return false;
        m_nodeUnits.clear();
        m_nodeLogins.clear();
        return true;
    }

    // An [ohci1394] section's units and disks: each disk on a node given in the
    // section whose unit is SBP-2, numbered in file order on the model's SCSI bus.
    bool closeBus()
    {
        MachineDevice& device = m_machine.devices.back();
        auto nodeNamed = [&](uint32_t index) -> MachineNode* {
            for (MachineNode& node : device.nodes)
                if (node.index == index)
                    return &node;
            return nullptr;
        };
        auto nodeName = [](uint32_t index) { return std::string(nodePrefix) + std::to_string(index); };
        for (auto const& [index, kind] : m_nodeUnits) {
            MachineNode* node = nodeNamed(index);
            if (!node)
                return fail(nodeName(index) + unitSuffix + " without " + nodeName(index));
            node->unitKind = kind;
        }
        if (device.disks.size() > sbp2DisksMax)
            return fail("[ohci1394] has more than " + std::to_string(sbp2DisksMax) + " disks");
        for (uint32_t i = 0; i < device.disks.size(); ++i) {
            MachineDisk& disk = device.disks[i];
            disk.node = disk.unit / Ieee1394NodeLimit::luns;
            disk.lun = disk.unit % Ieee1394NodeLimit::luns;
            disk.unit = i;
            if (disk.node == Ieee1394NodeLimit::ownNode)
                continue;
            MachineNode* node = nodeNamed(disk.node);
            if (!node)
                return fail(disk.key + " without " + nodeName(disk.node));
            if (m_nodeUnits.count(disk.node) && node->unitKind != Ieee1394UnitKind::sbp2)
                return fail(disk.key + " on a node whose unit is not sbp2");
            node->unitKind = Ieee1394UnitKind::sbp2;
        }
        for (auto const& [index, refuse] : m_nodeLogins) {
            MachineNode* node = nodeNamed(index);
            if (!node)
                return fail(nodeName(index) + loginSuffix + " without " + nodeName(index));
            if (node->unitKind != Ieee1394UnitKind::sbp2)
                return fail(nodeName(index) + loginSuffix + " on a node without an SBP-2 unit");
            node->refuseLogin = refuse;
        }
        for (MachineDisk const& disk : device.disks)
            for (MachineNode const& node : device.nodes)
                if (disk.node == Ieee1394NodeLimit::ownNode && node.guid == ownSbp2NodeGuid)
                    return fail(nodeName(node.index) + " has the GUID of the sbp2 disk's node");
        return true;
    }

    MachineDescription& m_machine;
    std::string& m_error;
    uint32_t m_lineNumber = 0;
    bool m_memorySeen = false;
    std::map<std::string, bool> m_readOnly;
    std::map<std::string, bool> m_cdrom;
    std::map<std::string, std::string> m_badSectorMaps; // disk -> its map's path
    std::map<std::pair<std::string, std::string>, std::string> m_targetTexts; // (disk, suffix) -> value
    std::map<uint32_t, uint8_t> m_nodeSpeeds; // node index -> speed code
    std::map<uint32_t, uint8_t> m_nodeUnits; // node index -> Ieee1394UnitKind
    std::map<uint32_t, bool> m_nodeLogins; // node index -> refuses logins
    bool m_variantSeen = false; // [scsi-u160]: "variant" read
};

bool imageSize(int descriptor, struct stat64 const& status, uint64_t& size)
{
    if (S_ISREG(status.st_mode)) {
        size = uint64_t(status.st_size);
        return true;
    }
    return ioctl(descriptor, BLKGETSIZE64, &size) == 0;
}

// A file's text, refused when it holds more than limit bytes; the file stays open as input.
bool readText(std::string const& path, size_t limit, std::string& text, HostInputRole& input, std::string& error)
{
    int const file = openHostInput(path, O_RDONLY, HostInputKind::plainFile, error);
    if (file < 0)
        return false;
    input.held = std::make_shared<HeldFile>(file);
    if (!hostFileIdentity(file, input.identity)) {
        error = std::strerror(errno);
        return false;
    }
    text.assign(limit + 1, '\0');
    size_t filled = 0;
    for (;;) {
        ssize_t const got = read(file, &text[filled], text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0 || (filled += size_t(got)) == text.size())
            break;
    }
    text.resize(filled);
    if (filled > limit) {
        error = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

// The bad sectors of a disk of sectors sectors from its map, and the map as input.
bool readBadSectors(MachineDisk& disk, uint64_t sectors, HostInputRole& map, std::string& error)
{
    std::string text;
    std::string const name = "its bad-sector map " + disk.badSectorMap;
    if (!readText(disk.badSectorMap, BadSectorLimit::mapBytes, text, map, error)) {
        error = name + ": " + error;
        return false;
    }
    std::optional<std::vector<RescueArea>> const areas = parseRescueMap(text);
    if (!areas) {
        error = name + " is not a rescue map (a status line, then \"position size status\" lines in order)";
        return false;
    }
    disk.badSectors = unfinishedBlocks(*areas);
    uint64_t count = 0;
    for (BlockRun const& run : disk.badSectors) {
        count += run.count;
        if (uint64_t(run.first) + run.count > sectors) {
            error = name + " marks sectors past the image's end (" + std::to_string(sectors) + " sectors)";
            return false;
        }
    }
    if (count > BadSectorLimit::sectors) {
        error = name + " marks " + std::to_string(count) + " bad sectors, more than the "
            + std::to_string(BadSectorLimit::sectors) + " a disk may have";
        return false;
    }
    return true;
}

}

uint32_t chipsetSlot(uint8_t machineKind)
{
    return machineKind == MachineKind::pc ? 1 : 31;
}

bool isQemuDevice(uint8_t kind)
{
    return kind == MachineDeviceKind::ide || kind == MachineDeviceKind::ahci || kind == MachineDeviceKind::virtioScsi;
}

bool MachineDescription::hasQemuDevices() const
{
    for (MachineDevice const& device : devices) {
        if (isQemuDevice(device.kind))
            return true;
    }
    return false;
}

char const* machineDeviceName(uint8_t kind)
{
    for (DeviceName const& known : deviceNames) {
        if (known.kind == kind)
            return known.name;
    }
    return "?";
}

std::string machineSection(MachineDevice const& device)
{
    std::string const name = machineDeviceName(device.kind);
    return device.kind == MachineDeviceKind::ide ? "[" + name + "]"
                                                 : "[" + name + " " + std::to_string(device.slot) + "]";
}

bool parseMachineText(char const* text, size_t length, MachineDescription& machine, std::string& error)
{
    machine = MachineDescription();
    TextParser parser(machine, error);
    if (length > MachineDescription::maximumFileBytes)
        return parser.fail("larger than " + std::to_string(MachineDescription::maximumFileBytes) + " bytes");
    size_t start = 0;
    while (start < length) {
        char const* end = static_cast<char const*>(std::memchr(text + start, '\n', length - start));
        size_t const stop = end ? size_t(end - text) : length;
        std::string line(text + start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos)
            return parser.fail("holds a zero byte");
        if (!parser.line(line))
            return false;
        start = stop + 1;
    }
    return parser.finish();
}

bool readMachineFile(std::string const& path, MachineDescription& machine, std::string& error)
{
    std::string text;
    HostInputRole file;
    if (!readText(path, MachineDescription::maximumFileBytes, text, file, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!parseMachineText(text.data(), text.size(), machine, error)) {
        error = path + ": " + error;
        return false;
    }
    file.role = "the machine file " + path;
    machine.inputs.push_back(file);
    // Each image opened as the user would open it, and known by what it is.
    std::map<HostFileIdentity, std::string> seen;
    for (MachineDevice& device : machine.devices) {
        for (MachineDisk& disk : device.disks) {
            std::string const place = machineSection(device) + " " + disk.key;
            std::string const name = path + ": " + place + " " + disk.path;
            int const image = openHostInput(disk.path, disk.readOnly ? O_RDONLY : O_RDWR, HostInputKind::image, error);
            if (image < 0) {
                error = name + ": " + error;
                return false;
            }
            disk.image = std::make_shared<HeldFile>(image);
            struct stat64 status;
            uint64_t size = 0;
            bool const sized = fstat64(image, &status) == 0 && imageSize(image, status, size);
            if (!sized || size < sectorBytes) {
                error = name + ": smaller than 512 bytes";
                return false;
            }
            // QEMU would round a last part sector up, and a write there would grow
            // the file past its end.
            if (size % sectorBytes != 0) {
                error = name + ": " + std::to_string(size) + " bytes, not a whole number of 512-byte sectors";
                return false;
            }
            HostInputRole map;
            if (!disk.badSectorMap.empty() && !readBadSectors(disk, size / sectorBytes, map, error)) {
                error = name + ": " + error;
                return false;
            }
            HostFileIdentity const identity = hostFileIdentity(status);
            auto const [earlier, first] = seen.emplace(identity, disk.key);
            if (!first) {
                error = name + ": the same image as " + earlier->second;
                return false;
            }
            machine.inputs.push_back({ identity, "the disk image " + disk.path + " of " + place, false, disk.image });
            if (!disk.badSectorMap.empty()) {
                map.role = "the bad-sector map " + disk.badSectorMap + " of " + place;
                machine.inputs.push_back(map);
            }
        }
    }
    return true;
}

}
