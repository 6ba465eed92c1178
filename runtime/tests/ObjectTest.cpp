/*
 * Exercises the reference counts, count locks and weak references of Object through small
 * subclasses that report their deaths or trace their counting. A Ref adds a count when it takes an
 * object and gives it back when dropped; the release that reaches zero destroys the object, unless
 * lockRef holds it, and clears the target of the weak entries linked to it. Counting, weak lookup
 * and unlinking share one reference lock across objects, which the threaded tests at the end put
 * under load. Counters and trace strings belong to the tests and are declared before the Refs, so
 * that they outlive the objects writing to them.
 */
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/RefCountForwarding.h"
#include "runtime/WeakRef.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

// Counts its destruction and notes the lock count its destructor sees.
class Probe : public Object {
public:
    // A copied Probe copies these pointers too, so the copy's death adds to the same counter. The
    // counter is atomic because some tests let objects die on other threads.
    explicit Probe(std::atomic<int>* destroyed = nullptr, int32_t* lockCountAtDeath = nullptr)
        : m_destroyed(destroyed)
        , m_lockCountAtDeath(lockCountAtDeath)
    {
    }

    ~Probe() override
    {
        if (m_destroyed)
            ++*m_destroyed;
        // Runs before the Object part is destroyed, so the lock count can still be read here.
        if (m_lockCountAtDeath)
            *m_lockCountAtDeath = lockCountSnapshot();
    }

private:
    std::atomic<int>* m_destroyed;
    int32_t* m_lockCountAtDeath;
};

// Notes the order of its count operations.
class Traced : public Object {
public:
    Traced(std::string name, std::string* trace)
        : m_name(std::move(name))
        , m_trace(trace)
    {
    }

    void incRef() override
    {
        *m_trace += "+" + m_name;
        Object::incRef();
    }

    // The mark is written before the base call because that call may delete this object, and
    // m_name with it. Nothing may touch a member afterwards.
    void decRef() override
    {
        *m_trace += "-" + m_name;
        Object::decRef();
    }

private:
    std::string m_name;
    std::string* m_trace;
};

// Hands out references to itself while it is built.
class SelfReferencing : public Object {
public:
    explicit SelfReferencing(std::atomic<int>* destroyed)
        : m_destroyed(destroyed)
    {
        // The count is still 0 here. The two Refs below take it to 1 and 2 and back to 0, which
        // would delete the object inside its own constructor without this lock.
        lockRef();
        {
            // The inner scope ends both Refs while the lock still holds; after unlockRef their
            // last release would destroy the object.
            Ref<Object> self(this);
            Ref<Object> again = self;
        }
        unlockRef();
    }

    ~SelfReferencing() override { ++*m_destroyed; }

private:
    std::atomic<int>* m_destroyed;
};

// Holds the reference lock inside lockWeakRef until the test opens the gate.
class GatedCounting : public Object {
public:
    std::atomic<bool> armed { false };
    std::atomic<bool> entered { false };
    std::atomic<bool> open { false };

    // lockWeakRef calls this with the reference lock held, so spinning here keeps the lock taken.
    // While armed is false, counting passes straight through, which lets the test set up its Ref
    // first.
    void incRef() override
    {
        if (armed) {
            entered = true;
            while (!open) {}
        }
        Object::incRef();
    }
};

// One link of a chain that owns the rest of the chain.
class Link : public Object {
public:
    explicit Link(std::atomic<int>* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~Link() override { ++*m_destroyed; }

    // Released after the destructor body, so a dying link takes the next one with it unless that
    // was moved out before.
    Ref<Link> next;

private:
    std::atomic<int>* m_destroyed;
};

// Both faces derive from Object without virtual inheritance, so a class with both contains two
// Object parts, each with counts of its own.
class LeftFace : public Object {
public:
    virtual int left() = 0;
};

class RightFace : public Object {
public:
    virtual int right() = 0;
};

// Two Object faces; the left one holds the counts.
class TwoFaces : public LeftFace, public RightFace {
public:
    explicit TwoFaces(std::atomic<int>* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~TwoFaces() override { ++*m_destroyed; }

    int left() override { return 1; }
    int right() override { return 2; }

    KORVANE_REFCOUNT_OVERRIDES();

private:
    std::atomic<int>* m_destroyed;
};

// Sends the counting of both faces to the Object inside LeftFace. Without one common count,
// dropping the last Ref of one face would destroy an object that the other face still holds.
KORVANE_REFCOUNT_FORWARD(TwoFaces, LeftFace);

// Tries to take a reference to itself while it is being destroyed.
class Reviving : public Object {
public:
    // The count has already reached zero by the time this runs, so the new reference could not
    // keep the object alive.
    ~Reviving() override { incRef(); }
};

TEST_F(ObjectTest, CountsStartAtZeroAndTheLastReleaseDestroys)
{
    std::atomic<int> destroyed { 0 };
    // The raw pointer lets the test read the count without adding to it.
    auto* raw = new Probe(&destroyed);
    EXPECT_EQ(raw->counterRef(), 0u);
    {
        Ref<Probe> first(raw);
        EXPECT_EQ(raw->counterRef(), 1u);
        Ref<Probe> second = first;
        EXPECT_EQ(raw->counterRef(), 2u);
        // obj() returns a counted Ref, which makes three.
        Ref<Object> viaObject = raw->obj();
        EXPECT_EQ(viaObject.get(), static_cast<Object*>(raw));
        EXPECT_EQ(raw->counterRef(), 3u);
        first.release();
        viaObject.release();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ObjectTest, RefOperationsCountInTheRightOrder)
{
    std::string trace;
    {
        // Empty Refs are copied and assigned without touching a null object.
        Ref<Traced> empty(nullptr);
        Ref<Traced> copyOfEmpty = empty;
        empty = copyOfEmpty;
    }
    EXPECT_EQ(trace, "");

    auto* a = new Traced("a", &trace);
    auto* b = new Traced("b", &trace);
    Ref<Traced> holder(a);
    Ref<Traced> other(b);
    trace.clear();
    holder = other; // the new object is counted before the old one is dropped
    EXPECT_EQ(trace, "+b-a");
    trace.clear();
    // Here b goes from 2 to 3 and back to 2. Dropping first would destroy an object whose sole
    // holder is assigned to itself.
    holder = holder; // self-assignment keeps the object
    EXPECT_EQ(trace, "+b-b");
    EXPECT_EQ(b->counterRef(), 2u);
    trace.clear();
    holder.release();
    other.release();
    EXPECT_EQ(trace, "-b-b");
}

TEST_F(ObjectTest, RefsOfAnArrayAreReleasedFromTheLastToTheFirst)
{
    std::string trace;
    // The language destroys array elements in reverse order, and each Ref drops its object as it
    // goes.
    auto* refs = new Ref<Traced>[3];
    refs[0] = new Traced("0", &trace);
    refs[1] = new Traced("1", &trace);
    refs[2] = new Traced("2", &trace);
    trace.clear();
    delete[] refs;
    EXPECT_EQ(trace, "-2-1-0");
}

TEST_F(ObjectTest, MovingARefHandsItsCountOverWithoutCounting)
{
    std::string trace;
    auto* a = new Traced("a", &trace);
    Ref<Traced> first(a);
    trace.clear();

    Ref<Traced> moved(std::move(first));
    EXPECT_TRUE(first.isEmpty());
    Ref<Object> face(std::move(moved)); // to another face
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(face.get(), static_cast<Object*>(a));
    // The parameter is moved in and moved out again, so passing a Ref by value through a function
    // costs no counting.
    auto handOver = [](Ref<Object> taken) { return taken; };
    face = handOver(std::move(face));
    EXPECT_EQ(face.get(), static_cast<Object*>(a));
    EXPECT_EQ(trace, "");
    EXPECT_EQ(a->counterRef(), 1u);

    face = std::move(face); // a move onto itself keeps the object
    EXPECT_EQ(face.get(), static_cast<Object*>(a));
    EXPECT_EQ(trace, "");

    auto made = [&]() -> Ref<Object> {
        Ref<Traced> local(new Traced("b", &trace));
        return local; // moved out, to the other face
    };
    Ref<Traced> other(new Traced("c", &trace));
    trace.clear();
    // The count of b comes from building local; returning it as Ref<Object> and assigning it add
    // none. The old object a is dropped last.
    face = made(); // counts b once and drops a, nothing else
    EXPECT_EQ(trace, "+b-a");
    trace.clear();
    face = std::move(other); // drops b; c keeps the count other had
    EXPECT_EQ(trace, "-b");
    EXPECT_TRUE(other.isEmpty());
    EXPECT_EQ(face->counterRef(), 1u);
    trace.clear();
    face = Ref<Traced>(); // moving an empty Ref in drops the held object
    EXPECT_EQ(trace, "-c");
    EXPECT_TRUE(face.isEmpty());
}

TEST_F(ObjectTest, AMoveTakesTheSourceBeforeTheDroppedObjectDies)
{
    // The dropped link owns the source: taking from it after the drop reads freed memory.
    std::atomic<int> destroyed { 0 };
    Ref<Link> head(new Link(&destroyed));
    head->next = new Link(&destroyed);
    head->next->next = new Link(&destroyed);
    Link* third = head->next->next.get();
    // Link 1 dies with an empty next, because link 2 was moved out of it first. One death is
    // counted, not three, and the second move repeats this for link 2.
    head = std::move(head->next);
    EXPECT_EQ(destroyed, 1);
    head = std::move(head->next);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(head.get(), third);
    // The moves handed over the count that the chain held, so it is still 1.
    EXPECT_EQ(head->counterRef(), 1u);
}

TEST_F(ObjectTest, EveryFaceCountsOnTheFaceThatForwardingNames)
{
    std::atomic<int> destroyed { 0 };
    auto* both = new TwoFaces(&destroyed);
    // Counted through the right face, yet it shows up on the left face's Object below, where the
    // two Refs make 2.
    Ref<RightFace> right(both);
    Ref<LeftFace> left(both);
    WeakRef<RightFace> weak(right);
    EXPECT_EQ(static_cast<LeftFace*>(both)->Object::counterRef(), 2u);
    EXPECT_EQ(static_cast<RightFace*>(both)->Object::counterRef(), 0u); // the other face's Object stays unused
    EXPECT_EQ(right->obj().get(), static_cast<Object*>(static_cast<LeftFace*>(both)));
    left.release();
    // The temporary from lock() gives its count back at the end of the statement, so right is
    // again the last holder.
    EXPECT_EQ(weak.lock()->right(), 2);
    right.release();
    EXPECT_EQ(destroyed, 1);
    // The weak reference was made through the right face and still sees the death, so weak entries
    // are forwarded as well as counts.
    EXPECT_TRUE(weak.lock().isEmpty());
}

TEST_F(ObjectTest, UpcastSeesTheSameObjectThroughAnotherFace)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> probe(new Probe(&destroyed));
    Ref<Object> face = Ref<Object>::upcast(probe);
    EXPECT_EQ(face.get(), static_cast<Object*>(probe.get()));
    EXPECT_EQ(probe->counterRef(), 2u);
    // An empty Ref gives an empty Ref.
    EXPECT_TRUE(Ref<Object>::upcast(Ref<Probe>()).isEmpty());
}

TEST_F(ObjectTest, AConstructorThatLocksItselfSurvivesItsOwnTemporaryReferences)
{
    std::atomic<int> destroyed { 0 };
    // The constructor leaves the count at 0, so this Ref is the first real holder.
    Ref<SelfReferencing> made(new SelfReferencing(&destroyed));
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(made->counterRef(), 1u);
    made.release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ObjectTest, ALockedObjectOutlivesCountZeroUntilALaterRelease)
{
    std::atomic<int> destroyed { 0 };
    auto* raw = new Probe(&destroyed);
    raw->lockRef();
    // Counts 0, 1, 0: the release reaches zero, but the lock keeps the object.
    Ref<Probe>(raw).release();
    EXPECT_EQ(destroyed, 0);
    raw->unlockRef(); // unlocking never destroys
    EXPECT_EQ(destroyed, 0);
    // The same 0, 1, 0 with the lock gone now destroys it. An object left at zero needs such a
    // further release, or it leaks.
    Ref<Probe>(raw).release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ObjectTest, DestroyedObjectsShowLockCountMinusOne)
{
    int32_t lockCount = 0;
    // The value is already -1 when ~Probe reads it, so it is set before the destructors run.
    Ref<Probe>(new Probe(nullptr, &lockCount)).release();
    EXPECT_EQ(lockCount, -1);
}

TEST_F(ObjectTest, ReviveADestroyedObjectStopsTheProcess)
{
    // This style runs the test binary afresh for the child instead of continuing in a plain fork,
    // which copies locks but not the threads holding them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts whatever is printed; the test asks just that the process dies.
    EXPECT_DEATH(Ref<Reviving>(new Reviving).release(), "");
}

TEST_F(ObjectTest, CopiesGetCountsAndWeakListsOfTheirOwn)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> original(new Probe(&destroyed));
    WeakRefEntry entry;
    original->insWeakRef(&entry);
    // The copy starts at count 0 and gets 1 from its Ref; taking over the original's count would
    // keep it from being destroyed.
    Ref<Probe> copy(new Probe(*original));
    EXPECT_EQ(copy->counterRef(), 1u);
    *copy = *original; // assignment leaves the target's counts and weak list alone
    EXPECT_EQ(copy->counterRef(), 1u);
    copy.release();
    // The entry belongs to the original alone, so the copy's death leaves it linked.
    EXPECT_EQ(entry.target, static_cast<RefCount*>(original.get()));
    original.release();
    EXPECT_EQ(entry.target, nullptr);
    EXPECT_EQ(destroyed, 2);
}

TEST_F(ObjectTest, WeakEntriesAreLinkedRightAfterTheHead)
{
    Ref<Probe> object(new Probe);
    WeakRefEntry first, second, third;
    object->insWeakRef(&first);
    EXPECT_EQ(first.prev, nullptr);
    EXPECT_EQ(first.next, nullptr);
    object->insWeakRef(&second);
    // A new entry goes in behind the head, so the order is now first, third, second.
    object->insWeakRef(&third);
    // head first, then the latest, then the one before it
    EXPECT_EQ(first.next, &third);
    EXPECT_EQ(third.prev, &first);
    EXPECT_EQ(third.next, &second);
    EXPECT_EQ(second.prev, &third);
    EXPECT_EQ(second.next, nullptr);

    object->delWeakRef(&third); // from the middle
    EXPECT_EQ(first.next, &second);
    EXPECT_EQ(second.prev, &first);
    EXPECT_EQ(third.target, nullptr);
    object->delWeakRef(&first); // the head
    EXPECT_EQ(second.prev, nullptr);
    EXPECT_EQ(first.target, nullptr);
    // The null target marks the entry as not linked, so its stale links are not followed.
    object->delWeakRef(&first); // not linked: nothing happens
    EXPECT_EQ(second.prev, nullptr);
    // The entries leave scope before the object does, so one still linked would be written to
    // after its lifetime when the object dies.
    object->delWeakRef(&second);
    EXPECT_EQ(second.target, nullptr);
}

TEST_F(ObjectTest, DeathClearsEveryWeakEntry)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> object(new Probe(&destroyed));
    WeakRefEntry entries[3];
    for (auto& entry : entries)
        object->insWeakRef(&entry);
    // On success the caller owns one more count, which has to be given back by hand, or the
    // release below would not destroy the object.
    EXPECT_TRUE(Object::lockWeakRef(&entries[1]));
    EXPECT_EQ(object->counterRef(), 2u);
    object->decRef(); // give back the count lockWeakRef took
    // With insertion behind the head the order is 0, 2, 1, so these are entry 2, null and entry 1.
    WeakRefEntry* linksBefore[3] = { entries[0].next, entries[1].next, entries[2].next };
    object.release();
    EXPECT_EQ(destroyed, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].target, nullptr);
        // A null target is the sign of death; the links of such an entry say nothing about a live
        // list.
        EXPECT_EQ(entries[i].next, linksBefore[i]); // links are left as they were
        EXPECT_FALSE(Object::lockWeakRef(&entries[i]));
    }
}

TEST_F(ObjectTest, WeakRefHolderReadsEmptyOnceTheObjectDied)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> object(new Probe(&destroyed));
    WeakRef<Probe> weak(object);
    {
        Ref<Probe> strong = weak.lock();
        EXPECT_EQ(strong.get(), object.get());
        EXPECT_EQ(object->counterRef(), 2u);
    }
    EXPECT_EQ(object->counterRef(), 1u);
    object.release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(weak.lock().isEmpty());
    EXPECT_FALSE(weak.isAlive());
}

TEST_F(ObjectTest, AWeakRefHolderThatGoesFirstUnlinksItself)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> object(new Probe(&destroyed));
    // Allocated on the heap so that AddressSanitizer can catch a late write to a deleted holder.
    auto* early = new WeakRef<Probe>(object);
    WeakRef<Probe> late(object);
    auto* copied = new WeakRef<Probe>(late);
    delete early;
    delete copied;
    // The object's death must not touch the freed holders (AddressSanitizer watches).
    object.release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(late.lock().isEmpty());
}

TEST_F(ObjectTest, WeakRefHolderMovesToAnotherObject)
{
    Ref<Probe> first(new Probe);
    Ref<Probe> second(new Probe);
    WeakRef<Probe> weak(first);
    // Assignment unlinks the holder from the first object before its death, which otherwise would
    // clear the new target.
    weak = second;
    first.release();
    EXPECT_EQ(weak.lock().get(), second.get());
    weak = nullptr;
    EXPECT_TRUE(weak.lock().isEmpty());
}

TEST_F(ObjectTest, AMovedWeakRefIsLinkedInItsSourcesPlace)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> object(new Probe(&destroyed));
    auto* source = new WeakRef<Probe>(object);
    WeakRef<Probe> moved(std::move(*source));
    EXPECT_TRUE(source->lock().isEmpty());
    EXPECT_EQ(moved.lock().get(), object.get());
    // Moving a weak reference adds no count, and the temporaries from lock() are gone again.
    EXPECT_EQ(object->counterRef(), 1u);

    moved = std::move(moved); // a move onto itself keeps the link
    EXPECT_EQ(moved.lock().get(), object.get());

    Ref<Probe> other(new Probe(&destroyed));
    WeakRef<Probe> assigned(other);
    // The holder leaves the list of other and takes the place that moved had in the list of
    // object.
    assigned = std::move(moved);
    EXPECT_TRUE(moved.lock().isEmpty());
    EXPECT_EQ(assigned.lock().get(), object.get());
    EXPECT_EQ(object->counterRef(), 1u);
    EXPECT_EQ(other->counterRef(), 1u);

    // Neither the emptied holders nor the one that left the other object stay linked
    // (AddressSanitizer watches the deaths).
    delete source;
    other.release();
    object.release();
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(assigned.lock().isEmpty());

    // Moving from a holder whose object has died has nothing to relink and gives an empty holder.
    WeakRef<Probe> fromDead(std::move(assigned));
    EXPECT_TRUE(fromDead.lock().isEmpty());
}

TEST_F(ObjectTest, WeakReferencesClearWhenTheirObjectDiesOnAnotherThread)
{
    constexpr int rounds = 300;
    std::atomic<int> destroyed { 0 };
    for (int round = 0; round < rounds; ++round) {
        Ref<Probe> object(new Probe(&destroyed));
        auto* weak = new WeakRef<Probe>(object);
        // Both threads spin on this flag, so they start close together and overlap more often.
        std::atomic<bool> go { false };
        std::thread owner([&] {
            while (!go) {}
            object.release();
        });
        // A strong Ref taken here may outlast the owner's release, in which case the object dies
        // on this thread.
        std::thread reader([&] {
            while (!go) {}
            // Reads until the death shows; every reference it got was a live one.
            while (Ref<Probe> strong = weak->lock())
                EXPECT_GT(strong->counterRef(), 0u);
            if (round % 2)
                delete weak; // unlinking races with nothing now, the object is gone
        });
        go = true;
        // Both threads must be joined before the holder is deleted, as the reader may still be
        // using it.
        owner.join();
        reader.join();
        if (round % 2 == 0)
            delete weak;
    }
    // One death per round: none was missed and none happened twice.
    EXPECT_EQ(destroyed, rounds);
}

TEST_F(ObjectTest, WeakRefClearRacesSafelyWithTheObjectsDeath)
{
    constexpr int rounds = 300;
    std::atomic<int> destroyed { 0 };
    for (int round = 0; round < rounds; ++round) {
        Ref<Probe> object(new Probe(&destroyed));
        auto* weak = new WeakRef<Probe>(object);
        std::atomic<bool> go { false };
        std::thread owner([&] {
            while (!go) {}
            object.release();
        });
        // Either the holder unlinks itself first, or the dying object clears the entry first; both
        // orders have to end without touching freed memory.
        std::thread holder([&] {
            while (!go) {}
            delete weak;
        });
        go = true;
        owner.join();
        holder.join();
    }
    EXPECT_EQ(destroyed, rounds);
}

TEST_F(ObjectTest, OneReferenceLockGuardsTheCountsOfEveryThread)
{
    std::atomic<int> destroyed { 0 };
    Ref<Probe> shared(new Probe(&destroyed));
    std::vector<Ref<Probe>> own;
    for (int i = 0; i < 8; ++i)
        own.push_back(Ref<Probe>(new Probe(&destroyed)));
    kernel.clearCalls();

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // A round takes one count on shared and two on own[t] and gives them all back. A
                // single lost update in the 24000 rounds would leave a final count other than 1.
                Ref<Probe> copy = shared;
                Ref<Probe> mine = own[t];
                copy = mine;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared->counterRef(), 1u);
    for (auto& ref : own)
        EXPECT_EQ(ref->counterRef(), 1u);
    EXPECT_EQ(destroyed, 0);
    // No object has a lock of its own: counting made no semaphore.
    EXPECT_EQ(kernel.countOf(KernelCall::createSem), 0u);
}

TEST_F(ObjectTest, LockWeakRefOnOneThreadDoesNotUnlockCountingOnOthers)
{
    Ref<GatedCounting> watched(new GatedCounting);
    Ref<Probe> counted(new Probe);
    WeakRefEntry entry;
    watched->insWeakRef(&entry);
    watched->armed = true;
    std::thread weakReader([&] {
        if (Object::lockWeakRef(&entry))
            entry.target->decRef();
    });
    // Waits until the reader is inside incRef; starting the counter sooner might let it finish
    // before the lock is taken.
    while (!watched->entered) {}
    // The reader holds the reference lock now; counting on this thread must wait for it.
    std::atomic<bool> countedDone { false };
    std::thread counter([&] {
        counted->incRef();
        countedDone = true;
        counted->decRef();
    });
    // Gives the counter time to get through if nothing held it back; the check that follows means
    // little without this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(countedDone);
    watched->armed = false;
    watched->open = true;
    weakReader.join();
    counter.join();
    EXPECT_TRUE(countedDone);
    EXPECT_EQ(counted->counterRef(), 1u);
    EXPECT_EQ(watched->counterRef(), 1u);
    // The entry goes out of scope before the watched object, so it has to be unlinked here.
    watched->delWeakRef(&entry);
}

}
