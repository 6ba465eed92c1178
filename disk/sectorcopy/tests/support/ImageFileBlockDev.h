#pragma once

// A block device over a host image file (512-byte blocks), for tests and host
// tools of the sector copy. Reads and writes go straight to the file with
// pread/pwrite; with `direct` the file is opened O_DIRECT, bypassing the host's
// page cache (buffers and offsets are then 512-byte aligned, as the copy's are).

#include "disk/BlockDev.h"
#include "runtime/PMem.h"

#include <cstdint>
#include <string>

class ImageFileBlockDev final : public BlockDev {
public:
    // Empty when the file cannot be opened.
    static Ref<ImageFileBlockDev> open(std::string const& path, bool writable, bool direct = false);

    ~ImageFileBlockDev() override;

    uint32_t blockSize() override { return 512; }
    uint32_t blockCount() override { return m_blocks; }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override { m_memory = memory; }
    Ref<String> description0() override { return {}; }
    Ref<String> description1() override { return {}; }
    Ref<String> description2() override { return {}; }
    Ref<String> description3() override { return {}; }
    Ref<String> description4() override { return {}; }
    Ref<String> description5() override { return {}; }
    Ref<String> description6() override { return {}; }
    Ref<String> description7() override { return {}; }
    uint32_t flagMask() override { return 0; }
    uint32_t flags() override { return m_flags; }
    void setFlags(uint32_t flags) override { m_flags = flags; }
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }

    bool isAttached() const { return bool(m_memory); }

private:
    ImageFileBlockDev(int descriptor, uint32_t blocks);
    uint32_t transfer(bool toFile, uint32_t start, uint32_t count, uint8_t* buffer);
    uint8_t* shared(uint32_t byteOffset, uint32_t count);

    int m_descriptor;
    uint32_t m_blocks;
    uint32_t m_flags = 0;
    Ref<PMem> m_memory;
};
