#pragma once

#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/textio/OstextioApi.h"

#include <cstdint>

// An output stream that collects bytes in one heap block. Writes go to the
// current position and grow the block as needed (to the larger of the end of
// the write and twice the position); bytes of a grown block that nothing has
// written yet read 0. Other images call these by slot, so their order is fixed;
// as an OutStrm, its table holds OutStrm::write before them.
class OSTEXTIO_API MemOutStrm : public OutStrm {
public:
    // No block yet; empty Ref when memory is short.
    static Ref<MemOutStrm> create();

    ~MemOutStrm() override;

    // The whole count, or 0 when the block cannot grow (nothing is written then).
    uint32_t write(void const* source, uint32_t count) override;

    // Only to a position below the size; false changes nothing.
    virtual bool seek(uint32_t position);
    virtual uint32_t size();
    // 0 rewinds and keeps the bytes; above the capacity the block grows to exactly
    // that size; otherwise the size is cut (or raised within the block) and a
    // position at or past the new size goes back to 0. False only when memory is short.
    virtual bool resize(uint32_t size);
    virtual uint32_t capacity();
    virtual void* data();

private:
    MemOutStrm() = default;
    bool grow(uint32_t capacity);

    uint32_t m_capacity = 0;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    uint8_t* m_data = nullptr;
};
