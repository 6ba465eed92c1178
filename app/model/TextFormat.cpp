#include "app/model/TextFormat.h"

#include "app/model/TextBuilder.h"

#include "copyengine/FileSystemRoom.h"
#include "disk/CopyObjects.h"
#include "disk/DriveList.h"
#include "runtime/Heap.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"
#include "runtime/textio/StrConv.h"

namespace {

Ref<String> catalogueText(uint32_t number)
{
    return TextCatalog::globalText(number);
}

// The decimal digits of a 64-bit value.
Ref<String> digits64(uint64_t value)
{
    if (value <= 0xFFFFFFFFu)
        return StrConv::str(uint32_t(value));
    Ref<String> high = digits64(value / 1000000000u);
    Ref<String> low = StrConv::str(uint32_t(value % 1000000000u));
    if (!high || !low)
        return Ref<String>();
    TextBuilder text;
    text.add(high);
    for (uint32_t width = low->length(); width < 9; ++width)
        text.add('0');
    return text.add(low).text();
}

uint32_t digitCount(uint32_t value)
{
    uint32_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

uint32_t separatorCount(uint32_t value)
{
    return (digitCount(value) - 1) / 3;
}

// The separator goes in before every group of three digits from the right; going
// from the right keeps the positions still to come valid whatever its length.
Ref<String> grouped(Ref<String> digits)
{
    Ref<String> separator = catalogueText(TextNo::groupSeparator);
    if (!digits || !separator || separator->isEmpty())
        return digits;
    for (uint32_t at = digits->length(); at > 3 && digits;) {
        at -= 3;
        digits = digits->insert(separator, at);
    }
    return digits;
}

// Whole MiB of count blocks of blockSize bytes, rounded up from the block count
// (count + 2047) as the drive list does, in 64 bits.
uint32_t mibOf(uint32_t count, uint32_t blockSize)
{
    return uint32_t((uint64_t(count) + 2047) * blockSize / 1048576);
}

uint32_t mibOf(Ref<BlockDev> const& device)
{
    return device ? mibOf(device->blockCount(), device->blockSize()) : 0;
}

Ref<String> twoDigits(uint64_t value)
{
    TextBuilder text;
    if (value < 10)
        text.add('0');
    return text.add(digits64(value)).text();
}

// The name of a device as the lists show it: a drive's display name, a
// partition's type name.
Ref<String> nameOf(Ref<Disk> const& drive)
{
    return drive ? drive->displayName() : Ref<String>();
}

Ref<String> nameOf(Ref<Partition> const& partition)
{
    return partition ? partition->typeName() : Ref<String>();
}

Ref<String> numberedWithSizeOf(Ref<BlockDev> device, Ref<String> name, uint32_t index)
{
    return TextBuilder()
        .add('#')
        .add(StrConv::str(index + 1))
        .add(' ')
        .add(name)
        .add(" (")
        .add(groupedNumber(mibOf(device)))
        .add(" MB)")
        .text();
}

Ref<String> numberedOf(Ref<String> name, uint32_t index, char const* end)
{
    return TextBuilder().add('#').add(StrConv::str(index + 1)).add(' ').add(name).add(end).text();
}

Ref<String> namedWithSizeOf(Ref<BlockDev> device, Ref<String> name)
{
    return TextBuilder().add(name).add(" (").add(groupedNumber(mibOf(device))).add(" MB)").text();
}

// One " " and no-break-space pair per digit the value has fewer than the highest.
void padDigits(TextBuilder& text, uint32_t value, uint32_t highest)
{
    for (uint32_t have = digitCount(value); have < digitCount(highest); ++have)
        text.add(' ').add(TextFormat::noBreakSpace);
}

char const* busWord(uint32_t bus)
{
    switch (bus) {
    case 0:
        return "IDE     ";
    case 1:
        return "SCSI  \x80";
    case 2:
        return "USB    ";
    case 3:
        return "FW      \x80";
    case 4:
        return "AHCI  ";
    case 5:
    case 6:
        return "DYN    ";
    default:
        return "";
    }
}

// The device's size in MB, padded to line up with the largest size of the list.
void addSizeColumn(TextBuilder& text, Ref<BlockDev> const& device, uint32_t largestMib)
{
    uint32_t const mib = mibOf(device);
    uint32_t const largest = largestMib > mib ? largestMib : mib;
    for (uint32_t missing = separatorCount(largest) - separatorCount(mib); missing > 0; --missing)
        text.add(TextFormat::noBreakSpace);
    padDigits(text, mib, largest);
    text.add(groupedNumber(mib)).add(" MB");
}

Ref<String> listLine(Ref<BlockDev> device, Ref<String> name, bool drive, uint32_t bus, uint32_t index,
                     uint32_t highestNumber, uint32_t largestMib)
{
    TextBuilder text;
    text.add('#');
    padDigits(text, index + 1, highestNumber);
    text.add(StrConv::str(index + 1)).add(":   ");
    if (drive)
        text.add(busWord(bus));
    addSizeColumn(text, device, largestMib);
    return text.add("  -  ").add(name).text();
}

bool absentOrNone(Ref<String> const& text)
{
    return !text || text->isEmpty() || text->equals("N/A");
}

Ref<String> joined(uint32_t const* values, uint32_t n, Ref<String> (*item)(uint32_t))
{
    Ref<TList<uint32_t>> sorted = sortedCopy(values, n);
    if (!sorted)
        return Ref<String>();
    TextBuilder text;
    bool first = true;
    for (uint32_t i = 0; i < sorted->count(); ++i) {
        Ref<String> piece = item(sorted->get(i));
        if (!piece)
            continue;
        if (!first)
            text.add(", ");
        text.add(piece);
        first = false;
    }
    return text.text();
}

Ref<String> driveNumberItem(uint32_t drive)
{
    return TextBuilder().add('#').add(StrConv::str(drive + 1)).text();
}

// A drive missing from the list has no letter and shows nothing.
Ref<String> volumeLetterItem(uint32_t drive)
{
    Ref<Disk> volume = DriveList::disk(drive);
    if (!volume)
        return Ref<String>();
    return TextBuilder().add(char('A' + volume->hostDiskNumber())).add(':').text();
}

Ref<String> labelled(uint32_t one, uint32_t several, uint32_t n, Ref<String> list)
{
    return TextBuilder().add(catalogueText(n == 1 ? one : several)).add(' ').add(list).text();
}

}

uint32_t mulDiv(uint32_t a, uint32_t b, uint32_t c)
{
    return c == 0 ? 0 : uint32_t(uint64_t(a) * b / c);
}

Ref<TList<uint32_t>> sortedCopy(uint32_t const* values, uint32_t n)
{
    Ref<TList<uint32_t>> sorted = TList<uint32_t>::create();
    for (uint32_t i = 0; sorted && values && i < n; ++i) {
        // Insertion in place: after every value not larger than this one.
        uint32_t at = sorted->count();
        while (at > 0 && sorted->get(at - 1) > values[i])
            --at;
        if (!sorted->ins(at, values[i]))
            return Ref<TList<uint32_t>>();
    }
    return sorted;
}

uint32_t distinctCount(uint32_t const* values, uint32_t n)
{
    // Counted without a sorted copy, so that no memory can be short.
    uint32_t count = 0;
    for (uint32_t i = 0; values && i < n; ++i) {
        bool seen = false;
        for (uint32_t j = 0; j < i && !seen; ++j)
            seen = values[j] == values[i];
        if (!seen)
            ++count;
    }
    return count;
}

Ref<String> groupedNumber(uint32_t n)
{
    return grouped(StrConv::str(n));
}

Ref<String> mibOfSectors(uint32_t count)
{
    return groupedNumber(mibOf(count, 512));
}

Ref<String> mibText(uint32_t count, uint32_t blockSize)
{
    return TextBuilder().add(groupedNumber(mibOf(count, blockSize))).add(" MB").text();
}

Ref<String> sizeText(uint64_t count)
{
    uint64_t const mib = count / 2048 + (count % 2048 != 0 ? 1 : 0);
    bool const gib = mib >= 9999;
    uint64_t const value = gib ? mib / 1024 + (mib % 1024 != 0 ? 1 : 0) : mib;
    return TextBuilder().add(grouped(digits64(value))).add(gib ? " GiB" : " MB").text();
}

Ref<String> speedText(uint32_t kibPerSecond)
{
    if (kibPerSecond < 4096)
        return TextBuilder().add(groupedNumber(kibPerSecond)).add(" KB/s").text();
    // Tenths of MiB per second; the product in 64 bits cannot wrap.
    Ref<String> tenths = StrConv::str(uint32_t(uint64_t(kibPerSecond) * 10 / 1024));
    if (tenths)
        tenths = tenths->insert(',', tenths->length() - 1);
    return TextBuilder().add(tenths).add(" MB/s").text();
}

Ref<String> dateText(uint32_t day, uint32_t month, uint32_t year)
{
    return TextBuilder().add(twoDigits(day)).add('.').add(twoDigits(month)).add('.').add(digits64(year)).text();
}

Ref<String> durationText(uint64_t seconds)
{
    uint64_t const hours = seconds / 3600;
    TextBuilder text;
    if (hours > 0)
        text.add(twoDigits(hours)).add(':');
    return text.add(twoDigits(seconds / 60 % 60)).add(':').add(twoDigits(seconds % 60)).text();
}

Ref<String> pixelPad(Ref<String> text, Ref<Font> font, uint32_t width, bool left)
{
    if (!text)
        text = String::create();
    if (!text || !font)
        return text;
    uint32_t const have = font->width(text);
    for (uint32_t missing = have < width ? width - have : 0; missing > 0 && text; --missing)
        text = left ? text->insert(TextFormat::pixelBlank, 0) : text->append(TextFormat::pixelBlank);
    return text;
}

Ref<String> numberedWithSize(Ref<Disk> drive, uint32_t index)
{
    return numberedWithSizeOf(drive, nameOf(drive), index);
}

Ref<String> numberedWithSize(Ref<Partition> partition, uint32_t index)
{
    return numberedWithSizeOf(partition, nameOf(partition), index);
}

Ref<String> numberedWithSize2(Ref<Disk> drive, uint32_t index)
{
    return numberedWithSize(drive, index);
}

Ref<String> numberedWithSize2(Ref<Partition> partition, uint32_t index)
{
    return numberedWithSize(partition, index);
}

Ref<String> numbered(Ref<Disk> drive, uint32_t index)
{
    return numberedOf(nameOf(drive), index, " ");
}

Ref<String> numbered(Ref<Partition> partition, uint32_t index)
{
    return numberedOf(nameOf(partition), index, " ");
}

Ref<String> numberedShort(Ref<Disk> drive, uint32_t index)
{
    return numberedOf(nameOf(drive), index, "");
}

Ref<String> numberedShort(Ref<Partition> partition, uint32_t index)
{
    return numberedOf(nameOf(partition), index, "");
}

Ref<String> namedWithSize(Ref<Disk> drive)
{
    return namedWithSizeOf(drive, nameOf(drive));
}

Ref<String> namedWithSize(Ref<Partition> partition)
{
    return namedWithSizeOf(partition, nameOf(partition));
}

Ref<String> named(Ref<Disk> drive)
{
    return TextBuilder().add(nameOf(drive)).add(' ').text();
}

Ref<String> named(Ref<Partition> partition)
{
    return TextBuilder().add(nameOf(partition)).add(' ').text();
}

Ref<String> driveLine(Ref<Disk> drive, uint32_t index, uint32_t highestNumber, uint32_t largestMib)
{
    return listLine(drive, nameOf(drive), true, drive ? drive->busType() : 0xFFFFFFFF, index, highestNumber,
                    largestMib);
}

Ref<String> partitionLine(Ref<Partition> partition, uint32_t index, uint32_t highestNumber, uint32_t largestMib)
{
    return listLine(partition, nameOf(partition), false, 0, index, highestNumber, largestMib);
}

Ref<String> partitionRow(Ref<Partition> partition, uint32_t index, uint32_t highestNumber, uint32_t largestMib)
{
    if (partition && partition->entry().type() == PartitionType::freeSpace) {
        TextBuilder text;
        text.add(catalogueText(TextNo::freeSpace)).add(":   ");
        addSizeColumn(text, partition, largestMib);
        return text.text();
    }
    return TextBuilder()
        .add(catalogueText(TextNo::partition))
        .add(' ')
        .add(partitionLine(partition, index, highestNumber, largestMib))
        .text();
}

Ref<String> volumeText(Ref<Disk> volume)
{
    if (!volume)
        return Ref<String>();
    TextBuilder text;
    text.add("Volume ").add(char('A' + volume->hostDiskNumber())).add(": ");
    Ref<String> label = volume->hostDescText8();
    if (!label || label->isEmpty() || label->equals("N/A"))
        text.add('[').add(catalogueText(TextNo::noLabel)).add(']');
    else
        text.add('\'').add(label).add('\'');
    Ref<String> fileSystem = volume->hostDescText7();
    if (!absentOrNone(fileSystem))
        text.add(" - ").add(fileSystem);
    // A volume that holds only files has no blocks: its size is its description's total MiB.
    uint32_t const mib = volume->blockCount() != 0 ? mibOf(volume) : volume->hostDescNumber2();
    return text.add(" (").add(groupedNumber(mib)).add(" MB)").text();
}

Ref<String> shortPath(Ref<String> path, uint32_t longest)
{
    if (!path)
        return String::create();
    uint32_t const length = path->length();
    if (length <= longest)
        return path;
    // The last name, a trailing separator left out of the search.
    int32_t cut = path->findLast('/', length > 1 ? length - 2 : 0);
    if (cut <= 0)
        return path;
    // Earlier folders while the rest still fits beside the mark.
    constexpr char const* mark = "...";
    uint32_t const markLength = 3;
    for (int32_t earlier = path->findLast('/', uint32_t(cut - 1)); earlier > 0;
         earlier = path->findLast('/', uint32_t(earlier - 1))) {
        if (length - uint32_t(earlier) + markLength > longest)
            break;
        cut = earlier;
    }
    return TextBuilder().add(mark).add(path->sub(uint32_t(cut))).text();
}

Ref<String> volumeShortText(Ref<Disk> volume)
{
    if (!volume)
        return Ref<String>();
    // A volume the host gives as a folder names it by its path.
    constexpr uint32_t longestPath = 28;
    TextBuilder text;
    text.add(char('A' + volume->hostDiskNumber())).add(": ");
    Ref<String> label = volume->hostDescText8();
    if (!label || label->isEmpty() || label->equals("N/A"))
        text.add('[').add(catalogueText(TextNo::noLabel)).add(']');
    else
        text.add(shortPath(label, longestPath));
    uint32_t const mib = volume->blockCount() != 0 ? mibOf(volume) : volume->hostDescNumber2();
    return text.add(" (").add(groupedNumber(mib)).add(" MB)").text();
}

Ref<String> volumeDriveText(Ref<Disk> volume, bool numbered)
{
    Ref<Disk> const host = volume ? volume->firstHostDisk() : Ref<Disk>();
    if (host)
        return numbered ? numberedWithSize(host, uint32_t(DriveList::indexOf(host))) : namedWithSize(host);
    return isHosted() ? objectKindText(volume ? volume->hostDescNumber3() : 0, false) : Ref<String>();
}

namespace {

// The data partitions of the drive whose blocks that matter end past block
// `blocks`: their own extent, or with fileSystems the file system in them (a
// partition without a known one by its extent), as "#2, #3".
Ref<String> partitionsEndingPast(Ref<Disk> const& drive, uint64_t blocks, bool fileSystems)
{
    uint32_t const count = drive ? drive->partitionCount() : 0;
    uint32_t* const past = count ? static_cast<uint32_t*>(Heap::alloc(count * sizeof(uint32_t))) : nullptr;
    uint32_t n = 0;
    for (uint32_t i = 0; past && i < count; ++i) {
        Ref<Partition> partition = drive->partition(i);
        if (!partition || partition->isExtended() || partition->isUnallocated() || partition->isSynthetic())
            continue;
        uint64_t const own = fileSystems ? FileSystemRoom::ownBlocks(*partition) : 0;
        uint64_t const needed = own != 0 ? own : partition->sectorCount();
        if (!FileSystemRoom::fits(partition->firstSector(), needed, blocks))
            past[n++] = i;
    }
    Ref<String> const text = n ? driveNumbers(past, n) : Ref<String>();
    Heap::free(past);
    return text;
}

}

Ref<String> partitionsPastEnd(Ref<Disk> drive, uint64_t blocks)
{
    return partitionsEndingPast(drive, blocks, false);
}

Ref<String> fileSystemsPastEnd(Ref<Disk> drive, uint64_t blocks)
{
    return partitionsEndingPast(drive, blocks, true);
}

Ref<String> driveNumbers(uint32_t const* drives, uint32_t n)
{
    return joined(drives, n, driveNumberItem);
}

Ref<String> driveNumbersText(uint32_t const* drives, uint32_t n)
{
    return labelled(TextNo::drive, TextNo::drives, n, driveNumbers(drives, n));
}

Ref<String> volumeLetters(uint32_t const* drives, uint32_t n)
{
    return joined(drives, n, volumeLetterItem);
}

Ref<String> volumeLettersText(uint32_t const* drives, uint32_t n)
{
    return labelled(TextNo::partition, TextNo::partitions, n, volumeLetters(drives, n));
}

Ref<String> partitionNumbers(uint32_t const* drives, uint32_t const* partitions, uint32_t n)
{
    if (n == 0 || !drives || !partitions)
        return String::create();
    // The pairs in order of drive, then partition: each round takes the smallest left.
    TextBuilder text;
    bool* taken = static_cast<bool*>(Heap::alloc(n));
    if (!taken)
        return Ref<String>();
    for (uint32_t i = 0; i < n; ++i)
        taken[i] = false;
    for (uint32_t written = 0; written < n; ++written) {
        uint32_t best = n;
        for (uint32_t i = 0; i < n; ++i) {
            if (taken[i])
                continue;
            if (best == n || drives[i] < drives[best]
                || (drives[i] == drives[best] && partitions[i] < partitions[best]))
                best = i;
        }
        taken[best] = true;
        if (written > 0)
            text.add(", ");
        text.add('#').add(StrConv::str(drives[best] + 1)).add(':').add(StrConv::str(partitions[best] + 1));
    }
    Heap::free(taken);
    return text.text();
}

Ref<String> partitionNumbersText(uint32_t const* drives, uint32_t const* partitions, uint32_t n)
{
    return labelled(TextNo::partition, TextNo::partitions, n, partitionNumbers(drives, partitions, n));
}
