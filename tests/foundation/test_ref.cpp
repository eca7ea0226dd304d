/*
 * Tests for reference counting: Ref's retain and release counts, autorelease pools, the C-style
 * RefArray and PointerArray, and the RefVector and Map containers that retain what they hold. Most
 * tests build Probe objects that append their id to a local deaths vector when destroyed. An
 * expected deaths sequence therefore checks both which objects died and in what order. Each new
 * Probe starts with one reference owned by the test, and the tests release those references
 * themselves. The autorelease tests go through the process-wide PoolManager, whose current pool is
 * shared between tests.
 */
#include "engine/foundation/AutoreleasePool.h"
#include "engine/foundation/Map.h"
#include "engine/foundation/Ref.h"
#include "engine/foundation/RefArray.h"
#include "engine/foundation/RefVector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A Ref that records its destruction in a shared log and may run a hook from its destructor.
class Probe : public engine::Ref {
public:
    // deaths may be null, in which case destruction is not logged; otherwise the vector must
    // outlive the Probe.
    Probe(std::vector<int>* deaths, int id) : _deaths(deaths), _id(id) {}
    ~Probe() override {
        if (_deaths) _deaths->push_back(_id);
        // The hook runs after the id is logged, so a hook reading deaths already sees this object;
        // tests use it to re-enter a pool or an array while the object is being destroyed.
        if (onDestroy) onDestroy();
    }
    std::function<void()> onDestroy;

private:
    // Not owned; it points at a vector on the test's stack.
    std::vector<int>* _deaths;
    int _id;
};

// Looks up the pool on every call, so after an inner AutoreleasePool is created or destroyed it
// returns the new top of the stack.
engine::AutoreleasePool* currentPool() { return engine::PoolManager::getInstance()->getCurrentPool(); }

}  // namespace

TEST(Ref, CountLifecycle) {
    std::vector<int> deaths;
    auto* p = new Probe(&deaths, 1);
    EXPECT_EQ(p->getReferenceCount(), 1u);
    p->retain();
    EXPECT_EQ(p->getReferenceCount(), 2u);
    p->release();
    EXPECT_EQ(p->getReferenceCount(), 1u);
    EXPECT_TRUE(deaths.empty());
    // The count goes 1, 2, 1, 0; only the release that reaches zero destroys the Probe and logs
    // its id.
    p->release();
    EXPECT_EQ(deaths, std::vector<int>{1});
}

TEST(Ref, CopyIsANewObjectWithOneReference) {
    std::vector<int> deaths;
    auto* a = new Probe(&deaths, 1);
    a->retain();
    // The copy starts at one reference although a holds two, and the assignment that follows
    // leaves b's count unchanged: the count belongs to the object, not its value.
    auto* b = new Probe(*a);
    EXPECT_EQ(b->getReferenceCount(), 1u);
    *b = *a;
    EXPECT_EQ(b->getReferenceCount(), 1u);
    b->release();
    a->release();
    // a needs two releases, its own and the retain; b needs one. Both log id 1 because _id was
    // copied.
    a->release();
    EXPECT_EQ(deaths, (std::vector<int>{1, 1}));
}

TEST(AutoreleasePool, ManagerHasTheNamedDefaultPool) {
    engine::PoolManager* manager = engine::PoolManager::getInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager, engine::PoolManager::getInstance());
    ASSERT_NE(manager->getCurrentPool(), nullptr);
    EXPECT_EQ(manager->getCurrentPool()->getName(), "autorelease pool");
}

TEST(AutoreleasePool, ClearReleasesOncePerAutoreleaseInInsertionOrder) {
    std::vector<int> deaths;
    auto* dropped = new Probe(&deaths, 1);
    auto* kept = new Probe(&deaths, 2);
    auto* twice = new Probe(&deaths, 3);
    auto* later = new Probe(&deaths, 4);
    // autorelease returns the object itself, so it can be chained.
    EXPECT_EQ(dropped->autorelease(), dropped);
    EXPECT_EQ(dropped->getReferenceCount(), 1u);  // autorelease does not change the count
    kept->autorelease();
    kept->retain();
    twice->retain();
    twice->autorelease();
    twice->autorelease();
    later->autorelease();
    // Trace: dropped goes 1 to 0 and dies; kept was retained to 2 and survives at 1; twice sits at
    // 2 with two pool entries and dies on the second; later dies. Deaths follow entry order: 1, 3,
    // 4.
    currentPool()->clear();
    EXPECT_EQ(deaths, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(kept->getReferenceCount(), 1u);
    // Balances the retain so kept is destroyed before the test ends.
    kept->release();
}

TEST(AutoreleasePool, ObjectAutoreleasedDuringClearWaitsForNextClear) {
    std::vector<int> deaths;
    auto* late = new Probe(&deaths, 2);
    auto* first = new Probe(&deaths, 1);
    // late is autoreleased from first's destructor while clear is running; it must stay pending
    // until the next clear.
    first->onDestroy = [late] { late->autorelease(); };
    first->autorelease();
    currentPool()->clear();
    EXPECT_EQ(deaths, std::vector<int>{1});
    currentPool()->clear();
    EXPECT_EQ(deaths, (std::vector<int>{1, 2}));
}

TEST(AutoreleasePool, PushedPoolBecomesCurrentAndLeavesTheStackWhenDestroyed) {
    std::vector<int> deaths;
    engine::AutoreleasePool* base = currentPool();
    {
        // Constructing a pool makes it current; its destructor releases its objects and restores
        // the previous pool, as the checks after the block show.
        engine::AutoreleasePool inner("inner");
        EXPECT_EQ(currentPool(), &inner);
        (new Probe(&deaths, 1))->autorelease();
    }
    EXPECT_EQ(deaths, std::vector<int>{1});
    EXPECT_EQ(currentPool(), base);
}

TEST(RefArray, CapacityDefaultsAndDoubling) {
    // A requested capacity of 0 gives a default of 7 slots, all null.
    engine::RefArray* array = engine::newRefArray(0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->num, 0);
    EXPECT_EQ(array->max, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(array->arr[i], nullptr);
    std::vector<int> deaths;
    std::vector<Probe*> probes;
    for (int i = 0; i < 7; ++i) {
        probes.push_back(new Probe(&deaths, i));
        ASSERT_TRUE(engine::refArrayAppendObject(array, probes.back()));
        // Appending retains, so each Probe holds the test's reference and the array's.
        EXPECT_EQ(probes.back()->getReferenceCount(), 2u);
    }
    auto* extra = new Probe(&deaths, 7);
    EXPECT_FALSE(engine::refArrayAppendObject(array, extra));  // full: the caller must grow first
    EXPECT_EQ(extra->getReferenceCount(), 1u);
    ASSERT_TRUE(engine::refArrayEnsureExtraCapacity(array, 1));
    EXPECT_EQ(array->max, 14);
    ASSERT_TRUE(engine::refArrayAppendObject(array, extra));
    // Growth doubles: after the append above, num is 8, so 30 more needs 38; 14 doubles to 28,
    // still short, then to 56.
    ASSERT_TRUE(engine::refArrayEnsureExtraCapacity(array, 30));
    EXPECT_EQ(array->max, 56);
    EXPECT_FALSE(engine::refArrayEnsureExtraCapacity(array, INT64_MAX));  // refused, array intact
    EXPECT_EQ(array->max, 56);
    EXPECT_EQ(array->num, 8);
    for (Probe* p : probes) p->release();
    extra->release();
    EXPECT_TRUE(deaths.empty());
    // Elements are released from the last slot to the first, so ids come out 7 down to 0, and the
    // caller's pointer is set to null.
    engine::freeRefArray(&array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(deaths, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(RefArray, ContainsAndRemoveAtIndex) {
    std::vector<int> deaths;
    engine::RefArray* array = engine::newRefArray(4);
    ASSERT_NE(array, nullptr);
    Probe* p[4];
    for (int i = 0; i < 4; ++i) {
        p[i] = new Probe(&deaths, i);
        engine::refArrayAppendObject(array, p[i]);
        p[i]->release();  // the array is the only owner
    }
    EXPECT_TRUE(engine::refArrayContainsObject(array, p[2]));

    engine::refArrayRemoveObjectAtIndex(array, 1, false);  // unlinked, not released
    EXPECT_TRUE(deaths.empty());
    EXPECT_FALSE(engine::refArrayContainsObject(array, p[1]));
    ASSERT_EQ(array->num, 3);
    // Removal shifts the later elements down one slot and keeps their order.
    EXPECT_EQ(array->arr[1], p[2]);
    EXPECT_EQ(array->arr[2], p[3]);
    p[1]->release();

    // With release true, p[0] loses its only reference and dies, logged after the p[1] released
    // just above.
    engine::refArrayRemoveObjectAtIndex(array, 0, true);
    EXPECT_EQ(deaths, (std::vector<int>{1, 0}));
    EXPECT_EQ(array->num, 2);
    EXPECT_EQ(array->arr[0], p[2]);

    engine::refArrayRemoveObjectAtIndex(array, 5, true);   // outside the held slots: nothing
    engine::refArrayRemoveObjectAtIndex(array, -1, true);
    EXPECT_EQ(array->num, 2);

    // Releases from the last held slot down, 3 then 2, and keeps the capacity of 4.
    engine::refArrayRemoveAllObjects(array);
    EXPECT_EQ(deaths, (std::vector<int>{1, 0, 3, 2}));
    EXPECT_EQ(array->num, 0);
    EXPECT_EQ(array->max, 4);
    engine::freeRefArray(&array);
}

// Regression: the removed object used to be released while its slot was still in the array,
// so a destructor that walked or edited the same array met a dangling pointer.
TEST(RefArray, DestructorReenteringTheArrayDuringRemovalSeesNoStaleSlot) {
    std::vector<int> deaths;
    engine::RefArray* array = engine::newRefArray(4);
    ASSERT_NE(array, nullptr);
    auto* a = new Probe(&deaths, 0);
    auto* b = new Probe(&deaths, 1);
    auto* c = new Probe(&deaths, 2);
    for (Probe* p : {a, b, c}) {
        engine::refArrayAppendObject(array, p);
        p->release();
    }
    bool sawSelf = true;
    int64_t numSeen = -1;
    // Runs while a is being destroyed by the removal below; it records the array as it is at that
    // moment.
    a->onDestroy = [&] {
        numSeen = array->num;
        sawSelf = engine::refArrayContainsObject(array, a);
        // Removing another element from inside the destructor must not disturb the outer removal.
        engine::refArrayRemoveObjectAtIndex(array, array->num - 1, true);
    };
    // Trace: a is unlinked first, so num drops from 3 to 2 and b and c shift to slots 0 and 1.
    // Then a is released; its hook sees num 2 and no a, and removes slot 1, which is c (id 2).
    // Only b is left.
    engine::refArrayRemoveObjectAtIndex(array, 0, true);
    EXPECT_FALSE(sawSelf);
    EXPECT_EQ(numSeen, 2);
    EXPECT_EQ(deaths, (std::vector<int>{0, 2}));
    ASSERT_EQ(array->num, 1);
    EXPECT_EQ(array->arr[0], b);
    engine::freeRefArray(&array);
    // b dies only when the array itself is freed.
    EXPECT_EQ(deaths, (std::vector<int>{0, 2, 1}));
}

TEST(RefArray, FreeNullAndPointerArray) {
    engine::RefArray* none = nullptr;
    engine::freeRefArray(&none);
    EXPECT_EQ(none, nullptr);
    // A null handle and a handle to null are both accepted.
    engine::freeRefArray(nullptr);

    engine::PointerArray* ptrs = engine::newPointerArray(0);
    ASSERT_NE(ptrs, nullptr);
    EXPECT_EQ(ptrs->num, 0);
    EXPECT_EQ(ptrs->max, 7);
    engine::freePointerArray(&ptrs);
    EXPECT_EQ(ptrs, nullptr);
    // A negative capacity, and a capacity of INT64_MAX, both return null rather than an array.
    EXPECT_EQ(engine::newRefArray(-1), nullptr);
    EXPECT_EQ(engine::newPointerArray(INT64_MAX), nullptr);
}

TEST(RefVector, RetainsOnAddAndCopyReleasesOnRemovalClearAndDestruction) {
    std::vector<int> deaths;
    auto* a = new Probe(&deaths, 0);
    auto* b = new Probe(&deaths, 1);
    auto* c = new Probe(&deaths, 2);
    {
        engine::RefVector<Probe*> v;
        v.pushBack(a);
        v.pushBack(b);
        // insert(1, c) puts c between a and b, giving a, c, b.
        v.insert(1, c);
        EXPECT_EQ(a->getReferenceCount(), 2u);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v.at(1), c);
        EXPECT_TRUE(v.contains(b));
        {
            engine::RefVector<Probe*> copy(v);
            EXPECT_EQ(a->getReferenceCount(), 3u);
            // The copy holds the same pointers in the same order and retains each one, so a's
            // count goes to 3.
            EXPECT_EQ(copy.getData(), v.getData());
            engine::RefVector<Probe*> assigned;
            assigned.pushBack(c);
            // Assignment releases what assigned held and retains copy's elements; c counts the
            // test, v, copy and assigned, which is 4.
            assigned = copy;
            EXPECT_EQ(c->getReferenceCount(), 4u);
        }
        // Both inner vectors released their references when they left scope.
        EXPECT_EQ(a->getReferenceCount(), 2u);
        v.erase(1);
        EXPECT_EQ(c->getReferenceCount(), 1u);
        v.eraseObject(b);
        EXPECT_EQ(b->getReferenceCount(), 1u);
        v.pushBack(b);
        v.popBack();
        EXPECT_EQ(b->getReferenceCount(), 1u);
        // The move transfers references without retaining: a stays at 2 and v is left empty.
        engine::RefVector<Probe*> moved(std::move(v));
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(moved.size(), 1u);
        moved.clear();
        EXPECT_EQ(a->getReferenceCount(), 1u);
        // Pushed again so that the end of the scope, not clear, drops this reference.
        moved.pushBack(a);
    }
    EXPECT_EQ(a->getReferenceCount(), 1u);
    for (Probe* p : {a, b, c}) p->release();
    EXPECT_EQ(deaths, (std::vector<int>{0, 1, 2}));
}

TEST(RefVector, SelfAssignmentAndAssignmentFromSoleOwner) {
    std::vector<int> deaths;
    engine::RefVector<Probe*> v;
    auto* a = new Probe(&deaths, 0);
    v.pushBack(a);
    a->release();
    engine::RefVector<Probe*>& itself = v;
    // Once the test has released its own reference, v holds the only one, and self-assignment must
    // keep it alive.
    v = itself;
    EXPECT_EQ(a->getReferenceCount(), 1u);
    engine::RefVector<Probe*> w(v);
    v = w;  // same element on both sides; must not die in between
    EXPECT_TRUE(deaths.empty());
    // v and w each hold a reference to a.
    EXPECT_EQ(a->getReferenceCount(), 2u);
}

TEST(Map, InsertReplaceEraseFindAndClear) {
    std::vector<int> deaths;
    auto* a = new Probe(&deaths, 0);
    auto* b = new Probe(&deaths, 1);
    {
        engine::Map<std::string, Probe*> map;
        map.insert("x", a);
        EXPECT_EQ(a->getReferenceCount(), 2u);
        EXPECT_EQ(map.find("x"), a);
        EXPECT_EQ(map.find("y"), nullptr);
        map.insert("x", a);  // same value again under the same key
        EXPECT_EQ(a->getReferenceCount(), 2u);
        map.insert("x", b);  // replaces and releases
        EXPECT_EQ(a->getReferenceCount(), 1u);
        EXPECT_EQ(map.find("x"), b);
        // Erasing a key that is absent changes nothing.
        map.erase("nothing");
        map.insert("y", a);
        EXPECT_EQ(map.size(), 2u);
        {
            engine::Map<std::string, Probe*> copy(map);
            // The copy retains each value: a is held by the test, by map under "y" and by the
            // copy, which is 3.
            EXPECT_EQ(a->getReferenceCount(), 3u);
        }
        map.erase("y");
        EXPECT_EQ(a->getReferenceCount(), 1u);
        map.insert("y", a);
        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(a->getReferenceCount(), 1u);
        EXPECT_EQ(b->getReferenceCount(), 1u);
        // b goes in again, so the map's destructor must release it to bring b back to 1.
        map.insert("z", b);
    }
    EXPECT_EQ(b->getReferenceCount(), 1u);
    a->release();
    b->release();
    EXPECT_EQ(deaths, (std::vector<int>{0, 1}));
}
