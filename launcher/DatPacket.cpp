#include "launcher/DatPacket.h"

#include "platform/packetformat/PacketFormat.h"
#include "runtime/ByteOrder.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ByteOrder::readLe16;
using ByteOrder::readLe32;

// Reader state of the process: the last error and the packet base.
std::mutex stateLock;
uint32_t lastError = DatError::none;
uint32_t packetBase = 0;
std::string executablePath = "/proc/self/exe";

bool fail(uint32_t error)
{
    lastError = error;
    return false;
}

bool readAt(int handle, uint64_t offset, void* buffer, uint32_t size)
{
    uint32_t done = 0;
    while (done < size) {
        ssize_t got = pread(handle, static_cast<uint8_t*>(buffer) + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += uint32_t(got);
    }
    return true;
}

bool readFromDescriptor(void* source, uint64_t offset, void* buffer, uint32_t size)
{
    return readAt(*static_cast<int*>(source), offset, buffer, size);
}

uint64_t fileLength(int handle)
{
    struct stat status;
    return fstat(handle, &status) == 0 && status.st_size > 0 ? uint64_t(status.st_size) : 0;
}

// The offset of the packet with the tag in the open executable; 0 for none.
uint32_t appendedPacket(int executable, uint32_t tag)
{
    uint32_t offset = 0;
    uint32_t size = 0;
    if (!PacketFormat::locatePacket(tag, readFromDescriptor, &executable, fileLength(executable), offset, size))
        return 0;
    return offset;
}

bool writeEmptyHeader(int handle)
{
    uint8_t header[PacketFormat::datHeaderSize] = {};
    ByteOrder::writeLe32(header, PacketFormat::datMagic);
    ByteOrder::writeLe16(header + 6, PacketFormat::datVersion);
    ByteOrder::writeLe32(header + 10, PacketFormat::datHeaderSize);
    return write(handle, header, sizeof header) == ssize_t(sizeof header);
}

int createLocked(char const* name)
{
    if (lastError != DatError::none)
        return datInvalidHandle;
    int handle = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (handle < 0) {
        fail(DatError::cannotOpen);
        return datInvalidHandle;
    }
    if (!writeEmptyHeader(handle)) {
        close(handle);
        fail(DatError::io);
        return datInvalidHandle;
    }
    packetBase = 0;
    return handle;
}

// Header fields; false with the error set.
bool headerLocked(int handle, uint8_t header[PacketFormat::datHeaderSize])
{
    if (lastError != DatError::none)
        return false;
    if (handle < 0)
        return fail(DatError::cannotOpen);
    if (!readAt(handle, packetBase, header, PacketFormat::datHeaderSize))
        return fail(DatError::io);
    return true;
}

std::vector<DatEntry> directoryLocked(int handle)
{
    uint8_t header[PacketFormat::datHeaderSize];
    if (!headerLocked(handle, header))
        return {};
    uint32_t const count = readLe16(header + 4);
    if (count == 0)
        return {};
    uint64_t const start = uint64_t(packetBase) + readLe32(header + 10);
    uint64_t const length = fileLength(handle);
    // The directory must lie in the file before anything is allocated for it.
    if (start > length || uint64_t(count) * PacketFormat::datItemEntrySize > length - start) {
        fail(DatError::io);
        return {};
    }
    std::vector<DatEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t raw[PacketFormat::datItemEntrySize];
        if (!readAt(handle, start + uint64_t(i) * PacketFormat::datItemEntrySize, raw, sizeof raw)) {
            fail(DatError::io);
            return {};
        }
        uint64_t offset = uint64_t(readLe32(raw + 4)) + packetBase;
        if (offset > 0xFFFFFFFFull) {
            fail(DatError::io);
            return {};
        }
        entries.push_back({ readLe16(raw + 1), uint32_t(offset), readLe32(raw + 8) });
    }
    return entries;
}

bool findLocked(int handle, uint16_t id, std::vector<DatEntry> const* directory, DatEntry* entry)
{
    uint8_t header[PacketFormat::datHeaderSize];
    if (!headerLocked(handle, header))
        return false;
    if (!directory)
        return fail(DatError::notFound);
    if (!entry)
        return fail(DatError::badArgument);
    for (DatEntry const& candidate : *directory) {
        if (candidate.id == id) {
            *entry = candidate;
            return true;
        }
    }
    return fail(DatError::notFound);
}

std::vector<uint8_t> itemLocked(int handle, uint16_t id, std::vector<DatEntry> const& directory, bool& ok)
{
    ok = false;
    DatEntry entry;
    if (!findLocked(handle, id, &directory, &entry))
        return {};
    // An item must lie in the file before its buffer is allocated.
    uint64_t const length = fileLength(handle);
    if (entry.offset > length || entry.size > length - entry.offset) {
        fail(DatError::io);
        return {};
    }
    std::vector<uint8_t> bytes(entry.size);
    if (entry.size && !readAt(handle, entry.offset, bytes.data(), entry.size)) {
        fail(DatError::io);
        return {};
    }
    ok = true;
    return bytes;
}

}

void datUseExecutable(char const* path)
{
    std::lock_guard<std::mutex> guard(stateLock);
    executablePath = path ? path : "/proc/self/exe";
}

uint32_t datLastError()
{
    std::lock_guard<std::mutex> guard(stateLock);
    uint32_t error = lastError;
    lastError = DatError::none;
    return error;
}

int datCreate(char const* name)
{
    std::lock_guard<std::mutex> guard(stateLock);
    return createLocked(name);
}

int datOpen(char const* name, bool readOnly, uint32_t tag)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (lastError != DatError::none)
        return datInvalidHandle;
    uint32_t base = 0;
    int handle = datInvalidHandle;
    if (readOnly) {
        int executable = open(executablePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (executable < 0) {
            fail(DatError::cannotOpen);
            return datInvalidHandle;
        }
        base = appendedPacket(executable, tag);
        if (base != 0)
            handle = executable;
        else
            close(executable);
    }
    if (handle < 0) {
        if (readOnly) {
            handle = open(name, O_RDONLY | O_CLOEXEC);
            if (handle < 0) {
                fail(DatError::cannotOpen);
                return datInvalidHandle;
            }
        } else {
            handle = open(name, O_RDWR | O_CLOEXEC);
            if (handle < 0)
                return createLocked(name);
        }
    }
    uint8_t header[PacketFormat::datHeaderSize];
    uint32_t error = DatError::none;
    if (!readAt(handle, base, header, sizeof header))
        error = DatError::io;
    else if (readLe32(header) != PacketFormat::datMagic)
        error = DatError::badMagic;
    else if (readLe16(header + 6) >= 2)
        error = DatError::badVersion;
    if (error != DatError::none) {
        close(handle);
        fail(error);
        return datInvalidHandle;
    }
    packetBase = base;
    return handle;
}

void datClose(int handle)
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (lastError != DatError::none)
        return;
    if (handle < 0 || close(handle) != 0)
        fail(DatError::cannotOpen);
}

bool datReadHeader(int handle, uint8_t header[14])
{
    std::lock_guard<std::mutex> guard(stateLock);
    return headerLocked(handle, header);
}

std::vector<DatEntry> datReadDirectory(int handle)
{
    std::lock_guard<std::mutex> guard(stateLock);
    return directoryLocked(handle);
}

bool datFindItem(int handle, uint16_t id, std::vector<DatEntry> const* directory, DatEntry* entry)
{
    std::lock_guard<std::mutex> guard(stateLock);
    return findLocked(handle, id, directory, entry);
}

std::vector<uint8_t> datReadItem(int handle, uint16_t id, std::vector<DatEntry> const& directory)
{
    std::lock_guard<std::mutex> guard(stateLock);
    bool ok = false;
    return itemLocked(handle, id, directory, ok);
}

std::string datGetString(int handle, uint16_t id)
{
    std::lock_guard<std::mutex> guard(stateLock);
    std::vector<DatEntry> directory = directoryLocked(handle);
    bool ok = false;
    std::vector<uint8_t> bytes = itemLocked(handle, id, directory, ok);
    return ok ? std::string(bytes.begin(), bytes.end()) : std::string();
}

bool exeHasPacket(uint32_t tag)
{
    std::lock_guard<std::mutex> guard(stateLock);
    int executable = open(executablePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (executable < 0)
        return false;
    uint32_t base = appendedPacket(executable, tag);
    close(executable);
    return base != 0;
}

uint32_t datItemLocation(int handle, uint16_t id, uint32_t* size)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard<std::mutex> guard(stateLock);
    std::vector<DatEntry> directory = directoryLocked(handle);
    DatEntry entry {};
    if (!findLocked(handle, id, &directory, &entry))
        return 0;
    if (size)
        *size = entry.size;
    return entry.offset;
}

namespace {

constexpr uint32_t bitmapInfoHeaderSize = 40;

// The colour-table bytes behind a bitmap-info header; false for a header no
// bitmap has.
bool colourTableBytes(uint8_t const* header, uint64_t& bytes)
{
    uint16_t const bitsPerPixel = readLe16(header + 14);
    uint32_t const compression = readLe32(header + 16);
    uint32_t const usedColours = readLe32(header + 32);
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24
        && bitsPerPixel != 32)
        return false;
    uint64_t colours = 0;
    if (bitsPerPixel <= 8)
        colours = usedColours ? usedColours : (1u << bitsPerPixel);
    else
        colours = usedColours;
    if (colours > 256)
        return false;
    bytes = colours * 4 + (compression == 3 ? 12 : 0);
    return compression == 0 || compression == 3;
}

// The item's bytes; ok false when it cannot be read.
std::vector<uint8_t> wholeItem(int handle, uint16_t id, bool& ok)
{
    std::lock_guard<std::mutex> guard(stateLock);
    std::vector<DatEntry> directory = directoryLocked(handle);
    return itemLocked(handle, id, directory, ok);
}

// Bytes of rows of width pixels at that depth, each row padded to 4 bytes.
uint64_t rowsBytes(uint32_t width, uint32_t rows, uint16_t bitsPerPixel)
{
    return (uint64_t(width) * bitsPerPixel + 31) / 32 * 4 * rows;
}

}

DatIcon datLoadIcon(int handle, uint16_t id, uint32_t pixelSize)
{
    bool ok = false;
    std::vector<uint8_t> const item = wholeItem(handle, id, ok);
    if (!ok)
        return {};
    // The last directory entry of the wanted size that lies wholly in the item.
    uint64_t offset = 0;
    if (item.size() >= 6) {
        uint32_t const count = readLe16(item.data() + 4);
        for (uint32_t i = 0; i < count && 6 + uint64_t(i + 1) * 16 <= item.size(); ++i) {
            uint8_t const* entry = item.data() + 6 + i * 16;
            if (entry[0] == pixelSize && entry[1] == pixelSize)
                offset = readLe32(entry + 12);
        }
    }
    if (offset >= item.size())
        return {};
    // The icon is made from the bytes there: a bitmap-info header of the
    // wanted width and twice its height (colour rows, then mask rows).
    uint64_t const length = item.size() - offset;
    uint8_t const* image = item.data() + offset;
    if (length < bitmapInfoHeaderSize || readLe32(image) != bitmapInfoHeaderSize)
        return {};
    int32_t const width = int32_t(readLe32(image + 4));
    int32_t const height = int32_t(readLe32(image + 8));
    uint64_t colourBytes = 0;
    if (width != int32_t(pixelSize) || height != 2 * int32_t(pixelSize) || !colourTableBytes(image, colourBytes))
        return {};
    uint16_t const bitsPerPixel = readLe16(image + 14);
    uint64_t const needed = bitmapInfoHeaderSize + colourBytes + rowsBytes(pixelSize, pixelSize, bitsPerPixel)
        + rowsBytes(pixelSize, pixelSize, 1);
    if (needed > length)
        return {};
    DatIcon icon;
    icon.size = pixelSize;
    icon.image.assign(image, image + needed);
    return icon;
}

DatBitmap datLoadBitmap(int handle, uint16_t id)
{
    bool ok = false;
    std::vector<uint8_t> const item = wholeItem(handle, id, ok);
    if (!ok)
        return {};
    constexpr uint32_t fileHeaderSize = 14;
    if (item.size() < fileHeaderSize + bitmapInfoHeaderSize || item[0] != 'B' || item[1] != 'M')
        return {};
    uint8_t const* header = item.data() + fileHeaderSize;
    uint32_t const headerSize = readLe32(header);
    uint64_t colourBytes = 0;
    if (headerSize < bitmapInfoHeaderSize || headerSize > item.size() - fileHeaderSize
        || !colourTableBytes(header, colourBytes))
        return {};
    DatBitmap bitmap;
    bitmap.width = int32_t(readLe32(header + 4));
    bitmap.height = int32_t(readLe32(header + 8));
    bitmap.bitsPerPixel = readLe16(header + 14);
    if (bitmap.width <= 0 || bitmap.height == 0 || bitmap.height == INT32_MIN)
        return {};
    uint32_t const rows = uint32_t(bitmap.height < 0 ? -bitmap.height : bitmap.height);
    uint64_t const infoEnd = uint64_t(fileHeaderSize) + headerSize + colourBytes;
    uint64_t const bitsOffset = readLe32(item.data() + 10) & ~1u; // rounded down to an even offset
    uint64_t const bitsSize = rowsBytes(uint32_t(bitmap.width), rows, bitmap.bitsPerPixel);
    if (infoEnd > item.size() || bitsOffset < infoEnd || bitsOffset > item.size()
        || bitsSize > item.size() - bitsOffset)
        return {};
    bitmap.info.assign(header, header + (infoEnd - fileHeaderSize));
    bitmap.bits.assign(item.data() + bitsOffset, item.data() + bitsOffset + bitsSize);
    return bitmap;
}
