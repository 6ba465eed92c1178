#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class PMem;

// Option bits of a disk, carried in a block device's flags. A request to set
// options changes only the bits of the device's option mask.
namespace BlockDevOptions {
constexpr uint32_t always = 0x1;
constexpr uint32_t dma = 0x2;
constexpr uint32_t readLookAhead = 0x4;
constexpr uint32_t writeCache = 0x8;
constexpr uint32_t singleBlockPio = 0x100;
constexpr uint32_t multipleBlockPio = 0x200;
constexpr uint32_t lba48 = 0x400;
}

// Flag bits beyond the transfer options that callers set and test.
namespace BlockDevFlags {
constexpr uint32_t scanned = 0x1000000; // cleared on every drive after a scan
constexpr uint32_t driveLock = 0x2000000;
constexpr uint32_t diskUpdateRequest = 0x4000000; // written alone, after a copy
constexpr uint32_t volumeUpdateRequest = 0x8000000; // written alone, after a copy
// Reported by a device that is gone for good (its adapter no longer answers, or
// its service no longer does): every transfer fails from now on.
constexpr uint32_t gone = 0x10000000;
}

// A block device: drives, partitions, windows onto other devices, image files and
// the engine's devices all present themselves as one. Blocks are numbered from 0;
// transfers answer the number of blocks done, fewer than asked is a failure.
// Other images call these by slot, so their order is fixed.
class BlockDev : public virtual Object {
public:
    // Opens the disk that a driver service or the host offers under that name;
    // empty when none answers. Provided by the platform's block-device library.
    static Ref<BlockDev> create(Ref<String> name);

    // Reading this block with a count of 1 answers the 512-byte identify record
    // (ATA IDENTIFY layout: 16-bit word 1 cylinders, 3 heads, 6 sectors per track).
    static constexpr uint32_t identifyBlock = 0xFFFFFFFF;
    static constexpr uint32_t identifyBytes = 512;
    static constexpr uint32_t descriptionCount = 8;

    virtual uint32_t blockSize() = 0;
    virtual uint32_t blockCount() = 0;
    // Transfers through the attached memory, at a byte offset into it.
    virtual uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) = 0;
    virtual uint32_t read(uint32_t start, uint32_t count, void* buffer) = 0;
    virtual uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) = 0;
    virtual uint32_t write(uint32_t start, uint32_t count, void const* buffer) = 0;
    // Attaches physically contiguous memory for the shared transfers; an empty
    // Ref detaches.
    virtual void attach(Ref<PMem> const& memory) = 0;
    // The eight description texts. On the system's own disks text 4 is the display
    // name; under the host text 0 is the bus and text 7 the host's description.
    virtual Ref<String> description0() = 0;
    virtual Ref<String> description1() = 0;
    virtual Ref<String> description2() = 0;
    virtual Ref<String> description3() = 0;
    virtual Ref<String> description4() = 0;
    virtual Ref<String> description5() = 0;
    virtual Ref<String> description6() = 0;
    virtual Ref<String> description7() = 0;
    virtual uint32_t flagMask() = 0;
    virtual uint32_t flags() = 0;
    virtual void setFlags(uint32_t flags) = 0;
    virtual uint32_t cacheSize() = 0;
    // A last query whose meaning is the device's own; drives and partitions answer 0.
    virtual uint32_t spare() = 0;

    // Description text by number (0-7); empty for any other number.
    Ref<String> description(uint32_t index);

protected:
    BlockDev() = default;
};
