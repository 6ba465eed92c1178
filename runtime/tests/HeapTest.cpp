/*
 * Exercises the heap's two paths over a fake kernel: requests of 1 to 1904 bytes take a slot in a
 * 4096-byte page of one of eight classes, larger ones get pages straight from the kernel. The
 * tests mask a block's address to reach its page header, and read the kernel's call log to see
 * when pages are committed or given back. The heap and its page cache outlive a single test, so
 * the fixture empties the cache beforehand and validates the heap afterwards.
 */
#include "runtime/Heap.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// The page header as the heap lays it out; read to check where a block went.
struct PageHeader {
    uint32_t next;
    uint32_t prev;
    uint32_t self;
    uint8_t usedMap[256];
    uint32_t freeCount;
    uint32_t slotCount;
    uint32_t slotSize;
    uint32_t classIndex;
};
// 12 + 256 + 16 bytes: the slots start right behind, at offset 284. With another layout the tests
// would read the wrong fields.
static_assert(sizeof(PageHeader) == 284, "");

// Clears the low 12 bits, so a slot at 0x20011C leads to the header at 0x200000. This suits slot
// blocks only: a large block starts on a page boundary itself, and the result would point at its
// own data.
PageHeader const* pageOf(void const* block)
{
    return reinterpret_cast<PageHeader const*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(4095));
}

class HeapTest : public ::testing::Test {
protected:
    // The order matters: pages cached by an earlier test would serve allocations without a commit,
    // and releasing them logs vmemFree calls that would spoil the counts, so the log is cleared
    // last.
    void SetUp() override
    {
        kernel.reset();
        Heap::releaseCache();
        kernel.clearCalls();
    }

    void TearDown() override
    {
        uint32_t problems = 0;
        EXPECT_TRUE(Heap::validate(&problems)) << problems << " problems";
    }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(HeapTest, RequestsGoToTheFirstClassThatHoldsThem)
{
    struct Case {
        uint32_t request;
        uint32_t slotSize;
        uint32_t classIndex;
        uint32_t slotsPerPage;
    };
    // Both ends of each class are tried. The slot count is what fits behind the header: 4096 - 284
    // leaves 3812 bytes, which gives 3812 / 16 = 238 slots in class 0 and 3812 / 1904 = 2 in class
    // 7.
    Case const cases[] = {
        { 1, 16, 0, 238 },   { 16, 16, 0, 238 },  { 17, 32, 1, 119 },  { 32, 32, 1, 119 },
        { 33, 64, 2, 59 },   { 64, 64, 2, 59 },   { 65, 116, 3, 32 },  { 116, 116, 3, 32 },
        { 117, 236, 4, 16 }, { 236, 236, 4, 16 }, { 237, 476, 5, 8 },  { 476, 476, 5, 8 },
        { 477, 952, 6, 4 },  { 952, 952, 6, 4 },  { 953, 1904, 7, 2 }, { 1904, 1904, 7, 2 },
    };
    for (Case const& c : cases) {
        void* block = Heap::alloc(c.request);
        ASSERT_NE(block, nullptr);
        PageHeader const* page = pageOf(block);
        EXPECT_EQ(page->self, reinterpret_cast<uint32_t>(page));
        EXPECT_EQ(page->slotSize, c.slotSize) << "request " << c.request;
        EXPECT_EQ(page->classIndex, c.classIndex);
        EXPECT_EQ(page->slotCount, c.slotsPerPage);
        uint32_t offset = static_cast<uint32_t>(static_cast<uint8_t*>(block) - reinterpret_cast<uint8_t const*>(page));
        EXPECT_GE(offset, 284u);
        EXPECT_EQ((offset - 284) % c.slotSize, 0u);
        // The slot must end inside its page; the second 1904-byte slot ends at 284 + 2 * 1904 =
        // 4092.
        EXPECT_LE(offset + c.slotSize, 4096u);
        memset(block, 0xA5, c.request);
        Heap::free(block);
    }
    EXPECT_EQ(Heap::alloc(0), nullptr);
}

TEST_F(HeapTest, LargeBlocksAreWholePagesFromTheKernel)
{
    // One byte more than the largest slot holds.
    void* block = Heap::alloc(1905);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    memset(block, 0x5A, 1905);
    auto commits = kernel.callsOf(KernelCall::vmemCommit);
    ASSERT_EQ(commits.size(), 1u);
    // The size goes to the kernel as requested, not rounded up to 4096, and the zero in the next
    // word leaves the address to the kernel.
    EXPECT_EQ(commits[0].inWord(32), 1905u);
    EXPECT_EQ(commits[0].inWord(36), 0u);
    Heap::free(block);
    auto frees = kernel.callsOf(KernelCall::vmemFree);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].inWord(36), reinterpret_cast<uint32_t>(block));
}

TEST_F(HeapTest, TheLowestFreeSlotIsTakenAgain)
{
    void* first = Heap::alloc(100);
    void* second = Heap::alloc(100);
    void* third = Heap::alloc(100);
    ASSERT_EQ(pageOf(first), pageOf(third));
    Heap::free(second);
    EXPECT_EQ(Heap::alloc(100), second);
    // The second slot is freed last, so a heap that reused the latest freed slot would fail here.
    // A request of 90 still belongs to the 116-byte class and gets the lower slot.
    Heap::free(first);
    Heap::free(second);
    EXPECT_EQ(Heap::alloc(90), first);
    Heap::free(first);
    Heap::free(third);
}

TEST_F(HeapTest, AFullPageComesBackAtTheEndOfItsClassList)
{
    // 1904-byte slots: two to a page.
    void* a1 = Heap::alloc(1904);
    void* a2 = Heap::alloc(1904);
    void* b1 = Heap::alloc(1904);
    void* b2 = Heap::alloc(1904);
    void* c1 = Heap::alloc(1904);
    ASSERT_EQ(pageOf(a1), pageOf(a2));
    ASSERT_EQ(pageOf(b1), pageOf(b2));
    ASSERT_NE(pageOf(a1), pageOf(b1));
    Heap::free(a1); // page a was full: it joins the list behind page c
    // Page c has one slot left and stands ahead of page a, so it is filled first; being full, it
    // then leaves the next request to a1.
    void* next = Heap::alloc(1904);
    EXPECT_EQ(pageOf(next), pageOf(c1));
    void* after = Heap::alloc(1904);
    EXPECT_EQ(after, a1);
    // The slot a1 is freed through after, so each of the six slots in use is freed once.
    for (void* block : { a2, b1, b2, c1, next, after })
        Heap::free(block);
}

TEST_F(HeapTest, EmptyPagesAreCachedUpToEightAndReusedLastInFirstOut)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 18; ++i)
        blocks.push_back(Heap::alloc(1904)); // nine pages
    // Slots are handed out page by page, so blocks 2n and 2n + 1 share a page and freeing them in
    // order empties one page after the other.
    for (int i = 0; i < 18; i += 2)
        ASSERT_EQ(pageOf(blocks[i]), pageOf(blocks[i + 1]));
    kernel.clearCalls();
    for (void* block : blocks)
        Heap::free(block);
    // Eight emptied pages are kept, the ninth goes back to the kernel.
    auto frees = kernel.callsOf(KernelCall::vmemFree);
    ASSERT_EQ(frees.size(), 1u);
    // Blocks 0 to 15 empty the eight pages that fill the cache; blocks 16 and 17 empty the ninth.
    // Only the address is computed here, as that page is gone.
    EXPECT_EQ(frees[0].inWord(36), reinterpret_cast<uint32_t>(pageOf(blocks[16])));

    kernel.clearCalls();
    void* reused = Heap::alloc(16); // any class takes the most recently cached page
    // Blocks 14 and 15 emptied the page cached last. It held 1904-byte slots before, so its header
    // must be set up anew for class 0.
    EXPECT_EQ(pageOf(reused), pageOf(blocks[14]));
    EXPECT_EQ(pageOf(reused)->classIndex, 0u);
    EXPECT_EQ(kernel.countOf(KernelCall::vmemCommit), 0u);
    // Empties the page again, which brings the cache back to eight for the count below.
    Heap::free(reused);

    kernel.clearCalls();
    Heap::releaseCache();
    EXPECT_EQ(kernel.countOf(KernelCall::vmemFree), 8u);
    // The cache is empty now, and the count, not cleared in between, stays at 8.
    Heap::releaseCache();
    EXPECT_EQ(kernel.countOf(KernelCall::vmemFree), 8u);
}

TEST_F(HeapTest, AFailedCommitAnswersNull)
{
    // 5000 bytes take the large path; the 1904-byte request below fails on the slot path, while
    // fetching a new page. The refusal must leave the class usable for the next request.
    kernel.answerOnce(KernelCall::vmemCommit, [](KernelCallBlock& block) { block.result = 0; });
    EXPECT_EQ(Heap::alloc(5000), nullptr);
    kernel.answerOnce(KernelCall::vmemCommit, [](KernelCallBlock& block) { block.result = 0; });
    EXPECT_EQ(Heap::alloc(1904), nullptr); // no page of that class and none cached
    void* block = Heap::alloc(1904); // the kernel answers again
    EXPECT_NE(block, nullptr);
    Heap::free(block);
}

TEST_F(HeapTest, FreeingWhatIsNoAllocatedSlotIsIgnored)
{
    auto* block = static_cast<uint8_t*>(Heap::alloc(64));
    // Keeps the page in use, so that freeing the first block does not empty it while its header is
    // still being read.
    auto* neighbour = static_cast<uint8_t*>(Heap::alloc(64));
    PageHeader const* page = pageOf(block);
    uint32_t freeBefore = page->freeCount;
    Heap::free(block + 1); // inside a slot
    Heap::free(block + 63); // inside a slot, close to the next
    Heap::free(nullptr);
    EXPECT_EQ(page->freeCount, freeBefore);
    Heap::free(block);
    EXPECT_EQ(page->freeCount, freeBefore + 1);
    Heap::free(block); // already free
    EXPECT_EQ(page->freeCount, freeBefore + 1);
    memset(neighbour, 1, 64);
    Heap::free(neighbour);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(HeapTest, AFreedSlotIsPoisonedForTheSanitizer)
{
    // The child process runs the test afresh instead of continuing from a fork. The write goes
    // through a volatile pointer, as the compiler could otherwise drop a store to freed memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile uint8_t*>(Heap::alloc(40));
            Heap::free(const_cast<uint8_t*>(block));
            block[8] = 1;
        },
        "use-after-poison");
}
#endif

TEST_F(HeapTest, ThreadsAllocateAndFreeAcrossClassesAndPages)
{
    std::vector<std::thread> threads;
    std::atomic<int> corrupted { 0 };
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &corrupted] {
            // A fixed seed per thread gives the threads different sequences of random numbers.
            std::mt19937 random(t);
            std::vector<std::pair<uint8_t*, uint32_t>> held;
            for (int i = 0; i < 4000; ++i) {
                // Allocates in about two of three rounds until 64 blocks are held. With none held
                // it must allocate, as the index below is taken modulo the number held.
                if (held.size() < 64 && (held.empty() || random() % 3 != 0)) {
                    // About one draw in sixteen ranges up to 6000 and can pass 1904, which mixes
                    // large blocks with slots.
                    uint32_t size = 1 + random() % (random() % 16 == 0 ? 6000 : 1904);
                    auto* block = static_cast<uint8_t*>(Heap::alloc(size));
                    if (!block) {
                        // A null answer counts as a failure too.
                        ++corrupted;
                        continue;
                    }
                    // Threads write the values 1 to 6, so a block handed to two of them shows a
                    // foreign byte when it is checked before its release.
                    memset(block, uint8_t(t + 1), size);
                    held.emplace_back(block, size);
                } else {
                    size_t index = random() % held.size();
                    auto [block, size] = held[index];
                    for (uint32_t b = 0; b < size; ++b) {
                        if (block[b] != uint8_t(t + 1)) {
                            ++corrupted;
                            break;
                        }
                    }
                    Heap::free(block);
                    held.erase(held.begin() + index);
                }
            }
            for (auto [block, size] : held)
                Heap::free(block);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted, 0);
}

}
