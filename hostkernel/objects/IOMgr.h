#pragma once

// A process's claims on I/O resources (class 0: memory-mapped ranges, class 1: I/O
// ports, class 2: 32-bit resources). One global trie per class holds a claim record
// per claimed key; a process's claim link joins its own list and the record's
// holder list. No kernel call reaches these claims on this host.

#include "hostkernel/objects/List.h"
#include "hostkernel/objects/ResMgr.h"

namespace HostKernel {

struct ClaimRecord;

struct ClaimLink {
    ListNode processNode; // first: the process list's node is the link itself
    ListNode holderNode;
    ClaimRecord* record = nullptr;
    uint32_t tag = 0;
    uint32_t key() const;
};

class _IOMgr : public _Obj {
public:
    static constexpr uint32_t classCount = 3;

    _IOMgr();
    ~_IOMgr() override;

    virtual ClaimLink* claim(uint32_t resourceClass, uint32_t key, bool shared);
    virtual void release(uint32_t resourceClass, ClaimLink* link);
    virtual ClaimLink* findOwn(uint32_t resourceClass, uint32_t key);
    virtual ClaimLink* findOwnWith(uint32_t resourceClass, uint32_t key, uint32_t tag);
    // The link after `after` in the process's list of the class (null starts).
    virtual ClaimLink* list(uint32_t resourceClass, ClaimLink* after);
    virtual uint32_t maxValue(uint32_t resourceClass);
    virtual uint32_t bitWidth(uint32_t resourceClass);

    // Sets up the global claim tries; false when one cannot be made.
    static bool setUpClasses();

private:
    bool validClass(uint32_t resourceClass);
    _List claims[classCount];
};

}
