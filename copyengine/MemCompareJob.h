#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/PoolJob.h"
#include "runtime/Ref.h"

#include <cstdint>

// Compares two memory areas of the same length; given a block size, it also
// counts the blocks that differ.
class COPYENGINE_API MemCompareJob : public PoolJob {
public:
    // Empty when memory is short.
    static Ref<MemCompareJob> create();

    ~MemCompareJob() override;

    void set(void const* first, void const* second, uint32_t length);
    // The areas are made of blocks of that size (0: not counted); a last part
    // shorter than a block counts as one.
    void setBlockSize(uint32_t blockSize) { m_blockSize = blockSize; }
    // True when the areas were equal at the last run.
    bool equal() const { return m_equal; }
    // The blocks that differed at the last run (0 without a block size).
    uint32_t differingBlocks() const { return m_differing; }

protected:
    void work() override;

private:
    MemCompareJob() = default;

    void const* m_first = nullptr;
    void const* m_second = nullptr;
    uint32_t m_length = 0;
    uint32_t m_blockSize = 0;
    bool m_equal = false;
    uint32_t m_differing = 0;
};
