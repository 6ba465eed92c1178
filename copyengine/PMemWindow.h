#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// A byte range of a block of transfer memory presented as a block of its own, so
// that several transfer buffers can be carved out of the one block a device has
// attached. Offsets given to the window count from the window's start; a device
// that has the inner block attached is given offset() + the window's offsets.
class COPYENGINE_API PMemWindow : public PMem {
public:
    // The range must lie inside the inner block.
    PMemWindow(Ref<PMem> inner, uint32_t offset, uint32_t size);
    ~PMemWindow() override;

    uint32_t size() override;
    // Null at or beyond the window's size.
    uint8_t* address(uint32_t offset) override;

    uint32_t offset() const { return m_offset; }
    Ref<PMem> inner() const { return m_inner; }

private:
    Ref<PMem> m_inner;
    uint32_t m_offset;
    uint32_t m_size;
};
