#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// A byte range of a block of transfer memory presented as a block of its own, so
// that several transfer buffers can be carved out of the one block a device has
// attached. Offsets given to the window count from the window's start.
class COPYENGINE_API PMemWindow : public PMem {
public:
    PMemWindow(Ref<PMem> inner, uint32_t offset, uint32_t size);
    ~PMemWindow() override;

    uint32_t id() override;
    bool map(uint32_t process) override;
    bool unmap(uint32_t process) override;
    uint32_t size() override;
    uint8_t* addressAt(uint32_t offset) override;
    uint8_t* address() override;
    uint32_t physicalAt(uint32_t offset) override;
    uint32_t physicalAddress() override;

    // Where the window lies in the inner block.
    uint32_t offset() const { return m_offset; }

private:
    Ref<PMem> m_inner;
    uint32_t m_offset;
    uint32_t m_size;
};
