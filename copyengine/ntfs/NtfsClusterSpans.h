#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsRun.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// Clusters that runs of attributes hold (the bad-cluster stream's, or those every
// record in use claims), sorted by cluster and merged where they touch, looked up
// by binary search.
class COPYENGINE_API NtfsClusterSpans : public Object {
public:
    static constexpr uint64_t none = ~uint64_t(0);

    // From a run list; its sparse runs hold no cluster. The runs lie within the
    // volume (as the run list decoder keeps them).
    static Ref<NtfsClusterSpans> create(NtfsRunList const& runs);

    ~NtfsClusterSpans() override;

    uint32_t runCount() const { return m_count; }
    // The first cluster held at or after the cluster; none when there is none.
    uint64_t nextIn(uint64_t cluster) const;
    // The first cluster after the span holding the cluster; the cluster itself
    // when no span holds it.
    uint64_t endOfSpan(uint64_t cluster) const;
    // The highest cluster held; none when there is none.
    uint64_t highest() const { return m_count > 0 ? m_spans[m_count - 1].end - 1 : none; }

private:
    struct Span {
        uint64_t first;
        uint64_t end; // exclusive
    };

    NtfsClusterSpans(Span* spans, uint32_t count);
    // The first span that ends after the cluster (count when none).
    uint32_t spanAfter(uint64_t cluster) const;

    Span* m_spans;
    uint32_t m_count;
};
