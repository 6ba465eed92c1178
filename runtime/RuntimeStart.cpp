/*
 * Runs the four start-up steps in order, the table first; the answer is always true.
 */
#include "runtime/RuntimeStart.h"

#include "runtime/Heap.h"
#include "runtime/KernelCall.h"
#include "runtime/Mem.h"
#include "runtime/RefLock.h"

bool runtimeStart(KernelTable const* table)
{
    KernelCall::setTable(table);
    probeProcessor();
    Heap::init();
    refLockInit();
    return true;
}
