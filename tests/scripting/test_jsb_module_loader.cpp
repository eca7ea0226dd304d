/*
 * Drives the script loader through an engine fixture. Each test writes files into a temporary
 * tree, then calls require, requireModule or the file-access delegate and checks the returned
 * values, the exception callback and captured stderr. Two helpers build encrypted inputs in the
 * form the loader reads: xxteaEncrypt packs and enciphers bytes, and gzip compresses them, so a
 * .jsc file can hold enciphered text or enciphered gzip data. The tests cover how script paths
 * become bytecode paths, how module names resolve, the per-engine-cycle module cache, cyclic and
 * failing loads, strict mode, and the names errors are reported under.
 */
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <gmock/gmock.h>

#include "jsb_fixture.h"

namespace {

// XXTEA encryption in the layout the loader reads: the plain bytes padded to whole
// little-endian words, one more word holding the plain length, all enciphered.
std::string xxteaEncrypt(const std::string& plain, const std::string& key) {
    const uint32_t kDelta = 0x9E3779B9;
    // Key bytes past the key's length stay zero, and only the first 16 bytes are used, so a
    // 16-byte key such as kKey fills all four words exactly.
    unsigned char keyBytes[16] = {};
    memcpy(keyBytes, key.data(), key.size() < 16 ? key.size() : 16);
    uint32_t k[4];
    // Each key word is read little-endian: byte 4*i becomes the lowest byte of k[i].
    for (int i = 0; i < 4; ++i)
        k[i] = uint32_t{keyBytes[4 * i]} | (uint32_t{keyBytes[4 * i + 1]} << 8) | (uint32_t{keyBytes[4 * i + 2]} << 16) |
               (uint32_t{keyBytes[4 * i + 3]} << 24);
    // One word per started group of four plain bytes, plus the length word. A 5-byte input gives
    // (5+3)/4+1 = 3 words and so 12 output bytes; an empty input still gives one word.
    const uint32_t n = static_cast<uint32_t>((plain.size() + 3) / 4 + 1);
    std::vector<uint32_t> v(n, 0);
    // Bytes go into words little-endian, and the zero fill of v pads the last data word.
    for (size_t i = 0; i < plain.size(); ++i)
        v[i / 4] |= uint32_t{static_cast<unsigned char>(plain[i])} << (8 * (i % 4));
    // The trailing word stores the unpadded length, so a reader can drop the padding after
    // deciphering.
    v[n - 1] = static_cast<uint32_t>(plain.size());

    // The mixing step. The key word it uses is picked by the low two bits of the position p and by
    // e, which changes with sum each round.
    auto mx = [&](uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e) {
        return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    };
    // Fewer words get more rounds: 3 words give 6 + 52/3 = 23 rounds, and 5 words give 6 + 10 =
    // 16. z starts as the last word because the first word's update mixes in its left neighbour,
    // which wraps around.
    uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
    while (rounds-- > 0) {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        uint32_t p;
        // Each word except the last is updated from its right neighbour y and its just-updated
        // left neighbour z. The loop leaves p at n - 1 for the wraparound step below.
        for (p = 0; p < n - 1; ++p) {
            y = v[p + 1];
            z = v[p] += mx(y, z, sum, p, e);
        }
        // The last word wraps around and uses v[0], already updated in this round, as its right
        // neighbour.
        y = v[0];
        z = v[n - 1] += mx(y, z, sum, p, e);
    }
    // Words are written back little-endian, so the output length is always a multiple of four.
    std::string out(n * 4, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(v[i / 4] >> (8 * (i % 4)));
    return out;
}

// Compresses plain in a single deflate call; zlib failures are recorded as test failures rather
// than thrown.
std::string gzip(const std::string& plain) {
    z_stream s{};
    // A window value of 15 + 16 makes zlib write a gzip header and trailer instead of the zlib
    // wrapper.
    EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus a margin sizes the buffer so that Z_FINISH can complete in one call and
    // report Z_STREAM_END.
    std::string out(deflateBound(&s, plain.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A 16-byte key, the full size that xxteaEncrypt uses.
const char kKey[] = "0123456789abcdef";

}  // namespace

// Only the extension after the last dot of the last path component is replaced. "a.b.c" keeps
// "a.b", the dot in "lib.old" is ignored, a leading dot as in ".hidden" counts as part of the
// name, a trailing dot is replaced, and an existing ".jsc" stays as it is.
TEST(ScriptPaths, BytecodePathReplacesOnlyTheLastExtensionOfTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"src/a.js", "src/a.jsc"},     {"src/a", "src/a.jsc"},         {"lib.old/a", "lib.old/a.jsc"},
        {"a.b.c", "a.b.jsc"},          {".hidden", ".hidden.jsc"},     {"dir/.x", "dir/.x.jsc"},
        {"dir/x.", "dir/x.jsc"},       {"/abs/main.js", "/abs/main.jsc"}, {"a.jsc", "a.jsc"},
        {"", ".jsc"},
    };
    // Each failure is streamed with its input so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(jsb_bytecode_path(c.first), c.second) << c.first;
}

using ScriptLoaderTest = JsbTest;

TEST_F(ScriptLoaderTest, StringLiteralsReadBackAsTheSameText) {
    // Covers quotes, backslashes, control characters, an embedded NUL, the two Unicode line and
    // paragraph separators in UTF-8, and text shaped to close the literal and inject a call.
    const std::string texts[] = {
        "plain",
        "it's \"quoted\"",
        "back\\slash\\",
        "line\nbreak\rand\ttab",
        std::string("nul\0byte", 8),
        "\x01\x1f\x7f",
        "caf\xc3\xa9 \xe2\x80\xa8 sep \xe2\x80\xa9 end",
        "')(function(){throw 1})('",
    };
    for (const std::string& text : texts) {
        // The literal is evaluated inside parentheses. If any character escaped the quoting, the
        // result would not be a string equal to the input, or the injected call would throw.
        se::Value v = eval("(" + jsb_js_string_literal(text) + ")");
        ASSERT_TRUE(v.isString());
        EXPECT_EQ(v.toString(), text);
    }
}

TEST_F(ScriptLoaderTest, RequireRunsAWholeFileAndAnswersItsCompletionValue) {
    // The script counts its own runs in a global, so each completion value shows how many times it
    // has run: 10, then 20.
    tree.write("boot.js", "var booted = (typeof booted === 'number' ? booted : 0) + 1; booted * 10;");
    EXPECT_EQ(evalNumber("require('boot.js')"), 10);
    EXPECT_EQ(evalNumber("require('boot.js')"), 20);  // no cache: run again
    se::Value v;
    // jsb_run_script_file shares the same global, so this third run answers 30.
    EXPECT_TRUE(jsb_run_script_file("boot.js", &v));
    EXPECT_EQ(v.toNumber(), 30);

    // A missing file and non-string arguments both answer undefined; the causes appear only on
    // stderr.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(evalBool("require('missing.js') === undefined"));
    EXPECT_TRUE(evalBool("require() === undefined && require(5) === undefined"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("missing.js not found"));
    EXPECT_THAT(err, testing::HasSubstr("Failed to invoke require"));
}

TEST_F(ScriptLoaderTest, EncryptedScriptsArePreferredDecryptedAndInflated) {
    // The key is set before any load so that every .jsc below is deciphered with it.
    jsb_set_script_decrypt_key(kKey);
    // plain.js exists beside plain.jsc, so the expected result shows that the .jsc file wins.
    tree.write("plain.jsc", xxteaEncrypt("'from plain jsc'", kKey));
    tree.write("plain.js", "'from js'");
    // Enciphered gzip data: the loader inflates it after deciphering.
    tree.write("zipped.jsc", xxteaEncrypt(gzip("'from gzip jsc'"), kKey));
    // Plain bytes that are not gzip data are used as they are.
    tree.write("sub/mod.jsc", xxteaEncrypt("module.exports = { v: 'mod' };", kKey));

    EXPECT_EQ(evalString("require('plain.js')"), "from plain jsc");
    EXPECT_EQ(evalString("require('zipped.js')"), "from gzip jsc");
    // requireModule finds sub/mod.jsc from a name with no extension.
    EXPECT_EQ(evalString("requireModule('sub/mod').v"), "mod");

    const auto& delegate = engine()->getFileAccessDelegate();
    // Full paths for a .js name point at the .jsc file that was chosen.
    EXPECT_EQ(delegate.onGetFullPath("plain.js"), tree.path("plain.jsc"));
    EXPECT_EQ(delegate.onGetFullPath("zipped.js"), tree.path("zipped.jsc"));
    // This answers true only because plain.js itself exists.
    EXPECT_TRUE(delegate.onCheckFileExists("plain.js"));
    EXPECT_FALSE(delegate.onCheckFileExists("zipped.js"));  // the ".jsc" file is not consulted

    std::vector<std::string> got;
    // The callback receives the deciphered, inflated bytes in one call, not the raw file contents.
    delegate.onGetDataFromFile("zipped.js", [&](const uint8_t* p, size_t n) {
        got.emplace_back(reinterpret_cast<const char*>(p), n);
    });
    EXPECT_EQ(got, std::vector<std::string>{"'from gzip jsc'"});
}

TEST_F(ScriptLoaderTest, UndecryptableScriptsAreReportedAndNeverHandedOut) {
    jsb_set_script_decrypt_key(kKey);
    // Enciphered under a different 16-byte key.
    tree.write("wrongkey.jsc", xxteaEncrypt("'secret'", "another key 1234"));
    // Starts with the gzip magic bytes but holds no valid deflate stream, so inflating fails even
    // though deciphering succeeds.
    tree.write("badzip.jsc", xxteaEncrypt(std::string("\x1f\x8b", 2) + "not really deflate", kKey));
    // Three bytes, shorter than anything xxteaEncrypt produces, since it always writes at least
    // one four-byte word.
    tree.write("short.jsc", "abc");

    const auto& delegate = engine()->getFileAccessDelegate();
    for (const char* name : {"wrongkey.js", "badzip.js", "short.js"}) {
        testing::internal::CaptureStderr();
        int calls = 0;
        delegate.onGetDataFromFile(name, [&](const uint8_t*, size_t) { ++calls; });
        EXPECT_EQ(calls, 0) << name;
        // The string form gives an empty string for the same failure.
        EXPECT_EQ(delegate.onGetStringFromFile(name), "") << name;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("Can't decrypt code for")) << name;
    }
    // A missing plain file is handed out once as nothing.
    int calls = 0;
    // Non-null sentinels prove that the callback overwrote them with null and zero.
    const uint8_t* seen = reinterpret_cast<const uint8_t*>(1);
    size_t seenSize = 1;
    delegate.onGetDataFromFile("nothing.js", [&](const uint8_t* p, size_t n) {
        ++calls;
        seen = p;
        seenSize = n;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(seenSize, 0u);
}

TEST_F(ScriptLoaderTest, ModulesResolveThroughSearchPathsThenRelativeToTheirDirectory) {
    // main requires './lib/util', resolved against src, and exports currentScriptDir as it is
    // while main runs.
    tree.write("src/main.js",
               "var util = requireModule('./lib/util');"
               "module.exports = { util: util, dir: currentScriptDir };");
    // util.js requires both a relative name and a bare name, so resolution is checked from a
    // nested directory.
    tree.write("src/lib/util.js",
               "var helper = requireModule('./helper');"  // relative to src/lib
               "var pkg = requireModule('pkg');"          // a directory: its index.js
               "exports.name = 'util'; exports.helper = helper; exports.pkg = pkg;");
    tree.write("src/lib/helper.js", "module.exports = 'helper';");
    tree.write("src/lib/pkg/index.js", "module.exports = 'pkg index';");
    // A directory whose name ends in .js must not be taken for a file extension.
    tree.write("x.js/y.js", "module.exports = 'x.js/y';");
    // An extension other than .js, such as .jsx, still gets .js appended.
    tree.write("a.jsx.js", "module.exports = 'jsx';");

    EXPECT_EQ(evalString("requireModule('src/main').util.helper"), "helper");
    // Naming the file with or without .js reaches the same module.
    EXPECT_EQ(evalString("requireModule('src/main.js').util.pkg"), "pkg index");
    EXPECT_EQ(evalString("requireModule('src/main').util.name"), "util");
    // currentScriptDir holds the full path of the module's own directory.
    EXPECT_EQ(evalString("requireModule('src/main').dir"), tree.path("src"));
    EXPECT_EQ(evalString("requireModule('x.js/y')"), "x.js/y");
    EXPECT_EQ(evalString("requireModule('a.jsx')"), "jsx");

    testing::internal::CaptureStderr();
    // An unresolved name and a missing argument both answer undefined and are reported on stderr.
    EXPECT_TRUE(evalBool("requireModule('src/none') === undefined"));
    EXPECT_TRUE(evalBool("requireModule() === undefined"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("doModuleRequire src/none, buffer is empty!"));
    EXPECT_THAT(err, testing::HasSubstr("Failed to invoke moduleRequire"));
}

TEST_F(ScriptLoaderTest, NestedCallsAndTextThatLooksLikeACallAreLeftAsWritten) {
    tree.write("lib/dep.js", "module.exports = { v: 'dep' };");
    // The source uses requireModule inside string literals, as an object method and with a
    // computed argument. The expected output shows that each keeps its own meaning and that an
    // explicit second argument is accepted.
    tree.write("lib/main.js",
               "function a(p) { return p; }\n"
               "var s = \"requireModule(x)\";\n"
               "var t = 'requireModule(' + \"'y')\";\n"
               "var obj = { requireModule: function(p) { return 'method ' + p; } };\n"
               "module.exports = { s: s, t: t, v: requireModule(a('./dep')).v, m: obj.requireModule('z'),\n"
               "  explicit: requireModule('./dep', currentScriptDir).v };\n");
    // Results are joined with '|' in the order s, t, v, m, explicit.
    EXPECT_EQ(evalString("var m = requireModule('lib/main'); [m.s, m.t, m.v, m.m, m.explicit].join('|')"),
              "requireModule(x)|requireModule('y')|dep|method z|dep");
}

TEST_F(ScriptLoaderTest, DirectoriesWithQuotesAndBackslashesReachTheModuleUnchanged) {
    // Holds a single quote, double quotes, backslashes and a closing parenthesis, all characters
    // that could break generated script text.
    const std::string dir = "we'ird \"dir\\\" ')";
    tree.write(dir + "/inner.js", "module.exports = currentScriptDir;");
    tree.write(dir + "/outer.js", "module.exports = { dir: currentScriptDir, inner: requireModule('./inner') };");
    se::Value v;
    // Loaded from C++ with an empty third argument. Both outer and the inner module it requires
    // must see the directory unaltered.
    ASSERT_TRUE(doModuleRequire(dir + "/outer", &v, ""));
    ASSERT_TRUE(v.isObject());
    se::Value got;
    ASSERT_TRUE(v.toObject()->getProperty("dir", &got));
    EXPECT_EQ(got.toString(), tree.path(dir));
    ASSERT_TRUE(v.toObject()->getProperty("inner", &got));
    EXPECT_EQ(got.toString(), tree.path(dir));
}

TEST_F(ScriptLoaderTest, EachModuleKeepsItsOwnExports) {
    tree.write("inner.js", "module.exports = { name: 'inner' };");
    // Assigns module.exports before a nested load, which must not replace it.
    tree.write("outer.js", "module.exports = { name: 'outer' }; var inner = requireModule('inner');"
                           "module.exports.inner = inner.name;");
    // Requires inner first and only then writes to exports, so the nested load must not swap out
    // the exports object.
    tree.write("viaexports.js", "var inner = requireModule('inner'); exports.name = 'viaexports';");
    // Sets module.exports to a falsy value; the check on kept shows that requireModule answers the
    // exports object instead.
    tree.write("falsy.js", "exports.kept = true; module.exports = 0;");
    // 'outer:inner' shows that outer's own module.exports survived the nested load and received
    // inner's name.
    EXPECT_EQ(evalString("var o = requireModule('outer'); o.name + ':' + o.inner"), "outer:inner");
    EXPECT_EQ(evalString("requireModule('viaexports').name"), "viaexports");
    EXPECT_TRUE(evalBool("requireModule('falsy').kept"));
}

TEST_F(ScriptLoaderTest, ModulesAreEvaluatedOncePerEngineCycle) {
    // Counts evaluations in a global so that a cache hit can be told apart from a rerun.
    tree.write("counted.js", "globalThis.runs = (globalThis.runs || 0) + 1; module.exports = { at: runs };");
    tree.write("undef.js", "globalThis.undefRuns = (globalThis.undefRuns || 0) + 1; module.exports = undefined;");
    // A name with and without .js shares one cache entry, so both calls answer the identical
    // object.
    EXPECT_TRUE(evalBool("requireModule('counted') === requireModule('counted.js')"));
    // A module whose exports are undefined is cached as well and does not run again.
    EXPECT_TRUE(evalBool("requireModule('undef') === requireModule('undef')"));
    EXPECT_EQ(evalNumber("runs"), 1);
    EXPECT_EQ(evalNumber("undefRuns"), 1);

    // The cache answers without reading the file again.
    tree.write("counted.js", "throw new Error('read again');");
    EXPECT_EQ(evalNumber("requireModule('counted').at"), 1);

    // A restarted engine loads every module again.
    tree.write("counted.js", "globalThis.runs = (globalThis.runs || 0) + 1; module.exports = { at: runs + 100 };");
    // The restart also clears the runs global, so the new file answers 0 + 1 + 100 = 101.
    startEngine();
    EXPECT_EQ(evalNumber("requireModule('counted').at"), 101);
}

TEST_F(ScriptLoaderTest, AFailedModuleIsReportedEachTimeAndLoadsOnceFixed) {
    // flaky throws until the global ready is set, so the same file first fails and later loads.
    tree.write("flaky.js",
               "if (!globalThis.ready) throw new Error('not ready');"
               "module.exports = { ok: true };");
    // A syntax error fails at compile time rather than while running.
    tree.write("syntax.js", "module.exports = {;");
    // user requires flaky and keeps whatever it receives.
    tree.write("user.js", "var f = requireModule('flaky'); module.exports = { f: f };");

    std::vector<std::string> messages;
    // Collects each exception message that reaches the engine callback.
    engine()->setExceptionCallback([&](const char*, const char* message, const char*) { messages.push_back(message); });
    testing::internal::CaptureStderr();
    // A failed load is not cached: the second call runs flaky again and reports it again.
    EXPECT_TRUE(evalBool("requireModule('flaky') === undefined"));
    EXPECT_TRUE(evalBool("requireModule('flaky') === undefined"));
    // A nested failure leaves the requiring module running with undefined.
    EXPECT_TRUE(evalBool("requireModule('user').f === undefined"));
    EXPECT_TRUE(evalBool("requireModule('syntax') === undefined"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The two direct loads and the one nested in user give three 'not ready' messages.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("not ready") != std::string::npos; }),
              3);
    EXPECT_THAT(err, testing::HasSubstr("Failed to invoke moduleRequire"));

    eval("globalThis.ready = true;");
    // Once ready is set, flaky runs again and is cached with its exports.
    EXPECT_TRUE(evalBool("requireModule('flaky').ok"));
    // `user` was cached with what it got then.
    EXPECT_TRUE(evalBool("requireModule('user').f === undefined"));
}

// A module's own "use strict" holds for its body; a module without it stays sloppy. Both still
// reach requireModule and currentScriptDir.
TEST_F(ScriptLoaderTest, StrictModeModulesStayStrict) {
    // strict.js checks the strict this value both in its body and in a plain call, and requires a
    // sloppy module from the same directory.
    tree.write("lib/strict.js",
               "'use strict';\n"
               "exports.thisIsUndefined = this === undefined;\n"
               "exports.callsSeeUndefined = (function () { return this; })() === undefined;\n"
               "exports.loose = requireModule('./loose').thisIsGlobal;\n"
               "exports.dir = currentScriptDir;\n");
    // Without the directive, this is the global object and an undeclared assignment creates a
    // global.
    tree.write("lib/loose.js", "exports.thisIsGlobal = this === globalThis; looseLeak = 2;");
    // In strict mode the undeclared assignment throws, so the module never reaches its export and
    // the load answers undefined.
    tree.write("lib/leaks.js", "\"use strict\";\nstrictLeak = 1;\nmodule.exports = 'ran to the end';\n");

    EXPECT_TRUE(evalBool("var s = requireModule('lib/strict'); s.thisIsUndefined && s.callsSeeUndefined"));
    EXPECT_TRUE(evalBool("s.loose && looseLeak === 2"));
    EXPECT_EQ(evalString("s.dir"), tree.path("lib"));

    std::vector<std::string> messages;
    engine()->setExceptionCallback([&](const char*, const char* message, const char*) { messages.push_back(message); });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(evalBool("requireModule('lib/leaks') === undefined"));
    testing::internal::GetCapturedStderr();
    // The thrown assignment left no global behind.
    EXPECT_TRUE(evalBool("typeof strictLeak === 'undefined'"));
    // Exactly one exception message, and it names the undeclared variable.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], testing::HasSubstr("strictLeak is not defined"));
}

TEST_F(ScriptLoaderTest, RequireCyclesAnswerThePartialExports) {
    // a sets early, then requires b before setting late.
    tree.write("a.js", "exports.early = 'a early'; var b = requireModule('b'); exports.fromB = b.seenA;"
                       "exports.late = 'a late';");
    // b requires a while a is still running and reads a's partial exports.
    tree.write("b.js", "var a = requireModule('a'); exports.seenA = a.early + '/' + a.late;");
    // self replaces module.exports before requiring itself, so the self-require answers that new
    // object.
    tree.write("self.js", "module.exports = { me: 1 }; module.exports.again = requireModule('self').me;");
    // b saw early but not late, giving 'a early/undefined'.
    EXPECT_EQ(evalString("requireModule('a').fromB"), "a early/undefined");
    // Once a finishes, its cached exports hold late as well.
    EXPECT_EQ(evalString("requireModule('a').late"), "a late");
    EXPECT_EQ(evalNumber("requireModule('self').again"), 1);
}

TEST_F(ScriptLoaderTest, ErrorsNameBundleModulesRelativeToTheBundle) {
    // Two leading newlines put the throw on the file's third line.
    tree.write("src/bad.js", "\n\nthrow new Error('boom');");
    std::vector<std::string> locations;
    // Records the location and stack that each exception is reported with.
    engine()->setExceptionCallback([&](const char* location, const char*, const char* stack) {
        locations.push_back(std::string(location) + " " + stack);
    });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(evalBool("requireModule('src/bad') === undefined"));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(locations.empty());
    EXPECT_THAT(locations[0], testing::HasSubstr("src/bad.js"));
    // The name is relative to the bundle, so the tree root must not appear in it.
    EXPECT_THAT(locations[0], testing::Not(testing::HasSubstr(tree.root())));

    // Outside the bundle (a writable directory) the full path is the name.
    TempTree other;
    other.write("w.js", "throw new Error('outside');");
    // Marking the second tree as writable puts w.js outside the bundle.
    engine::FileUtils::getInstance()->setWritablePath(other.root());
    locations.clear();
    testing::internal::CaptureStderr();
    se::Value v;
    // A thrown error makes doModuleRequire answer false.
    EXPECT_FALSE(doModuleRequire(other.path("w.js"), &v, ""));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(locations.empty());
    // Outside the bundle, the file's full path is used as the name.
    EXPECT_THAT(locations[0], testing::HasSubstr(other.path("w.js")));
}
