#pragma once

// Block devices for tests: blocks kept in memory or in an image file, with an
// identify record, description texts and flags, reads that can be made to fail,
// and a record of every block written. Transfers may come from several threads at
// once, as on a real disk; they are served one at a time.

#include "platform/blockdev/BlockDev.h"
#include "runtime/PMem.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeBlockDev : public virtual BlockDev {
public:
    // The identify record: answered with this geometry, or the read fails.
    void setIdentify(uint16_t cylinders, uint16_t heads, uint16_t sectorsPerTrack);
    void failIdentify() { m_identify = false; }
    void setDescription(uint32_t index, std::string const& text);
    void failReadOf(uint32_t block) { m_failingReads.insert(block); }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    void setFlagMaskValue(uint32_t mask) { m_flagMask = mask; }

    // Blocks written, in order (one entry per block).
    std::vector<uint32_t> const& writtenBlocks() const { return m_writtenBlocks; }
    void clearWrittenBlocks() { m_writtenBlocks.clear(); }
    std::vector<uint32_t> const& flagWrites() const { return m_flagWrites; }
    Ref<PMem> attached() const { return m_attached; }

    uint32_t blockSize() override { return m_blockSize; }
    uint32_t blockCount() override { return m_blockCount; }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override { m_attached = memory; }
    Ref<String> description0() override { return text(0); }
    Ref<String> description1() override { return text(1); }
    Ref<String> description2() override { return text(2); }
    Ref<String> description3() override { return text(3); }
    Ref<String> description4() override { return text(4); }
    Ref<String> description5() override { return text(5); }
    Ref<String> description6() override { return text(6); }
    Ref<String> description7() override { return text(7); }
    uint32_t flagMask() override { return m_flagMask; }
    uint32_t flags() override { return m_flags; }
    void setFlags(uint32_t flags) override;
    uint32_t cacheSize() override { return 0x1234; }
    uint32_t spare() override { return 7; }

protected:
    FakeBlockDev(uint32_t blockCount, uint32_t blockSize);
    virtual bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) = 0;
    virtual bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) = 0;

private:
    Ref<String> text(uint32_t index);
    // Blocks of the transfer that lie on the device and can be read.
    uint32_t readable(uint32_t start, uint32_t count) const;

    uint32_t m_blockCount;
    uint32_t m_blockSize;
    bool m_identify = true;
    uint16_t m_identifyWords[3] = { 1000, 16, 63 };
    std::string m_texts[descriptionCount];
    bool m_hasText[descriptionCount] = {};
    std::set<uint32_t> m_failingReads;
    bool m_readOnly = false;
    uint32_t m_flagMask = 0x0F00030F;
    uint32_t m_flags = 0;
    std::vector<uint32_t> m_writtenBlocks;
    std::vector<uint32_t> m_flagWrites;
    Ref<PMem> m_attached;
    std::mutex m_transfers;
};

class MemoryBlockDev : public FakeBlockDev {
public:
    // Only the blocks touched take memory.
    static Ref<MemoryBlockDev> create(uint32_t blockCount, uint32_t blockSize = 512);
    // All blocks in one piece of memory, the first `size` bytes from `bytes`, the
    // rest zeros: quick to make and to read, for the fuzz targets.
    static Ref<MemoryBlockDev> create(uint32_t blockCount, uint32_t blockSize, uint8_t const* bytes, size_t size);

    // The bytes of block n (zero until written).
    uint8_t* block(uint32_t n);

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override;
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override;

private:
    MemoryBlockDev(uint32_t blockCount, uint32_t blockSize);
    std::map<uint32_t, std::vector<uint8_t>> m_blocks;
    std::vector<uint8_t> m_whole; // all blocks, when made in one piece
};

// Blocks of 512 bytes in an image file; the file's size sets the block count.
// With direct the file bypasses the host's page cache (O_DIRECT): buffers and
// transfers must then be 512-byte aligned.
class ImageFileBlockDev : public FakeBlockDev {
public:
    static Ref<ImageFileBlockDev> open(std::string const& path, bool direct = false);
    ~ImageFileBlockDev() override;

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override;
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override;

private:
    ImageFileBlockDev(int file, uint32_t blockCount);
    int m_file;
};

// BlockDev::create of the tests: devices registered under a name.
void registerTestDevice(std::string const& name, Ref<BlockDev> device);
void clearTestDevices();
