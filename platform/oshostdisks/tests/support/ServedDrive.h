#pragma once

// A drive of the host as the block device the host disk service serves, handed to
// code that takes a BlockDev (the tests' BlockDev::create finds only test devices).
// It forwards what the service's requests reach: the transfers, the attached
// memory, the texts and the options (the drive lock among them).

#include "platform/blockdev/BlockDev.h"
#include "platform/oshostdisks/W32BlockDevice.h"

class ServedDrive final : public BlockDev {
public:
    static Ref<BlockDev> create(Ref<W32BlockDevice> device);

    uint32_t blockSize() override;
    uint32_t blockCount() override;
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override;
    Ref<String> description0() override { return m_device->info0(); }
    Ref<String> description1() override { return m_device->info1(); }
    Ref<String> description2() override { return m_device->info2(); }
    Ref<String> description3() override { return m_device->info3(); }
    Ref<String> description4() override { return m_device->info4(); }
    Ref<String> description5() override { return m_device->info5(); }
    Ref<String> description6() override { return m_device->info6(); }
    Ref<String> description7() override { return m_device->info7(); }
    uint32_t flagMask() override { return m_device->optionMask(); }
    uint32_t flags() override { return m_device->options(); }
    void setFlags(uint32_t flags) override { m_device->setOptions(flags); }
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }

private:
    explicit ServedDrive(Ref<W32BlockDevice> device);

    Ref<W32BlockDevice> m_device;
};
