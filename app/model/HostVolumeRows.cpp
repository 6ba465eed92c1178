#include "app/model/HostVolumeRows.h"

#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

bool isAbsent(Ref<String> const& t, char const* none)
{
    return !t || !t->length() || t->equals(none);
}

}

Ref<String> hostVolumeHead(Ref<Disk> volume)
{
    TextBuilder row;
    row.add("        ").add(char('A' + volume->hostDiskNumber())).add(":  ");
    Ref<String> const label = volume->hostDescText8();
    if (isAbsent(label, "N/A") || label->equals("n/a"))
        row.add("[").add(TextCatalog::globalText(TextNo::noLabel)).add("]");
    else
        row.add("'").add(label).add("'");
    Ref<String> const fileSystem = volume->hostDescText7();
    if (!isAbsent(fileSystem, "n/a"))
        row.add(" - ").add(fileSystem);
    return row.text();
}

Ref<String> hostVolumeRow(Ref<Disk> volume)
{
    TextBuilder row;
    row.add(hostVolumeHead(volume)).add(" - ").add(mibText(volume->blockCount(), 512));
    bool spanned = volume->hostExtentCount() > 1;
    if (!spanned) {
        Ref<Disk> first = volume->firstHostDisk();
        spanned = first && first->holdsSpannedVolume();
    }
    if (spanned)
        row.add(" - DYN");
    return row.text();
}

bool hostRowAllowed(int32_t drive, int32_t partition, int32_t forbiddenDrive, int32_t forbiddenPartition)
{
    if (drive < 0 || (drive == forbiddenDrive && partition == forbiddenPartition))
        return false;
    Ref<Disk> forbidden = forbiddenDrive >= 0 ? DriveList::disk(uint32_t(forbiddenDrive)) : Ref<Disk>();
    if (!forbidden || forbiddenPartition != -1 || forbidden->isHostVolume())
        return true;
    Ref<Disk> disk = DriveList::disk(uint32_t(drive));
    return !(disk && disk->isHostVolume() && disk->sameDevice(forbidden));
}

bool targetWritable(int32_t drive, int32_t partition)
{
    Ref<Disk> disk = drive >= 0 ? DriveList::disk(uint32_t(drive)) : Ref<Disk>();
    if (!disk || disk->hostWriteRefused())
        return false;
    if (partition < 0)
        return true;
    Ref<Partition> part = disk->partition(uint32_t(partition));
    return part && !part->isExtended();
}
