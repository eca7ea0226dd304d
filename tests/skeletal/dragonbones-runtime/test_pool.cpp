// The object pool: taking, returning (twice too), clearing, per-class limits, the list of
// live objects and the recycle-or-destroy hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

using namespace dragonBones;

namespace {

// Searches the list of every live object by address only, so a pointer to a deleted object is
// compared but never dereferenced.
bool isLive(const BaseObject* object) {
    const auto& all = BaseObject::getAllObjects();
    return std::find(all.begin(), all.end(), object) != all.end();
}

// Each test starts with an empty UserData pool; TearDown removes the callback, switches the limit
// back on, sets UserData's limit to 3000 and clears the pool, so one test's settings do not reach
// the next.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { BaseObject::clearPool(UserData::classTypeKey()); }
    void TearDown() override {
        BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
        BaseObject::setMaxCountEnabled(true);
        BaseObject::setMaxCount(UserData::classTypeKey(), 3000);
        BaseObject::clearPool(UserData::classTypeKey());
    }
};

TEST_F(PoolTest, TakingGivesTheLastReturnedObjectResetAndOutOfThePool) {
    UserData* first = BaseObject::takeFromPool<UserData>();
    UserData* second = BaseObject::takeFromPool<UserData>();
    ASSERT_NE(first, second);
    // Giving first some data lets the checks below show that returning it empties ints and
    // strings.
    first->addInt(5);
    first->addString("x");
    first->returnToPool();
    second->returnToPool();
    EXPECT_TRUE(first->isInPool());
    EXPECT_TRUE(first->ints.empty()) << "returning resets the object";
    EXPECT_TRUE(first->strings.empty());

    // The pool hands objects out last-in first-out: second was returned after first, so it comes
    // back first.
    UserData* again = BaseObject::takeFromPool<UserData>();
    EXPECT_EQ(again, second) << "the last pooled object comes out first";
    EXPECT_FALSE(again->isInPool());
    EXPECT_EQ(BaseObject::takeFromPool<UserData>(), first);
    first->returnToPool();
    again->returnToPool();
}

TEST_F(PoolTest, ReturningTwiceLeavesOneEntryInThePool) {
    UserData* object = BaseObject::takeFromPool<UserData>();
    std::vector<std::pair<BaseObject*, int>> calls;
    // Records each object and reason the pool reports, so the count shows whether the second
    // return did anything.
    BaseObject::setObjectRecycleOrDestroyCallback([&](BaseObject* o, int reason) { calls.emplace_back(o, reason); });
    object->returnToPool();
    object->returnToPool();
    EXPECT_EQ(calls.size(), 1u) << "the second return is ignored";

    UserData* a = BaseObject::takeFromPool<UserData>();
    UserData* b = BaseObject::takeFromPool<UserData>();
    EXPECT_EQ(a, object);
    // If the double return had left two entries, a and b would both be object.
    EXPECT_NE(b, object) << "a double return would hand the same object out twice";
    a->returnToPool();
    b->returnToPool();
}

TEST_F(PoolTest, ClearPoolDeletesThePooledObjectsOfOneClassOrOfAll) {
    UserData* data = BaseObject::takeFromPool<UserData>();
    ActionData* action = BaseObject::takeFromPool<ActionData>();
    data->returnToPool();
    action->returnToPool();
    ASSERT_TRUE(isLive(data));
    // Clearing by type key deletes only that class's pooled objects; the call with no key deletes
    // every class's.
    BaseObject::clearPool(UserData::classTypeKey());
    EXPECT_FALSE(isLive(data));
    EXPECT_TRUE(isLive(action)) << "another class keeps its pool";
    BaseObject::clearPool();
    EXPECT_FALSE(isLive(action));
}

TEST_F(PoolTest, ObjectsBeyondTheMaxCountAreDeletedUnlessTheLimitIsOff) {
    std::vector<std::pair<BaseObject*, int>> calls;
    BaseObject::setObjectRecycleOrDestroyCallback([&](BaseObject* o, int reason) { calls.emplace_back(o, reason); });
    // With a limit of 1, a fills the pool, so b's return is reported as Recycle and then Destroy,
    // giving three calls for two returns.
    BaseObject::setMaxCount(UserData::classTypeKey(), 1);
    UserData* a = BaseObject::takeFromPool<UserData>();
    UserData* b = BaseObject::takeFromPool<UserData>();
    a->returnToPool();
    b->returnToPool();
    EXPECT_TRUE(isLive(a));
    EXPECT_FALSE(isLive(b)) << "the second return went past the limit of 1";
    const std::vector<std::pair<BaseObject*, int>> expected = {
        {a, static_cast<int>(BaseObject::RecycleReason::Recycle)},
        {b, static_cast<int>(BaseObject::RecycleReason::Recycle)},
        {b, static_cast<int>(BaseObject::RecycleReason::Destroy)}};
    EXPECT_EQ(calls, expected);

    BaseObject::setMaxCountEnabled(false);
    // a is the only pooled object, so c is a and d is newly made.
    UserData* c = BaseObject::takeFromPool<UserData>();  // a, out of the pool
    UserData* d = BaseObject::takeFromPool<UserData>();
    c->returnToPool();
    d->returnToPool();
    EXPECT_TRUE(isLive(c));
    EXPECT_TRUE(isLive(d)) << "with the limit off every returned object is pooled";

    // Lowering a limit trims the pool at once.
    BaseObject::setMaxCountEnabled(true);
    // Setting the limit to 0 with the limit on deletes both c and d from the pool at once.
    BaseObject::setMaxCount(UserData::classTypeKey(), 0);
    EXPECT_FALSE(isLive(c));
    EXPECT_FALSE(isLive(d));
}

TEST_F(PoolTest, TheLiveListHoldsEveryObjectFromConstructionToDeletion) {
    // The count is taken as a baseline because objects of other classes may still be alive from
    // earlier tests.
    const std::size_t before = BaseObject::getAllObjects().size();
    UserData* data = BaseObject::takeFromPool<UserData>();
    EXPECT_EQ(BaseObject::getAllObjects().size(), before + 1);
    data->returnToPool();
    EXPECT_EQ(BaseObject::getAllObjects().size(), before + 1) << "pooled objects are still alive";
    BaseObject::clearPool(UserData::classTypeKey());
    EXPECT_EQ(BaseObject::getAllObjects().size(), before);
}

TEST_F(PoolTest, EveryClassHasItsOwnTypeKey) {
    EXPECT_NE(UserData::classTypeKey(), ActionData::classTypeKey());
    EXPECT_NE(Bone::classTypeKey(), Armature::classTypeKey());
    UserData* data = BaseObject::takeFromPool<UserData>();
    // An object's typeKey is the same key its class gives through classTypeKey.
    EXPECT_EQ(data->typeKey(), UserData::classTypeKey());
    data->returnToPool();
}

}  // namespace
