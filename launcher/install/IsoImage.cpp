/*
 * Builds a bootable CD image in memory: descriptors, boot catalog, directories and path tables in
 * fixed sectors, then the boot floppy image, then the CD files, each starting on a sector
 * boundary. Every kept file is listed in two root directories, one with short ISO names and one
 * with the full names for Joliet, and both entries point at the same data. buildIsoImage first
 * cuts the file list to what fits both directories and assigns the sectors, so the size is known
 * before anything is written. The helpers then fill single sectors and leave out fields that are
 * zero, so they depend on a cleared image.
 */
#include "launcher/install/IsoImage.h"

#include "launcher/install/FloppyImage.h"
#include "runtime/ByteOrder.h"

#include <cstring>

namespace IsoImage {

namespace {

// ISO 9660 leaves sectors 0 to 15 to the system, so the descriptors start at 16.
constexpr uint32_t primarySector = 16;
// El Torito requires its boot record in sector 17, so this one cannot move.
constexpr uint32_t bootRecordSector = 17;
constexpr uint32_t jolietSector = 18;
constexpr uint32_t terminatorSector = 19;
constexpr uint32_t catalogSector = 20;
constexpr uint32_t rootSector = 21;
constexpr uint32_t pathLSector = 22;
constexpr uint32_t pathMSector = 23;
constexpr uint32_t jolietRootSector = 24;
constexpr uint32_t jolietPathLSector = 25;
constexpr uint32_t jolietPathMSector = 26;
// The floppy image runs on from here. firstFileSector must lie beyond its end, so the two have to
// change together.
constexpr uint32_t bootImageSector = 27;
// One entry for the root: 8 fixed bytes, a one-byte identifier and a padding byte.
constexpr uint32_t pathTableBytes = 10;
constexpr uint32_t dotRecordBytes = 34;
constexpr uint32_t maxRecordBytes = 255;
constexpr uint32_t volumeIdOffset = 40;
// The volume's name: the product's, in d-characters for the primary descriptor.
constexpr char primaryVolumeId[] = "KORVANE";
constexpr char jolietVolumeId[] = "Korvane";

// Stores the value little-endian and then big-endian, as ISO 9660 wants for many numbers: 0x0800
// becomes 00 08 08 00.
void both16(uint8_t* at, uint16_t value)
{
    ByteOrder::writeLe16(at, value);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// The same in 8 bytes: 27 becomes 1B 00 00 00 00 00 00 1B.
void both32(uint8_t* at, uint32_t value)
{
    ByteOrder::writeLe32(at, value);
    for (int i = 0; i < 4; ++i)
        at[4 + i] = uint8_t(value >> (24 - 8 * i));
}

void be32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (24 - 8 * i));
}

// A directory record's length for an identifier of that many bytes: the fixed
// 33 bytes, the identifier, and a padding byte that keeps the length even.
uint32_t recordBytes(uint32_t identifierBytes)
{
    // "README.TXT;1" has 12 characters and gives 33 + 12 + 1 = 46 bytes; a one-byte identifier
    // gives 34 without padding.
    return 33 + identifierBytes + (identifierBytes % 2 == 0 ? 1 : 0);
}

// Writes a directory record at at; returns its length.
uint32_t writeRecord(uint8_t* at, uint32_t extent, uint32_t dataLength, std::tm const* date, bool directory,
                     std::vector<uint8_t> const& identifier)
{
    // The length must fit in the single byte at[0]. buildIsoImage keeps out names whose records
    // would be longer than 255.
    uint32_t const length = recordBytes(uint32_t(identifier.size()));
    std::memset(at, 0, length);
    at[0] = uint8_t(length);
    both32(at + 2, extent);
    both32(at + 10, dataLength);
    // The record counts years from 1900 just as tm_year does, so 2024 is stored as 124. Byte 24,
    // the offset from UTC, stays zero.
    if (date) {
        at[18] = uint8_t(date->tm_year);
        at[19] = uint8_t(date->tm_mon + 1);
        at[20] = uint8_t(date->tm_mday);
        at[21] = uint8_t(date->tm_hour);
        at[22] = uint8_t(date->tm_min);
        at[23] = uint8_t(date->tm_sec);
    }
    at[25] = directory ? 2 : 0;
    both16(at + 28, 1);
    at[32] = uint8_t(identifier.size());
    std::memcpy(at + 33, identifier.data(), identifier.size());
    return length;
}

// Widens each byte to a two-byte big-endian character, the form Joliet uses: 'A' becomes 00 41.
// The result always has an even length.
std::vector<uint8_t> jolietIdentifier(std::string const& name)
{
    std::vector<uint8_t> identifier;
    for (unsigned char c : name) {
        identifier.push_back(0);
        identifier.push_back(c);
    }
    return identifier;
}

void fillSpaces(uint8_t* at, uint32_t bytes, bool ucs2)
{
    // For Joliet a space is the pair 00 20, so the field must start on a character boundary.
    for (uint32_t i = 0; i < bytes; ++i)
        at[i] = ucs2 && i % 2 == 0 ? 0x00 : 0x20;
}

void writeVolumeDescriptor(uint8_t* sector, bool joliet, uint32_t volumeSectors, uint32_t root, uint32_t pathL,
                           uint32_t pathM, std::tm const& utc, uint32_t milliseconds)
{
    sector[0] = joliet ? 2 : 1;
    std::memcpy(sector + 1, "CD001", 5);
    sector[6] = 1;
    fillSpaces(sector + 8, 32, joliet);
    // The field is filled with spaces first and the name laid over it, so the rest stays padded.
    fillSpaces(sector + volumeIdOffset, 32, joliet);
    if (joliet) {
        std::vector<uint8_t> const id = jolietIdentifier(jolietVolumeId);
        std::memcpy(sector + volumeIdOffset, id.data(), id.size());
    } else {
        std::memcpy(sector + volumeIdOffset, primaryVolumeId, sizeof primaryVolumeId - 1);
    }
    both32(sector + 80, volumeSectors);
    // This escape sequence marks the descriptor as Joliet with UCS-2 names; without it readers
    // would not take the names as such.
    if (joliet)
        std::memcpy(sector + 88, "%/E", 3);
    both16(sector + 120, 1);
    both16(sector + 124, 1);
    both16(sector + 128, sectorBytes);
    both32(sector + 132, pathTableBytes);
    ByteOrder::writeLe32(sector + 140, pathL);
    be32(sector + 148, pathM);
    // The one-byte identifier makes this record 34 bytes long, so it ends at 190, where the text
    // fields filled next begin.
    writeRecord(sector + 156, root, sectorBytes, &utc, true, { 0 });
    fillSpaces(sector + 190, 813 - 190, joliet);
    char stamp[40];
    // Makes exactly 16 digits, down to hundredths of a second: 5 March 2024, 07:08:09.250 gives
    // 2024030507080925. The remainders keep each field within its width.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%02u", (utc.tm_year + 1900) % 10000,
                  (utc.tm_mon + 1) % 100, utc.tm_mday % 100, utc.tm_hour % 100, utc.tm_min % 100, utc.tm_sec % 100,
                  (milliseconds / 10) % 100);
    // Four dates of 17 bytes lie side by side, each 16 digits and a zone byte. The last one ends
    // just before offset 881.
    for (uint32_t offset : { 813u, 830u, 847u, 864u }) {
        std::memcpy(sector + offset, stamp, 16);
        sector[offset + 16] = 0; // time zone: UTC
    }
    sector[881] = 1;
}

// Writes the only entry, the root directory, which is its own parent and so has parent number 1.
// The two forms differ only in the byte order of the sector and parent numbers.
void writePathTable(uint8_t* sector, uint32_t directory, bool bigEndian)
{
    sector[0] = 1;
    if (bigEndian) {
        be32(sector + 2, directory);
        sector[6] = 0;
        sector[7] = 1;
    } else {
        ByteOrder::writeLe32(sector + 2, directory);
        ByteOrder::writeLe16(sector + 6, 1);
    }
    sector[8] = 0;
}

void writeBootCatalog(uint8_t* sector)
{
    sector[0] = 1;
    sector[1] = 0;
    std::memcpy(sector + 4, "Ostrel Software", 15);
    sector[30] = 0x55;
    sector[31] = 0xAA;
    uint16_t sum = 0;
    // The sixteen words of this first entry must add up to zero. The checksum field at 28 is still
    // zero while summing, so storing the negated sum does it: a sum of 0x1234 stores 0xEDCC. Any
    // change to the first 32 bytes must therefore come before this loop.
    for (int i = 0; i < 16; ++i)
        sum = uint16_t(sum + ByteOrder::readLe16(sector + 2 * i));
    ByteOrder::writeLe16(sector + 28, uint16_t(-sum));
    // 0x88 marks the entry as bootable, and the 2 after it selects emulation of a 1.44 MB floppy.
    sector[32] = 0x88;
    sector[33] = 2;
    // Segment 0x07C0 is address 0x7C00, the usual place for a boot sector.
    ByteOrder::writeLe16(sector + 34, 0x07C0);
    sector[36] = 6;
    ByteOrder::writeLe16(sector + 38, 1);
    ByteOrder::writeLe32(sector + 40, bootImageSector);
}

}

// Shortens a name to 8.3 form with version 1. The last dot splits it and characters outside A-Z,
// 0-9 and "_" are dropped: "my-long.name.tar" becomes "MYLONGNA.TAR;1". The dot stays without an
// extension, as in "LICENSE.;1".
std::string isoName(std::string const& name)
{
    auto keep = [](std::string const& part, size_t limit) {
        std::string kept;
        for (char c : part) {
            if (kept.size() == limit)
                break;
            char const upper = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '_')
                kept += upper;
        }
        return kept;
    };
    size_t const dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return keep(base, 8) + "." + keep(extension, 3) + ";1";
}

int buildIsoImage(std::vector<uint8_t>& image, InstallPacket const& packet, std::time_t now, std::FILE* trace)
{
    auto note = [trace](char const* format, auto... values) {
        if (trace)
            std::fprintf(trace, format, values...);
    };
    // The entries point at bytes inside packet, so the packet must stay unchanged until the files
    // are copied at the end.
    std::vector<InstallPacket::CdFile> files = packet.cdFiles();
    if (files.empty())
        return noFiles;
    std::vector<uint8_t> floppy;
    if (FloppyImage::buildFloppyImage(floppy, packet, now, trace) != FloppyImage::built)
        return noBootImage;

    // Keep the files whose records fit both root directories; a record's length is one byte.
    uint32_t isoBytes = 2 * dotRecordBytes;
    uint32_t jolietBytes = 2 * dotRecordBytes;
    size_t kept = 0;
    for (; kept < files.size(); ++kept) {
        uint32_t const isoRecord = recordBytes(uint32_t(isoName(files[kept].name).size()));
        // Joliet identifiers have an even length and always need the padding byte, so the record
        // is 34 + 2n bytes. 110 characters give 254 and fit, 111 give 256 and do not. The 64-bit
        // sum keeps a huge name from wrapping round.
        uint64_t const jolietRecord = recordBytes(0) + 2 * uint64_t(files[kept].name.size());
        if (isoRecord > maxRecordBytes || jolietRecord > maxRecordBytes)
            break;
        uint32_t const nextIso = isoBytes + isoRecord;
        uint32_t const nextJoliet = jolietBytes + uint32_t(jolietRecord);
        // At least one zero byte must remain after the last record, because a record length of
        // zero marks the end of the list.
        if (nextIso > sectorBytes - 1 || nextJoliet > sectorBytes - 1)
            break;
        isoBytes = nextIso;
        jolietBytes = nextJoliet;
    }
    // The list is cut at the first file that does not fit; later ones are not tried, even if they
    // are shorter.
    if (kept < files.size()) {
        note("%s", "Habe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier abbrechen\n");
        if (kept > 0)
            note("und nur die Dateien bis %s speichern.\n", files[kept - 1].name.c_str());
        files.resize(kept);
    }
    // Needed again, because the very first name may already have been too long.
    if (files.empty())
        return noFiles;

    std::vector<uint32_t> fileSectors;
    uint32_t volumeSectors = firstFileSector;
    for (auto const& file : files) {
        fileSectors.push_back(volumeSectors);
        // Rounded up, so one byte over a sector takes two. An empty file takes none and shares its
        // sector number with the file after it.
        volumeSectors += uint32_t((file.data->size() + sectorBytes - 1) / sectorBytes);
    }
    // The caller's image is untouched until here, so the error returns above leave it as it was.
    // The zeros also pad the last sector of each file.
    image.assign(uint64_t(volumeSectors) * sectorBytes, 0);
    auto sector = [&image](uint32_t n) { return image.data() + uint64_t(n) * sectorBytes; };

    std::tm utc {};
    gmtime_r(&now, &utc);
    // The date comes from now, but the fraction of a second comes from the running clock, so two
    // images built for the same now can differ in those digits.
    struct timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    uint32_t const milliseconds = uint32_t(clock.tv_nsec / 1000000);

    note("%s", "Primary Volume Descriptor\n");
    writeVolumeDescriptor(sector(primarySector), false, volumeSectors, rootSector, pathLSector, pathMSector, utc,
                          milliseconds);
    note("%s", "El-Torito Volume Descriptor\n");
    // Byte 0 stays zero, which is the type of a boot record.
    uint8_t* boot = sector(bootRecordSector);
    std::memcpy(boot + 1, "CD001", 5);
    boot[6] = 1;
    std::memcpy(boot + 7, "EL TORITO SPECIFICATION", 23);
    ByteOrder::writeLe32(boot + 71, catalogSector);
    note("%s", "Joliet Volume Descriptor (Unicode)\n");
    writeVolumeDescriptor(sector(jolietSector), true, volumeSectors, jolietRootSector, jolietPathLSector,
                          jolietPathMSector, utc, milliseconds);
    note("%s", "Volume Set Terminator\n");
    uint8_t* terminator = sector(terminatorSector);
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
    note("%s", "Boot Catalog\n");
    writeBootCatalog(sector(catalogSector));

    // Starts with the entries for the directory itself (0) and its parent (1), which are the same
    // sector for a root. The file records must fit in this one sector; the sizes summed up earlier
    // make sure of that.
    auto writeDirectory = [&](uint32_t directorySector, bool joliet) {
        uint8_t* at = sector(directorySector);
        at += writeRecord(at, directorySector, sectorBytes, &utc, true, { 0 });
        at += writeRecord(at, directorySector, sectorBytes, &utc, true, { 1 });
        for (size_t i = 0; i < files.size(); ++i) {
            std::string const name = joliet ? files[i].name : isoName(files[i].name);
            note("Entry: %s\n", name.c_str());
            std::vector<uint8_t> identifier = joliet ? jolietIdentifier(name)
                                                     : std::vector<uint8_t>(name.begin(), name.end());
            at += writeRecord(at, fileSectors[i], uint32_t(files[i].data->size()), &utc, false, identifier);
        }
    };
    note("%s", "Index\n");
    writeDirectory(rootSector, false);
    note("%s", "LPath\n");
    writePathTable(sector(pathLSector), rootSector, false);
    note("%s", "MPath\n");
    writePathTable(sector(pathMSector), rootSector, true);
    note("%s", "Index (Joliet)\n");
    writeDirectory(jolietRootSector, true);
    note("%s", "LPath (Joliet)\n");
    writePathTable(sector(jolietPathLSector), jolietRootSector, false);
    note("%s", "MPath (Joliet)\n");
    writePathTable(sector(jolietPathMSector), jolietRootSector, true);

    // Must land at the sector the boot catalog names, since the BIOS finds the floppy image
    // through it.
    std::memcpy(sector(bootImageSector), floppy.data(), floppy.size());
    for (size_t i = 0; i < files.size(); ++i) {
        note("Writing File %s\n", files[i].name.c_str());
        note("Sizes: %d\n", int((files[i].data->size() + sectorBytes - 1) / sectorBytes));
        std::memcpy(sector(fileSectors[i]), files[i].data->data(), files[i].data->size());
    }
    return built;
}

}
