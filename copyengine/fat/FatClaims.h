#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// What the records of a FAT volume say of its clusters beyond each cluster's own
// table entry: the clusters that a link of the table or a directory entry claims
// (a chain runs through them, or a file or directory starts there), and the
// clusters of directories that the walk over the directory tree has read or is
// going to read, so that it reads each one once. Two bits a cluster; a number at
// or past the limit is neither claimed nor marked.
class COPYENGINE_API FatClaims : public Object {
public:
    // Bits for the clusters below limit; empty Ref when the memory cannot be had.
    static Ref<FatClaims> create(uint32_t limit);
    ~FatClaims() override;

    bool claimed(uint32_t cluster) const { return test(m_claimed, cluster); }
    void claim(uint32_t cluster) { set(m_claimed, cluster, true); }
    // The volume released the cluster itself (a file shortened): no chain of its
    // own claims it any more.
    void release(uint32_t cluster) { set(m_claimed, cluster, false); }

    // Marks the cluster as one whose directory entries the walk reads; false when
    // it was marked already.
    bool markDirectory(uint32_t cluster);

private:
    FatClaims(uint32_t* bits, uint32_t limit);
    bool test(uint32_t const* bits, uint32_t cluster) const
    {
        return cluster < m_limit && (bits[cluster / 32] >> (cluster % 32) & 1) != 0;
    }
    void set(uint32_t* bits, uint32_t cluster, bool on);

    uint32_t* m_bits;
    uint32_t m_limit;
    uint32_t* m_claimed;
    uint32_t* m_directories;
};
