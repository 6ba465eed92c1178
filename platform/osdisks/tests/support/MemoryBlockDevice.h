#pragma once

// A disk for the block-device service's tests: blocks in memory, an identify
// record, description texts, options under a mask, a block from which reads and
// writes fail, and a record of what the service attached.

#include "platform/osdisks/DescribedBlockDevice.h"
#include "runtime/PMem.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class MemoryBlockDevice : public DescribedBlockDevice {
public:
    static Ref<MemoryBlockDevice> create(uint32_t blockCount, uint32_t blockSize = 512);

    // The bytes of block n.
    uint8_t* block(uint32_t n) { return m_bytes.data() + size_t(n) * m_blockSize; }
    void fillPattern(uint32_t seed);

    void setText(uint32_t index, std::string const& text)
    {
        m_descriptions[index] = text.empty() ? Ref<String>() : String::create(text.c_str());
    }
    void setHasIdentify(bool has) { m_hasIdentify = has; }
    // Transfers stop before this block.
    void failFrom(uint32_t block) { m_failFrom = block; }
    void setMaxTransfer(uint32_t blocks) { m_maxTransfer = blocks; }
    void setOptionMask(uint32_t mask) { m_optionMask = mask; }
    // A device that keeps no memory: the service must transfer through read and write.
    void refuseMemory() { m_refuseMemory = true; }

    Ref<PMem> attachedMemory() const { return m_attached; }
    uint32_t attachCalls() const { return m_attachCalls; }
    uint32_t sharedCalls() const { return m_sharedCalls; }
    // The thread of the last shared transfer.
    std::thread::id sharedThread() const { return m_sharedThread; }
    // Blocks per read or write call, in order.
    std::vector<uint32_t> const& transferSizes() const { return m_transferSizes; }

    uint32_t blockSize() override { return m_blockSize; }
    uint32_t blockCount() override { return m_blockCount; }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    uint32_t optionMask() override { return m_optionMask; }
    uint32_t options() override { return m_options; }
    uint32_t setOptions(uint32_t wanted) override;
    uint32_t cacheSize() override { return 0x10000; }
    uint32_t spare() override { return 1; }
    uint32_t maxTransfer() override { return m_maxTransfer; }

private:
    MemoryBlockDevice(uint32_t blockCount, uint32_t blockSize);
    // Blocks of the transfer that can be done.
    uint32_t possible(uint32_t start, uint32_t count) const;

    uint32_t m_blockCount;
    uint32_t m_blockSize;
    std::vector<uint8_t> m_bytes;
    bool m_hasIdentify = true;
    uint32_t m_failFrom = 0xFFFFFFFF;
    uint32_t m_maxTransfer = 0;
    uint32_t m_optionMask = 0x10E;
    uint32_t m_options = 0x3;
    bool m_refuseMemory = false;
    Ref<PMem> m_attached;
    uint32_t m_attachCalls = 0;
    uint32_t m_sharedCalls = 0;
    std::thread::id m_sharedThread;
    std::vector<uint32_t> m_transferSizes;
};
