// The script classes jsb.AudioEngine and jsb.AudioProfile on a running script engine, with the
// audio engine mixing on the loopback device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/audio/AudioEngine.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_audioengine.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "tests/audio/AudioCases.h"
#include "tests/audio/support/AudioFixture.h"
#include "tests/scripting/support/ScriptFixture.h"

using engine::AudioEngine;
using State = engine::AudioEngine::AudioState;
using namespace audiotest;

namespace {

class AudioBindingTest : public scripttest::ScriptFixture<AudioFixture, scripttest::kTestFile> {
protected:
    void SetUp() override {
        AudioFixture::SetUp();
        startEngine();
        path = media(wav16("bind_sound.wav", 0.3, 2));
        eval("var path = '" + path + "';");
    }
    void TearDown() override {
        stopEngine();
        AudioFixture::TearDown();
    }
    void startEngine() {
        engine()->cleanup();
        engine::EventDispatcher::init();
        engine()->addBeforeInitHook([] { ClassTypeRegistry::init(); });
        engine()->addRegisterCallback(jsb_register_global_variables);
        engine()->addRegisterCallback(register_all_audioengine);
        engine()->addAfterCleanupHook([] { ClassTypeRegistry::destroy(); });
        ASSERT_TRUE(engine()->start());
    }
    std::string path;
};

}  // namespace

// Every static function reaches the engine with its arguments, play2d with its defaults, and
// getProfile by id and by name.
TEST_F(AudioBindingTest, StaticFunctionsReachTheEngine) {
    EXPECT_TRUE(evalBool("jsb.AudioEngine.lazyInit()"));
    eval("var E = jsb.AudioEngine;"
         "var p = new jsb.AudioProfile(); p.name = 'fx'; p.maxInstances = 3; p.minDelay = 0;"
         "var a = E.play2d(path, true, 0.5, p);"
         "var b = E.play2d(path);");
    const int a = static_cast<int>(evalNumber("a"));
    const int b = static_cast<int>(evalNumber("b"));
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(AudioEngine::isLoop(a));
    EXPECT_FLOAT_EQ(AudioEngine::getVolume(a), 0.5f);
    EXPECT_FALSE(evalBool("E.isLoop(b)"));
    EXPECT_EQ(evalNumber("E.getVolume(b)"), 1.0);
    EXPECT_EQ(evalNumber("E.getState(a)"), 0.0);  // INITIALIZING
    EXPECT_EQ(evalNumber("E.getPlayingAudioCount()"), 2.0);
    EXPECT_EQ(evalString("E.getProfile(a).name"), "fx");
    EXPECT_EQ(evalNumber("E.getProfile('fx').maxInstances"), 3.0);
    EXPECT_TRUE(evalBool("E.getProfile(b) === null && E.getProfile('none') === null"));
    EXPECT_TRUE(evalBool("E.getProfile(a) === E.getProfile('fx')"));
    ASSERT_TRUE(waitPlaying(a) && waitPlaying(b));
    EXPECT_EQ(evalNumber("E.getState(a)"), 1.0);
    EXPECT_NEAR(evalNumber("E.getDuration(a)"), 0.3, 1e-4);
    EXPECT_NEAR(evalNumber("E.getDurationFromFile(path)"), 0.3, 1e-4);

    eval("E.setLoop(a, false); E.setVolume(a, 0.25); E.pause(b);");
    EXPECT_FALSE(AudioEngine::isLoop(a));
    EXPECT_FLOAT_EQ(AudioEngine::getVolume(a), 0.25f);
    EXPECT_EQ(AudioEngine::getState(b), State::PAUSED);
    eval("E.resume(b); E.pauseAll();");
    EXPECT_EQ(AudioEngine::getState(a), State::PAUSED);
    eval("E.resumeAll();");
    EXPECT_EQ(AudioEngine::getState(b), State::PLAYING);
    EXPECT_TRUE(evalBool("E.setCurrentTime(a, 0.1)"));
    EXPECT_NEAR(evalNumber("E.getCurrentTime(a)"), 0.1, 0.01);
    eval("E.stop(a);");
    EXPECT_EQ(AudioEngine::getState(a), State::ERROR);
    EXPECT_FALSE(evalBool("E.setMaxAudioInstance(25)"));
    EXPECT_TRUE(evalBool("E.setMaxAudioInstance(5)"));
    EXPECT_EQ(evalNumber("E.getMaxAudioInstance()"), 5.0);
    eval("E.stopAll();");
    EXPECT_EQ(AudioEngine::getPlayingAudioCount(), 0);
    eval("E.getDefaultProfile().maxInstances = 1; var c = E.play2d(path); var d = E.play2d(path);");
    EXPECT_EQ(evalNumber("d"), -1.0);
    EXPECT_EQ(AudioEngine::getDefaultProfile()->maxInstances, 1u);
    eval("E.uncache(path); E.uncacheAll(); E.setEnabled(false);");
    EXPECT_FALSE(AudioEngine::isEnabled());
    EXPECT_FALSE(evalBool("E.isEnabled()"));
    EXPECT_EQ(evalNumber("E.play2d(path)"), -1.0);
    eval("E.setEnabled(true); E.end();");
    EXPECT_EQ(AudioEngine::getBackend(), nullptr);
}

// AudioProfile fields read and write from script; wrong values are refused; profiles scripts make
// are freed by the collector, those the engine answers stay.
TEST_F(AudioBindingTest, ProfilesHoldTheirFieldsAndBelongToTheirMaker) {
    eval("var p = new jsb.AudioProfile();");
    EXPECT_EQ(evalString("p.name"), "");
    EXPECT_EQ(evalNumber("p.maxInstances"), 0.0);
    eval("p.name = 'deal'; p.maxInstances = 4; p.minDelay = 0.25;");
    EXPECT_EQ(evalString("p.name + ':' + p.maxInstances + ':' + p.minDelay"), "deal:4:0.25");
    eval("jsb.AudioEngine.play2d(path, false, 1, p);");
    const size_t owned = se::ScriptOwnedNativePtrMap::size();
    eval("p = null; for (var i = 0; i < 20; ++i) new jsb.AudioProfile();");
    collect();
    EXPECT_LT(se::ScriptOwnedNativePtrMap::size(), owned);
    eval("var q = jsb.AudioEngine.getProfile('deal'); q = null;");
    collect();
    ASSERT_NE(AudioEngine::getProfile("deal"), nullptr);
    EXPECT_EQ(AudioEngine::getProfile("deal")->maxInstances, 4u);  // the engine's copy lives on
    EXPECT_EQ(evalNumber("jsb.AudioEngine.getProfile('deal').maxInstances"), 4.0);
}

// The default profile is the engine's and goes with its end: the script object it was handed as
// reports an invalid native for every use; the next default profile is a new one.
TEST_F(AudioBindingTest, TheDefaultProfileGoesWithTheEnginesEnd) {
    const struct {
        const char* use;
        const char* message;
    } cases[] = {
        {"p.maxInstances = 7", "Invalid Native Object"},
        {"p.name", "Invalid Native Object"},
        {"E.play2d(path, false, 1, p)", "Error processing arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.use);
        eval("var E = jsb.AudioEngine; var p = E.getDefaultProfile(); p.maxInstances = 2; E.end();");
        testing::internal::CaptureStderr();
        eval(c.use);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(c.message));
        EXPECT_TRUE(evalBool("E.getDefaultProfile() !== p && E.getDefaultProfile().maxInstances === 0"));
    }
}

// Both callback kinds arrive on the engine thread inside a scheduler update; a callback of an
// engine cycle that ended is dropped, never called.
TEST_F(AudioBindingTest, CallbacksArriveAndDieWithTheirEngineCycle) {
    eval("var E = jsb.AudioEngine; var got = [];"
         "E.preload(path, function (ok) { got.push('loaded ' + ok); });"
         "var id = E.play2d(path);"
         "E.setFinishCallback(id, function (audioID, file) { got.push('finished ' + (audioID === id) + ' ' + (file === path)); });"
         "E.preload('missing.wav', function (ok) { got.push('missing ' + ok); });");
    const int id = static_cast<int>(evalNumber("id"));
    ASSERT_TRUE(waitPlaying(id));
    while (AudioEngine::getState(id) != State::ERROR && renderedFrames() < 2 * kOutputRate) frame();
    frame();
    EXPECT_EQ(evalString("got.join(', ')"), "missing false, loaded true, finished true true");
    EXPECT_EQ(jsb_audio_kept_callback_count(), 0u);  // let go once called or done

    eval("var again = E.play2d(path); E.setFinishCallback(again, function () { throw new Error('old'); });");
    const int again = static_cast<int>(evalNumber("again"));
    EXPECT_EQ(jsb_audio_kept_callback_count(), 1u);
    stopEngine();
    EXPECT_EQ(jsb_audio_kept_callback_count(), 0u);
    startEngine();
    ASSERT_TRUE(waitPlaying(again));
    while (AudioEngine::getState(again) != State::ERROR && renderedFrames() < 4 * kOutputRate) frame();
    frame();
    EXPECT_EQ(AudioEngine::getState(again), State::ERROR);

    // Bad arguments are reported, not thrown.
    EXPECT_TRUE(evalBool("jsb.AudioEngine.play2d() === undefined"));
    EXPECT_TRUE(evalBool("jsb.AudioEngine.setFinishCallback(0, 5) === undefined"));
}

// A sound that cannot be played is named in one line: one that is not there (nor a URL, which the
// engine does not fetch) is refused at once, one that is there but is no sound gets its id and
// the line when its decoding fails.
TEST_F(AudioBindingTest, ASoundThatCannotBePlayedIsNamedInOneLine) {
    const std::string notSound = mediaDirectory() + "/not_a_sound.wav";
    writeFile(notSound, "RIFF, but nothing of a wave after it");
    const struct {
        std::string file;
        bool refused;        // -1 at once, else an id that ends without playing
        std::string named;   // how the line names it
    } cases[] = {
        {"missing.wav", true, "\"missing.wav\" cannot be played: no such file"},
        {"", true, "\"\" cannot be played: no such file"},
        {"http://127.0.0.1:9/tone.mp3", true, "\"http://127.0.0.1:9/tone.mp3\" cannot be played: no such file"},
        {notSound, false, notSound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStdout();
        eval("var id = jsb.AudioEngine.play2d(" + jsb_js_string_literal(c.file) + ");");
        const int id = static_cast<int>(evalNumber("id"));
        if (!c.refused) {
            EXPECT_TRUE(waitFor([&] { return AudioEngine::getState(id) == State::ERROR; }));
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(id == -1, c.refused);
        size_t lines = 0;
        for (size_t at = printed.find(c.named); at != std::string::npos; at = printed.find(c.named, at + 1)) ++lines;
        EXPECT_EQ(lines, 1u) << printed;
    }
}
