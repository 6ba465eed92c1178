#include "disk/PartitionTypes.h"

#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

struct TypeName {
    uint8_t id;
    char const* name;
};

// Searched in order; the entry of id 0xFF ends the table and is never answered.
constexpr TypeName typeNames[] = {
    { 0x01, "FAT12" },
    { 0x02, "Xenix root" },
    { 0x03, "Xenix /usr" },
    { 0x04, "FAT16" },
    { 0x05, "DOS Extended" },
    { 0x06, "FAT16" },
    { 0x07, "HPFS/NTFS" },
    { 0x08, "AIX Boot" },
    { 0x09, "AIX data" },
    { 0x0A, "OS/2 Boot" },
    { 0x0B, "FAT32" },
    { 0x0C, "FAT32 LBA" },
    { 0x0E, "FAT16 LBA" },
    { 0x0F, "Win95 Extended" },
    { 0x11, "Hidden FAT12" },
    { 0x14, "Hidden FAT16" },
    { 0x16, "Hidden FAT16" },
    { 0x17, "Hidden HPFS/NTFS" },
    { 0x1B, "Hidden FAT32" },
    { 0x1C, "Hidden FAT32 LBA" },
    { 0x1E, "Hidden FAT16 LBA" },
    { 0x24, "NEC DOS" },
    { 0x30, "<frei>" },
    { 0x31, "<gesamte Disk>" },
    { 0x32, "<SuperFloppy>" },
    { 0x35, "JFS f\xFCr OS/2, eCS" },
    { 0x42, "Windows Dynamic" },
    { 0x50, "OnTrack DM" },
    { 0x51, "Novell" },
    { 0x52, "CP/M" },
    { 0x55, "EZ-Drive" },
    { 0x63, "Unix Sys V" },
    { 0x64, "Novell" },
    { 0x65, "Novell" },
    { 0x66, "Novell" },
    { 0x67, "Novell" },
    { 0x68, "Novell" },
    { 0x69, "Novell" },
    { 0x75, "IBM PC/IX" },
    { 0x80, "MINIX" },
    { 0x81, "MINIX" },
    { 0x82, "Linux Swap" },
    { 0x83, "Linux" },
    { 0x85, "Linux Extended" },
    { 0x86, "FAT16 FT" },
    { 0x87, "NTFS FT" },
    { 0x8B, "FAT32 FT" },
    { 0x8C, "FAT32 LBA FT" },
    { 0x93, "Hidden Linux native" },
    { 0x9F, "BSD/OS" },
    { 0xA5, "BSD/NetBSD,FreeBSD" },
    { 0xA6, "OpenBSD" },
    { 0xA7, "NeXTStep" },
    { 0xA8, "Mac OS-X" },
    { 0xA9, "NetBSD" },
    { 0xAB, "Mac OS-X Boot" },
    { 0xBA, "Korvane Backup" },
    { 0xBE, "Solaris Boot" },
    { 0xBF, "Solaris x86" },
    { 0xC2, "Hidden Linux" },
    { 0xC3, "Hidden Linux Swap" },
    { 0xD8, "CP/M-86" },
    { 0xEB, "BeOS" },
    { 0xFF, "thisistheend" },
};

}

char const* partitionTypeTableName(uint32_t type)
{
    for (TypeName const& entry : typeNames) {
        if (entry.id == 0xFF)
            break;
        if (entry.id == type)
            return entry.name;
    }
    return nullptr;
}

Ref<String> partitionTypeName(uint32_t type)
{
    if (type == 0x30)
        return TextCatalog::globalText(TextNo::freeSpace);
    if (type == 0x31)
        return TextCatalog::globalText(TextNo::wholeDisk);
    char const* name = partitionTypeTableName(type);
    return String::create(name ? name : "unknown");
}
