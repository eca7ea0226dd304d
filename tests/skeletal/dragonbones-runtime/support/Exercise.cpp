/*
 * Feeds arbitrary bytes to the runtime's readers and, when they read, drives the result through a
 * TestFactory. Atlas input goes through the factory's atlas parser and each region's width is
 * read. Skeleton and binary input go straight to a JSON or binary reader, and the result is
 * registered under "fuzz". play then builds each armature, fades in each animation, advances the
 * clock and computes every slot's vertices.
 */
#include "tests/skeletal/dragonbones-runtime/support/Exercise.h"

#include <string>

#include "tests/skeletal/dragonbones-runtime/support/TestRuntime.h"

namespace dbtest {

namespace {

void play(TestFactory& factory, DragonBonesData* data) {
    for (const std::string& name : data->armatureNames) {
        Armature* armature = factory.buildArmature(name, data->name);
        // Fuzzed data can name armatures that fail to build; those are skipped rather than ending
        // the run.
        if (!armature) continue;
        factory.getClock()->add(armature);
        for (const std::string& animation : armature->getAnimation()->getAnimationNames()) {
            armature->getAnimation()->fadeIn(animation, 0.05f);
            // Each animation gets four 0.07 s advances (0.28 s in all) after a 0.05 s fade-in, so
            // the fade completes and the timelines run past their first frames.
            for (int step = 0; step < 4; ++step) {
                factory.dragonBones()->advanceTime(0.07f);
                for (Slot* slot : armature->getSlots()) (void)worldVertices(slot);
            }
        }
        armature->containsPoint(0, 0);
        armature->dispose();
        factory.dragonBones()->advanceTime(0);
    }
}

}  // namespace

bool exercise(const char* data, std::size_t size, InputKind kind) {
    TestFactory factory;
    if (kind == InputKind::Atlas) {
        const std::string text(data, size);
        TextureAtlasData* atlas = factory.parseTextureAtlasData(text.c_str(), nullptr, "fuzz");
        if (!atlas) return false;
        for (const auto& region : atlas->textures) (void)region.second->region.width;
        return true;
    }
    // The readers themselves, not the factory: a failure here is expected and not worth a log line.
    JSONDataParser json;
    BinaryDataParser binary;
    // Skeleton and Atlas never reach this line as binary, so every non-Binary kind uses the JSON
    // reader.
    DataParser& parser = kind == InputKind::Binary ? static_cast<DataParser&>(binary) : json;
    std::string bytes(data, size);
    // Forcing the first four bytes to the binary tag keeps mutations from being rejected at the
    // tag check, so they reach the rest of the reader; shorter inputs are left as they are.
    if (kind == InputKind::Binary && bytes.size() >= 4) bytes.replace(0, 4, "DBDT");  // mutations past the tag
    DragonBonesData* parsed = parser.parseDragonBonesData(bytes.data(), bytes.size());
    if (!parsed) return false;
    parsed->name = "fuzz";
    factory.addDragonBonesData(parsed, "fuzz");
    play(factory, parsed);
    return true;
}

}  // namespace dbtest
