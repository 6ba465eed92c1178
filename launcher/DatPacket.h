#pragma once

// The reader of DAT packets (platform/packetformat/PacketFormat.h): a packet appended to the
// executable under a tag, or a file of its own. One packet is read at a time:
// opening sets the packet base for every later read. Every failure sets the
// last error; while it is set, opening, creating and closing do nothing and the
// readers return at once, so a caller reads and clears it with datLastError
// after each call whose success it needs.

#include <cstdint>
#include <string>
#include <vector>

namespace DatError {
constexpr uint32_t none = 0;
constexpr uint32_t io = 1; // read, write or seek failed, or a short read
constexpr uint32_t badMagic = 2;
constexpr uint32_t badVersion = 3; // version 2 or higher
constexpr uint32_t cannotOpen = 4; // or an invalid handle
constexpr uint32_t noMemory = 5;
constexpr uint32_t notFound = 6; // item not found, or no directory given
constexpr uint32_t badArgument = 7; // no place for the result
}

constexpr int datInvalidHandle = -1;

struct DatEntry {
    uint16_t id;
    uint32_t offset; // absolute in the file
    uint32_t size;
};

// Read-only: the packet appended to the executable under the tag, else the
// named file. Read/write: the named file, created as an empty packet when it
// does not exist.
int datOpen(char const* name, bool readOnly, uint32_t tag);
// Creates or truncates the file as an empty packet.
int datCreate(char const* name);
void datClose(int handle);
// The last error; reading it clears it.
uint32_t datLastError();
bool datReadHeader(int handle, uint8_t header[14]);
// The item directory with absolute offsets; empty for a packet without items.
std::vector<DatEntry> datReadDirectory(int handle);
bool datFindItem(int handle, uint16_t id, std::vector<DatEntry> const* directory, DatEntry* entry);
// The item's bytes; empty on failure (an empty item is no failure).
std::vector<uint8_t> datReadItem(int handle, uint16_t id, std::vector<DatEntry> const& directory);
// The item as text; empty when it cannot be read (the error stays readable).
std::string datGetString(int handle, uint16_t id);
// The absolute file offset of the item's data and its size; 0 when it is
// missing. Waits 500 ms before the lookup.
uint32_t datItemLocation(int handle, uint16_t id, uint32_t* size);

// An icon image of an .ico item: the image's bytes (a device-independent
// bitmap: header, colours, colour and mask bits) checked to be a whole icon
// of the wanted size. Empty when there is none.
struct DatIcon {
    uint32_t size = 0; // pixels a side
    std::vector<uint8_t> image;
    bool empty() const { return image.empty(); }
};
// The last image of the .ico item whose width and height are both pixelSize.
DatIcon datLoadIcon(int handle, uint16_t id, uint32_t pixelSize);

// The picture of a .bmp item: its bitmap-info header and its pixel bits, or
// empty when the item holds no usable bitmap.
struct DatBitmap {
    int32_t width = 0;
    int32_t height = 0; // negative: top-down rows
    uint16_t bitsPerPixel = 0;
    std::vector<uint8_t> info; // the bitmap-info header with its colour table
    std::vector<uint8_t> bits;
    bool empty() const { return bits.empty(); }
};
DatBitmap datLoadBitmap(int handle, uint16_t id);

// Whether the executable's trailer or directory names a packet with the tag at
// a non-zero offset.
bool exeHasPacket(uint32_t tag);
// The file taken as the executable (default: this program's own file).
void datUseExecutable(char const* path);
