// Every native function of every bound class refuses a receiver of another class, however it was put
// on its class; `ctor` binds only objects of script subclasses; values that contain themselves are
// refused by the conversions. All modules are installed, as the application installs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "jsb_fixture.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class ReceiverTest : public AllModulesTest {};

// Calls every function and accessor on the prototypes of every bound class with receivers of other
// kinds: natives of other classes, an instance of another class without a native, an object of a
// script subclass of another class, a plain object and undefined. Nothing may reach a native object,
// and the receivers keep what they had.
const char* const kWalk = R"(
(function() {
  var tex = new middleware.Texture2D();
  var files = jsb.FileUtils.getInstance();
  var device = new gfx.Device();
  var sub = Object.create(renderer.CustomAssembler.prototype);
  renderer.CustomAssembler.prototype.ctor.call(sub);
  var receivers = [tex, files, device, sub, {}, undefined];
  var holders = [globalThis, jsb, gfx, renderer, middleware, spine, dragonBones];
  var globals = {XMLHttpRequest: 1, WebSocket: 1, SocketIO: 1, JavaScriptObjCBridge: 1};
  var calls = 0, classes = 0, answered = [];
  holders.forEach(function(ns) {
    Object.getOwnPropertyNames(ns).forEach(function(name) {
      if (ns === globalThis && !globals[name]) return;
      var C = ns[name];
      if (typeof C !== 'function' || !C.prototype || C === Object) return;
      var proto = C.prototype, keys = Object.getOwnPropertyNames(proto);
      if (keys.length < 2) return;
      classes++;
      keys.forEach(function(key) {
        if (key === 'constructor') return;
        var d = Object.getOwnPropertyDescriptor(proto, key);
        receivers.forEach(function(r) {
          if (r instanceof C) return;
          var results = [];
          try {
            if (d && typeof d.value === 'function') {
              results.push(d.value.call(r));
              results.push(d.value.call(r, 'fonts', [], 1, 2, {x: 1}));
            } else {
              // Constants answer every receiver alike; a native getter answers none of these.
              var read = Reflect.get(proto, key, r);
              if (read !== Reflect.get(proto, key, Object.create(null))) results.push(read);
              Reflect.set(proto, key, 'x', r);
              Reflect.set(proto, key, 1, r);
            }
          } catch (e) {}
          calls++;
          results.forEach(function(v) { if (v !== undefined) answered.push(name + '.' + key); });
        });
      });
    });
  });
  var intact = __isObjectValid(tex) && __isObjectValid(files) && __isObjectValid(sub) &&
               !__isObjectValid(device) && !__isObjectValid({}) && !__isObjectValid(globalThis) &&
               files === jsb.FileUtils.getInstance();
  return JSON.stringify({classes: classes, calls: calls, answered: answered, intact: intact});
})()
)";

}  // namespace

TEST_F(ReceiverTest, NoNativeFunctionTakesAReceiverOfAnotherClass) {
    CaptureStderr();
    const std::string result = evalString(kWalk);
    const std::string err = GetCapturedStderr();
    // Thousands of calls over every module; none reached a native, none answered.
    se::Value parsed = eval("(" + result + ")");
    ASSERT_TRUE(parsed.isObject()) << result;
    EXPECT_GT(evalNumber("(" + result + ").classes"), 120) << result;
    EXPECT_GT(evalNumber("(" + result + ").calls"), 8000) << result;
    EXPECT_EQ(evalString("JSON.stringify((" + result + ").answered)"), "[]");
    EXPECT_TRUE(evalBool("(" + result + ").intact")) << result;
    EXPECT_THAT(err, HasSubstr("Invalid Native Object"));
}

// The faults as scripts met them: each is refused with its message and leaves the objects as they were.
TEST_F(ReceiverTest, FunctionsAddedToPrototypesAfterInstallCheckTheirReceiver) {
    eval("var tex = new middleware.Texture2D(); var listed = [];");
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"jsb.FileUtils.prototype.listFilesRecursively.call(tex, 'fonts', listed)",
         "js_engine_FileUtils_listFilesRecursively : Invalid Native Object"},
        {"Reflect.set(jsb.CanvasRenderingContext2D.prototype, 'font', 'x', tex)",
         "Invalid Native Object\n[ERROR] Failed to invoke js_cls_set_font"},
        {"Reflect.get(jsb.CanvasRenderingContext2D.prototype, 'lineWidth', tex)",
         "Invalid Native Object\n[ERROR] Failed to invoke js_cls_get_lineWidth"},
        {"jsb.CanvasRenderingContext2D.prototype._setPremultiply.call(tex, true)", "Invalid Native Object"},
        {"jsb.CanvasRenderingContext2D.prototype._setCanvasBufferUpdatedCallback.call(tex, function() {})",
         "Invalid Native Object"},
        {"jsb.Downloader.prototype.setOnTaskError.call(tex, function() {})", "Invalid Native Object"},
        {"jsb.Downloader.prototype.createDownloadFileTask.call(tex, 'http://127.0.0.1:1/a', '/tmp/a')",
         "Invalid Native Object"},
        {"dragonBones.Armature.prototype.getSlots.call(tex)", "Invalid Native Object"},
        {"dragonBones.BaseFactory.prototype.parseTextureAtlasData.call(tex, '{}', null)", "Invalid Native Object"},
        {"Reflect.get(dragonBones.ArmatureData.prototype, 'bones', tex)", "Invalid Native Object"},
        {"Reflect.get(dragonBones.DragonBonesData.prototype, 'armatureNames', tex)", "Invalid Native Object"},
        {"Reflect.set(dragonBones.Slot.prototype, 'displayIndex', 3, tex)", "Invalid Native Object"},
        {"dragonBones.Slot.prototype.getDisplay.call(tex)", "Invalid Native Object"},
        {"jsb.LabelRenderer.prototype.init.call(tex)", "Invalid Native Object"},
        {"renderer.Camera.prototype.getNode.call(tex)", "Invalid Native Object"},
        {"gfx.VertexBuffer.prototype.update.call(tex, 0, new Uint8Array(4))", "Invalid Native Object"},
    };
    for (const Case& c : cases) EXPECT_THAT(evalStderr(c.code), HasSubstr(c.message)) << c.code;
    EXPECT_TRUE(evalBool("listed.length === 0 && __isObjectValid(tex)"));
}

// `ctor` of the scene classes binds a new native only to an object of a script subclass of its class
// that holds none yet.
TEST_F(ReceiverTest, CtorBindsOnlyObjectsOfScriptSubclasses) {
    struct Case {
        const char* code;
        const char* message;
    } cases[] = {
        {"var d = new gfx.Device(); renderer.CustomAssembler.prototype.ctor.call(d); d.enableBlend()",
         "not an object of a script subclass of CustomAssembler"},
        {"renderer.CustomAssembler.prototype.ctor.call(undefined)", "not an object of a script subclass"},
        {"renderer.CustomAssembler.prototype.ctor.call({})", "not an object of a script subclass"},
        {"renderer.CustomAssembler.prototype.ctor.call(renderer.CustomAssembler.prototype)",
         "not an object of a script subclass"},
        {"renderer.MeshAssembler.prototype.ctor.call(Object.create(renderer.CustomAssembler.prototype))",
         "not an object of a script subclass of MeshAssembler"},
        {"renderer.CustomAssembler.prototype.ctor.call(new Proxy(Object.create(renderer.CustomAssembler.prototype), {}))",
         "not an object of a script subclass"},
        {"var unbound = new gfx.Device(); renderer.Assembler.prototype.ctor.call(unbound)",
         "not an object of a script subclass of Assembler"},
    };
    for (const Case& c : cases) EXPECT_THAT(evalStderr(c.code), HasSubstr(c.message)) << c.code;
    EXPECT_FALSE(evalBool("__isObjectValid(d) || __isObjectValid(globalThis) || __isObjectValid(unbound)"));
    EXPECT_THAT(evalStderr("d.enableBlend()"), HasSubstr("Invalid Native Object"));

    // Objects of script subclasses, directly or through a deeper script class, get their native once.
    eval("function Mine() { this.ctor(); } Mine.prototype = Object.create(renderer.CustomAssembler.prototype);"
         "var mine = new Mine();"
         "var deeper = Object.create(renderer.MeshAssembler.prototype); renderer.CustomAssembler.prototype.ctor.call(deeper);");
    EXPECT_TRUE(evalBool("__isObjectValid(mine) && __isObjectValid(deeper)"));
    EXPECT_THAT(evalStderr("mine.ctor()"), HasSubstr("the object has a native object already"));
    // A subclass's own functions refuse the base-class native that `deeper` was given.
    EXPECT_THAT(evalStderr("deeper.setNode(null)"), HasSubstr("Invalid Native Object"));
    EXPECT_TRUE(evalBool("mine.clearEffect(); deeper.clearEffect(); true"));
}

// A value that contains itself, or whose shared members would make the conversion copy 2^60
// values, reaches the native side as a refusal with a log line, not as recursion until the stack
// runs out or a conversion that never ends.
TEST_F(ReceiverTest, SelfContainingAndHugelySharedValuesAreRefused) {
    eval("var x = {a: 1}; x.self = x; var fu = jsb.FileUtils.getInstance();"
         "var o = {}; for (var i = 0; i < 60; i++) o = {a: o, b: o};");
    struct Case {
        const char* code;
        const char* report;
        const char* function;
    } cases[] = {
        {"fu.setFilenameLookupDictionary(x)", "the value contains itself", "setFilenameLookupDictionary"},
        {"fu.setFilenameLookupDictionary(o)", "it holds more than 1000000 values", "setFilenameLookupDictionary"},
        {"fu.writeValueMapToFile(o, fu.getWritablePath() + 'o.plist')", "it holds more than 1000000 values",
         "writeValueMapToFile"},
    };
    for (const Case& c : cases) {
        const std::string err = evalStderr(c.code);
        EXPECT_THAT(err, HasSubstr(c.report)) << c.code;
        EXPECT_THAT(err, HasSubstr(std::string("js_engine_FileUtils_") + c.function + " : Error processing arguments"))
            << c.code;
    }
    EXPECT_FALSE(evalBool("fu.isFileExist(fu.getWritablePath() + 'o.plist')"));
}
