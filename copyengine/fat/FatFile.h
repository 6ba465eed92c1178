#pragma once

#include "copyengine/ClusterRun.h"
#include "copyengine/CopyengineApi.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"
#include "runtime/String.h"
#include "runtime/WeakRef.h"

#include <cstdint>

class FATVolume;
class FatDirEntry;

// An open file (or directory) of a FAT volume: a byte stream over its cluster
// chain, read and written at a position between 0 and its size. Writing past
// the end takes clusters from the volume; sizes stay below 2 GiB. The file
// refers weakly to its volume: once the volume is gone every operation does
// nothing and answers 0. When the last reference goes, a writable file stores
// its size in its directory entry. One thread uses one file at a time.
//
// It has an input and an output face, each an Object; its counts live in the
// input face, and the reference operations of both faces lead there.
class COPYENGINE_API FatFile : public InStrm, public OutStrm {
public:
    // Over a directory item, its chain read from the item's first cluster. Empty
    // (logged) when the chain is broken: it starts outside the clusters or loops.
    static Ref<FatFile> create(Ref<FATVolume> const& volume, Ref<FatDirEntry> const& entry, bool readOnly);
    // Over a bare chain (the FAT32 root directory), writable, its size that of the chain.
    static Ref<FatFile> create(Ref<FATVolume> const& volume, uint32_t firstCluster);

    ~FatFile() override;

    uint32_t read(void* destination, uint32_t count) override;
    uint32_t write(void const* source, uint32_t count) override;

    virtual uint64_t getSize();
    // Relative: a positive offset moves forward, at most to the end; zero or a
    // negative one moves back by it. Absolute: a negative offset is ignored, any
    // other is cut at the size.
    virtual void seek(int64_t offset, bool relative);
    virtual uint64_t tell();
    // Ends the file at the position and gives the clusters after it back.
    virtual void truncate();
    // "system", "hidden" or "readonly" on when the value is "true", else off.
    virtual void setAttribute(Ref<String> name, Ref<String> value);

    // Empty for a file over a bare chain.
    Ref<FatDirEntry> entry() const;
    bool isReadOnly() const { return m_readOnly; }
    // A later opening for writing makes a shared read-only file writable.
    void allowWriting() { m_readOnly = false; }
    // The first cluster, 0 while the file has none.
    uint32_t firstCluster() const;

    KORVANE_REFCOUNT_OVERRIDES();

private:
    FatFile(Ref<FATVolume> const& volume, Ref<FatDirEntry> const& entry, Ref<ClusterRunList> const& runs,
            bool readOnly);
    uint32_t clustersHeld() const;
    // The cluster that holds the i-th cluster of the file; 0 when there is none.
    uint32_t clusterAt(uint32_t index) const;
    bool appendRuns(Ref<ClusterRunList> const& added);

    WeakRef<FATVolume> m_volume;
    Ref<FatDirEntry> m_entry;
    Ref<ClusterRunList> m_runs;
    bool m_readOnly;
    uint32_t m_position = 0;
    uint32_t m_size = 0;
};
