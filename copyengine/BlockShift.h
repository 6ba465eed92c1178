#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"

#include <cstdint>

// How far a restore moves each block of a stored volume on its target.
class COPYENGINE_API BlockShift : public virtual Object {
public:
    ~BlockShift() override;

    // The number of blocks to add to the block's number.
    virtual uint32_t shift(uint32_t block) = 0;

protected:
    BlockShift() = default;
};
