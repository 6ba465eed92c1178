#include "launcher/DatPacket.h"

#include "launcher/PacketFormat.h"
#include "runtime/ByteOrder.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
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
        entries.push_back({readLe16(raw + 1), uint32_t(offset), readLe32(raw + 8)});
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
