/*
 * Implements the memory calls: a process's own regions, shared blocks and physical blocks. A
 * shared or physical block is one root in the global table with a view per open, and both kinds go
 * through the same templates. Creating or opening a block leads through openNewRoot or
 * openRootById to countedView, which counts the view for its process and for the root; close()
 * takes both counts back. Users decide how long a root can be found by id, references decide when
 * its destructor returns the memory, and relations decide which processes may open it.
 */
#include "hardware/device/HardwareBus.h"
#include "hardware/device/PhysicalPool.h"
#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/PMem.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/RegionList.h"
#include "hostkernel/objects/RelMap.h"
#include "hostkernel/objects/ShMem.h"
#include "hostkernel/posix/HostTls.h"
#include "hostkernel/posix/HostVirtualMemory.h"

#include <cstring>
#include <new>

namespace HostKernel {

namespace {

// What one process holds of a shared or physical block.
struct ProcessUse {
    // Views this process has open; a fresh entry stays at 0 until countedView raises it.
    uint32_t count = 0;
    // Used for physical blocks alone.
    uint32_t address = 0;
};

// Null means no entry or, with create set, no memory or a failed insert. A new entry whose view
// cannot then be allocated stays at count 0 until a later open uses it or freeUses clears it.
ProcessUse* useOf(_ResMgr& perProcess, uint32_t pid, bool create)
{
    auto* use = static_cast<ProcessUse*>(perProcess.find(pid));
    if (use || !create)
        return use;
    use = new (std::nothrow) ProcessUse;
    if (use && !perProcess.insert(pid, use)) {
        delete use;
        use = nullptr;
    }
    return use;
}

// One open fewer; the entry goes at 0.
void dropUse(_ResMgr& perProcess, uint32_t pid)
{
    auto* use = static_cast<ProcessUse*>(perProcess.find(pid));
    if (!use)
        return;
    if (--use->count == 0) {
        perProcess.erase(pid);
        delete use;
    }
}

// Asks for the first key afresh on each turn, because erasing changes the map being walked.
void freeUses(_ResMgr& perProcess)
{
    uint32_t pid;
    while (perProcess.first(pid)) {
        delete static_cast<ProcessUse*>(perProcess.find(pid));
        perProcess.erase(pid);
    }
}

// One user fewer; the last one takes the block out of the relation map and the
// global table.
template <typename Root> void dropUser(Root* root, uint32_t kind)
{
    // From 2 users the count falls to 1 and the root stays findable; from 1 it falls to 0 and the
    // root is taken out. The test keeps the count from going below 0.
    if (root->users > 0 && --root->users == 0) {
        relationMaps().removeObject(kind, root->id);
        globalDb().globalRemove(kind, root->id);
    }
}

// A new view of a root counted for its process and registered; null, the view
// closed and dropped, when it has no handles.
template <typename View, typename Root> View* countedView(View* view, ProcessUse* use, Root* root)
{
    if (!view)
        return nullptr;
    // Counted before registering, because close() on the failure path takes one off both counts.
    ++use->count;
    ++root->users;
    if (!view->registerHandles()) {
        view->close();
        view->release();
        return nullptr;
    }
    return view;
}

// Opens a shared block for a process: counts and a registered view. 0 on failure.
ShMem* openShared(_Proc* process, _ShMemRoot* root)
{
    ProcessUse* use = useOf(root->perProcess, process->pid, true);
    if (!use)
        return nullptr;
    return countedView(new (std::nothrow) ShMem(process, root), use, root);
}

PMem* openPhysical(_Proc* process, _PMemRoot* root)
{
    ProcessUse* use = useOf(root->perProcess, process->pid, true);
    if (!use)
        return nullptr;
    // The first open by a process fixes its address; later opens reuse it.
    if (use->count == 0)
        use->address = root->memory;
    return countedView(new (std::nothrow) PMem(process, root, use->address), use, root);
}

// The creator's view of a new root: the root entered in the global table and
// related to the process, then opened. The creation's own use ends here; without
// a view that was the last one.
template <typename View, typename Root>
View* openNewRoot(_Proc* process, Root* root, uint32_t rootKind, View* (*open)(_Proc*, Root*))
{
    // The id must exist before the relations, which are keyed by it. Without one nothing has been
    // entered, so there is nothing to take back.
    root->id = globalDb().globalAdd(rootKind, root);
    if (!root->id)
        return nullptr;
    View* view = nullptr;
    if (relationMaps().addObject(rootKind, root->id) && relationMaps().relate(rootKind, process->pid, root->id))
        view = open(process, root);
    // With the creation's use as 1, a successful open makes it 2 and this drops it to 1, held by
    // the view; without a view it falls to 0 and the root leaves the tables.
    dropUser(root, rootKind);
    return view;
}

// A view of the root with that id, for a process related to it; the error is
// noSuchObject when there is no such root.
template <typename View, typename Root>
View* openRootById(_Proc* process, uint32_t id, uint32_t rootKind, View* (*open)(_Proc*, Root*), Root*& root)
{
    root = static_cast<Root*>(globalDb().globalPeek(rootKind, id));
    if (!root) {
        setTlsLastError(KernelError::noSuchObject);
        return nullptr;
    }
    // Knowing an id is not enough: openNewRoot relates the creator, and callMapShMem or
    // callMapPMem relate others. Unlike a missing root, a missing relation sets no error here.
    if (!relationMaps().hasRelation(rootKind, process->pid, root->id))
        return nullptr;
    return open(process, root);
}

}

_ShMemRoot::~_ShMemRoot()
{
    freeUses(perProcess);
    // Memory the kernel placed is its own to release; memory at a wanted address
    // lies in the creator's region and stays the creator's.
    if (ownMemory && memory)
        hostRegions().release(memory);
}

ShMem::ShMem(_Proc* owner, _ShMemRoot* block)
    : _Ref(kindShMem, owner)
    , root(block)
{
    // Given back in the destructor and not in close(), so root stays valid while close() adjusts
    // its counts.
    root->addRef();
}

ShMem::~ShMem()
{
    root->release();
}

void ShMem::close()
{
    // A second close would take the same use off twice.
    if (!valid)
        return;
    invalidate();
    dropUse(root->perProcess, owner->pid);
    dropUser(root, kindShMemRoot);
}

_PMemRoot::~_PMemRoot()
{
    freeUses(perProcess);
    // Must match how callCreatePMem got the memory: with a bus it is part of the machine's RAM and
    // goes back to the pool by physical address, otherwise to the host regions.
    if (bus)
        PhysicalPool::release(bus, physical);
    else if (memory)
        hostRegions().release(memory);
}

PMem::PMem(_Proc* owner, _PMemRoot* block, uint32_t processAddress)
    : _Ref(kindPMem, owner)
    , root(block)
    , mappedAddress(processAddress)
{
    root->addRef();
}

PMem::~PMem()
{
    root->release();
}

void PMem::close()
{
    if (!valid)
        return;
    invalidate();
    dropUse(root->perProcess, owner->pid);
    dropUser(root, kindPMemRoot);
}

uint32_t callVmemAlloc(_Proc* process, _Thd*, KernelCallBlock* block)
{
    return process->regions.reserve(block->vmemAddress, block->vmemSize);
}

uint32_t callVmemFree(_Proc* process, _Thd*, KernelCallBlock* block)
{
    process->regions.release(block->vmemAddress);
    return 0;
}

uint32_t callVmemCommit(_Proc* process, _Thd*, KernelCallBlock* block)
{
    return process->regions.commit(block->vmemAddress, block->vmemSize, false);
}

uint32_t callVmemRelease(_Proc* process, _Thd*, KernelCallBlock* block)
{
    process->regions.decommit(block->vmemAddress, block->vmemSize);
    return 0;
}

uint32_t callReserveAddressSpace(_Proc*, _Thd*, KernelCallBlock* block)
{
    return hostReserve(0, block->shMemSize);
}

uint32_t callReleaseAddressSpace(_Proc*, _Thd*, KernelCallBlock* block)
{
    hostRelease(block->shMemAddress);
    return 1;
}

uint32_t callCreateShMem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t wanted = block->shMemAddress;
    uint32_t size = block->shMemSize;
    // A wanted address of 0 leaves the placing to the kernel, which then owns the memory. Memory
    // at any other address stays the creator's, so the failure path below does not release it.
    uint32_t memory = hostRegions().commit(wanted, size, false);
    if (!memory)
        return 0;
    auto* root = new (std::nothrow) _ShMemRoot;
    if (!root) {
        if (!wanted)
            hostRegions().release(memory);
        return 0;
    }
    root->address = memory;
    root->memory = memory;
    root->size = size;
    root->type = block->shMemType;
    root->ownMemory = wanted == 0;
    // From here the holder looks after the creation's reference, so the failure return needs no
    // clean-up. The fields above must be set by then, since the root's destructor reads ownMemory
    // and memory.
    Held<_ShMemRoot> creation(root);
    ShMem* view = openNewRoot(process, root, kindShMemRoot, openShared);
    if (!view)
        return 0;
    block->shMemAddress = root->address;
    block->shMemId = root->id;
    block->shMemHandle = view->localHandle;
    view->release(); // the tables hold it
    return 1;
}

uint32_t callOpenShMem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    _ShMemRoot* root = nullptr;
    ShMem* view = openRootById(process, block->shMemId, kindShMemRoot, openShared, root);
    if (!view)
        return 0;
    block->shMemAddress = root->address;
    block->shMemId = root->id;
    // The opener supplies only the id, so size and type come from the root.
    block->shMemSize = root->size;
    block->shMemType = root->type;
    block->shMemHandle = view->localHandle;
    view->release();
    return 1;
}

// The caller must name a view of its own; a handle that yields no ShMem gives 0. In this file the
// relation is tested only on opening, so a newly granted process still has to call callOpenShMem.
uint32_t callMapShMem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    auto* view = dynamic_cast<ShMem*>(process->table(kindShMem).peek(block->shMemHandle));
    if (!view)
        return 0;
    if (block->shMemGrant)
        relationMaps().relate(kindShMemRoot, block->shMemProcess, view->id());
    else
        relationMaps().unrelate(kindShMemRoot, block->shMemProcess, view->id());
    return 1;
}

uint32_t callCreatePMem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t size = kernelBlockWord(block, KernelBlockOffset::pmemSize);
    HardwareBus* bus = hardwareBus();
    uint32_t physical = 0;
    uint32_t memory = 0;
    // Having no bus is not an error, as the block then comes from host memory; a bus that has lost
    // its device is.
    if (bus && bus->gone()) {
        // No device is left to reach it.
        setTlsLastError(KernelError::hardwareGone);
        return 0;
    }
    if (bus) {
        // The machine's RAM, so that its devices' DMA reaches the block.
        physical = PhysicalPool::allocate(bus, size);
        // The physical address is an offset into the machine's RAM: 4096 becomes ram() + 4096. A 0
        // from the pool leaves memory at 0, so the call fails below.
        if (physical)
            memory = reinterpret_cast<uint32_t>(bus->ram() + physical);
    } else {
        memory = hostRegions().commit(0, size, true);
    }
    if (!memory)
        return 0;
    auto* root = new (std::nothrow) _PMemRoot;
    if (!root) {
        if (bus)
            PhysicalPool::release(bus, physical);
        else
            hostRegions().release(memory);
        return 0;
    }
    // Pool memory is cleared here so that a new block starts at zero.
    if (bus)
        std::memset(reinterpret_cast<void*>(memory), 0, size);
    root->memory = memory;
    root->size = size;
    root->physical = physical;
    root->bus = bus;
    // Read as a single byte, unlike the words around it.
    root->flag = reinterpret_cast<uint8_t const*>(block)[KernelBlockOffset::pmemFlag];
    Held<_PMemRoot> creation(root);
    PMem* view = openNewRoot(process, root, kindPMemRoot, openPhysical);
    if (!view)
        return 0;
    setKernelBlockWord(block, KernelBlockOffset::pmemPhysical, view->physicalAddress());
    setKernelBlockWord(block, KernelBlockOffset::pmemAddress, view->address());
    setKernelBlockWord(block, KernelBlockOffset::pmemId, root->id);
    setKernelBlockWord(block, KernelBlockOffset::pmemHandle, view->localHandle);
    view->release();
    return 1;
}

uint32_t callOpenPMem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    _PMemRoot* root = nullptr;
    PMem* view = openRootById(process, kernelBlockWord(block, KernelBlockOffset::pmemId), kindPMemRoot, openPhysical,
                              root);
    if (!view)
        return 0;
    setKernelBlockWord(block, KernelBlockOffset::pmemPhysical, view->physicalAddress());
    setKernelBlockWord(block, KernelBlockOffset::pmemAddress, view->address());
    setKernelBlockWord(block, KernelBlockOffset::pmemId, root->id);
    // An output here but an input in callCreatePMem: the opener learns the size from the root.
    setKernelBlockWord(block, KernelBlockOffset::pmemSize, root->size);
    setKernelBlockWord(block, KernelBlockOffset::pmemHandle, view->localHandle);
    view->release();
    return 1;
}

uint32_t callMapPMem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t handle = kernelBlockWord(block, KernelBlockOffset::pmemHandle);
    auto* view = dynamic_cast<PMem*>(process->table(kindPMem).peek(handle));
    if (!view)
        return 0;
    // The process whose right changes, taken from the block and not from the caller's record.
    uint32_t target = kernelBlockWord(block, KernelBlockOffset::pmemProcess);
    if (kernelBlockWord(block, KernelBlockOffset::pmemGrant))
        relationMaps().relate(kindPMemRoot, target, view->id());
    else
        relationMaps().unrelate(kindPMemRoot, target, view->id());
    return 1;
}

}
