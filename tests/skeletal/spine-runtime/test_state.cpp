// Playing animations: curves, loops, the order of track entry events for each operation, mixing,
// mix blends, hold previous, thresholds, time scales, listeners that change the state, and when
// entries are freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/skeletal/spine-runtime/TestSupport.h"

using namespace spine;
using spinetest::Encoding;

namespace {

const char* typeName(EventType type) {
    switch (type) {
        case EventType_Start: return "start";
        case EventType_Interrupt: return "interrupt";
        case EventType_End: return "end";
        case EventType_Complete: return "complete";
        case EventType_Dispose: return "dispose";
        case EventType_Event: return "event";
    }
    return "?";
}

// A skeleton with its state and a listener that writes every event as a line:
// "<type> <animation>" and, for user events, the event's name, int value and string.
class SpineStateTest : public ::testing::TestWithParam<Encoding> {
public:
    void SetUp() override {
        log.clear();
        onEvent = nullptr;
        depth = 0;
        state.reset();
        data = spinetest::readFixture("state", GetParam(), atlas);
        ASSERT_TRUE(data);
        skeleton = std::make_unique<Skeleton>(data.get());
        stateData = std::make_unique<AnimationStateData>(data.get());
        state = std::make_unique<AnimationState>(stateData.get());
        state->setListener([this](AnimationState*, EventType type, TrackEntry* entry, Event* event) {
            EXPECT_EQ(depth, 0) << "an event was delivered from inside another listener";
            ++depth;
            std::string line = std::string(typeName(type)) + " " + entry->getAnimation()->getName().buffer();
            if (event) {
                line += std::string(" ") + event->getData().getName().buffer() + " " +
                        std::to_string(event->getIntValue());
                if (!event->getStringValue().isEmpty()) line += std::string(" ") + event->getStringValue().buffer();
            }
            log.push_back(line);
            if (onEvent) onEvent(type, entry, event);
            --depth;
        });
    }

    // Advances and poses, as a renderer does each frame.
    void step(float delta) {
        state->update(delta);
        state->apply(*skeleton);
        skeleton->updateWorldTransform();
    }

    float rotation(const char* bone) { return skeleton->findBone(bone)->getRotation(); }
    Animation* animation(const char* name) { return data->findAnimation(name); }

    spinetest::FixtureAtlas atlas;
    std::unique_ptr<SkeletonData> data;
    std::unique_ptr<Skeleton> skeleton;
    std::unique_ptr<AnimationStateData> stateData;
    std::unique_ptr<AnimationState> state;
    std::vector<std::string> log;
    std::function<void(EventType, TrackEntry*, Event*)> onEvent;
    int depth = 0;
};

TEST_P(SpineStateTest, LinearSteppedAndBezierKeys) {
    Animation* curves = animation("curves");
    ASSERT_NE(curves, nullptr);
    EXPECT_FLOAT_EQ(curves->getDuration(), 3);
    // 0 -stepped- 10 -bezier(0.25, 0, 0.75, 1)- 20 -linear- 30. The Bezier is sampled at 10 steps
    // and interpolated between them: within 0.3% of the change of the exact curve's value.
    const struct {
        float time, x;
    } cases[] = {{0.5f, 0}, {0.999f, 0}, {1, 10}, {1.25f, 11.8236f}, {1.5f, 15}, {1.75f, 18.1764f},
                 {2.5f, 25}, {3, 30}, {3.5f, 30}};
    for (const auto& c : cases) {
        skeleton->setToSetupPose();
        curves->apply(*skeleton, -1, c.time, false, nullptr, 1, MixBlend_Setup, MixRole_Entering);
        EXPECT_NEAR(skeleton->findBone("other")->getX(), c.x, 0.03) << "t=" << c.time;
    }
}

TEST_P(SpineStateTest, LoopingEntryFiresEventsAroundTheLoopEnd) {
    state->setAnimation(0, "walk", true);
    step(0);
    for (int i = 0; i < 5; ++i) step(0.25f);
    const std::vector<std::string> expected = {
        "start walk",      "event walk step 1", "event walk step 2", "event walk shout 0 hey",
        "complete walk",   "event walk step 1"};
    EXPECT_EQ(log, expected);
    // The rotation wrapped with the loop: a quarter into the second loop.
    EXPECT_NEAR(rotation("bone"), 10 + 22.5f, 1e-3);
    EXPECT_NEAR(state->getCurrent(0)->getAnimationTime(), 0.25f, 1e-5);
}

// What each operation delivers, in order.
TEST_P(SpineStateTest, EventOrderOfEachOperation) {
    struct Case {
        const char* what;
        std::function<void(SpineStateTest&)> run;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"set, then set again before any apply: the first never mixes",
         [](SpineStateTest& t) {
             t.state->setAnimation(0, "walk", false);
             t.state->setAnimation(0, "run", false);
             EXPECT_EQ(t.state->getCurrent(0)->getMixingFrom(), nullptr);
         },
         {"start walk", "interrupt walk", "end walk", "dispose walk", "start run"}},
        {"set, then set over it with a mix",
         [](SpineStateTest& t) {
             t.stateData->setMix("walk", "run", 0.2f);
             t.state->setAnimation(0, "walk", false);
             t.step(0);
             t.step(0.5f);
             t.state->setAnimation(0, "run", false);
             t.step(0);
             for (int i = 0; i < 3; ++i) t.step(0.1f);
         },
         {"start walk", "event walk step 1", "event walk step 2", "interrupt walk", "start run", "end walk",
          "dispose walk", "event run step 1 run"}},
        {"add after a non-looping entry: starts the mix duration before its end",
         [](SpineStateTest& t) {
             t.stateData->setMix("walk", "run", 0.2f);
             t.state->setAnimation(0, "walk", false);
             TrackEntry* queued = t.state->addAnimation(0, "run", false, 0);
             EXPECT_NEAR(queued->getDelay(), 0.8f, 1e-6);
             t.step(0);
             for (int i = 0; i < 4; ++i) t.step(0.25f);
             EXPECT_EQ(t.state->getCurrent(0)->getAnimation()->getName(), "walk");
             t.step(0.25f);
             EXPECT_EQ(t.state->getCurrent(0)->getAnimation()->getName(), "run");
             // The time left over from walk's last frame carries into run.
             EXPECT_NEAR(t.state->getCurrent(0)->getTrackTime(), 0.45f, 1e-5);
             t.step(0.25f);
         },
         {"start walk", "event walk step 1", "event walk step 2", "event walk shout 0 hey", "complete walk",
          "interrupt walk", "start run", "event run step 1 run", "end walk", "dispose walk", "complete run"}},
        {"set an empty animation: mixes out, then the track is cleared",
         [](SpineStateTest& t) {
             t.state->setAnimation(0, "walk", false);
             t.step(0);
             t.step(0.5f);
             t.state->setEmptyAnimation(0, 0.5f);
             t.step(0);
             t.step(0.25f);
             EXPECT_NEAR(t.rotation("bone"), 43.75f, 1e-2);  // halfway from walk's 77.5 back to setup 10
             for (int i = 0; i < 4; ++i) t.step(0.25f);
             EXPECT_EQ(t.state->getCurrent(0), nullptr);
             EXPECT_NEAR(t.rotation("bone"), 10, 1e-3);
         },
         // walk reaches its end while mixing out.
         {"start walk", "event walk step 1", "event walk step 2", "interrupt walk", "start <empty>",
          "complete <empty>", "complete walk", "end walk", "dispose walk", "end <empty>", "dispose <empty>"}},
        {"add an empty animation after a looping entry: mixes out at the loop end",
         [](SpineStateTest& t) {
             t.state->setAnimation(0, "run", true);
             TrackEntry* empty = t.state->addEmptyAnimation(0, 0.25f, 0);
             // run lasts 0.5: the mix out starts 0.25 before the end of the loop.
             EXPECT_NEAR(empty->getDelay(), 0.25f, 1e-6);
             t.step(0);
             t.step(0.25f);
             t.step(0.25f);
         },
         // run completes its loop as it starts mixing out.
         {"start run", "event run step 1 run", "interrupt run", "start <empty>", "complete run", "complete <empty>"}},
        {"clear a track: ends and disposes at once, queued entries too; the pose stays",
         [](SpineStateTest& t) {
             t.state->setAnimation(0, "walk", false);
             t.state->addAnimation(0, "run", false, 0);
             t.step(0);
             t.step(0.5f);
             t.state->clearTrack(0);
             EXPECT_EQ(t.state->getCurrent(0), nullptr);
             EXPECT_NEAR(t.rotation("bone"), 55, 1e-3);
         },
         {"start walk", "event walk step 1", "event walk step 2", "end walk", "dispose walk", "dispose run"}},
        {"clear every track",
         [](SpineStateTest& t) {
             t.state->setAnimation(0, "walk", false);
             t.state->setAnimation(2, "run", false);
             t.step(0);
             t.state->clearTracks();
             EXPECT_TRUE(t.state->getTracks().isEmpty());
         },
         {"start walk", "start run", "event walk step 1", "end walk", "dispose walk", "end run", "dispose run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.run(*this);
        EXPECT_EQ(log, c.expected);
    }
}

// A listener that starts another animation: the new entry's events follow in the same delivery,
// never inside the listener.
TEST_P(SpineStateTest, ListenerCallingSetAnimation) {
    onEvent = [this](EventType type, TrackEntry* entry, Event*) {
        if (type == EventType_Complete && entry->getAnimation()->getName() == "walk") {
            TrackEntry* next = state->setAnimation(0, "run", false);
            ASSERT_NE(next, nullptr);
            log.push_back("set run returned");
        }
    };
    state->setAnimation(0, "walk", false);
    step(0);
    step(1);
    const std::vector<std::string> expected = {"start walk",    "event walk step 1", "event walk step 2",
                                               "event walk shout 0 hey", "complete walk", "set run returned",
                                               "interrupt walk", "start run"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(state->getCurrent(0)->getAnimation()->getName(), "run");
}

TEST_P(SpineStateTest, TimeScalesOfStateAndEntry) {
    TrackEntry* entry = state->setAnimation(0, "walk", false);
    entry->setTimeScale(2);
    step(0);
    step(0.25f);
    EXPECT_NEAR(entry->getTrackTime(), 0.5f, 1e-6);
    EXPECT_NEAR(rotation("bone"), 55, 1e-3);
    state->setTimeScale(0.5f);
    step(0.25f);
    EXPECT_NEAR(entry->getTrackTime(), 0.75f, 1e-6);
}

// Track 1 layered over track 0 ("pose" keys the bone to 70) with a key of +20 at alpha 0.5.
TEST_P(SpineStateTest, MixBlendsOfALayeredTrack) {
    const struct {
        MixBlend blend;
        float rotation;
    } cases[] = {
        {MixBlend_Setup, 20},    // from setup (10) half way to 30
        {MixBlend_First, 50},    // from the current 70 half way to 30
        {MixBlend_Replace, 50},  // the same once past the first key
        {MixBlend_Add, 80},      // half the key added to 70
    };
    for (const auto& c : cases) {
        SetUp();
        state->setAnimation(0, "pose", false);
        TrackEntry* layer = state->setAnimation(1, "offset", false);
        layer->setMixBlend(c.blend);
        layer->setAlpha(0.5f);
        step(0);
        EXPECT_NEAR(rotation("bone"), c.rotation, 1e-3) << "blend " << c.blend;
    }
}

// Mixing from "pose" (bone at 70) to "curves" (which does not key that bone) over 1 second: the
// bone returns toward setup (10) unless the new entry holds the previous one.
TEST_P(SpineStateTest, HoldPrevious) {
    for (const bool hold : {false, true}) {
        SetUp();
        stateData->setDefaultMix(1);
        state->setAnimation(0, "pose", false);
        step(0);
        TrackEntry* next = state->setAnimation(0, "curves", false);
        next->setHoldPrevious(hold);
        step(0);
        step(0.5f);
        EXPECT_NEAR(rotation("bone"), hold ? 70 : 40, 1e-2) << "hold " << hold;
    }
}

// "swap" (slot first shows b, first is drawn after second) mixing out to "pose" over 1 second.
TEST_P(SpineStateTest, AttachmentDrawOrderAndEventThresholds) {
    const struct {
        float threshold, mixed;
        const char* attachment;
        const char* firstDrawn;
    } cases[] = {
        {0, 0.25f, "a", "first"},      // setup at once
        {0.5f, 0.25f, "b", "second"},  // the outgoing keys still apply below the threshold
        {0.5f, 0.75f, "a", "first"},
    };
    for (const auto& c : cases) {
        SetUp();
        stateData->setDefaultMix(1);
        TrackEntry* swap = state->setAnimation(0, "swap", true);
        swap->setAttachmentThreshold(c.threshold);
        swap->setDrawOrderThreshold(c.threshold);
        step(0);
        EXPECT_EQ(skeleton->findSlot("first")->getAttachment()->getName(), "b");
        state->setAnimation(0, "pose", false);
        step(0);
        step(c.mixed);
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " at " + std::to_string(c.mixed));
        EXPECT_EQ(skeleton->findSlot("first")->getAttachment()->getName(), c.attachment);
        EXPECT_EQ(skeleton->getDrawOrder()[0]->getData().getName(), c.firstDrawn);
    }

    // Events of the entry mixing out fire only below its event threshold.
    for (const float threshold : {0.0f, 0.5f}) {
        SetUp();
        stateData->setDefaultMix(1);
        TrackEntry* walk = state->setAnimation(0, "walk", false);
        walk->setEventThreshold(threshold);
        step(0);
        step(0.4f);
        state->setAnimation(0, "pose", false);
        step(0);
        step(0.2f);  // walk passes its key at 0.5 while 0.2 of the mix is done
        const bool fired = std::count(log.begin(), log.end(), "event walk step 2") == 1;
        EXPECT_EQ(fired, threshold > 0) << "threshold " << threshold;
    }
}

// Records what the runtime frees.
class RecordingExtension : public DefaultSpineExtension {
public:
    void free(void* mem, const char* file, int line) override {
        if (mem) freed.push_back(mem);
        DefaultSpineExtension::free(mem, file, line);
    }
    bool wasFreed(const void* p) const { return std::find(freed.begin(), freed.end(), p) != freed.end(); }
    std::vector<const void*> freed;
};

TEST_P(SpineStateTest, EntriesAreFreedThroughTheExtensionAfterTheirDispose) {
    RecordingExtension extension;
    SpineExtension* previous = SpineExtension::getInstance();
    SpineExtension::setInstance(&extension);

    TrackEntry* walk = state->setAnimation(0, "walk", false);
    bool disposedSeen = false;
    onEvent = [&](EventType type, TrackEntry* entry, Event*) {
        if (type == EventType_Dispose && entry == walk) {
            disposedSeen = true;
            EXPECT_FALSE(extension.wasFreed(walk)) << "freed before its dispose was delivered";
        }
    };
    state->setAnimation(0, "run", false);
    EXPECT_TRUE(disposedSeen);
    EXPECT_TRUE(extension.wasFreed(walk));

    SpineExtension::setInstance(previous);
}

TEST_P(SpineStateTest, BadTrackIndicesGiveNullAndALogLine) {
    for (const size_t track : {static_cast<size_t>(-1), static_cast<size_t>(AnimationState::MaxTracks),
                               static_cast<size_t>(1) << 40}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(state->setAnimation(track, "walk", false), nullptr);
        EXPECT_EQ(state->addAnimation(track, "walk", false, 0), nullptr);
        EXPECT_EQ(state->setEmptyAnimation(track, 0), nullptr);
        EXPECT_EQ(state->getCurrent(track), nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("track index"), std::string::npos) << err;
    }
    EXPECT_TRUE(state->getTracks().isEmpty());
    EXPECT_TRUE(log.empty());

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(state->setAnimation(0, "no such animation", false), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("no such animation"), std::string::npos);
}

// Applying an animation to a skeleton of other data whose bones and slots it does not fit leaves
// that skeleton alone (instead of reaching past its bones and slots).
TEST_P(SpineStateTest, AnimationOfOtherDataLeavesASmallerSkeletonAlone) {
    SkeletonData small;
    auto* root = new BoneData(0, "root", nullptr);
    root->setRotation(5);
    small.getBones().add(root);
    Skeleton skeleton(&small);
    for (Animation* a : data->getAnimations()) {
        a->apply(skeleton, -1, 0.5f, true, nullptr, 1, MixBlend_Setup, MixRole_Entering);
    }
    EXPECT_FLOAT_EQ(skeleton.getRootBone()->getRotation(), 5);
    EXPECT_TRUE(skeleton.getDrawOrder().isEmpty());
}

// A looping animation of huge duration can wrap to a time that is not a number: every timeline
// poses as before its first key (setup) instead of searching its keys with it.
TEST_P(SpineStateTest, TimesThatAreNotNumbersPoseAsBeforeTheFirstKey) {
    auto full = spinetest::readFixture("full", GetParam(), atlas);
    ASSERT_TRUE(full);
    Skeleton other(full.get());
    Vector<Event*> events;
    for (SkeletonData* d : {data.get(), full.get()}) {
        Skeleton& target = d == data.get() ? *skeleton : other;
        for (Animation* a : d->getAnimations()) {
            a->apply(target, NAN, NAN, false, &events, 1, MixBlend_Setup, MixRole_Entering);
            a->apply(target, 0, INFINITY, true, &events, 1, MixBlend_Replace, MixRole_Entering);
        }
    }
    EXPECT_TRUE(events.isEmpty());
    Animation* walk = animation("walk");
    walk->apply(*skeleton, NAN, NAN, false, nullptr, 1, MixBlend_Setup, MixRole_Entering);
    EXPECT_FLOAT_EQ(rotation("bone"), 10);
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, SpineStateTest, ::testing::Values(Encoding::Json, Encoding::Binary),
                         [](const auto& info) { return std::string(spinetest::encodingName(info.param)); });

}  // namespace
