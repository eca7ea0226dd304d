/*
 * Loads skeleton fixtures for tests either from their JSON files or from a binary encoding built
 * on the fly by encodeSkeleton, and turns a SkeletonData into a plain-text dump so the two
 * readings can be compared as strings. Fixture paths are rooted at the GAMEHOST_TEST_DATA variable
 * or at the working directory. A FixtureAtlas loads the shared atlas through a
 * RecordingTextureLoader that logs every page load and unload. readFixture needs a constructed
 * FixtureAtlas, picks the reader by Encoding, and hands ownership of the result to the caller.
 * describe walks the data in its own stored order through a Dump that collects printf-formatted
 * lines.
 */
#include "tests/skeletal/spine-runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/skeletal/spine-runtime/SkelEncoder.h"

namespace spinetest {

using namespace spine;

// With the variable unset, "fixtures/a.json" becomes "./fixtures/a.json"; no separator is trimmed,
// so a root ending in "/" yields a double slash.
std::string dataPath(const std::string& relative) {
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    return std::string(root ? root : ".") + "/" + relative;
}

// Binary mode keeps line endings untranslated. If the file cannot be opened, nothing is inserted
// and an empty string is returned, so a missing fixture surfaces later as a parse or encode
// failure.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each page gets its own heap int, numbered from 1 in load order, so the third page loaded carries
// 3. Holding them through unique_ptr keeps each address fixed even when the vector reallocates.
void RecordingTextureLoader::load(AtlasPage& page, const String& path) {
    loaded.push_back(path.str());
    _textures.push_back(std::make_unique<int>(static_cast<int>(_textures.size()) + 1));
    page.setRendererObject(_textures.back().get());
}

// The int stays owned by _textures, so the pointer can still be read here, and tests can check
// which page numbers were released.
void RecordingTextureLoader::unload(void* texture) { unloaded.push_back(*static_cast<int*>(texture)); }

// "fixtures" is the directory the atlas combines with page names before calling the loader, so the
// recorded paths start with it. EXPECT_TRUE does not stop the test, so an atlas that reported an
// error is still kept.
FixtureAtlas::FixtureAtlas() {
    const std::string text = readText(dataPath("fixtures/fixture.atlas"));
    atlas = std::make_unique<Atlas>(text.data(), static_cast<int>(text.size()), "fixtures", &loader);
    EXPECT_TRUE(atlas->getError().isEmpty()) << atlas->getError().buffer();
}

// Any value other than Json is reported as "binary".
const char* encodingName(Encoding encoding) { return encoding == Encoding::Json ? "json" : "binary"; }

// Nonessential data is always requested, so the binary twin carries the same optional fields as
// the JSON. An empty vector means encoding failed; it is still returned after the failed
// expectation.
std::vector<unsigned char> binaryTwin(const std::string& name) {
    std::string error;
    std::vector<unsigned char> bytes =
        encodeSkeleton(readText(dataPath("fixtures/" + name + ".json")), true, &error);
    EXPECT_FALSE(bytes.empty()) << name << ": " << error;
    return bytes;
}

// Both readers get the same scale, so a scaled JSON read and a scaled binary read should dump
// identically. On failure the result holds null, and the expectation does not abort, so callers
// must check it.
std::unique_ptr<SkeletonData> readFixture(const std::string& name, Encoding encoding, FixtureAtlas& atlas,
                                          float scale) {
    SkeletonData* data = nullptr;
    if (encoding == Encoding::Json) {
        SkeletonJson json(atlas.atlas.get());
        json.setScale(scale);
        data = json.readSkeletonDataFile(dataPath("fixtures/" + name + ".json").c_str());
        EXPECT_NE(data, nullptr) << name << ".json: " << json.getError().buffer();
    } else {
        // The bytes live until the end of this block, which covers the whole readSkeletonData
        // call.
        const std::vector<unsigned char> bytes = binaryTwin(name);
        SkeletonBinary binary(atlas.atlas.get());
        binary.setScale(scale);
        data = binary.readSkeletonData(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_NE(data, nullptr) << name << " (binary): " << binary.getError().buffer();
    }
    return std::unique_ptr<SkeletonData>(data);
}

namespace {

// Accumulates the dump text one newline-terminated entry at a time.
class Dump {
public:
    template <typename... Args>
    void line(const char* format, Args... args) {
        // snprintf cuts off anything past 511 characters, so a very long line is silently
        // shortened rather than overflowing.
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, format, args...);
        _out << buffer << "\n";
    }
    void floats(const char* what, const Vector<float>& values) {
        _out << what << ":";
        for (float v : values) {
            char buffer[32];
            // Five significant digits hide float noise between the two readers, for example
            // 0.3333334 prints as 0.33333.
            std::snprintf(buffer, sizeof buffer, " %.5g", v);
            _out << buffer;
        }
        _out << "\n";
    }
    template <typename T>
    void ints(const char* what, const Vector<T>& values) {
        _out << what << ":";
        // Casting to long long makes small element types such as char or unsigned short print as
        // numbers instead of characters.
        for (T v : values) _out << " " << static_cast<long long>(v);
        _out << "\n";
    }
    void color(const char* what, const Color& c) { line("%s: %.4f %.4f %.4f %.4f", what, c.r, c.g, c.b, c.a); }
    std::string text() const { return _out.str(); }

private:
    std::ostringstream _out;
};

// The checks are separate ifs rather than else-ifs because one object can match several casts; a
// MeshAttachment is also a VertexAttachment and gets both sections.
void describeAttachment(Dump& d, Attachment* attachment) {
    d.line("  attachment %s type %d", attachment->getName().buffer(), attachment->getType());
    if (auto* region = dynamic_cast<RegionAttachment*>(attachment)) {
        d.line("   path %s xy %.4f %.4f rot %.4f scale %.4f %.4f size %.4f %.4f", region->getPath().buffer(),
               region->getX(), region->getY(), region->getRotation(), region->getScaleX(), region->getScaleY(),
               region->getWidth(), region->getHeight());
        d.color("   color", region->getColor());
        d.floats("   offset", region->getOffset());
        d.floats("   uvs", region->getUVs());
    }
    if (auto* vertices = dynamic_cast<VertexAttachment*>(attachment)) {
        d.line("   world vertices %zu", vertices->getWorldVerticesLength());
        d.ints("   bones", vertices->getBones());
        d.floats("   vertices", vertices->getVertices());
        d.line("   deform from %s", vertices->getDeformAttachment()->getName().buffer());
    }
    if (auto* mesh = dynamic_cast<MeshAttachment*>(attachment)) {
        // A mesh without a parent prints "-" in place of the parent name.
        d.line("   path %s hull %d parent %s", mesh->getPath().buffer(), mesh->getHullLength(),
               mesh->getParentMesh() ? mesh->getParentMesh()->getName().buffer() : "-");
        d.color("   color", mesh->getColor());
        d.floats("   region uvs", mesh->getRegionUVs());
        d.floats("   uvs", mesh->getUVs());
        d.ints("   triangles", mesh->getTriangles());
    }
    if (auto* path = dynamic_cast<PathAttachment*>(attachment)) {
        d.line("   closed %d constant %d", path->isClosed(), path->isConstantSpeed());
        d.floats("   lengths", path->getLengths());
    }
    if (auto* point = dynamic_cast<PointAttachment*>(attachment)) {
        d.line("   point %.4f %.4f %.4f", point->getX(), point->getY(), point->getRotation());
    }
    if (auto* clip = dynamic_cast<ClippingAttachment*>(attachment)) {
        // A clipping attachment without an end slot prints "-".
        d.line("   end %s", clip->getEndSlot() ? clip->getEndSlot()->getName().buffer() : "-");
    }
}

void describeTimeline(Dump& d, Timeline* timeline) {
    // A deform timeline's property names its attachment by a process-wide number.
    d.line("  timeline type %d property %d", timeline->getType(),
           timeline->getType() == TimelineType_Deform ? -1 : timeline->getPropertyId());
    // Curves sit between consecutive frames, so there is one fewer than the frame count. Writing
    // the bound as i + 1 < count avoids the size_t wraparound that count - 1 would give when there
    // are no frames.
    if (auto* curves = dynamic_cast<CurveTimeline*>(timeline)) {
        for (size_t i = 0; i + 1 < curves->getFrameCount(); ++i) {
            // Sampling each curve at 0.25 and 0.75 compares the curve shapes rather than the way
            // they are stored.
            d.line("   curve %zu: %d %.4f %.4f", i, curves->getCurveType(i), curves->getCurvePercent(i, 0.25f),
                   curves->getCurvePercent(i, 0.75f));
        }
    }
    if (auto* t = dynamic_cast<RotateTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<TranslateTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<ColorTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<TwoColorTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<IkConstraintTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<TransformConstraintTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<PathConstraintPositionTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<PathConstraintMixTimeline*>(timeline)) d.floats("   frames", t->getFrames());
    if (auto* t = dynamic_cast<AttachmentTimeline*>(timeline)) {
        d.floats("   frames", t->getFrames());
        for (const String& name : t->getAttachmentNames()) d.line("   name %s", name.buffer());
    }
    if (auto* t = dynamic_cast<DeformTimeline*>(timeline)) {
        d.floats("   frames", t->getFrames());
        d.line("   slot %d attachment %s", t->getSlotIndex(), t->getAttachment()->getName().buffer());
        // One vertices line per key, in frame order.
        for (const Vector<float>& vertices : t->getVertices()) d.floats("   vertices", vertices);
    }
    if (auto* t = dynamic_cast<DrawOrderTimeline*>(timeline)) {
        d.floats("   frames", t->getFrames());
        for (const Vector<int>& order : t->getDrawOrders()) d.ints("   order", order);
    }
    // Values come from each keyed Event rather than its EventData, so per-key overrides show in
    // the dump.
    if (auto* t = dynamic_cast<EventTimeline*>(timeline)) {
        for (Event* e : t->getEvents()) {
            d.line("   event %s at %.4f: %d %.4f %s %.4f %.4f", e->getData().getName().buffer(), e->getTime(),
                   e->getIntValue(), e->getFloatValue(), e->getStringValue().buffer(), e->getVolume(), e->getBalance());
        }
    }
}

}  // namespace

// Sections follow the data's own vector order, so when two dumps differ, the first differing line
// points at the first mismatched item.
std::string describe(SkeletonData& data) {
    Dump d;
    d.line("skeleton %s %s %.4f %.4f %.4f %.4f", data.getHash().buffer(), data.getVersion().buffer(), data.getX(),
           data.getY(), data.getWidth(), data.getHeight());
    for (BoneData* b : data.getBones()) {
        d.line("bone %d %s parent %s len %.4f xy %.4f %.4f rot %.4f scale %.4f %.4f shear %.4f %.4f mode %d skin %d",
               b->getIndex(), b->getName().buffer(), b->getParent() ? b->getParent()->getName().buffer() : "-",
               b->getLength(), b->getX(), b->getY(), b->getRotation(), b->getScaleX(), b->getScaleY(), b->getShearX(),
               b->getShearY(), b->getTransformMode(), b->isSkinRequired());
    }
    for (SlotData* s : data.getSlots()) {
        d.line("slot %d %s bone %s attachment %s blend %d dark %d", s->getIndex(), s->getName().buffer(),
               s->getBoneData().getName().buffer(), s->getAttachmentName().buffer(), s->getBlendMode(),
               s->hasDarkColor());
        d.color(" color", s->getColor());
        // Dark color is printed only when the slot has one, so a slot without it adds no line.
        if (s->hasDarkColor()) d.color(" dark", s->getDarkColor());
    }
    for (IkConstraintData* c : data.getIkConstraints()) {
        d.line("ik %s order %zu skin %d target %s mix %.4f soft %.4f bend %d %d %d %d", c->getName().buffer(),
               c->getOrder(), c->isSkinRequired(), c->getTarget()->getName().buffer(), c->getMix(), c->getSoftness(),
               c->getBendDirection(), c->getCompress(), c->getStretch(), c->getUniform());
        for (BoneData* b : c->getBones()) d.line(" bone %s", b->getName().buffer());
    }
    for (TransformConstraintData* c : data.getTransformConstraints()) {
        d.line("transform %s order %zu skin %d target %s local %d relative %d offsets %.4f %.4f %.4f %.4f %.4f %.4f "
               "mixes %.4f %.4f %.4f %.4f",
               c->getName().buffer(), c->getOrder(), c->isSkinRequired(), c->getTarget()->getName().buffer(),
               c->isLocal(), c->isRelative(), c->getOffsetRotation(), c->getOffsetX(), c->getOffsetY(),
               c->getOffsetScaleX(), c->getOffsetScaleY(), c->getOffsetShearY(), c->getRotateMix(),
               c->getTranslateMix(), c->getScaleMix(), c->getShearMix());
        for (BoneData* b : c->getBones()) d.line(" bone %s", b->getName().buffer());
    }
    for (PathConstraintData* c : data.getPathConstraints()) {
        d.line("path %s order %zu skin %d target %s modes %d %d %d values %.4f %.4f %.4f %.4f %.4f",
               c->getName().buffer(), c->getOrder(), c->isSkinRequired(), c->getTarget()->getName().buffer(),
               c->getPositionMode(), c->getSpacingMode(), c->getRotateMode(), c->getOffsetRotation(),
               c->getPosition(), c->getSpacing(), c->getRotateMix(), c->getTranslateMix());
        for (BoneData* b : c->getBones()) d.line(" bone %s", b->getName().buffer());
    }
    // "-" stands for a skeleton with no default skin.
    d.line("default skin %s", data.getDefaultSkin() ? data.getDefaultSkin()->getName().buffer() : "-");
    for (Skin* skin : data.getSkins()) {
        d.line("skin %s", skin->getName().buffer());
        for (BoneData* b : skin->getBones()) d.line(" bone %s", b->getName().buffer());
        for (ConstraintData* c : skin->getConstraints()) d.line(" constraint %s", c->getName().buffer());
        const auto& slots = skin->getAttachments();
        // The outer index is the slot index; each inner entry pairs a placeholder name with its
        // attachment.
        for (size_t i = 0; i < slots.size(); ++i) {
            for (const auto& entry : slots[i]) {
                d.line(" slot %zu placeholder %s", i, entry.name.buffer());
                describeAttachment(d, entry.attachment);
            }
        }
    }
    for (EventData* e : data.getEvents()) {
        d.line("event %s %d %.4f %s %s %.4f %.4f", e->getName().buffer(), e->getIntValue(), e->getFloatValue(),
               e->getStringValue().buffer(), e->getAudioPath().buffer(), e->getVolume(), e->getBalance());
    }
    // Timelines are listed in the animation's stored order, so a reader that builds them in a
    // different order also shows up as a difference.
    for (Animation* a : data.getAnimations()) {
        d.line("animation %s duration %.4f", a->getName().buffer(), a->getDuration());
        for (Timeline* t : a->getTimelines()) describeTimeline(d, t);
    }
    return d.text();
}

}  // namespace spinetest
