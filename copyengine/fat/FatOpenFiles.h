#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class FatFile;

// The map of a volume's open files: from an item (the first cluster of its
// directory and the index of its short entry) to a weak reference to the file
// opened on it, so that opening an item that is open gives the same object.
// Buckets are counted in primes (193, then the next of 389, 769, 1543 ...)
// and grow when the entries outnumber them; entries of files that have closed
// are dropped then. Callers hold the volume's lock.
class COPYENGINE_API FatOpenFiles : public Object {
public:
    static Ref<FatOpenFiles> create();
    ~FatOpenFiles() override;

    // The live file of the item; empty when it has none.
    Ref<FatFile> find(uint32_t directoryCluster, uint32_t shortIndex);
    // Enters the file for the item, in place of a closed one; false when memory is short.
    bool insert(uint32_t directoryCluster, uint32_t shortIndex, Ref<FatFile> const& file);

    uint32_t bucketCount() const { return m_bucketCount; }
    uint32_t entryCount() const { return m_entryCount; }

private:
    struct Node;
    FatOpenFiles(Node** buckets, uint32_t bucketCount);
    static uint32_t hash(uint32_t directoryCluster, uint32_t shortIndex);
    Node* lookUp(uint32_t directoryCluster, uint32_t shortIndex);
    void dropClosed();
    void grow();

    Node** m_buckets;
    uint32_t m_bucketCount;
    uint32_t m_entryCount = 0;
};
