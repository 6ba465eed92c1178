/*
 * Keeps, per kind, a many-to-many relation between process ids and object ids as two tries of
 * nested tries that mirror each other: a pair stands under its pid in one and under its oid in the
 * other. Both ids must have been added before relate can join them, and removing an id also erases
 * it from the nested tries of the other side. RelationMaps picks the map by kind and adds or
 * removes a process in all of them. setRelationMaps has to come before the first call of
 * relationMaps.
 */
#include "hostkernel/objects/RelMap.h"

#include "runtime/Assert.h"

#include <new>

namespace HostKernel {

namespace {

// The leaves of the nested tries only mark presence.
char relationMarker;

RelationMaps* theRelationMaps = nullptr;

}

_RelMap::_RelMap()
    : _Obj(kindNone)
{
}

_RelMap::~_RelMap()
{
    // Each pass removes the key that first just found, so the loops end. After the first loop the
    // nested tries under byObject are empty, and the second has only those to free.
    uint32_t key;
    while (byProcess.first(key))
        removeProcess(key);
    while (byObject.first(key))
        removeObject(key);
}

bool _RelMap::addKey(_ResMgr& side, uint32_t key)
{
    auto* nested = new (std::nothrow) _ResMgr(32);
    if (!nested)
        return false;
    // insert refuses a key that is already there, so adding an id twice fails and leaves its
    // existing relations alone.
    if (!side.insert(key, nested)) {
        delete nested;
        return false;
    }
    return true;
}

bool _RelMap::addProcess(uint32_t pid)
{
    return addKey(byProcess, pid);
}
bool _RelMap::addObject(uint32_t oid)
{
    return addKey(byObject, oid);
}

bool _RelMap::relate(uint32_t pid, uint32_t oid)
{
    auto* objects = static_cast<_ResMgr*>(byProcess.find(pid));
    auto* processes = static_cast<_ResMgr*>(byObject.find(oid));
    if (!objects || !processes)
        return false;
    if (!objects->insert(oid, &relationMarker))
        return false;
    if (!processes->insert(pid, &relationMarker)) {
        // Takes back the first half, since a pair known to one side only would break the mirror.
        objects->erase(oid);
        return false;
    }
    return true;
}

void _RelMap::unrelate(uint32_t pid, uint32_t oid)
{
    if (auto* objects = static_cast<_ResMgr*>(byProcess.find(pid)))
        objects->erase(oid);
    if (auto* processes = static_cast<_ResMgr*>(byObject.find(oid)))
        processes->erase(pid);
}

bool _RelMap::hasRelation(uint32_t pid, uint32_t oid) const
{
    auto* objects = static_cast<_ResMgr*>(byProcess.find(pid));
    // One side is enough to ask, because relate and unrelate change both.
    return objects && objects->find(oid) != nullptr;
}

void _RelMap::removeKey(_ResMgr& side, _ResMgr& otherSide, uint32_t key)
{
    auto* nested = static_cast<_ResMgr*>(side.find(key));
    if (!nested)
        return;
    uint32_t other;
    while (nested->first(other)) {
        // With process 5 related to objects 7 and 9, this erases 5 from the nested tries of both
        // objects before the trie of 5 itself is deleted.
        if (auto* mirror = static_cast<_ResMgr*>(otherSide.find(other)))
            mirror->erase(key);
        nested->erase(other);
    }
    side.erase(key);
    delete nested;
}

void _RelMap::removeProcess(uint32_t pid)
{
    removeKey(byProcess, byObject, pid);
}
void _RelMap::removeObject(uint32_t oid)
{
    removeKey(byObject, byProcess, oid);
}

RelationMaps* RelationMaps::create()
{
    auto* all = new (std::nothrow) RelationMaps;
    if (!all)
        return nullptr;
    for (auto& map : all->maps) {
        map = new (std::nothrow) _RelMap;
        if (!map) {
            // Maps not made yet are still null, and deleting null does nothing, so a half-filled
            // set can be destroyed.
            delete all;
            return nullptr;
        }
    }
    return all;
}

RelationMaps::~RelationMaps()
{
    for (auto* map : maps)
        delete map;
}

bool RelationMaps::hasRelation(uint32_t kind, uint32_t pid, uint32_t oid) const
{
    return kind < kindCount && maps[kind]->hasRelation(pid, oid);
}

bool RelationMaps::relate(uint32_t kind, uint32_t pid, uint32_t oid)
{
    return kind < kindCount && maps[kind]->relate(pid, oid);
}

void RelationMaps::unrelate(uint32_t kind, uint32_t pid, uint32_t oid)
{
    if (kind < kindCount)
        maps[kind]->unrelate(pid, oid);
}

bool RelationMaps::addObject(uint32_t kind, uint32_t oid)
{
    return kind < kindCount && maps[kind]->addObject(oid);
}

void RelationMaps::removeObject(uint32_t kind, uint32_t oid)
{
    if (kind < kindCount)
        maps[kind]->removeObject(oid);
}

bool RelationMaps::addProcessAll(uint32_t pid)
{
    for (uint32_t kind = 0; kind < kindCount; ++kind) {
        if (!maps[kind]->addProcess(pid)) {
            // Starts at the map before the one that failed: a failure at kind 3 undoes 2, 1 and 0.
            while (kind-- > 0)
                maps[kind]->removeProcess(pid);
            return false;
        }
    }
    return true;
}

void RelationMaps::removeProcessAll(uint32_t pid)
{
    for (auto* map : maps)
        map->removeProcess(pid);
}

RelationMaps& relationMaps()
{
    if (!theRelationMaps)
        KORVANE_FATAL();
    return *theRelationMaps;
}

bool relationMapsReady()
{
    return theRelationMaps != nullptr;
}
void setRelationMaps(RelationMaps* maps)
{
    theRelationMaps = maps;
}

}
