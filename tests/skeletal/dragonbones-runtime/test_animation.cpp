// Playback: tweens and curves, play times, fades, layers, groups, bone masks, additive states,
// events (queued during an advance, delivered at the start of the next, pooled after the one
// after), key-frame actions, and the world clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

using namespace dragonBones;
using dbtest::TestFactory;
using dbtest::TestProxy;

namespace {

// Tolerance for values that are exact at keys or linear between them; sampled curves use the wider
// tolerance given in their own cases.
constexpr float kTol = 1e-3f;
// Every event type at once, for tests that compare a whole delivered sequence: a type left out
// here would never be queued for the proxy, so it could not appear in that sequence.
const std::vector<std::string> kAllEvents = {EventObject::START,    EventObject::LOOP_COMPLETE,    EventObject::COMPLETE,
                                             EventObject::FADE_IN,  EventObject::FADE_IN_COMPLETE, EventObject::FADE_OUT,
                                             EventObject::FADE_OUT_COMPLETE, EventObject::FRAME_EVENT, EventObject::SOUND_EVENT};

// Each test builds armatures through build, which records them so TearDown can dispose them, then
// checks that the factory's clean-up left no pooled object outside the pool and no proxy alive.
class Playback : public ::testing::Test {
protected:
    std::unique_ptr<TestFactory> factory = std::make_unique<TestFactory>();
    // Armatures TearDown disposes. A test that disposes one itself first takes it out of this list
    // (clear or pop_back), so it is not disposed a second time.
    std::vector<Armature*> armatures;

    // The fixture's file name is also the data's name, so the getDragonBonesData check makes a
    // second build from the same file reuse the parsed data instead of parsing it again.
    Armature* build(const std::string& skeleton, const std::string& armature) {
        if (!factory->getDragonBonesData(skeleton)) {
            const std::string bytes = dbtest::readFixture(skeleton);
            // EXPECT rather than ASSERT: build returns a pointer, so the failure is recorded with
            // the factory's last error and the caller's own ASSERT on the null result ends the
            // test.
            EXPECT_NE(factory->parseDragonBonesData(bytes.data(), bytes.size(), skeleton), nullptr) << factory->getLastError();
        }
        Armature* result = factory->buildArmature(armature, skeleton);
        EXPECT_NE(result, nullptr) << factory->getLastError();
        // Only a built armature is recorded, so TearDown never calls dispose on null.
        if (result) armatures.push_back(result);
        return result;
    }
    DragonBones* runtime() const { return factory->dragonBones(); }
    TestProxy* proxy(Armature* armature) const { return factory->proxyOf(armature); }
    // World position from the bone's global matrix. It changes only in an advance, so every test
    // advances, if only by 0, before reading it.
    static float x(Armature* armature, const char* bone) { return armature->getBone(bone)->globalTransformMatrix.tx; }
    static float y(Armature* armature, const char* bone) { return armature->getBone(bone)->globalTransformMatrix.ty; }

    // Order matters: armatures are disposed while the factory still exists, the factory's reset
    // then runs its clean-up, and only after that are the pool and proxy counts checked.
    void TearDown() override {
        for (Armature* armature : armatures) armature->dispose();
        factory.reset();
        EXPECT_TRUE(dbtest::objectsOutsidePool().empty());
        EXPECT_EQ(TestProxy::alive, 0);
    }
};

// One seek: the animation, the time handed to gotoAndStopByTime, the root x expected there, and
// the tolerance for that case.
struct TweenCase {
    const char* animation;
    float time;
    float x;
    float tolerance;
};

// Each of these animations moves root x from 0 to 100 over its key, so linear at 0.25 gives 25 and
// a held key jumps to 100 only at 1.0.
TEST_F(Playback, TweensAndCurvesEaseBetweenKeys) {
    Armature* armature = build("tween_ske.json", "dot");
    ASSERT_NE(armature, nullptr);
    const TweenCase cases[] = {
        {"linear", 0.25f, 25, kTol},      {"linear", 0.5f, 50, kTol},
        {"default", 0.5f, 0, kTol},       // no tweenEasing: held, as null
        {"default", 0.99f, 0, kTol},      {"default", 1.0f, 100, kTol},
        {"hold", 0.5f, 0, kTol},          {"hold", 0.99f, 0, kTol},     {"hold", 1.0f, 100, kTol},
        {"easeIn", 0.5f, 25, kTol},       // -1: p^2
        {"easeOut", 0.5f, 75, kTol},      // 1: 1 - (1 - p)^2
        {"easeInOut", 0.25f, 12.5f, kTol}, {"easeInOut", 0.5f, 50, kTol},
        {"halfIn", 0.5f, 37.5f, kTol},    // -0.5: halfway between linear and p^2
        // Controls (1/3, 0), (2/3, 0): y = x^3. The key's 10 frames touch 11, so 11 samples at x =
        // 1/12 .. 11/12, read linearly between them.
        {"cubic", 0.5f, 12.5f, 0.02f},    // sample 6, at x = 1/2
        {"cubic", 0.8f, 51.597f, 0.02f},  // 60 % of the way from (9/12)^3 to (10/12)^3
        {"cubic", 0.55f, 16.91f, 0.02f},  // 60 % of the way from (6/12)^3 to (7/12)^3
        {"twoPiece", 0.25f, 0, 0.02f},    // flat first piece
        {"twoPiece", 0.75f, 87.5f, 0.02f},  // sample 9: the second piece 1 - (1 - t)^3 at t = 1/2
        {"twoPiece", 0.7f, 77.222f, 0.02f}, // 40 % of the way from sample 8 (70.37) to sample 9
        {"steps", 0.2f, 10, kTol},        {"steps", 0.4f, 20, kTol},    {"steps", 0.7f, 50, kTol},
        {"ahead", 0.0f, 50, kTol},        // the timeline runs half an animation ahead
        {"ahead", 0.6f, 10, kTol},
    };
    for (const TweenCase& c : cases) {
        SCOPED_TRACE(std::string(c.animation) + " at " + std::to_string(c.time));
        // Seek and stop at the case's time. The zero advance then poses the armature at that time
        // without moving the stopped state.
        ASSERT_NE(armature->getAnimation()->gotoAndStopByTime(c.animation, c.time), nullptr);
        armature->advanceTime(0.0f);
        EXPECT_NEAR(x(armature, "root"), c.x, c.tolerance);
    }
}

TEST_F(Playback, EventsArriveAtTheNextAdvanceInOrderAndArePooledAfterTheOneAfter) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    // Events are queued only for listened types, so listening to all of them lets the expected
    // list below cover every type.
    proxy(armature)->listen(kAllEvents);
    // Sounds are listened for on the factory's event manager as well. The expected list still
    // holds only what the proxy receives.
    factory->eventManager.listen({EventObject::SOUND_EVENT});
    // In the clock, the armature is driven by runtime()->advanceTime, the same call that delivers
    // the queued events.
    factory->getClock()->add(armature);
    armature->getAnimation()->play("walk");  // 1 s per loop, twice; "step" at 0.25 s, sound "thud" at 0.75 s

    std::vector<std::vector<std::string>> delivered;
    std::vector<EventObject*> previous;
    std::vector<BaseObject*> recycled;
    // Records every object the pool takes back. Cleared before each advance, so afterwards it
    // holds just what that advance returned. It is reset to nullptr after the loop, so no later
    // recycle writes into this test's vector.
    BaseObject::setObjectRecycleOrDestroyCallback([&](BaseObject* object, int) { recycled.push_back(object); });
    // 18 steps of 0.125 s: 16 reach the end of the second 1 s loop, the 17th delivers its events,
    // and the 18th checks that those were pooled.
    for (int i = 0; i < 18; ++i) {
        TestProxy* p = proxy(armature);
        p->events.clear();
        recycled.clear();
        runtime()->advanceTime(0.125f);
        // Each event delivered in the previous advance must have been returned during this one.
        for (EventObject* old : previous) {
            EXPECT_NE(std::find(recycled.begin(), recycled.end(), old), recycled.end())
                << "pooled once the following advance began";
        }
        previous.clear();
        std::vector<std::string> names;
        for (const dbtest::ReceivedEvent& event : p->events) {
            // Checked after advanceTime has returned, so an object delivered in this advance stays
            // out of the pool until the next one begins.
            EXPECT_FALSE(event.object->isInPool()) << "valid while delivered";
            previous.push_back(event.object);
            // Frame and sound events carry their key's name, which tells "step" from "thud". Other
            // types are logged by type alone.
            names.push_back(event.type == EventObject::FRAME_EVENT || event.type == EventObject::SOUND_EVENT
                                ? event.type + ":" + event.name
                                : event.type);
        }
        delivered.push_back(names);
    }
    // Entry i holds what advance i + 1 delivered, which is what advance i raised. The first entry
    // is empty because nothing was queued before the first advance.
    const std::vector<std::vector<std::string>> expected = {
        {},
        {"fadeIn", "start", "fadeInComplete"},  // what the first advance raised
        {"frameEvent:step"},                    // frame 2, crossed in advance 2
        {}, {}, {},
        {"soundEvent:thud"},                    // frame 6
        {},
        {"loopComplete"},                       // the end of the first loop, crossed in advance 8
        {},
        {"frameEvent:step"},
        {}, {}, {},
        {"soundEvent:thud"},
        {},
        {"loopComplete", "complete"},
        {},
    };
    BaseObject::setObjectRecycleOrDestroyCallback(nullptr);
    EXPECT_EQ(delivered, expected);
    EXPECT_TRUE(armature->getAnimation()->isCompleted());
}

// One advance that crosses the end of a loop raises the keys before the end, then loopComplete,
// then the keys after it, in time order.
TEST_F(Playback, AnAdvanceOverTheEndOfALoopRaisesTheKeysOnBothSidesInOrder) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    proxy(armature)->listen({EventObject::FRAME_EVENT, EventObject::SOUND_EVENT, EventObject::LOOP_COMPLETE,
                             EventObject::COMPLETE});
    armature->getAnimation()->play("walk");  // "step" at 0.25 s, "thud" at 0.75 s, 1 s per loop, twice
    // Up to 0.7 s, past "step" but short of "thud".
    armature->advanceTime(0.7f);
    armature->advanceTime(0.7f);  // 0.7 to 1.4: thud, end of loop 1, step
    armature->advanceTime(0.7f);  // 1.4 to 2.0 (the end): thud, end of loop 2, complete
    // The armature is not in the clock, so this advance moves nothing. It only delivers everything
    // the three armature advances queued, in the order they were raised.
    runtime()->advanceTime(0.0f);
    std::vector<std::string> names;
    // loopComplete and complete have no name, so they are logged by type.
    for (const auto& event : proxy(armature)->events) names.push_back(event.name.empty() ? event.type : event.name);
    EXPECT_EQ(names, (std::vector<std::string>{"step", "thud", "loopComplete", "step", "thud", "loopComplete", "complete"}));
}

TEST_F(Playback, AFrameEventCarriesItsBoneAndData) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    proxy(armature)->listen({EventObject::FRAME_EVENT});
    factory->getClock()->add(armature);
    armature->getAnimation()->play("walk");
    // Lands exactly on the 0.25 s key. The zero advance that follows delivers the event raised
    // there.
    runtime()->advanceTime(0.25f);
    runtime()->advanceTime(0.0f);
    ASSERT_EQ(proxy(armature)->events.size(), 1u) << "only listened types are queued";
    const dbtest::ReceivedEvent& step = proxy(armature)->events[0];
    EXPECT_EQ(step.name, "step");
    EXPECT_EQ(step.bone, "root");
    // The ints and strings come from the key's data in the fixture.
    EXPECT_EQ(step.ints, std::vector<int>{7});
    EXPECT_EQ(step.strings, std::vector<std::string>{"left"});
    EXPECT_EQ(step.state, "walk");
    EXPECT_NEAR(step.time, 0.25f, kTol);
}

TEST_F(Playback, SoundEventsAlsoReachTheEventManager) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    factory->eventManager.listen({EventObject::SOUND_EVENT});
    factory->getClock()->add(armature);
    armature->getAnimation()->play("walk");
    // 0.8 s crosses "thud" at 0.75 s and stops short of the end of the loop.
    runtime()->advanceTime(0.8f);
    runtime()->advanceTime(0.0f);
    ASSERT_EQ(factory->eventManager.events.size(), 1u);
    EXPECT_EQ(factory->eventManager.events[0].name, "thud");
    // The proxy listens to nothing here, so the sound reaches the event manager alone.
    EXPECT_TRUE(proxy(armature)->events.empty()) << "the armature's own display did not listen";
}

TEST_F(Playback, ADisposedArmatureGetsNoMoreEventsAndGoesBackToThePoolAtTheNextAdvance) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    // This test disposes the armature itself, so it is taken out of TearDown's list.
    armatures.clear();
    proxy(armature)->listen(kAllEvents);
    factory->getClock()->add(armature);
    armature->getAnimation()->play("walk");
    // The events raised here would be delivered at the next advance, but the armature is disposed
    // before that advance.
    runtime()->advanceTime(0.3f);  // queues start, fade and "step"
    const int proxies = TestProxy::alive;
    // Taken before dispose, to check afterwards that the slot goes back to the pool with its
    // armature.
    Slot* slot = armature->getSlot("s");
    armature->dispose();
    EXPECT_FALSE(armature->isInPool()) << "disposing only queues the armature";
    EXPECT_FALSE(factory->getClock()->contains(armature));
    // The runtime advance returns the disposed armature and its slots and deletes its proxy.
    runtime()->advanceTime(0.1f);
    EXPECT_TRUE(armature->isInPool());
    EXPECT_TRUE(slot->isInPool());
    EXPECT_EQ(TestProxy::alive, proxies - 1) << "the proxy was cleared (and, here, deleted) without events";
}

TEST_F(Playback, AKeyFrameActionPlaysAnotherAnimation) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    Animation* animation = armature->getAnimation();
    animation->play("jump");
    // 0.125 s stops short of the key that holds the action.
    armature->advanceTime(0.125f);
    EXPECT_EQ(animation->getLastAnimationName(), "jump");
    armature->advanceTime(0.25f);  // crosses frame 2
    EXPECT_EQ(animation->getLastAnimationName(), "idle");
    // The extra advance lets the faded-out "jump" be removed from the state list.
    armature->advanceTime(0.0f);
    EXPECT_EQ(animation->getStates().size(), 1u) << "play fades every other state out at once";
}

// One run: playTimes for play (-1 takes the data's own), total seconds run in 0.125 s steps, and
// the expected completion, current play times and number of loopComplete events.
struct PlayTimesCase {
    const char* animation;
    int playTimes;
    float advance;  // in steps of 0.125 s
    bool completed;
    unsigned currentPlayTimes;
    int loopEvents;
};

TEST_F(Playback, PlayTimesDecideLoopsAndCompletion) {
    // "idle" lasts 0.5 s and loops for ever by default; "walk" lasts 1 s, twice by default.
    const PlayTimesCase cases[] = {
        {"idle", -1, 3.0f, false, 6, 6},   // the data's 0: for ever
        {"idle", 0, 3.0f, false, 6, 6},
        {"idle", 1, 0.375f, false, 0, 0},
        {"idle", 1, 0.5f, true, 1, 1},
        {"idle", 3, 1.5f, true, 3, 3},
        {"idle", 3, 5.0f, true, 3, 3},
        {"walk", -1, 2.0f, true, 2, 2},    // the data's 2
        {"still", -1, 0.125f, true, 1, 1},  // no frames: one frame long
    };
    // Worked case: "idle" for 3 s is 3 / 0.5 = 6 loops, none the last, so the state is still
    // playing with 6 loopComplete events. "idle" x3 for 5 s stays at 3, held once complete.
    for (const PlayTimesCase& c : cases) {
        SCOPED_TRACE(std::string(c.animation) + " x" + std::to_string(c.playTimes) + " for " + std::to_string(c.advance));
        Armature* armature = build("events_ske.json", "ev");
        ASSERT_NE(armature, nullptr);
        proxy(armature)->listen({EventObject::LOOP_COMPLETE, EventObject::COMPLETE});
        factory->getClock()->add(armature);
        AnimationState* state = armature->getAnimation()->play(c.animation, c.playTimes);
        ASSERT_NE(state, nullptr);
        // Adds steps until the total is reached. The 1e-4 margin keeps a sum that falls just short
        // of the total from adding one step too many, so 0.375 s takes exactly 3 steps.
        for (float t = 0; t < c.advance - 1e-4f; t += 0.125f) runtime()->advanceTime(0.125f);
        // Delivers what the last step queued.
        runtime()->advanceTime(0.0f);
        EXPECT_EQ(state->isCompleted(), c.completed);
        EXPECT_EQ(armature->getAnimation()->isCompleted(), c.completed);
        EXPECT_EQ(state->isPlaying(), !c.completed);
        EXPECT_EQ(state->getCurrentPlayTimes(), c.currentPlayTimes);
        int loops = 0, completes = 0;
        for (const auto& event : proxy(armature)->events) {
            loops += event.type == EventObject::LOOP_COMPLETE;
            completes += event.type == EventObject::COMPLETE;
        }
        EXPECT_EQ(loops, c.loopEvents) << "one loopComplete after each loop, the last included";
        EXPECT_EQ(completes, c.completed ? 1 : 0) << "complete after the last loop only";
        // Each case disposes its own armature, drops it from the list and advances so it is pooled
        // before the next case builds another.
        armature->dispose();
        armatures.pop_back();
        runtime()->advanceTime(0.0f);
    }
}

TEST_F(Playback, FadeInCrossFadesLinearlyAndDropsTheFadedState) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    proxy(armature)->listen(kAllEvents);
    factory->getClock()->add(armature);
    Animation* animation = armature->getAnimation();
    animation->play("idle");
    // "idle" runs root x from 0 to 40 in 0.5 s, so 0.25 s is x 20.
    runtime()->advanceTime(0.25f);  // idle at 0.25 s: root x = 20
    runtime()->advanceTime(0.0f);   // delivers its start
    EXPECT_NEAR(x(armature, "root"), 20, kTol);
    proxy(armature)->events.clear();

    AnimationState* wave = animation->fadeIn("wave", 0.5f);  // same layer and group: idle fades out
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(animation->getStates().size(), 2u);
    // After 0.25 s of the 0.5 s fade, each state weighs 0.5: idle gives 20 x 0.5 = 10 in x and
    // wave, still at its start, gives 0 in both.
    runtime()->advanceTime(0.25f);
    // Halfway: idle (paused at x 20) and wave (waiting at its start until it has faded in) weigh
    // half each.
    EXPECT_NEAR(x(armature, "root"), 10, kTol);
    EXPECT_NEAR(y(armature, "root"), 0, kTol);
    EXPECT_NEAR(wave->getCurrentTime(), 0, kTol);
    EXPECT_NEAR(wave->getFadeProgress(), 0.5f, kTol);
    // The fade ends here. Idle, fully out, is dropped, and wave alone shows its pose at 0.25 s: y
    // 20.
    runtime()->advanceTime(0.25f);
    EXPECT_EQ(animation->getStates().size(), 1u) << "idle left once faded out";
    EXPECT_EQ(animation->getState("wave"), wave);
    EXPECT_EQ(animation->getState("idle"), nullptr);
    EXPECT_NEAR(wave->getCurrentTime(), 0.25f, kTol) << "it moves from the advance that completes its fade";
    EXPECT_NEAR(x(armature, "root"), 0, kTol);
    EXPECT_NEAR(y(armature, "root"), 20, kTol);
    runtime()->advanceTime(0.25f);
    EXPECT_NEAR(y(armature, "root"), 40, kTol);
    // Delivers the last queued events.
    runtime()->advanceTime(0.0f);
    std::vector<std::string> idle, waving;
    // Both states raise events in the same advances, so they are sorted by state to check each
    // one's own order.
    for (const auto& event : proxy(armature)->events) (event.state == "idle" ? idle : waving).push_back(event.type);
    EXPECT_EQ(idle, (std::vector<std::string>{"fadeOut", "fadeOutComplete"}));
    EXPECT_EQ(waving, (std::vector<std::string>{"fadeIn", "start", "fadeInComplete", "loopComplete", "complete"}));
}

TEST_F(Playback, APlayConfigurationDecidesWhetherAFadingInStateWaitsAtItsStart) {
    const struct {
        bool waits;
        float time;   // of wave, 0.25 s into its 0.5 s fade
        float rootY;  // wave alone, at half weight
        float tipY;   // above root
    } cases[] = {{true, 0, 0, 0}, {false, 0.25f, 10, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waits ? "waits" : "moves at once");
        Armature* armature = build("events_ske.json", "ev");
        ASSERT_NE(armature, nullptr);
        AnimationConfig* config = armature->getAnimation()->getAnimationConfig();
        config->animation = "wave";
        config->fadeInTime = 0.5f;
        // Left at its default, a fading-in state waits at its start. The second case turns that
        // off.
        if (!c.waits) config->timeStopsWhileFadingIn = false;
        AnimationState* wave = armature->getAnimation()->playConfig(config);
        ASSERT_NE(wave, nullptr);
        // Wave is the only state, at half weight 0.25 s into its 0.5 s fade. Moving, its pose at
        // 0.25 s (root y 20, tip 4 above root) counts half: 10 and 2. Waiting, it is at time 0: 0
        // and 0.
        armature->advanceTime(0.25f);
        EXPECT_NEAR(wave->getCurrentTime(), c.time, kTol);
        EXPECT_NEAR(y(armature, "root"), c.rootY, kTol);
        EXPECT_NEAR(y(armature, "tip") - y(armature, "root"), c.tipY, kTol);
    }
}

// A child armature that a key of its parent starts again shows the start of its animation at once:
// "flipbook" turns a page (display index) every 0.1 s of its 1.2 s loop, and every play of "show"
// starts it again through the action of the key at "show"'s start.
TEST_F(Playback, AChildArmatureStartedByItsParentShowsWhereItsAnimationIs) {
    Armature* stage = build("sequence_ske.json", "stage");
    ASSERT_NE(stage, nullptr);
    Armature* flipbook = stage->getSlot("clip")->getChildArmature();
    ASSERT_NE(flipbook, nullptr);
    Slot* page = flipbook->getSlot("page");
    ASSERT_NE(page, nullptr);
    // 37 %, 81 % and the end of the 2 s of "show", each from a new play.
    for (const float played : {0.74f, 1.62f, 2.0f}) {
        SCOPED_TRACE(played);
        // Each play of "show" starts from 0, so its key at the start is crossed again in the
        // following advance.
        ASSERT_NE(stage->getAnimation()->play("show", 1), nullptr);
        stage->advanceTime(played);
        const AnimationState* flip = flipbook->getAnimation()->getLastAnimationState();
        ASSERT_NE(flip, nullptr);
        // Whatever time the stage reached, the flipbook's state reads 0 and shows page 0: the
        // key's action started it again within this advance.
        EXPECT_NEAR(flip->getCurrentTime(), 0, kTol) << "started again by the key";
        EXPECT_EQ(page->getDisplayIndex(), 0);
    }
    // Between keys the child plays on with its parent.
    stage->advanceTime(0.25f);
    EXPECT_EQ(page->getDisplayIndex(), 2);
}

TEST_F(Playback, AHigherLayerTakesItsWeightFirstAndAdditiveStatesAddOnTop) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    Animation* animation = armature->getAnimation();
    animation->play("idle");
    // Layer 1 and FadeOutMode::None, so idle on layer 0 keeps playing alongside wave.
    AnimationState* wave = animation->fadeIn("wave", 0.0f, -1, 1, "", FadeOutMode::None);
    ASSERT_NE(wave, nullptr);
    // Set after fadeIn, so the blend below uses half weight.
    wave->weight = 0.5f;
    armature->advanceTime(0.25f);
    // Layer 1 (wave, weight 0.5) gives (0, 20) x 0.5; layer 0 (idle) the half left: (20, 0) x 0.5.
    EXPECT_NEAR(x(armature, "root"), 10, kTol);
    EXPECT_NEAR(y(armature, "root"), 10, kTol);
    // Wave's tip sits 4 above root at full weight. At 0.5 that is 2, and idle adds no offset of
    // its own there.
    EXPECT_NEAR(y(armature, "tip") - y(armature, "root"), 2, kTol);

    wave->weight = 1.0f;
    // Additive: idle keeps all its weight and wave's (0, 20) is added on top, giving (20, 20).
    wave->additiveBlending = true;
    armature->advanceTime(0.0f);
    EXPECT_NEAR(x(armature, "root"), 20, kTol) << "idle keeps its full weight";
    EXPECT_NEAR(y(armature, "root"), 20, kTol) << "wave added on top";

    wave->additiveBlending = false;
    // The false leaves root out of the mask, as the containsBoneMask checks show.
    wave->addBoneMask("tip", false);
    EXPECT_TRUE(wave->containsBoneMask("tip"));
    EXPECT_FALSE(wave->containsBoneMask("root"));
    armature->advanceTime(0.0f);
    EXPECT_NEAR(x(armature, "root"), 20, kTol) << "masked out of root, wave leaves it to idle";
    EXPECT_NEAR(y(armature, "root"), 0, kTol);
    // Inside its mask, wave at full weight sets tip's full offset of 4.
    EXPECT_NEAR(y(armature, "tip") - y(armature, "root"), 4, kTol);
    wave->removeAllBoneMask();
    armature->advanceTime(0.0f);
    EXPECT_NEAR(y(armature, "root"), 20, kTol);
}

TEST_F(Playback, GroupsDecideWhichStatesAFadeInReplaces) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    Animation* animation = armature->getAnimation();
    animation->play("idle");
    // Layer 0, group "upper", SameGroup: only states in "upper" are faded out, and idle is in no
    // group.
    animation->fadeIn("wave", 0.0f, -1, 0, "upper", FadeOutMode::SameGroup);
    armature->advanceTime(0.1f);
    EXPECT_EQ(animation->getStates().size(), 2u) << "idle is in another group";
    // Walk joins "upper", so wave, the state already in that group, is faded out.
    animation->fadeIn("walk", 0.0f, -1, 0, "upper", FadeOutMode::SameGroup);
    armature->advanceTime(0.1f);
    ASSERT_EQ(animation->getStates().size(), 2u);
    EXPECT_EQ(animation->getState("wave"), nullptr) << "wave shared the group";
    EXPECT_NE(animation->getState("idle"), nullptr);
    // All fades out every other state, whatever its group.
    animation->fadeIn("jump", 0.0f, -1, 0, "", FadeOutMode::All);
    armature->advanceTime(0.1f);
    EXPECT_EQ(animation->getStates().size(), 1u);
    // With AllUnlessPlaying, fading in an animation that is already playing hands back its state
    // instead of a new one.
    EXPECT_EQ(animation->fadeIn("jump", 0.0f, -1, 0, "", FadeOutMode::AllUnlessPlaying), animation->getState("jump"))
        << "single: the playing state is kept";
}

TEST_F(Playback, StopGotoTimeScaleAndQueries) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    Animation* animation = armature->getAnimation();
    EXPECT_TRUE(animation->hasAnimation("idle"));
    EXPECT_FALSE(animation->hasAnimation("run"));
    // Names come in the data's order.
    EXPECT_EQ(animation->getAnimationNames(), (std::vector<std::string>{"walk", "idle", "wave", "jump", "still"}));
    // An unknown name makes no state, so nothing plays afterwards.
    EXPECT_EQ(animation->play("run"), nullptr);
    EXPECT_FALSE(animation->isPlaying());
    EXPECT_FALSE(animation->isCompleted()) << "no state, nothing completed";

    AnimationState* idle = animation->play("idle");
    // Idle moves root x by 80 a second, so 0.125 s is x 10.
    armature->advanceTime(0.125f);
    EXPECT_TRUE(animation->isPlaying());
    EXPECT_NEAR(x(armature, "root"), 10, kTol);
    animation->stop("idle");
    armature->advanceTime(0.125f);
    EXPECT_FALSE(animation->isPlaying());
    EXPECT_NEAR(x(armature, "root"), 10, kTol) << "stopped";
    // The same state object is returned, still at 0.125 s.
    EXPECT_EQ(animation->play(), idle) << "play() resumes the last state";
    // 0.0625 s at double speed is 0.125 s of animation: 0.25 s, x 20.
    animation->timeScale = 2.0f;
    armature->advanceTime(0.0625f);
    EXPECT_NEAR(x(armature, "root"), 20, kTol) << "double speed";
    animation->timeScale = 1.0f;
    // With the animation back at 1, the state's 0.5 turns 0.125 s into 0.0625 s: 0.3125 s, x 25.
    idle->timeScale = 0.5f;
    armature->advanceTime(0.125f);
    EXPECT_NEAR(x(armature, "root"), 25, kTol) << "the state's own scale";

    // Frames are 0.125 s apart, so frame 3 is 0.375 s, x 30. A stopped state ignores the 0.5 s
    // advance.
    animation->gotoAndStopByFrame("idle", 3);
    armature->advanceTime(0.5f);
    EXPECT_NEAR(x(armature, "root"), 30, kTol) << "frame 3 of 4, held";
    // Progress 0.5 of 0.5 s is 0.25 s. One 0.125 s advance on reaches 0.375 s, x 30.
    animation->gotoAndPlayByProgress("idle", 0.5f);
    armature->advanceTime(0.125f);
    EXPECT_NEAR(x(armature, "root"), 30, kTol) << "from half-way, one frame on";
    EXPECT_NEAR(animation->getLastAnimationState()->getCurrentTime(), 0.375f, kTol);
    // Frame 1 is 0.125 s, x 10.
    animation->gotoAndPlayByFrame("idle", 1);
    armature->advanceTime(0.0f);
    EXPECT_NEAR(x(armature, "root"), 10, kTol);
    // Removes every state, so the next advance shows the setup pose.
    animation->reset();
    armature->advanceTime(0.0f);
    EXPECT_NEAR(x(armature, "root"), 0, kTol) << "no state: back to the setup pose";
    EXPECT_EQ(animation->getLastAnimationState(), nullptr);
}

TEST_F(Playback, AConfigPlaysARangeOfTheAnimation) {
    Armature* armature = build("events_ske.json", "ev");
    ASSERT_NE(armature, nullptr);
    AnimationConfig* config = armature->getAnimation()->getAnimationConfig();
    config->animation = "idle";  // 0.5 s, root x 0 to 40
    // The range runs from 0.25 s to 0.375 s of idle and plays twice. The state is named "part"
    // instead of "idle".
    config->position = 0.25f;
    config->duration = 0.125f;
    config->playTimes = 2;
    config->name = "part";
    AnimationState* state = armature->getAnimation()->playConfig(config);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getName(), "part");
    EXPECT_NEAR(state->getTotalTime(), 0.125f, kTol);
    // 0.25 + 0.0625 = 0.3125 s, x 25.
    armature->advanceTime(0.0625f);
    EXPECT_NEAR(x(armature, "root"), 25, kTol) << "0.3125 s into the animation";
    // 0.1875 s into the 0.125 s range wraps to 0.0625 s of the second pass, the same 0.3125 s.
    armature->advanceTime(0.125f);
    EXPECT_NEAR(x(armature, "root"), 25, kTol) << "the second pass over the range";
    EXPECT_EQ(state->getCurrentPlayTimes(), 1u);
    // Past both passes, the state holds at the range's end: 0.375 s, x 30.
    armature->advanceTime(1.0f);
    EXPECT_TRUE(state->isCompleted());
    EXPECT_NEAR(x(armature, "root"), 30, kTol) << "held at the range's end, 0.375 s";
    EXPECT_EQ(armature->getAnimation()->getState("part"), state);
}

TEST_F(Playback, TheWorldClockAdvancesAndRendersByRenderOrder) {
    Armature* a = build("events_ske.json", "ev");
    Armature* b = build("events_ske.json", "ev");
    Armature* c = build("events_ske.json", "ev");
    ASSERT_TRUE(a && b && c);
    WorldClock* clock = factory->getClock();
    std::vector<TestProxy*> log;
    for (Armature* armature : {a, b, c}) {
        clock->add(armature);
        // All three proxies append to one log, so it records the order in which they render.
        proxy(armature)->renderLog = &log;
        armature->getAnimation()->play("idle");
    }
    EXPECT_TRUE(clock->contains(b));
    EXPECT_EQ(b->getClock(), clock);
    // Set after the first render has ordered the list, so they take effect only from the next
    // render.
    proxy(a)->renderOrder = 3;
    proxy(b)->renderOrder = 1;
    proxy(c)->renderOrder = 2;
    runtime()->render();
    EXPECT_EQ(log, (std::vector<TestProxy*>{proxy(a), proxy(b), proxy(c)})) << "list order this frame";
    log.clear();
    runtime()->render();
    // Ascending render order: b (1), c (2), a (3).
    EXPECT_EQ(log, (std::vector<TestProxy*>{proxy(b), proxy(c), proxy(a)})) << "sorted for the next";

    // 0.0625 s at clock scale 2 is 0.125 s of idle, x 10.
    clock->timeScale = 2.0f;
    runtime()->advanceTime(0.0625f);
    EXPECT_NEAR(x(a, "root"), 10, kTol);
    clock->remove(b);
    EXPECT_FALSE(clock->contains(b));
    EXPECT_EQ(b->getClock(), nullptr);
    // a reaches 0.25 s, x 20. b, out of the clock, keeps its 0.125 s.
    runtime()->advanceTime(0.0625f);
    EXPECT_NEAR(x(a, "root"), 20, kTol);
    EXPECT_NEAR(x(b, "root"), 10, kTol) << "out of the clock, b stays";
    runtime()->advanceTime(-1.0f);
    runtime()->advanceTime(std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(x(a, "root"), 20, kTol) << "negative and NaN times move nothing";

    // A stack clock nested in the factory's. c is moved from the outer clock into it, so it is
    // advanced only through inner.
    WorldClock inner;
    clock->add(&inner);
    clock->remove(c);
    inner.add(c);
    inner.timeScale = 0.5f;
    runtime()->advanceTime(0.125f);
    EXPECT_NEAR(x(c, "root"), 30, kTol) << "a nested clock scales again: 0.125 x 2 x 0.5 on top of 0.25 s";
    // Inner lives on the stack, so it is emptied and taken out of the outer clock before the test
    // ends.
    inner.clear();
    clock->remove(&inner);
}

// A clock put into itself, directly or through the clocks it holds, is refused: every later walk up
// its chain of clocks (adding anything to it) would never end.
TEST_F(Playback, AClockNeverHoldsItself) {
    Armature* a = build("events_ske.json", "ev");
    ASSERT_TRUE(a);
    // Stack clocks chained: outer holds middle, which holds inner.
    WorldClock outer, middle, inner;
    middle.setClock(&outer);
    inner.setClock(&middle);
    ASSERT_EQ(inner.getClock(), &middle);
    const struct {
        const char* what;
        WorldClock* clock;
        WorldClock* into;
        WorldClock* kept;
    } refused[] = {
        {"itself", &outer, &outer, nullptr},
        {"its own clock's", &outer, &middle, nullptr},
        {"a clock two levels down", &outer, &inner, nullptr},
        {"itself, held by another", &middle, &middle, &outer},
    };
    // Each refused setClock leaves the clock where it was (kept) and the target without it.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        r.clock->setClock(r.into);
        ASSERT_EQ(r.clock->getClock(), r.kept);
        EXPECT_FALSE(r.into->contains(r.clock));
    }
    outer.add(a);  // ends
    EXPECT_EQ(a->getClock(), &outer);
    // Refused: outer into itself, and then into inner, which outer holds two levels down.
    outer.add(&outer);
    inner.add(&outer);
    EXPECT_FALSE(inner.contains(&outer));
    EXPECT_EQ(outer.getClock(), nullptr);
    // The stack clocks are emptied before they go out of scope.
    outer.clear();
    middle.clear();
}

}  // namespace
