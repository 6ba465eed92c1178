// drvscan.exe: the drive discovery inside the booted system. It starts the HW
// Thread, has the drives scanned and prints the registry (every drive and the
// partitions of its table, numbered as sfdisk numbers them); then it adds a
// partition to the test's second image drive, scans again and prints the registry
// once more. The boot test compares the lines with sfdisk's view of the images.
#include "disk/Disk.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

// The image files the boot test gives to the host as its first two drives.
constexpr char const firstImage[] = "drvscan-a.img";
constexpr char const secondImage[] = "drvscan-b.img";

// One whole line on the standard output (the host's log).
class Line {
public:
    explicit Line(char const* start)
        : m_text(String::create(start))
    {
    }
    Line& text(Ref<String> const& piece)
    {
        if (m_text)
            m_text = m_text->append(piece ? piece : String::create("-"));
        return *this;
    }
    Line& text(char const* piece) { return text(String::create(piece)); }
    Line& number(uint32_t value, uint32_t radix = 10) { return text(" ").text(StrConv::str(value, radix)); }
    ~Line()
    {
        Ref<CharPrinter> printer = StdIO::stdOutPrinter();
        if (printer && m_text)
            printer << m_text->append("\r\n");
    }

private:
    Ref<String> m_text;
};

// "drvscan: <scan> drive <name> <blocks> <block size> <physical|volume> <display name>"
// and for each table entry "drvscan: <scan> part <name> <number> <start> <size> <type> <boot>".
void printRegistry(char const* scan)
{
    uint32_t const count = DriveList::count();
    for (uint32_t i = 0; i < count; ++i) {
        Ref<Disk> disk = DriveList::disk(i);
        Line("drvscan: ")
            .text(scan)
            .text(" drive ")
            .text(disk->name())
            .number(disk->blockCount())
            .number(disk->blockSize())
            .text(disk->isHostVolume() ? " volume " : " physical ")
            .text(disk->displayName());
        for (uint32_t j = 0; j < disk->partitionCount(); ++j) {
            Ref<Partition> partition = disk->partition(j);
            if (partition->isVirtual())
                continue;
            PartitionEntry const entry = partition->entry();
            uint32_t const number = partition->tableSector() == 0 ? partition->tableSlot() + 1 : partition->index() + 1;
            Line("drvscan: ")
                .text(scan)
                .text(" part ")
                .text(disk->name())
                .number(number)
                .number(entry.start())
                .number(entry.count())
                .number(entry.type(), 16)
                .number(entry.bootIndicator() == 0x80 ? 1 : 0);
        }
    }
    Line("drvscan: ")
        .text(scan)
        .text(" drives")
        .number(count)
        .number(DriveList::hostDiskCount())
        .number(DriveList::hostVolumeCount());
}

uint32_t tableEntries(Ref<Disk> const& disk)
{
    uint32_t entries = 0;
    for (uint32_t i = 0; disk && i < disk->partitionCount(); ++i)
        entries += disk->partition(i)->isVirtual() ? 0 : 1;
    return entries;
}

bool named(Ref<Disk> const& disk, char const* name)
{
    Ref<String> shown = disk ? disk->displayName() : Ref<String>();
    return shown && shown->equals(name);
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("drvscan");
    checks.check(startHardwareThread(), "HW Thread started");
    checks.check(DriveList::isReady() && DriveList::count() == 0, "empty and ready before the first scan");

    DriveList::rescan();
    printRegistry("scan1");
    checks.check(DriveList::isReady(), "ready after the scan");
    checks.check(DriveList::hostDiskCount() >= 2, "the host's disks are listed");
    Ref<Disk> first = DriveList::hostDisk(0);
    Ref<Disk> second = DriveList::hostDisk(1);
    checks.check(named(first, firstImage) && named(second, secondImage), "the given images come first");
    checks.check(DriveList::indexOf(second) == 1, "the second image is drive 1");

    // Only the test's own image is written.
    uint32_t const before = tableEntries(second);
    checks.check(named(second, secondImage) && second->addPartition(0), "a partition added to the second image");
    DriveList::rescan();
    printRegistry("scan2");
    Ref<Disk> again = DriveList::hostDisk(1);
    checks.check(named(again, secondImage), "the second image is listed again");
    checks.check(again && again != second, "a new drive object");
    checks.check(DriveList::indexOf(second) == DriveList::notListed, "the earlier drive is no longer listed");
    checks.check(tableEntries(again) == before + 1, "one table entry more");
    return checks.finish();
}
