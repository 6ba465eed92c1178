#pragma once

// A bit-keyed trie: a key is consumed low bit first, one level per bit, so every
// stored key has a leaf at depth `bits` that carries its (non-null) value.

#include "hostkernel/base/KernelObject.h"

#include <cstdint>

namespace HostKernel {

class _ResMgr : public _Obj {
public:
    explicit _ResMgr(uint32_t keyBits);
    ~_ResMgr() override;
    _ResMgr(_ResMgr const&) = delete;
    _ResMgr& operator=(_ResMgr const&) = delete;

    // False with last error 0x8501 when the key is present, false without an error
    // when a node cannot be made (nothing of this insert is left behind).
    bool insert(uint32_t key, void* data);
    bool erase(uint32_t key);
    void* find(uint32_t key) const;
    // The smallest stored key in bit-reversed order (child 0 first at every level).
    bool first(uint32_t& key) const;
    bool isEmpty() const;
    uint32_t keyBits() const { return bits; }

private:
    struct Node {
        Node* child[2] = { nullptr, nullptr };
        Node* parent = nullptr;
        void* data = nullptr;
    };

    Node* leaf(uint32_t key) const;
    static void freeTree(Node* node);

    uint32_t bits;
    Node root;
};

}
