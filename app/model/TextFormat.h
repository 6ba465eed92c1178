#pragma once

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "platform/osfontfile/Font.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The texts the application shows for numbers, sizes, speeds, durations, drives,
// partitions, volumes and lists of them. Sizes are MiB rounded up from a block
// count; the digit-group separator is catalogue text 0; the lines of the drive
// lists pad their numbers so that they stand in columns in proportional fonts.
namespace TextFormat {
// A blank the application's fonts draw one pixel wide.
constexpr char pixelBlank = char(0x80);
constexpr char noBreakSpace = char(0xA0);
}

// (a * b) / c over 64 bits; the low 32 bits of the quotient, 0 when c is 0.
uint32_t mulDiv(uint32_t a, uint32_t b, uint32_t c);
// The n values in ascending order (an empty list for none); empty when memory is
// short.
Ref<TList<uint32_t>> sortedCopy(uint32_t const* values, uint32_t n);
// How many different values the n values hold (0 for none).
uint32_t distinctCount(uint32_t const* values, uint32_t n);

// The decimal digits with the group separator before every group of three from the right.
Ref<String> groupedNumber(uint32_t n);
// The grouped MiB of a count of 512-byte blocks, no unit.
Ref<String> mibOfSectors(uint32_t count);
// The grouped MiB of count blocks of blockSize bytes, then " MB".
Ref<String> mibText(uint32_t count, uint32_t blockSize);
// 512-byte blocks as MiB ("9,998 MB") or, from 9999 MiB on, as GiB ("10 GiB"),
// rounded up, the digits grouped.
Ref<String> sizeText(uint64_t count);
// KiB per second: below 4096 as grouped KB/s, otherwise MB/s with one decimal ("4,0 MB/s").
Ref<String> speedText(uint32_t kibPerSecond);
// "dd.mm.yyyy": day and month with a leading 0 below 10, the year's digits in full
// (no group separator).
Ref<String> dateText(uint32_t day, uint32_t month, uint32_t year);
// "mm:ss", or "hh:mm:ss" from one hour on (the hours may have more digits).
Ref<String> durationText(uint64_t seconds);
// The text with pixel blanks added on the left or the right until it is at least
// width pixels wide in the font.
Ref<String> pixelPad(Ref<String> text, Ref<Font> font, uint32_t width, bool left);

// "#n NAME (MB MB)", n being index + 1; NAME is the drive's display name or the
// partition's type name.
Ref<String> numberedWithSize(Ref<Disk> drive, uint32_t index);
Ref<String> numberedWithSize(Ref<Partition> partition, uint32_t index);
Ref<String> numberedWithSize2(Ref<Disk> drive, uint32_t index);
Ref<String> numberedWithSize2(Ref<Partition> partition, uint32_t index);
// "#n NAME "
Ref<String> numbered(Ref<Disk> drive, uint32_t index);
Ref<String> numbered(Ref<Partition> partition, uint32_t index);
// "#n NAME"
Ref<String> numberedShort(Ref<Disk> drive, uint32_t index);
Ref<String> numberedShort(Ref<Partition> partition, uint32_t index);
// "NAME (MB MB)"
Ref<String> namedWithSize(Ref<Disk> drive);
Ref<String> namedWithSize(Ref<Partition> partition);
// "NAME "
Ref<String> named(Ref<Disk> drive);
Ref<String> named(Ref<Partition> partition);

// The line of a drive list: number, bus word, size and name, padded to the
// highest number and the largest size of the list.
Ref<String> driveLine(Ref<Disk> drive, uint32_t index, uint32_t highestNumber, uint32_t largestMib);
// The same for a partition of a drive, without a bus word.
Ref<String> partitionLine(Ref<Partition> partition, uint32_t index, uint32_t highestNumber, uint32_t largestMib);
// A partition list's row: text 56, a blank and the partition line; for a gap
// between partitions the free-space text and its size, with no number, as it is
// no partition.
Ref<String> partitionRow(Ref<Partition> partition, uint32_t index, uint32_t highestNumber, uint32_t largestMib);
// "Volume L: 'label' - file system (MB MB)" of a volume of the host.
Ref<String> volumeText(Ref<Disk> volume);
// A path cut to about `longest` characters: its last name whole, and as many of
// the folders before it as fit, the others given as ".../".
Ref<String> shortPath(Ref<String> path, uint32_t longest);
// "L: path (MB MB)" of a volume of the host, its path cut by shortPath: what the
// selection summary shows of the volume an image is on.
Ref<String> volumeShortText(Ref<Disk> volume);
// The drive a host volume lies on: its host disk, numbered with its size or named
// with its size, or on the Windows host without one the volume's kind; empty when
// there is neither.
Ref<String> volumeDriveText(Ref<Disk> volume, bool numbered);

// The partitions of the drive (not the extended container, not free space) that
// end past block `blocks`, as "#2, #3"; an empty Ref when none does.
Ref<String> partitionsPastEnd(Ref<Disk> drive, uint64_t blocks);
// The same for the file systems in them (FileSystemRoom): the partitions whose
// file system ends past the block, by their extent those without a known one.
Ref<String> fileSystemsPastEnd(Ref<Disk> drive, uint64_t blocks);

// Sorted lists joined by ", ": "#1, #3"; "C:, D:"; "#1:2, #2:1".
Ref<String> driveNumbers(uint32_t const* drives, uint32_t n);
Ref<String> driveNumbersText(uint32_t const* drives, uint32_t n);
Ref<String> volumeLetters(uint32_t const* drives, uint32_t n);
Ref<String> volumeLettersText(uint32_t const* drives, uint32_t n);
Ref<String> partitionNumbers(uint32_t const* drives, uint32_t const* partitions, uint32_t n);
Ref<String> partitionNumbersText(uint32_t const* drives, uint32_t const* partitions, uint32_t n);
