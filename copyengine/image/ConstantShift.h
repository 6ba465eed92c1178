#pragma once

#include "copyengine/BlockShift.h"
#include "copyengine/CopyengineApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// Moves every block by the same number of blocks.
class COPYENGINE_API ConstantShift : public BlockShift {
public:
    // Empty Ref when memory is short.
    static Ref<ConstantShift> create(uint32_t value);

    ~ConstantShift() override;

    uint32_t shift(uint32_t block) override;

private:
    explicit ConstantShift(uint32_t value);

    uint32_t m_value;
};
