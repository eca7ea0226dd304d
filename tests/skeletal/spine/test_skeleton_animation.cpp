/*
 * Tests for SkeletonRenderer and SkeletonAnimation built on skeleton data that is registered under
 * a uuid in the SkeletonDataMgr singleton. Each test starts from a fresh "hero" registration whose
 * destroy callback records the indices the manager hands back when it frees that data. TearDown
 * drains the autorelease pool and clears the manager, so registrations do not carry from one test
 * to the next. The tests check the use a renderer takes on its registration, when an animation is
 * registered with the middleware manager, attachments, bounds and colour, time scales and pausing,
 * listener order, and what a replaced animation state data does to per-entry listener records. The
 * global time scale is static, so both SetUp and TearDown set it back to 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/renderer/MiddlewareManager.h"
#include "engine/skeletal/spine/SkeletonAnimation.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "tests/skeletal/spine/SpineFixture.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using engine::middleware::MiddlewareManager;
using spine::SkeletonAnimation;
using spine::SkeletonDataMgr;
using spine::SkeletonRenderer;

// Linear search of the middleware manager's object list. It is true only while the object is
// registered for updates, which the tests compare against init, stopSchedule, onEnable and
// release.
bool registered(engine::middleware::IMiddleware* object) {
    const auto& objects = MiddlewareManager::getInstance()->getObjects();
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        SkeletonAnimation::setGlobalTimeScale(1);
        // registerHero is given {1}, so when the manager frees this "hero" registration `released`
        // becomes {1}. Tests compare against that list to see exactly when the data is freed.
        manager()->setDestroyCallback([this](int index) { released.push_back(index); });
        data = spinetest::registerHero(manager(), "hero", {1});
        ASSERT_NE(data, nullptr);
    }
    void TearDown() override {
        // Objects still held by the pool are released first; the registrations are cleared after
        // them.
        engine::PoolManager::getInstance()->getCurrentPool()->clear();
        manager()->clear();
        SkeletonAnimation::setGlobalTimeScale(1);
    }
    static SkeletonDataMgr* manager() { return SkeletonDataMgr::getInstance(); }
    // The registration's use count (1: only the registration itself).
    static unsigned uses(const std::string& uuid) {
        // Retaining adds one to the info's count, so subtracting one gives the count as it was
        // before the call. For example, with only the registration alive, retain makes it 2 and
        // the result is 1. The retain is given back at once, and an unknown uuid yields 0.
        spine::SkeletonDataInfo* info = manager()->retainSkeletonDataInfo(uuid);
        if (!info) return 0;
        const unsigned count = info->getReferenceCount() - 1;
        manager()->releaseSkeletonDataInfo(uuid, info);
        return count;
    }
    // Returns a new animation on "hero"; the caller owns it and ends with release().
    SkeletonAnimation* animation() {
        auto* a = new SkeletonAnimation();
        a->initWithUUID("hero");
        return a;
    }

    spine::SkeletonData* data = nullptr;
    std::vector<int> released;
};

TEST_F(SkeletonTest, InitByUuidTakesOneUseAndGivesBackWhatItTook) {
    auto* renderer = new SkeletonRenderer();
    renderer->initWithUUID("hero");
    ASSERT_NE(renderer->getSkeleton(), nullptr);
    EXPECT_EQ(renderer->getSkeleton()->getData(), data);
    // 2 counts the registration plus the renderer's own use.
    EXPECT_EQ(uses("hero"), 2u);
    EXPECT_TRUE(registered(renderer));

    // Init again: the first use goes back before the new one is taken.
    renderer->initWithUUID("hero");
    EXPECT_EQ(uses("hero"), 2u);

    // The uuid is registered anew while the renderer holds the first registration.
    spinetest::registerHero(manager(), "hero", {2});
    EXPECT_TRUE(released.empty());
    // The renderer's use is the last one on the first registration, which the re-registration has
    // already let go of. Releasing it therefore frees the first data, and the callback reports
    // that registration's index 1.
    renderer->release();
    EXPECT_EQ(released, std::vector<int>{1}) << "the renderer's release reaches its own registration";
    EXPECT_EQ(uses("hero"), 1u) << "and leaves the new one alone";
}

TEST_F(SkeletonTest, AnUnknownUuidLeavesNoSkeletonAndTakesNothing) {
    auto* renderer = new SkeletonAnimation();
    renderer->initWithUUID("hero");
    CaptureStderr();
    // A failed init still gives back the use taken by the earlier "hero" init, and it names the
    // unknown uuid on stderr.
    renderer->initWithUUID("nobody");
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("nobody"), std::string::npos) << err;
    EXPECT_EQ(renderer->getSkeleton(), nullptr);
    EXPECT_EQ(renderer->getState(), nullptr);
    EXPECT_EQ(renderer->getUUID(), "");
    EXPECT_EQ(uses("hero"), 1u) << "the previous init's use went back";
    EXPECT_TRUE(registered(renderer)) << "initialize still registers";
    // Everything forwards to nothing.
    EXPECT_EQ(renderer->setAnimation(0, "walk", true), nullptr);
    EXPECT_EQ(renderer->findBone("hip"), nullptr);
    EXPECT_FALSE(renderer->setAttachment("head", "head"));
    // update and release must cope with a renderer that has neither skeleton nor state.
    renderer->update(1);
    renderer->release();
    EXPECT_FALSE(registered(renderer));
    EXPECT_EQ(uses("hero"), 1u);
    // The registration still holds its own use, so nothing has been freed.
    EXPECT_TRUE(released.empty());
}

TEST_F(SkeletonTest, SkinsAttachmentsBoundsAndColour) {
    auto* renderer = new SkeletonRenderer();
    renderer->initWithUUID("hero");
    spine::Slot* head = renderer->findSlot("head");
    ASSERT_NE(head, nullptr);
    spine::Attachment* shown = head->getAttachment();
    ASSERT_NE(shown, nullptr);

    CaptureStderr();
    // First an unknown slot, then an unknown attachment: both return false and leave the slot's
    // attachment alone. Stderr is captured only to keep their logs out of the output.
    EXPECT_FALSE(renderer->setAttachment("nope", "head"));
    EXPECT_FALSE(renderer->setAttachment("head", "nope"));
    GetCapturedStderr();
    EXPECT_EQ(head->getAttachment(), shown) << "a refused attachment changes nothing";
    // An empty attachment name clears the slot and counts as success.
    EXPECT_TRUE(renderer->setAttachment("head", ""));
    EXPECT_EQ(head->getAttachment(), nullptr);

    // The body (32 x 64 centred at hip + (0, 32)) and, shown again, the head.
    engine::Rect box = renderer->getBoundingBox();
    // Worked through: the body is 32 wide and centred on x 0, so it spans -16 to 16. Its box
    // starts at y 10 and is 64 high, so it reaches y 74.
    EXPECT_FLOAT_EQ(box.origin.x, -16);
    EXPECT_FLOAT_EQ(box.origin.y, 10);
    EXPECT_FLOAT_EQ(box.size.width, 32);
    EXPECT_FLOAT_EQ(box.size.height, 64);
    EXPECT_TRUE(renderer->setAttachment("head", "head"));
    box = renderer->getBoundingBox();
    EXPECT_FLOAT_EQ(box.size.height, 72) << "from the body's 10 up to the head's 10 + 40 + 16 + 16";

    // An empty skin name removes the skin and puts the slots in their setup pose.
    renderer->setAttachment("head", "");
    // Both the attachment and the skin are cleared here. The head slot's attachment coming back
    // shows the slots were reset to their setup pose.
    renderer->setSkin("");
    EXPECT_EQ(renderer->getSkeleton()->getSkin(), nullptr);
    EXPECT_NE(head->getAttachment(), nullptr) << "setup pose again (from the default skin)";

    // Colour bytes are divided by 255: 255 gives 1, 0 gives 0, and 128 gives 128/255.
    renderer->setColor(engine::Color4B(255, 0, 0, 128));
    EXPECT_FLOAT_EQ(renderer->getNodeColor().r, 1);
    EXPECT_FLOAT_EQ(renderer->getNodeColor().g, 0);
    EXPECT_FLOAT_EQ(renderer->getNodeColor().a, 128 / 255.0f);

    // A renderer constructed without any data has no skeleton, so its bounding box is zero-sized.
    SkeletonRenderer empty;
    box = empty.getBoundingBox();
    EXPECT_EQ(box.size.width, 0);
    EXPECT_EQ(box.size.height, 0);
    renderer->release();
}

TEST_F(SkeletonTest, TimeScalesPauseAndUnknownAnimations) {
    SkeletonAnimation* a = animation();
    SkeletonAnimation::setGlobalTimeScale(0.5f);
    a->setTimeScale(2);
    spine::TrackEntry* entry = a->setAnimation(0, "walk", true);
    ASSERT_NE(entry, nullptr);
    // The effective scale is the global 0.5 times the animation's 2, which is 1. The middleware
    // manager's update reaches every registered animation, so 0.25 s of update leaves a track time
    // of 0.25.
    MiddlewareManager::getInstance()->update(0.25f);
    EXPECT_FLOAT_EQ(entry->getTrackTime(), 0.25f);
    EXPECT_FLOAT_EQ(a->findBone("hip")->getX(), 5) << "posed at 0.25 s of a 0 -> 10 move over 0.5 s";

    a->paused(true);
    // While paused, update does not advance the track.
    a->update(0.25f);
    EXPECT_FLOAT_EQ(entry->getTrackTime(), 0.25f);
    // set still poses a paused skeleton once.
    a->setAnimation(1, "idle", false);
    a->paused(false);

    CaptureStderr();
    // An unknown name returns null from both setAnimation and addAnimation and logs the name.
    // Track 0 keeps the entry it already had.
    EXPECT_EQ(a->setAnimation(0, "run", true), nullptr);
    EXPECT_EQ(a->addAnimation(0, "run", true), nullptr);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Spine: Animation not found: run"), std::string::npos) << err;
    EXPECT_EQ(a->getCurrent(0), entry) << "the track is as it was";
    a->release();
}

TEST_F(SkeletonTest, ListenersHearTheirEventsAndEntryRecordsGoWithTheirEntries) {
    SkeletonAnimation* a = animation();
    std::vector<std::string> heard;
    a->setStartListener([&](spine::TrackEntry*) { heard.push_back("start"); });
    a->setEndListener([&](spine::TrackEntry*) { heard.push_back("end"); });
    a->setCompleteListener([&](spine::TrackEntry*) { heard.push_back("complete"); });
    a->setEventListener([&](spine::TrackEntry*, spine::Event* e) {
        heard.push_back(std::string("event:") + e->getData().getName().buffer());
    });
    spine::TrackEntry* entry = a->setAnimation(0, "walk", false);
    a->setTrackEndListener(entry, [&](spine::TrackEntry*) { heard.push_back("entry end"); });
    a->setTrackDisposeListener(entry, [&](spine::TrackEntry*) { heard.push_back("entry dispose"); });
    ASSERT_NE(entry->getRendererObject(), nullptr);
    // Forty steps of 1/60 s carry the non-looping walk to its end. That produces start, the "step"
    // event and complete.
    for (int i = 0; i < 40; ++i) a->update(1 / 60.0f);
    // Setting idle starts a mix out of walk. The two further updates finish the mix, so walk's
    // entry ends and is disposed. Its entry end listener runs before the global end listener, and
    // entry dispose comes last.
    a->setAnimation(0, "idle", false);
    a->update(1 / 60.0f);
    a->update(1 / 60.0f);
    EXPECT_EQ(heard, (std::vector<std::string>{"start", "event:step", "complete", "start", "entry end", "end",
                                               "entry dispose"}));
    // The mix has finished, so idle no longer mixes from walk.
    EXPECT_EQ(a->getCurrent(0)->getMixingFrom(), nullptr);
    heard.clear();

    // Destroying the animation: the global end listener hears nothing, an entry listener still does.
    spine::TrackEntry* idle = a->getCurrent(0);
    a->setTrackEndListener(idle, [&](spine::TrackEntry*) { heard.push_back("idle end"); });
    a->release();
    EXPECT_EQ(heard, std::vector<std::string>{"idle end"});
}

TEST_F(SkeletonTest, ANewStateFreesTheOldEntriesRecordsWithoutCallingThem) {
    SkeletonAnimation* a = animation();
    int calls = 0;
    // Walk's entry gets end and dispose listeners, and the start of a queued idle on track 1 gets
    // a start listener. Every one of them adds to `calls`, so any call at all would show.
    spine::TrackEntry* entry = a->setAnimation(0, "walk", true);
    a->setTrackEndListener(entry, [&](spine::TrackEntry*) { ++calls; });
    a->setTrackDisposeListener(entry, [&](spine::TrackEntry*) { ++calls; });
    a->addAnimation(0, "idle", true, 1);
    a->setTrackStartListener(a->addAnimation(1, "idle", true, 0), [&](spine::TrackEntry*) { ++calls; });
    auto* stateData = new spine::AnimationStateData(data);
    a->setAnimationStateData(stateData);  // the leak checker sees the records go
    // Replacing the state frees the old entries and their listener records without running any
    // listener. The new state starts with empty tracks but still plays animations from the given
    // data.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(a->getCurrent(0), nullptr);
    EXPECT_NE(a->setAnimation(0, "idle", true), nullptr);
    a->release();
    delete stateData;  // not owned by the animation
}

TEST_F(SkeletonTest, TheDestructorLeavesTheManagerBeforeFreeing) {
    SkeletonAnimation* a = animation();
    a->setAnimation(0, "walk", true);
    ASSERT_TRUE(registered(a));
    // stopSchedule takes the animation out of the middleware manager, and onEnable puts it back.
    a->stopSchedule();
    EXPECT_FALSE(registered(a));
    a->onEnable();
    EXPECT_TRUE(registered(a));
    a->release();
    EXPECT_FALSE(registered(a));
    MiddlewareManager::getInstance()->update(1 / 60.0f);  // nothing left to reach a freed animation
    EXPECT_TRUE(released.empty());
    // Once the animation is released, the registration's own use is the last one. Releasing it
    // frees the data, and only then does the callback report index 1.
    manager()->releaseSkeletonData("hero");
    EXPECT_EQ(released, std::vector<int>{1});
}

}  // namespace
