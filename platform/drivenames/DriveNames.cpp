#include "platform/drivenames/DriveNames.h"

#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t hexRadix = 16;

// Text pieces and numbers appended one after another; empty once memory ran out.
class NameBuilder {
public:
    explicit NameBuilder(char const* start)
        : m_text(String::create(start))
    {
    }

    NameBuilder& text(char const* piece)
    {
        if (m_text)
            m_text = m_text->append(piece);
        return *this;
    }

    NameBuilder& number(uint32_t value)
    {
        if (!m_text)
            return *this;
        Ref<String> digits = StrConv::str(value, hexRadix);
        m_text = digits ? m_text->append(digits) : Ref<String>();
        return *this;
    }

    Ref<String> result() const { return m_text; }

private:
    Ref<String> m_text;
};

// The scan's groups of names: each counts through up to three numbers, the first
// one outermost.
enum class Group { ide, scsi, fireWire, ahci, ehci, ohci, uhci };

struct ScanGroup {
    Group group;
    uint32_t counts[3];
};

constexpr ScanGroup scanGroups[] = {
    { Group::ide, { 16, 2, 2 } },    { Group::scsi, { 16, 16, 1 } },  { Group::fireWire, { 4, 16, 1 } },
    { Group::ahci, { 8, 8, 1 } },    { Group::ehci, { 16, 16, 16 } }, { Group::ohci, { 16, 16, 16 } },
    { Group::uhci, { 16, 16, 16 } },
};

constexpr uint32_t namesIn(ScanGroup const& group)
{
    return group.counts[0] * group.counts[1] * group.counts[2];
}

Ref<String> nameOf(Group group, uint32_t const (&n)[3])
{
    switch (group) {
    case Group::ide:
        return DriveNames::ideDisk(n[0], n[1], n[2]);
    case Group::scsi:
        return DriveNames::scsiDisk(n[0], n[1], 0);
    case Group::fireWire:
        return DriveNames::fireWireDisk(n[0], n[1]);
    case Group::ahci:
        return DriveNames::ahciDisk(n[0], n[1], 0);
    case Group::ehci:
        return DriveNames::usbDisk(DriveNames::ehciBus, n[0], n[1], n[2]);
    case Group::ohci:
        return DriveNames::usbDisk(DriveNames::ohciBus, n[0], n[1], n[2]);
    case Group::uhci:
        return DriveNames::usbDisk(DriveNames::uhciBus, n[0], n[1], n[2]);
    }
    return Ref<String>();
}

}

Ref<String> DriveNames::deviceNode(char const* bus, uint32_t instance)
{
    return NameBuilder(bus).number(instance).result();
}

Ref<String> DriveNames::ideDisk(uint32_t instance, uint32_t channel, uint32_t device)
{
    return NameBuilder(ideBus).number(instance).number(channel).number(device).result();
}

Ref<String> DriveNames::scsiDisk(uint32_t instance, uint32_t target, uint32_t lun)
{
    return NameBuilder(scsiBus).number(instance).number(target).number(lun).result();
}

Ref<String> DriveNames::fireWireDisk(uint32_t instance, uint32_t disk)
{
    return NameBuilder(fireWireBus).number(instance).text("BD").number(disk).result();
}

Ref<String> DriveNames::ahciDisk(uint32_t instance, uint32_t port, uint32_t device)
{
    return NameBuilder(ahciBus).number(instance).number(port).number(device).result();
}

Ref<String> DriveNames::usbDisk(char const* bus, uint32_t controller, uint32_t first, uint32_t second)
{
    return NameBuilder(bus).number(controller).text("BD").number(first).number(second).result();
}

Ref<String> DriveNames::hostPhysicalDisk(uint32_t number)
{
    return NameBuilder("W32_PHYS_BD").number(number).result();
}

Ref<String> DriveNames::hostVolume(uint32_t number)
{
    return NameBuilder("W32_VOL_BD").number(number).result();
}

uint32_t DriveNames::nativeScanCount()
{
    uint32_t count = 0;
    for (ScanGroup const& group : scanGroups)
        count += namesIn(group);
    return count;
}

Ref<String> DriveNames::nativeScanName(uint32_t index)
{
    for (ScanGroup const& group : scanGroups) {
        uint32_t const size = namesIn(group);
        if (index >= size) {
            index -= size;
            continue;
        }
        uint32_t const numbers[3] = {
            index / (group.counts[1] * group.counts[2]),
            index / group.counts[2] % group.counts[1],
            index % group.counts[2],
        };
        return nameOf(group.group, numbers);
    }
    return Ref<String>();
}
