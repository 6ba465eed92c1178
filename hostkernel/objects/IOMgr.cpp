/*
 * Grants and takes back claims on numbered keys in three resource classes. A claim looks the key
 * up in the tries that all managers share, joins or creates its record, and hands back a link that
 * the same manager later releases. A record lives exactly as long as it has holders: the first
 * claim creates it and the last release erases it. setUpClasses has to succeed first, since until
 * then each class is refused with last error outOfRange.
 */
#include "hostkernel/objects/IOMgr.h"

#include "hostkernel/machine/MachineCommands.h"
#include "hostkernel/posix/HostTls.h"

#include <new>

namespace HostKernel {

// One claimed key with its holders. The first claimer decides `shared`, and later claims are
// measured against it.
struct ClaimRecord {
    uint32_t key = 0;
    bool shared = false;
    _List holders;
};

uint32_t ClaimLink::key() const
{
    return record ? record->key : 0;
}

namespace {

// Null until setUpClasses has run; validClass relies on that to refuse a class that is not ready.
_ResMgr* classTries[_IOMgr::classCount] = {};
uint32_t classWidths[_IOMgr::classCount] = { 0, 16, 32 };

}

bool _IOMgr::setUpClasses()
{
    // One entry can stand for all three, because a failed set-up sets each of them back to null
    // and so can be tried again.
    if (classTries[0])
        return true;
    // Class 0 is as wide as the bits needed for the machine's value 9.
    uint32_t limit = machineCommand(9, 0, 0, 0, 0);
    uint32_t width = 0;
    // Finds the smallest width with 2^width >= limit: 0x1000 gives 12, 0x1001 gives 13, and 0 or 1
    // gives 0.
    while (width < 32 && (1ull << width) < limit)
        ++width;
    classWidths[0] = width;
    for (uint32_t i = 0; i < classCount; ++i) {
        classTries[i] = new (std::nothrow) _ResMgr(classWidths[i]);
        if (!classTries[i]) {
            for (auto*& trie : classTries) {
                delete trie;
                trie = nullptr;
            }
            return false;
        }
    }
    return true;
}

_IOMgr::_IOMgr()
    : _Obj(kindIOMgr)
{
}

_IOMgr::~_IOMgr()
{
    // release also erases records that lose their last holder here. A class that was never set up
    // has an empty list, as claim refuses it, so the loop ends.
    for (uint32_t resourceClass = 0; resourceClass < classCount; ++resourceClass)
        while (!claims[resourceClass].isEmpty())
            release(resourceClass, reinterpret_cast<ClaimLink*>(claims[resourceClass].head()));
}

bool _IOMgr::validClass(uint32_t resourceClass)
{
    if (resourceClass >= classCount || !classTries[resourceClass]) {
        setTlsLastError(KernelError::outOfRange);
        return false;
    }
    return true;
}

uint32_t _IOMgr::bitWidth(uint32_t resourceClass)
{
    return validClass(resourceClass) ? classWidths[resourceClass] : 0;
}

uint32_t _IOMgr::maxValue(uint32_t resourceClass)
{
    if (!validClass(resourceClass))
        return 0;
    uint32_t width = classWidths[resourceClass];
    // A 32-bit value must not be shifted by 32, so the full width is answered apart; width 16
    // gives 0xFFFF and width 0 gives 0.
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

ClaimLink* _IOMgr::claim(uint32_t resourceClass, uint32_t key, bool shared)
{
    if (!validClass(resourceClass))
        return nullptr;
    if (key > maxValue(resourceClass)) {
        setTlsLastError(KernelError::outOfRange);
        return nullptr;
    }
    _ResMgr& trie = *classTries[resourceClass];
    auto* record = static_cast<ClaimRecord*>(trie.find(key));
    bool created = false;
    if (record) {
        // Sharing needs both sides to agree: an exclusive claim, old or new, is refused on a held
        // key, even when the holder is this same manager.
        if (!record->shared || !shared)
            return nullptr;
    } else {
        record = new (std::nothrow) ClaimRecord;
        if (!record)
            return nullptr;
        record->key = key;
        record->shared = shared;
        if (!trie.insert(key, record)) {
            delete record;
            return nullptr;
        }
        created = true;
    }
    auto* link = new (std::nothrow) ClaimLink;
    if (!link) {
        // Only a record made by this call is undone; one found in the trie still belongs to its
        // other holders.
        if (created) {
            trie.erase(key);
            delete record;
        }
        return nullptr;
    }
    link->record = record;
    record->holders.insertBack(&link->holderNode);
    claims[resourceClass].insertBack(&link->processNode);
    return link;
}

void _IOMgr::release(uint32_t resourceClass, ClaimLink* link)
{
    if (!validClass(resourceClass) || !link)
        return;
    // Read before the link is deleted, because the record is still needed to unlink the holder and
    // perhaps to be erased.
    ClaimRecord* record = link->record;
    claims[resourceClass].remove(&link->processNode);
    record->holders.remove(&link->holderNode);
    delete link;
    if (record->holders.isEmpty()) {
        classTries[resourceClass]->erase(record->key);
        delete record;
    }
}

// One process can hold several links to a shared key; the tag tells them apart. claim leaves the
// tag at 0.
ClaimLink* _IOMgr::findOwnWith(uint32_t resourceClass, uint32_t key, uint32_t tag)
{
    if (!validClass(resourceClass))
        return nullptr;
    for (ListNode* node = claims[resourceClass].head(); node; node = node->next) {
        auto* link = reinterpret_cast<ClaimLink*>(node);
        if (link->key() == key && link->tag == tag)
            return link;
    }
    return nullptr;
}

// Returns the oldest matching claim, since claim appends to the list.
ClaimLink* _IOMgr::findOwn(uint32_t resourceClass, uint32_t key)
{
    if (!validClass(resourceClass))
        return nullptr;
    for (ListNode* node = claims[resourceClass].head(); node; node = node->next) {
        auto* link = reinterpret_cast<ClaimLink*>(node);
        if (link->key() == key)
            return link;
    }
    return nullptr;
}

ClaimLink* _IOMgr::list(uint32_t resourceClass, ClaimLink* after)
{
    if (!validClass(resourceClass))
        return nullptr;
    ListNode* node = after ? after->processNode.next : claims[resourceClass].head();
    return reinterpret_cast<ClaimLink*>(node);
}

}
