#pragma once

#include "platform/osdisks/OsdisksApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class PMem;

// A disk as a driver offers it to the block-device service (BlockdevService), which
// answers the disk request protocol by calling these operations from its own thread.
// Blocks are numbered from 0; transfers answer the blocks done. Other images call
// these by slot, so their order is fixed: slots 0 to 20 are the operations below,
// first in the table (after RefCount's), and the destructor comes after them.
class OSDISKS_API BlockDevice : public virtual Object {
public:
    virtual uint32_t blockSize() = 0;
    virtual uint32_t blockCount() = 0;
    // Transfers through the attached memory, at a byte offset into it; 0 without one.
    virtual uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) = 0;
    // Start 0xFFFFFFFF answers the 512-byte identify record with result 1 (0 when
    // the device has none).
    virtual uint32_t read(uint32_t start, uint32_t count, void* buffer) = 0;
    virtual uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) = 0;
    virtual uint32_t write(uint32_t start, uint32_t count, void const* buffer) = 0;
    // Keeps the memory for the shared transfers (an empty Ref detaches); true when kept.
    virtual bool attachShared(Ref<PMem> memory) = 0;
    // The eight description texts, in the order the protocol sends them.
    virtual Ref<String> info0() = 0;
    virtual Ref<String> info1() = 0;
    virtual Ref<String> info2() = 0;
    virtual Ref<String> info3() = 0;
    virtual Ref<String> info4() = 0;
    virtual Ref<String> info5() = 0;
    virtual Ref<String> info6() = 0;
    virtual Ref<String> info7() = 0;
    // The option bits a client may change, the bits in force, and a change of the
    // changeable bits (answers the bits in force afterwards).
    virtual uint32_t optionMask() = 0;
    virtual uint32_t options() = 0;
    virtual uint32_t setOptions(uint32_t wanted) = 0;
    // The drive's cache in bytes, 0 when unknown.
    virtual uint32_t cacheSize() = 0;
    // A query whose meaning is the device's own.
    virtual uint32_t spare() = 0;
    // The most blocks one Read or Write should carry; 0 leaves it to the service.
    virtual uint32_t maxTransfer() = 0;

    ~BlockDevice() override;

    // Description text by number (0-7); empty for any other number.
    Ref<String> info(uint32_t index);

protected:
    BlockDevice() = default;
};
