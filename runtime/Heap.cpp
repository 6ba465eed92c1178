/*
 * Serves small requests from slots in 4096-byte pages, with one list of pages per size class, and
 * passes larger ones to the kernel as whole pages. The lists hold just the pages with a free slot:
 * a page leaves its list when its last slot is taken and comes back with the first slot freed. A
 * wholly empty page goes to a small cache shared by the classes, or back to the kernel when that
 * is full. heapLock guards the lists, the cache and the page headers.
 */
#include "runtime/Heap.h"

#include "runtime/Assert.h"
#include "runtime/InternalMutex.h"
#include "runtime/KernelCall.h"

#if defined(KORVANE_HOST) && defined(__SANITIZE_ADDRESS__)
// Host test builds tell AddressSanitizer which slots are free, so that use of a
// freed block is caught there as it would be with the host's own allocator.
extern "C" void __asan_poison_memory_region(void const volatile* address, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* address, size_t size);
#define HEAP_POISON(address, size) __asan_poison_memory_region((address), (size))
#define HEAP_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size))
#else
#define HEAP_POISON(address, size) ((void)0)
#define HEAP_UNPOISON(address, size) ((void)0)
#endif

namespace {

// Header at the start of each slab page. With 4-byte pointers it takes 12 + 256 + 16 = 284 bytes.
// usedMap has one byte per slot, and its 256 entries cover the 238 slots of the smallest class.
struct SlabPage {
    SlabPage* next;
    SlabPage* prev;
    SlabPage* self;
    uint8_t usedMap[256];
    uint32_t freeCount;
    uint32_t slotCount;
    uint32_t slotSize;
    uint32_t classIndex;
};
static_assert(sizeof(SlabPage) == Heap::headerSize, "the page header is 284 bytes");

struct SizeClass {
    SlabPage* first;
    SlabPage* last;
    SlabPage* cursor;
};

SizeClass classes[Heap::classCount];
SlabPage* pageCache[Heap::cachedPageLimit];
uint32_t cachedPages = 0;
// Made from the heap itself; until it exists only the starting thread runs.
InternalMutex* heapLock = nullptr;

void lockHeap()
{
    if (heapLock)
        heapLock->lock();
}

void unlockHeap()
{
    if (heapLock)
        heapLock->unlock();
}

// In the 64-byte class, slot 3 lies 284 + 3 * 64 = 476 bytes into the page.
uint8_t* slotAddress(SlabPage* page, uint32_t slot)
{
    return reinterpret_cast<uint8_t*>(page) + Heap::headerSize + slot * page->slotSize;
}

void appendPage(SizeClass& sizeClass, SlabPage* page)
{
    page->next = nullptr;
    page->prev = sizeClass.last;
    if (sizeClass.last)
        sizeClass.last->next = page;
    else
        sizeClass.first = page;
    sizeClass.last = page;
}

void unlinkPage(SizeClass& sizeClass, SlabPage* page)
{
    if (page->prev)
        page->prev->next = page->next;
    else
        sizeClass.first = page->next;
    if (page->next)
        page->next->prev = page->prev;
    else
        sizeClass.last = page->prev;
    page->next = nullptr;
    page->prev = nullptr;
    // The cursor must not keep pointing at a page that may go back to the kernel.
    if (sizeClass.cursor == page)
        sizeClass.cursor = nullptr;
}

// The size must not exceed largestSlot, or the search runs off the table. A request for 100 bytes
// passes 16, 32 and 64 and gets index 3, the 116-byte class.
uint32_t classFor(uint32_t size)
{
    uint32_t index = 0;
    while (heapClassSizes[index] < size)
        ++index;
    return index;
}

SlabPage* newPage(uint32_t classIndex)
{
    SlabPage* page;
    // A cached page may come from another class, so the header is written afresh below.
    if (cachedPages > 0)
        page = pageCache[--cachedPages];
    else
        page = static_cast<SlabPage*>(KernelCall::commitPages(Heap::pageSize));
    if (!page)
        return nullptr;
    // A page from the cache is poisoned as a whole; its header must be opened before the first
    // write to it.
    HEAP_UNPOISON(page, Heap::headerSize);
    page->self = page;
    page->slotSize = heapClassSizes[classIndex];
    page->slotCount = heapSlotCount(classIndex);
    for (uint32_t i = 0; i < page->slotCount; ++i)
        page->usedMap[i] = 0;
    page->freeCount = page->slotCount;
    page->classIndex = classIndex;
    HEAP_POISON(reinterpret_cast<uint8_t*>(page) + Heap::headerSize, Heap::slotArea);
    appendPage(classes[classIndex], page);
    return page;
}

// Takes the lowest free slot of the first page in the class's list, making a page when the list is
// empty. The caller holds the heap lock.
void* allocSlot(uint32_t classIndex)
{
    SizeClass& sizeClass = classes[classIndex];
    sizeClass.cursor = sizeClass.first;
    SlabPage* page = sizeClass.cursor;
    if (!page)
        page = newPage(classIndex);
    if (!page)
        return nullptr;
    KORVANE_ASSERT(page->self == page && page->freeCount > 0);
    uint32_t slot = 0;
    // Ends within slotCount because a listed page has at least one free slot.
    while (page->usedMap[slot])
        ++slot;
    page->usedMap[slot] = 1;
    --page->freeCount;
    // A full page leaves the list, so the next allocation need not search it; freeSlot finds it
    // again through the slot's address.
    if (page->freeCount == 0)
        unlinkPage(sizeClass, page);
    uint8_t* address = slotAddress(page, slot);
    HEAP_UNPOISON(address, page->slotSize);
    return address;
}

void cacheOrReturnPage(SlabPage* page)
{
    if (cachedPages < Heap::cachedPageLimit) {
        pageCache[cachedPages++] = page;
        HEAP_POISON(page, Heap::pageSize);
        return;
    }
    // The kernel may hand these addresses out again, so no poison may stay on them.
    HEAP_UNPOISON(page, Heap::pageSize);
    KernelCall::freePages(page);
}

void freeSlot(uint8_t* address)
{
    // Slab pages are page-aligned, so clearing the low 12 bits leads to the header. Address
    // 0x501DC gives page 0x50000 and offset 476; less the header that is 192, which is slot 3 in
    // the 64-byte class.
    auto* page = reinterpret_cast<SlabPage*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(Heap::pageSize - 1));
    uint32_t offset = static_cast<uint32_t>(address - reinterpret_cast<uint8_t*>(page));
    // Addresses inside the header are no slot either.
    if (offset < Heap::headerSize)
        return;
    offset -= Heap::headerSize;
    // An address in the middle of a slot is ignored.
    if (offset % page->slotSize != 0)
        return;
    uint32_t slot = offset / page->slotSize;
    // The first test catches the tail behind the last slot: two slots of 1904 bytes leave 4 of the
    // 3812 unused, and offset 3808 would be slot 2. The second catches a slot that is already
    // free.
    if (slot >= page->slotCount || !page->usedMap[slot])
        return;
    page->usedMap[slot] = 0;
    HEAP_POISON(address, page->slotSize);
    ++page->freeCount;
    SizeClass& sizeClass = classes[page->classIndex];
    // Every class has at least two slots, so one free cannot turn a full page into an empty one,
    // and the two cases exclude each other.
    if (page->freeCount == 1) {
        // The page was full and out of the list.
        appendPage(sizeClass, page);
    } else if (page->freeCount == page->slotCount) {
        unlinkPage(sizeClass, page);
        cacheOrReturnPage(page);
    }
}

}

void* Heap::alloc(uint32_t size)
{
    if (size == 0)
        return nullptr;
    // Needs no lock, as no list or cache is touched.
    if (size > largestSlot)
        return KernelCall::commitPages(size);
    lockHeap();
    void* address = allocSlot(classFor(size));
    unlockHeap();
    return address;
}

void Heap::free(void* address)
{
    if (!address)
        return;
    // Slots start at least 284 bytes into their page, so a page-aligned address can only be a
    // block that came straight from the kernel.
    if ((reinterpret_cast<uintptr_t>(address) & (pageSize - 1)) == 0) {
        KernelCall::freePages(address);
        return;
    }
    lockHeap();
    freeSlot(static_cast<uint8_t*>(address));
    unlockHeap();
}

bool Heap::init()
{
    // The lists must be empty before the lock is made, since its memory comes out of them. Until
    // heapLock is set, lockHeap and unlockHeap do nothing.
    for (SizeClass& sizeClass : classes)
        sizeClass = SizeClass { nullptr, nullptr, nullptr };
    // The lock lives for the whole process; its one count is never given back.
    Ref<InternalMutex> lock = InternalMutex::create();
    if (lock.isEmpty())
        return false;
    lock->incRef();
    heapLock = lock.get();
    return true;
}

void Heap::releaseCache()
{
    lockHeap();
    while (cachedPages > 0) {
        SlabPage* page = pageCache[--cachedPages];
        HEAP_UNPOISON(page, pageSize);
        KernelCall::freePages(page);
    }
    unlockHeap();
}

// Walks the lists under the lock and counts each inconsistent page and each wrong list end once.
// The count goes to problem unless that is null. Full pages are in no list and so are not checked.
bool Heap::validate(uint32_t* problem)
{
    uint32_t found = 0;
    lockHeap();
    for (uint32_t index = 0; index < classCount; ++index) {
        SlabPage* previous = nullptr;
        for (SlabPage* page = classes[index].first; page; page = page->next) {
            uint32_t used = 0;
            for (uint32_t slot = 0; slot < page->slotCount; ++slot)
                used += page->usedMap[slot] ? 1 : 0;
            // A listed page with no free slot is an error too, because allocSlot relies on finding
            // one.
            if (page->self != page || page->classIndex != index || page->prev != previous
                || page->slotSize != heapClassSizes[index] || page->slotCount != heapSlotCount(index)
                || page->freeCount == 0 || page->freeCount + used != page->slotCount)
                ++found;
            previous = page;
        }
        // For an empty list both sides must be null.
        if (classes[index].last != previous)
            ++found;
    }
    unlockHeap();
    if (problem)
        *problem = found;
    return found == 0;
}
