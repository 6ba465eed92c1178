#pragma once

// Relation maps: which process may use which shared object. One map per kind;
// only shared and physical memory ever hold relations.

#include "hostkernel/objects/ResMgr.h"

namespace HostKernel {

class _RelMap : public _Obj {
public:
    _RelMap();
    ~_RelMap() override;

    bool addProcess(uint32_t pid);
    bool addObject(uint32_t oid);
    bool relate(uint32_t pid, uint32_t oid);
    void unrelate(uint32_t pid, uint32_t oid);
    bool hasRelation(uint32_t pid, uint32_t oid) const;
    void removeProcess(uint32_t pid);
    void removeObject(uint32_t oid);

private:
    static bool addKey(_ResMgr& side, uint32_t key);
    static void removeKey(_ResMgr& side, _ResMgr& otherSide, uint32_t key);

    _ResMgr byProcess { 32 };
    _ResMgr byObject { 32 };
};

// The 23 kind-indexed maps (made by the start-up step "Init Thread Helper").
class RelationMaps {
public:
    static RelationMaps* create();
    ~RelationMaps();

    bool hasRelation(uint32_t kind, uint32_t pid, uint32_t oid) const;
    bool relate(uint32_t kind, uint32_t pid, uint32_t oid);
    void unrelate(uint32_t kind, uint32_t pid, uint32_t oid);
    bool addObject(uint32_t kind, uint32_t oid);
    void removeObject(uint32_t kind, uint32_t oid);
    bool addProcessAll(uint32_t pid);
    void removeProcessAll(uint32_t pid);

private:
    RelationMaps() = default;
    _RelMap* maps[kindCount] = {};
};

RelationMaps& relationMaps();
bool relationMapsReady();
void setRelationMaps(RelationMaps* maps);

}
