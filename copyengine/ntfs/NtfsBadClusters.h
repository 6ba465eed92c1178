#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/ntfs/NtfsRun.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The clusters allocated to the bad-cluster stream, as runs sorted by cluster and
// merged where they touch, looked up by binary search.
class COPYENGINE_API NtfsBadClusters : public Object {
public:
    static constexpr uint64_t none = ~uint64_t(0);

    // From the run list of the "$Bad" stream; its sparse runs hold no cluster.
    static Ref<NtfsBadClusters> create(NtfsRunList const& runs);

    ~NtfsBadClusters() override;

    uint32_t runCount() const { return m_count; }
    // The first bad cluster at or after the cluster; none when there is none.
    uint64_t nextBad(uint64_t cluster) const;
    // The first cluster after the bad run holding the cluster; the cluster itself
    // when it is not bad.
    uint64_t endOfBadRun(uint64_t cluster) const;

private:
    struct Span {
        uint64_t first;
        uint64_t end; // exclusive
    };

    NtfsBadClusters(Span* spans, uint32_t count);
    // The first span that ends after the cluster (count when none).
    uint32_t spanAfter(uint64_t cluster) const;

    Span* m_spans;
    uint32_t m_count;
};
