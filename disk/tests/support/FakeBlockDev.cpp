// Image files beyond 2 GiB on the 32-bit host.
#define _FILE_OFFSET_BITS 64

#include "disk/tests/support/FakeBlockDev.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

FakeBlockDev::FakeBlockDev(uint32_t blockCount, uint32_t blockSize)
    : m_blockCount(blockCount)
    , m_blockSize(blockSize)
{
}

void FakeBlockDev::setIdentify(uint16_t cylinders, uint16_t heads, uint16_t sectorsPerTrack)
{
    m_identify = true;
    m_identifyWords[0] = cylinders;
    m_identifyWords[1] = heads;
    m_identifyWords[2] = sectorsPerTrack;
}

// Presence is kept apart from the text, so a description set to an empty text still differs from
// one that was not set, which reads as an empty Ref.
void FakeBlockDev::setDescription(uint32_t index, std::string const& text)
{
    m_texts[index] = text;
    m_hasText[index] = true;
}

Ref<String> FakeBlockDev::text(uint32_t index)
{
    if (!m_hasText[index])
        return Ref<String>();
    return String::create(m_texts[index].c_str());
}

// Clips the transfer to the device's end, then cuts it at the first failing block. On 100 blocks,
// a read of 5 from 98 gives 2; if block 99 is set to fail, it gives 1.
uint32_t FakeBlockDev::readable(uint32_t start, uint32_t count) const
{
    if (start >= m_blockCount)
        return 0;
    uint32_t n = std::min<uint64_t>(count, uint64_t(m_blockCount) - start);
    for (uint32_t i = 0; i < n; ++i) {
        if (m_failingReads.count(start + i))
            return i;
    }
    return n;
}

uint32_t FakeBlockDev::read(uint32_t start, uint32_t count, void* buffer)
{
    // The identify block number is a request for the record, not a position on the device, so it
    // is handled before any range check. Only a single-block read is answered, and the buffer must
    // hold identifyBytes.
    if (start == identifyBlock) {
        if (count != 1 || !m_identify)
            return 0;
        uint8_t* record = static_cast<uint8_t*>(buffer);
        std::memset(record, 0, identifyBytes);
        // Cylinders, heads and sectors go to 16-bit words 1, 3 and 6, low byte first: 1000
        // cylinders (0x03E8) puts 0xE8 in byte 2 and 0x03 in byte 3.
        uint32_t const words[3] = { 1, 3, 6 };
        for (uint32_t i = 0; i < 3; ++i) {
            record[2 * words[i]] = uint8_t(m_identifyWords[i]);
            record[2 * words[i] + 1] = uint8_t(m_identifyWords[i] >> 8);
        }
        return 1;
    }
    uint32_t const n = readable(start, count);
    std::lock_guard<std::mutex> guard(m_transfers);
    // A shortened read still returns the blocks it got, but a failure in the storage itself
    // returns 0 for the whole transfer.
    return n && readBlocks(start, n, static_cast<uint8_t*>(buffer)) ? n : 0;
}

uint32_t FakeBlockDev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    if (!m_attached)
        return 0;
    uint32_t const n = readable(start, count);
    uint8_t* target = m_attached->address(byteOffset);
    // The sum is made in 64 bits so that a large offset cannot wrap past the size check. It uses
    // the clipped count, so a request running off the device needs room only for the blocks that
    // exist.
    if (!n || !target || uint64_t(byteOffset) + uint64_t(n) * m_blockSize > m_attached->size())
        return 0;
    std::lock_guard<std::mutex> guard(m_transfers);
    return readBlocks(start, n, target) ? n : 0;
}

uint32_t FakeBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (m_readOnly || start >= m_blockCount)
        return 0;
    uint32_t const n = std::min<uint64_t>(count, uint64_t(m_blockCount) - start);
    std::lock_guard<std::mutex> guard(m_transfers);
    if (!writeBlocks(start, n, static_cast<uint8_t const*>(buffer)))
        return 0;
    // Blocks are recorded only once the storage has taken them, and under the lock, so the entries
    // of one transfer stay together in the order of the writes.
    for (uint32_t i = 0; i < n; ++i)
        m_writtenBlocks.push_back(start + i);
    return n;
}

uint32_t FakeBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    if (!m_attached)
        return 0;
    uint8_t* source = m_attached->address(byteOffset);
    uint32_t const n = start < m_blockCount ? std::min<uint64_t>(count, uint64_t(m_blockCount) - start) : 0;
    if (!n || !source || uint64_t(byteOffset) + uint64_t(n) * m_blockSize > m_attached->size())
        return 0;
    // The lock is left to write(): the mutex is not recursive, so taking it here as well would
    // deadlock. The read-only check and the record of written blocks come from there too.
    return write(start, n, source);
}

void FakeBlockDev::setFlags(uint32_t flags)
{
    m_flags = flags;
    // Each call is logged, even one that repeats the current value.
    m_flagWrites.push_back(flags);
}

Ref<MemoryBlockDev> MemoryBlockDev::create(uint32_t blockCount, uint32_t blockSize)
{
    return Ref<MemoryBlockDev>(new MemoryBlockDev(blockCount, blockSize));
}

MemoryBlockDev::MemoryBlockDev(uint32_t blockCount, uint32_t blockSize)
    : FakeBlockDev(blockCount, blockSize)
{
}

Ref<MemoryBlockDev> MemoryBlockDev::create(uint32_t blockCount, uint32_t blockSize, uint8_t const* bytes, size_t size)
{
    Ref<MemoryBlockDev> device(new MemoryBlockDev(blockCount, blockSize));
    // A non-empty m_whole is what switches the other methods to the single buffer. Input longer
    // than the device is cut off, and shorter input leaves zeros behind it.
    device->m_whole.assign(size_t(blockCount) * blockSize, 0);
    if (bytes && size > 0)
        std::memcpy(device->m_whole.data(), bytes, std::min(size, device->m_whole.size()));
    return device;
}

// In the single buffer n is not checked and must be below the block count. Otherwise the block is
// created zeroed on first use; map nodes do not move, so the pointer stays good as more blocks are
// added.
uint8_t* MemoryBlockDev::block(uint32_t n)
{
    if (!m_whole.empty())
        return m_whole.data() + size_t(n) * blockSize();
    std::vector<uint8_t>& bytes = m_blocks[n];
    if (bytes.empty())
        bytes.assign(blockSize(), 0);
    return bytes.data();
}

bool MemoryBlockDev::readBlocks(uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!m_whole.empty()) {
        std::memcpy(buffer, block(start), size_t(count) * blockSize());
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Looks the block up instead of calling block(), so reading an untouched block yields
        // zeros without allocating it.
        auto found = m_blocks.find(start + i);
        uint8_t* target = buffer + size_t(i) * blockSize();
        if (found == m_blocks.end())
            std::memset(target, 0, blockSize());
        else
            std::memcpy(target, found->second.data(), blockSize());
    }
    return true;
}

bool MemoryBlockDev::writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer)
{
    if (!m_whole.empty()) {
        std::memcpy(block(start), buffer, size_t(count) * blockSize());
        return true;
    }
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(block(start + i), buffer + size_t(i) * blockSize(), blockSize());
    return true;
}

Ref<ImageFileBlockDev> ImageFileBlockDev::open(std::string const& path, bool direct)
{
    int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (file < 0)
        return Ref<ImageFileBlockDev>();
    struct stat info {};
    // A size whose block count would not fit 32 bits is refused. The division rounds down: a
    // 1300-byte file has 2 blocks, and its last 276 bytes are out of reach.
    if (fstat(file, &info) != 0 || info.st_size / 512 > 0xFFFFFFFFll) {
        ::close(file);
        return Ref<ImageFileBlockDev>();
    }
    // The device owns the descriptor from here on and closes it in its destructor.
    return Ref<ImageFileBlockDev>(new ImageFileBlockDev(file, uint32_t(info.st_size / 512)));
}

ImageFileBlockDev::ImageFileBlockDev(int file, uint32_t blockCount)
    : FakeBlockDev(blockCount, 512)
    , m_file(file)
{
}

ImageFileBlockDev::~ImageFileBlockDev()
{
    ::close(m_file);
}

bool ImageFileBlockDev::readBlocks(uint32_t start, uint32_t count, uint8_t* buffer)
{
    size_t const bytes = size_t(count) * 512;
    // The cast comes before the multiplication so that the offset is computed in 64 bits: block
    // 5000000 starts at byte 2560000000, beyond a signed 32-bit offset. A short read counts as a
    // failure.
    return pread(m_file, buffer, bytes, off_t(start) * 512) == ssize_t(bytes);
}

bool ImageFileBlockDev::writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer)
{
    size_t const bytes = size_t(count) * 512;
    return pwrite(m_file, buffer, bytes, off_t(start) * 512) == ssize_t(bytes);
}

namespace {
std::map<std::string, Ref<BlockDev>>& registry()
{
    // Never destroyed: the devices must not outlive the runtime at exit.
    static auto* devices = new std::map<std::string, Ref<BlockDev>>();
    return *devices;
}
}

void registerTestDevice(std::string const& name, Ref<BlockDev> device)
{
    // Registering a name again replaces the earlier device.
    registry()[name] = device;
}

void clearTestDevices()
{
    registry().clear();
}

// Hands out the registered device itself, not a new one, so callers using the same name share its
// contents, flags and write record. An empty or unknown name gives an empty Ref.
Ref<BlockDev> BlockDev::create(Ref<String> name)
{
    if (!name)
        return Ref<BlockDev>();
    std::string key(name->length(), '\0');
    name->copyTo(0, name->length(), key.data());
    auto found = registry().find(key);
    return found == registry().end() ? Ref<BlockDev>() : found->second;
}
