#pragma once

// A process: a kernel record with its own handle tables, address regions and
// threads; ProcRef is how handles and process ids reach it.

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/base/ObjDb.h"
#include "hostkernel/objects/IOMgr.h"
#include "hostkernel/objects/RegionList.h"

namespace HostKernel {

class ThdRef;

struct ProcessMemoryInfo {
    uint32_t reservedPages = 0;
    uint32_t zero = 0;
    uint32_t threadCount = 0;
};

class ProcRef : public _RefObj {
public:
    explicit ProcRef(_Proc* target)
        : _RefObj(kindProcRef)
        , process(target)
    {
    }

    // Makes the process the one to remove; answers whether it was alive.
    virtual bool requestRemoval();
    virtual bool counter(uint32_t& out);
    virtual bool privilege(uint32_t& out);
    virtual bool memoryInfo(ProcessMemoryInfo& out);
    virtual bool copyName(char* destination, uint32_t capacity);
    virtual bool createdTick(uint32_t& out);
    virtual bool isProcess(_Proc* candidate);
    virtual bool handleCount(uint32_t kind, uint32_t& out);

    _Proc* process;
    uint8_t alive = 1;
    uint32_t exitCode = 0;
};

class _Proc : public _Obj {
public:
    // A new process with its tables; every process but the kernel's own gets a
    // process id and joins all relation maps. A parent thread awaits it. Null on
    // failure.
    static _Proc* create(char const* name, uint32_t privilege, ThdRef* parentThread, bool kernelOwn);
    // Deletes a process that holds no threads: its handles, its id and its record.
    static void destroy(_Proc* process);

    _ObjDb& table(uint32_t kind) { return *tables[kind < kindCount ? kind : 0]; }
    void setName(char const* newName);
    // Unregisters, closes and releases every handle of every table.
    void releaseAllHandles();
    uint32_t reservedBytes() const { return regions.totalBytes(); }

    char* name = nullptr;
    uint32_t privilege = 0;
    uint32_t createdTick = 0;
    uint32_t startData = 0;
    uint32_t startSize = 0;
    uint32_t exitCode = 0;
    ThdRef* parentThread = nullptr;
    RegionList regions;
    ProcRef* procRef = nullptr;
    uint32_t pid = 0;
    _ObjDb* tables[kindCount] = {};
    _IOMgr* ioManager = nullptr;
    uint32_t threadCount = 0;
    uint8_t dying = 0;
    uint32_t spareCounter = 0;

private:
    _Proc()
        : _Obj(kindProc)
    {
    }
    ~_Proc() override;
};

// Removal of a process, run by the monitor thread: marks it dead, ends its threads
// one by one, tells its creator and deletes it.
void removeProcess(_Proc* process);

// The kernel's own process, made by the start-up.
_Proc* selfProcess();
void setSelfProcess(_Proc* process);

}
