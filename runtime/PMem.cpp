#include "runtime/PMem.h"

#include "runtime/Heap.h"
#include "runtime/VMem.h"

namespace {

// Pages committed by the kernel, with the start moved up to the alignment.
class PagePMem final : public PMem {
public:
    PagePMem(void* pages, uint8_t* start, uint32_t size)
        : m_pages(pages)
        , m_start(start)
        , m_size(size)
    {
    }

    ~PagePMem() override { VMem::free(m_pages); }

    uint32_t size() override { return m_size; }

    uint8_t* address(uint32_t offset) override { return offset < m_size ? m_start + offset : nullptr; }

private:
    void* m_pages;
    uint8_t* m_start;
    uint32_t m_size;
};

}

PMem::~PMem() = default;

Ref<PMem> PMem::create(uint32_t bytes, bool, uint32_t alignment)
{
    if (bytes == 0)
        return {};
    if (alignment == 0)
        alignment = Heap::pageSize;
    if ((alignment & (alignment - 1)) != 0)
        return {};
    // Pages are page-aligned already; only a larger alignment needs slack.
    uint32_t const slack = alignment > Heap::pageSize ? alignment - Heap::pageSize : 0;
    if (bytes > 0xFFFFFFFFu - Heap::pageSize - slack)
        return {};
    void* pages = VMem::commit(bytes + slack);
    if (!pages)
        return {};
    uintptr_t const base = reinterpret_cast<uintptr_t>(pages);
    uintptr_t const aligned = (base + alignment - 1) & ~uintptr_t(alignment - 1);
    Ref<PMem> memory(new PagePMem(pages, reinterpret_cast<uint8_t*>(aligned), bytes));
    if (!memory)
        VMem::free(pages);
    return memory;
}
