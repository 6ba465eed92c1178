/*
 * Implements a binary trie from integer keys to non-null pointers. Insert, lookup and erase walk
 * down from the embedded root by one key bit per level, and leaf decides for them whether a key is
 * present. Insert makes the missing nodes and erase prunes the ones left without children, so a
 * branch stays only while it leads to a stored value; first relies on this to descend without ever
 * backing up. The values stay the caller's and are not freed here.
 */
#include "hostkernel/objects/ResMgr.h"

#include "hostkernel/posix/HostTls.h"
#include "runtime/KernelInterface.h"

#include <new>

namespace HostKernel {

_ResMgr::_ResMgr(uint32_t keyBits)
    : _Obj(kindResMgr)
    , bits(keyBits > 32 ? 32 : keyBits)
{
}

_ResMgr::~_ResMgr()
{
    freeTree(root.child[0]);
    freeTree(root.child[1]);
}

void _ResMgr::freeTree(Node* node)
{
    // Depth is at most 32, so recursion stays shallow.
    if (!node)
        return;
    freeTree(node->child[0]);
    freeTree(node->child[1]);
    delete node;
}

_ResMgr::Node* _ResMgr::leaf(uint32_t key) const
{
    Node const* node = &root;
    // With 3 bits, key 6 (binary 110) takes child 0, then child 1, then child 1.
    for (uint32_t level = 0; level < bits && node; ++level)
        node = node->child[(key >> level) & 1];
    if (!node || !node->data)
        return nullptr;
    return const_cast<Node*>(node);
}

bool _ResMgr::insert(uint32_t key, void* data)
{
    if (!data)
        return false;
    if (leaf(key)) {
        setTlsLastError(KernelError::keyPresent);
        return false;
    }
    Node* node = &root;
    Node* firstCreated = nullptr;
    for (uint32_t level = 0; level < bits; ++level) {
        uint32_t bit = (key >> level) & 1;
        if (!node->child[bit]) {
            Node* child = new (std::nothrow) Node;
            if (!child) {
                if (firstCreated) {
                    // The comparison yields the slot index, 1 when the branch hangs at child[1]
                    // and 0 otherwise. Cutting at the topmost new node leaves the nodes shared
                    // with other keys in place.
                    firstCreated->parent->child[firstCreated == firstCreated->parent->child[1]] = nullptr;
                    freeTree(firstCreated);
                }
                return false;
            }
            child->parent = node;
            node->child[bit] = child;
            if (!firstCreated)
                firstCreated = child;
        }
        node = node->child[bit];
    }
    node->data = data;
    return true;
}

bool _ResMgr::erase(uint32_t key)
{
    Node* node = leaf(key);
    if (!node)
        return false;
    node->data = nullptr;
    // Free the leaf and every node above it up to the nearest ancestor that keeps
    // another child.
    while (node != &root && !node->child[0] && !node->child[1] && !node->data) {
        Node* parent = node->parent;
        parent->child[parent->child[1] == node] = nullptr;
        delete node;
        node = parent;
    }
    return true;
}

void* _ResMgr::find(uint32_t key) const
{
    Node* node = leaf(key);
    return node ? node->data : nullptr;
}

bool _ResMgr::first(uint32_t& key) const
{
    Node const* node = &root;
    uint32_t found = 0;
    for (uint32_t level = 0; level < bits; ++level) {
        if (node->child[0]) {
            node = node->child[0];
        } else if (node->child[1]) {
            node = node->child[1];
            // With keys 1 and 2 stored, the answer is 2: its low bit is 0, so it lies under child
            // 0 of the root.
            found |= 1u << level;
        } else {
            return false;
        }
    }
    if (!node->data)
        return false;
    key = found;
    return true;
}

bool _ResMgr::isEmpty() const
{
    uint32_t key;
    return !first(key);
}

}
