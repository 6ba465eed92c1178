#include "disk/sectorcopy/tests/support/ImageFileBlockDev.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint64_t blockBytes = 512;
}

ImageFileBlockDev::ImageFileBlockDev(int descriptor, uint32_t blocks)
    : m_descriptor(descriptor)
    , m_blocks(blocks)
{
}

ImageFileBlockDev::~ImageFileBlockDev()
{
    ::close(m_descriptor);
}

Ref<ImageFileBlockDev> ImageFileBlockDev::open(std::string const& path, bool writable, bool direct)
{
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_LARGEFILE;
    if (direct)
        flags |= O_DIRECT;
    int descriptor = ::open(path.c_str(), flags);
    if (descriptor < 0)
        return {};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        return {};
    }
    uint64_t blocks = uint64_t(status.st_size) / blockBytes;
    // Sizes above the block numbers of the interface are refused, not cut.
    if (blocks > 0xFFFFFFFFu) {
        ::close(descriptor);
        return {};
    }
    Ref<ImageFileBlockDev> device(new ImageFileBlockDev(descriptor, uint32_t(blocks)));
    if (!device)
        ::close(descriptor);
    return device;
}

uint32_t ImageFileBlockDev::transfer(bool toFile, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!buffer || start >= m_blocks)
        return 0;
    if (count > m_blocks - start)
        count = m_blocks - start;
    uint64_t done = 0;
    uint64_t const bytes = count * blockBytes;
    while (done < bytes) {
        off_t const at = off_t(start * blockBytes + done);
        ssize_t moved = toFile ? ::pwrite(m_descriptor, buffer + done, bytes - done, at)
                               : ::pread(m_descriptor, buffer + done, bytes - done, at);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            break;
        done += uint64_t(moved);
    }
    return uint32_t(done / blockBytes);
}

uint8_t* ImageFileBlockDev::shared(uint32_t byteOffset, uint32_t count)
{
    if (!m_memory || count == 0)
        return nullptr;
    // The whole transfer must lie inside the attached memory.
    uint64_t const end = byteOffset + count * blockBytes;
    if (end > m_memory->size())
        return nullptr;
    return m_memory->address(byteOffset);
}

uint32_t ImageFileBlockDev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return transfer(false, start, count, shared(byteOffset, count));
}

uint32_t ImageFileBlockDev::read(uint32_t start, uint32_t count, void* buffer)
{
    return transfer(false, start, count, static_cast<uint8_t*>(buffer));
}

uint32_t ImageFileBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return transfer(true, start, count, shared(byteOffset, count));
}

uint32_t ImageFileBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    return transfer(true, start, count, static_cast<uint8_t*>(const_cast<void*>(buffer)));
}
