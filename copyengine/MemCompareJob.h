#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/PoolJob.h"
#include "runtime/Ref.h"

#include <cstdint>

// Compares two memory areas of the same length.
class COPYENGINE_API MemCompareJob : public PoolJob {
public:
    // Empty when memory is short.
    static Ref<MemCompareJob> create();

    ~MemCompareJob() override;

    void set(void const* first, void const* second, uint32_t length);
    // True when the areas were equal at the last run.
    bool equal() const { return m_equal; }

protected:
    void work() override;

private:
    MemCompareJob() = default;

    void const* m_first = nullptr;
    void const* m_second = nullptr;
    uint32_t m_length = 0;
    bool m_equal = false;
};
