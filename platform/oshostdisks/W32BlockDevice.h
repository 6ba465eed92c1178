#pragma once

#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/DescribedBlockDevice.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <atomic>
#include <cstdint>

// A drive of the host (a disk, an image file, or a volume that holds only files) as
// a BlockDevice, for the block-device service. Its description: text 0 the bus,
// text 2 the host's number, text 4 the product (or "Volume C:"), text 6 the vendor,
// and text 7 the host description, eight lines (product, "physical" or "logical",
// bus, the disks under a volume, the number, access, file system, label), three
// numbers (a volume's free and total MiB and its drive type; 0 for a disk) and the
// origin ("given" on the command line or "found" by the host). Options: the drive lock
// (0x2000000) follows the host's lock, which a write takes first when it is not held,
// so that clearing it lets the drive go after writes too; the update requests
// (0x4000000 for a disk, 0x8000000 for a volume) are carried out and not kept.
class W32BlockDevice final : public DescribedBlockDevice {
public:
    // The host's drive of that number (0x80000000 | letter for a volume); empty
    // when the host opens nothing under it.
    static Ref<W32BlockDevice> open(HostDriveCalls const& calls, int32_t number);

    ~W32BlockDevice() override;

    bool isVolume() const { return m_volume; }

    uint32_t blockSize() override { return m_blockSize; }
    uint32_t blockCount() override { return m_blockCount; }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    uint32_t optionMask() override;
    uint32_t options() override { return m_options.load(); }
    uint32_t setOptions(uint32_t wanted) override;
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }
    uint32_t maxTransfer() override;

private:
    W32BlockDevice(HostDriveCalls const& calls, void* drive, uint32_t number, bool volume);
    // The host's text of that index (w32DriveGetInfo).
    Ref<String> hostText(uint32_t index);
    void describe();
    // Where a shared transfer lands: the attached memory at the offset, the count
    // cut to what fits; null when nothing does.
    uint8_t* sharedPlace(uint32_t& count, uint32_t byteOffset);
    // Takes the host's lock for writing unless it is held; false when refused.
    bool lockForWriting();

    HostDriveCalls m_calls;
    void* m_drive;
    uint32_t m_number;
    bool m_volume;
    uint32_t m_blockSize;
    uint32_t m_blockCount;
    // Changed by the request threads' writes and by setOptions alike.
    std::atomic<uint32_t> m_options;
    Ref<PMem> m_memory;
};
