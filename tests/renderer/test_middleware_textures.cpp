// Middleware textures and sprite frames, natively and through `middleware.Texture2D`.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "engine/gfx/Texture2D.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/MiddlewareFixture.h"

namespace {

using engine::middleware::SpriteFrame;
using engine::middleware::Texture2D;
using middlewaretest::MiddlewareTest;

class MiddlewareTextures : public MiddlewareTest {};

// The device texture starts with the one reference from `new`, so every expected count below is
// that reference plus whatever the middleware texture or frame adds.
TEST_F(MiddlewareTextures, NativeTextureIsHeldOnceAndFramesKeepTheirTexture) {
    auto* device = new engine::renderer::Texture2D();
    auto* texture = new Texture2D();
    texture->setNativeTexture(device);
    // Setting the pointer already held must not take a second reference; that is why the expected
    // count is 2 and not 3.
    texture->setNativeTexture(device);
    EXPECT_EQ(device->getReferenceCount(), 2u) << "the same texture twice keeps one reference";
    // Clearing to null gives up the middleware texture's reference, so the count falls back to the
    // test's own 1 before the texture is set again for the frame below.
    texture->setNativeTexture(nullptr);
    EXPECT_EQ(device->getReferenceCount(), 1u);
    texture->setNativeTexture(device);

    SpriteFrame* frame = SpriteFrame::createWithTexture(texture, engine::Rect(1, 2, 3, 4), true, engine::Vec2(5, 6),
                                                        engine::Size(7, 8));
    ASSERT_NE(frame, nullptr);
    // The frame is retained before the current pool is cleared, so once any pooled reference is
    // gone, the test's retain is what keeps the frame alive.
    frame->retain();
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    // Dropping the test's reference from `new` leaves the frame's reference as the only one, which
    // the next assertion checks.
    texture->release();
    ASSERT_EQ(frame->getTexture()->getReferenceCount(), 1u) << "the frame holds the texture";
    EXPECT_EQ(frame->getTexture()->getNativeTexture(), device);
    EXPECT_TRUE(frame->isRotated());
    EXPECT_EQ(frame->getRect().size.height, 4);
    // The Vec2 argument does not become the anchor: the anchor x reads NaN and hasAnchorPoint
    // reports false.
    EXPECT_TRUE(std::isnan(frame->getAnchorPoint().x));
    EXPECT_FALSE(frame->hasAnchorPoint());
    // Releasing the frame's last reference must also free the middleware texture it holds, and
    // that in turn lets go of the device texture, leaving the test's own 1.
    frame->release();
    EXPECT_EQ(device->getReferenceCount(), 1u) << "frame and texture gone, the device texture let go";
    device->release();

    // The capture gathers the log from both null-texture paths below, so the one "needs a texture"
    // search covers them together.
    renderertest::LogCapture log;
    EXPECT_EQ(SpriteFrame::createWithTexture(nullptr, engine::Rect(), false, engine::Vec2(), engine::Size()), nullptr);
    SpriteFrame plain;
    // A failed init leaves the frame's texture null, as the next line checks.
    EXPECT_FALSE(plain.initWithTexture(nullptr, engine::Rect(), false, engine::Vec2(), engine::Size()));
    EXPECT_EQ(plain.getTexture(), nullptr);
    EXPECT_NE(log.take().find("needs a texture"), std::string::npos);
}

// The first setTexParameters runs before any callback is registered and must not be delivered. The
// second arrives as one call with five arguments: the real texture index 7, then minFilter,
// magFilter, wrapS and wrapT in that order.
TEST_F(MiddlewareTextures, ParametersReachTheScriptCallbackAsFiveIntegers) {
    eval(R"(
        var seen = [];
        var tex = new middleware.Texture2D();
        tex.setRealTextureIndex(7);
        tex.setTexParameters({minFilter: 9729, magFilter: 9728, wrapS: 33071, wrapT: 10497});  // no callback yet
        tex.setTexParamCallback(function () { seen.push(Array.prototype.slice.call(arguments)); });
        tex.setTexParameters({minFilter: 9729, magFilter: 9728, wrapS: 33071, wrapT: 10497});
    )");
    // A single inner array shows the call made before the callback existed was dropped.
    EXPECT_EQ(evalString("JSON.stringify(seen)"), "[[7,9729,9728,33071,10497]]");
    eval("tex.setTexParamCallback(null); tex.setTexParameters({minFilter: 1, magFilter: 1, wrapS: 1, wrapT: 1});");
    EXPECT_EQ(evalNumber("seen.length"), 1.0) << "anything but a function clears the callback";

    // A callback that throws leaves no pending exception behind.
    eval("tex.setTexParamCallback(function () { throw new Error('boom'); });");
    // If the thrown error stayed pending, the rest of this script would not run; reaching a length
    // of 2 shows that `seen.push('after')` ran.
    eval("tex.setTexParameters({minFilter: 1, magFilter: 1, wrapS: 1, wrapT: 1}); seen.push('after');");
    EXPECT_EQ(evalNumber("seen.length"), 2.0);
}

TEST_F(MiddlewareTextures, ATextureWhoseCallbackClosesOverItIsCollected) {
    eval(R"(
        (function () {
            var tex = new middleware.Texture2D();
            tex.setPixelsWide(64);
            tex.setTexParamCallback(function () { return tex.getPixelsWide(); });
        })();
    )");
    // The count is taken after the function returns, so the texture and its closure are reachable
    // only through each other; two collections run before comparing.
    const int before = se::Object::liveObjectCount();
    collect();
    collect();
    EXPECT_LT(se::Object::liveObjectCount(), before) << "nothing roots the closure";

    // A native that outlives its script object may still be asked for parameters: its callback went
    // with the script object, so nothing is called and no error raised.
    Texture2D* held = nullptr;
    eval("var calls = 0; var keep = new middleware.Texture2D(); keep.setTexParamCallback(function () { ++calls; });");
    se::Value keepVal;
    engine()->getGlobalObject()->getProperty("keep", &keepVal);
    // The native pointer is taken from the script value, and clearing keepVal leaves only the
    // global `keep` rooting the script object.
    ASSERT_TRUE(seval_to_native_ptr(keepVal, &held));
    keepVal.setUndefined();
    // This extra retain lets `held` outlive its script object, so it can still be called after
    // collection.
    held->retain();
    held->setTexParameters({1, 2, 3, 4});
    EXPECT_EQ(evalNumber("calls"), 1.0) << "the callback runs while the script object lives";
    eval("keep = null;");
    collect();
    collect();
    // The pool is cleared after collecting, so the absence from NativePtrToSeObjectMap checked
    // next is not masked by any pooled reference.
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
    ASSERT_EQ(se::NativePtrToSeObjectMap::find(held), se::NativePtrToSeObjectMap::end())
        << "the script object was collected";
    testing::internal::CaptureStderr();
    // With the script object gone, the old callback must not run and nothing may be written to
    // stderr; `calls` staying at 1 shows it was not invoked.
    held->setTexParameters({1, 2, 3, 4});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(evalNumber("calls"), 1.0);
    // The last case runs with the engine stopped, where neither stderr nor the log may receive
    // anything. The test's own reference is then released and the engine restarted, so the fixture
    // ends with an engine running.
    stopEngine();
    {
        renderertest::LogCapture out;
        testing::internal::CaptureStderr();
        held->setTexParameters({1, 2, 3, 4});  // after the engine is gone too
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(out.take(), "");
    }
    held->release();
    restartEngine();
}

TEST_F(MiddlewareTextures, BindingRefusesWrongArgumentsAndReceivers) {
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"new middleware.Texture2D().setPixelsWide()", "wrong number of arguments: 0, was expecting 1"},
        {"new middleware.Texture2D().setPixelsWide('x', 2)", "wrong number of arguments: 2, was expecting 1"},
        {"new middleware.Texture2D().setTexParameters({minFilter: 1})", "Error processing arguments"},
        {"new middleware.Texture2D().setTexParameters(5)", "Error processing arguments"},
        {"new middleware.Texture2D().setNativeTexture(new middleware.Texture2D())", "Error processing arguments"},
        {"middleware.Texture2D.prototype.getPixelsWide.call(new gfx.IndexBuffer())", "Invalid Native Object"},
        {"middleware.Texture2D.prototype.getPixelsWide.call({})", "Invalid Native Object"},
        {"new middleware.Texture2D().setTexParamCallback()", "wrong number of arguments: 0, was expecting 1"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The try/catch stops a thrown error from ending the script; the binding's message is read
        // from stderr, and the script's exceptions are ignored.
        engine()->evalString((std::string("try { ") + c.code + "; } catch (e) {}").c_str());
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.code << "\n" << out;
    }
    // Valid calls, and _ctor runs after the native is attached.
    eval(R"(
        var T = middleware.Texture2D;
        T.prototype._ctor = function () { this.wideAtCtor = this.getPixelsWide(); this.setPixelsHigh(3); };
        var t = new T();
        t.setNativeTexture(null);
        delete T.prototype._ctor;
    )");
    // getPixelsWide works inside _ctor, so the native was attached before _ctor ran; a fresh
    // texture reports width 0.
    EXPECT_EQ(evalNumber("t.wideAtCtor"), 0.0);
    EXPECT_EQ(evalNumber("t.getPixelsHigh()"), 3.0);
    // Null is accepted by setNativeTexture, unlike a middleware texture, which fails argument
    // processing in the cases above.
    EXPECT_TRUE(evalBool("t.getNativeTexture() === null"));
}

}  // namespace
