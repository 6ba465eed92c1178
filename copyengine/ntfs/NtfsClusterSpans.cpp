#include "copyengine/ntfs/NtfsClusterSpans.h"

#include "runtime/Heap.h"

#include <utility>

namespace {

template <class T> void siftDown(T* items, uint32_t root, uint32_t count)
{
    for (;;) {
        uint32_t largest = root;
        uint32_t const left = 2 * root + 1;
        uint32_t const right = left + 1;
        if (left < count && items[largest].first < items[left].first)
            largest = left;
        if (right < count && items[largest].first < items[right].first)
            largest = right;
        if (largest == root)
            return;
        std::swap(items[root], items[largest]);
        root = largest;
    }
}

// Heap sort by first cluster: no recursion and no worst case however the runs lie.
template <class T> void sortByFirst(T* items, uint32_t count)
{
    for (uint32_t i = count / 2; i > 0; --i)
        siftDown(items, i - 1, count);
    for (uint32_t end = count; end > 1; --end) {
        std::swap(items[0], items[end - 1]);
        siftDown(items, 0, end - 1);
    }
}

}

Ref<NtfsClusterSpans> NtfsClusterSpans::create(NtfsRunList const& runs)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < runs.count(); ++i)
        count += runs.get(i).sparse ? 0 : 1;
    Span* spans = nullptr;
    if (count > 0) {
        spans = static_cast<Span*>(Heap::alloc(count * uint32_t(sizeof(Span))));
        if (!spans)
            return Ref<NtfsClusterSpans>();
    }
    uint32_t filled = 0;
    for (uint32_t i = 0; i < runs.count(); ++i) {
        NtfsRun const run = runs.get(i);
        // The decoder keeps every run within the volume, so the end cannot wrap.
        if (!run.sparse)
            spans[filled++] = Span { run.lcn, run.lcn + run.length };
    }
    sortByFirst(spans, count);
    uint32_t merged = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (merged > 0 && spans[i].first <= spans[merged - 1].end) {
            if (spans[i].end > spans[merged - 1].end)
                spans[merged - 1].end = spans[i].end;
        } else {
            spans[merged++] = spans[i];
        }
    }
    Ref<NtfsClusterSpans> spanSet(new NtfsClusterSpans(spans, merged));
    if (!spanSet)
        Heap::free(spans);
    return spanSet;
}

NtfsClusterSpans::NtfsClusterSpans(Span* spans, uint32_t count)
    : m_spans(spans)
    , m_count(count)
{
}

NtfsClusterSpans::~NtfsClusterSpans()
{
    Heap::free(m_spans);
}

uint32_t NtfsClusterSpans::spanAfter(uint64_t cluster) const
{
    uint32_t low = 0;
    uint32_t high = m_count;
    while (low < high) {
        uint32_t const middle = low + (high - low) / 2;
        if (m_spans[middle].end <= cluster)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

uint64_t NtfsClusterSpans::nextIn(uint64_t cluster) const
{
    uint32_t const index = spanAfter(cluster);
    if (index == m_count)
        return none;
    return m_spans[index].first > cluster ? m_spans[index].first : cluster;
}

uint64_t NtfsClusterSpans::endOfSpan(uint64_t cluster) const
{
    uint32_t const index = spanAfter(cluster);
    if (index == m_count || m_spans[index].first > cluster)
        return cluster;
    return m_spans[index].end;
}
