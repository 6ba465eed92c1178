/*
 * Keeps a chained hash table whose key is the pair of directory cluster and entry index. Lookup
 * and insertion share one hash and one search, so a key has at most one node. A node outlives its
 * file: once the file has closed, a lookup finds the node but gives an empty Ref, and the node
 * stays until an insert for the same key reuses it or a sweep removes it. The sweep runs when a
 * new key would push the count past the number of buckets, and the table grows if that frees
 * nothing.
 */
#include "copyengine/fat/FatOpenFiles.h"

#include "copyengine/fat/FatFile.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"
#include "runtime/WeakRef.h"

#include <new>

namespace {
constexpr uint32_t bucketPrimes[] = { 193,     389,     769,      1543,     3079,     6151,     12289,
                                      24593,   49157,   98317,    196613,   393241,   786433,   1572869,
                                      3145739, 6291469, 12582917, 25165843, 50331653, 100663319 };
}

// Built by placement new in memory from Heap, so removing a node takes an explicit destructor
// call, which lets go of the weak reference, and then Heap::free.
struct FatOpenFiles::Node {
    uint32_t directoryCluster;
    uint32_t shortIndex;
    WeakRef<FatFile> file;
    Node* next;
};

namespace {
template <class T> T** newBuckets(uint32_t count)
{
    // The zero fill makes each bucket an empty chain, which lookups and the destructor rely on;
    // null means that memory was short.
    auto** buckets = static_cast<T**>(Heap::alloc(count * uint32_t(sizeof(T*))));
    if (buckets)
        Mem::fill8(buckets, count * uint32_t(sizeof(T*)), 0);
    return buckets;
}
}

FatOpenFiles::FatOpenFiles(Node** buckets, uint32_t bucketCount)
    : m_buckets(buckets)
    , m_bucketCount(bucketCount)
{
}

FatOpenFiles::~FatOpenFiles()
{
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
        Node* node = m_buckets[b];
        while (node) {
            // The successor is read first, as the node's memory is gone after the free.
            Node* const next = node->next;
            node->~Node();
            Heap::free(node);
            node = next;
        }
    }
    Heap::free(m_buckets);
}

Ref<FatOpenFiles> FatOpenFiles::create()
{
    Node** buckets = newBuckets<Node>(bucketPrimes[0]);
    if (!buckets)
        return Ref<FatOpenFiles>();
    // The map frees the bucket array in its destructor; when no map comes about, the array still
    // belongs to this function.
    Ref<FatOpenFiles> map(new FatOpenFiles(buckets, bucketPrimes[0]));
    if (!map)
        Heap::free(buckets);
    return map;
}

// Takes the key's eight bytes, low byte first, as digits in base 5, wrapping at 32 bits. Cluster 2
// with index 3 gives 2 * 78125 + 3 * 125 = 156625, which is bucket 102 of 193.
uint32_t FatOpenFiles::hash(uint32_t directoryCluster, uint32_t shortIndex)
{
    uint8_t key[8];
    for (uint32_t i = 0; i < 4; ++i) {
        key[i] = uint8_t(directoryCluster >> (8 * i));
        key[4 + i] = uint8_t(shortIndex >> (8 * i));
    }
    uint32_t h = 0;
    for (uint8_t c : key)
        h = h * 5 + c;
    return h;
}

FatOpenFiles::Node* FatOpenFiles::lookUp(uint32_t directoryCluster, uint32_t shortIndex)
{
    for (Node* node = m_buckets[hash(directoryCluster, shortIndex) % m_bucketCount]; node; node = node->next) {
        if (node->directoryCluster == directoryCluster && node->shortIndex == shortIndex)
            return node;
    }
    return nullptr;
}

Ref<FatFile> FatOpenFiles::find(uint32_t directoryCluster, uint32_t shortIndex)
{
    Node* const node = lookUp(directoryCluster, shortIndex);
    return node ? node->file.lock() : Ref<FatFile>();
}

bool FatOpenFiles::insert(uint32_t directoryCluster, uint32_t shortIndex, Ref<FatFile> const& file)
{
    if (Node* const node = lookUp(directoryCluster, shortIndex)) {
        // The node is reused, so the entry count stays as it is and no memory is needed.
        node->file = file;
        return true;
    }
    // With 193 buckets the 194th key gets here. One closed file among the entries is enough to
    // avoid growing.
    if (m_entryCount + 1 > m_bucketCount) {
        dropClosed();
        if (m_entryCount + 1 > m_bucketCount)
            grow();
    }
    void* memory = Heap::alloc(uint32_t(sizeof(Node)));
    if (!memory)
        return false;
    Node* const node = new (memory) Node { directoryCluster, shortIndex, WeakRef<FatFile>(file), nullptr };
    // Worked out after the possible growth, since that changes the bucket count.
    uint32_t const b = hash(directoryCluster, shortIndex) % m_bucketCount;
    node->next = m_buckets[b];
    m_buckets[b] = node;
    ++m_entryCount;
    return true;
}

void FatOpenFiles::dropClosed()
{
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
        // Points at the pointer that leads to the node, so the head of a chain is unlinked like
        // any other node. After a removal it stays put, as it already leads to the next node.
        Node** link = &m_buckets[b];
        while (Node* node = *link) {
            if (node->file.isAlive()) {
                link = &node->next;
                continue;
            }
            *link = node->next;
            node->~Node();
            Heap::free(node);
            --m_entryCount;
        }
    }
}

void FatOpenFiles::grow()
{
    uint32_t size = 0;
    for (uint32_t prime : bucketPrimes) {
        if (prime > m_bucketCount) {
            size = prime;
            break;
        }
    }
    // Past the last prime, or short of memory: the chains just get longer.
    Node** const buckets = size ? newBuckets<Node>(size) : nullptr;
    if (!buckets)
        return;
    // Nodes are relinked, not copied, so nothing can fail once the new array exists.
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
        Node* node = m_buckets[b];
        while (node) {
            Node* const next = node->next;
            uint32_t const target = hash(node->directoryCluster, node->shortIndex) % size;
            node->next = buckets[target];
            buckets[target] = node;
            node = next;
        }
    }
    Heap::free(m_buckets);
    m_buckets = buckets;
    m_bucketCount = size;
}
