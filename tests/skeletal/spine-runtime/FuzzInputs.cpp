/*
 * Feeds raw bytes to the spine JSON reader, the binary reader and the atlas parser, and pushes any
 * skeleton that reads through the same work a renderer would do. Both skeleton readers share one
 * fixed atlas whose regions the fixture skeletons name, with a texture loader that loads no image.
 * exercise sets each skin, draws through clipping, computes bounds, applies up to eight animations
 * at four times each and runs up to four through an AnimationState. The atlas target only parses,
 * looks up every region by name and flips V.
 */
#include "tests/skeletal/spine-runtime/FuzzInputs.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/skeletal/spine-runtime/spine.h"

namespace spinetest {

using namespace spine;

namespace {

// The regions the fixtures use, so that skeletons with images can be read.
const char kAtlas[] =
    "fixture.png\nsize: 256,128\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "head\n  rotate: false\n  xy: 0, 0\n  size: 64, 32\n  orig: 64, 32\n  offset: 0, 0\n  index: -1\n"
    "body\n  rotate: true\n  xy: 64, 0\n  size: 40, 80\n  orig: 50, 90\n  offset: 4, 6\n  index: -1\n"
    "skin\n  rotate: false\n  xy: 0, 64\n  size: 128, 64\n  orig: 128, 64\n  offset: 0, 0\n  index: -1\n"
    "arm\n  rotate: false\n  xy: 128, 64\n  size: 32, 32\n  orig: 32, 32\n  offset: 0, 0\n  index: -1\n";

// Gives each page a non-null renderer object, the page itself, without loading any image, so
// unload has nothing to free.
class NullTextureLoader : public TextureLoader {
public:
    void load(AtlasPage& page, const String&) override { page.setRendererObject(&page); }
    void unload(void*) override {}
};

// Built on the first call and shared by every later one; the loader is constructed first, so the
// atlas is destroyed before it. The size leaves out the array's terminating NUL.
Atlas& fixtureAtlas() {
    static NullTextureLoader loader;
    static Atlas atlas(kAtlas, static_cast<int>(sizeof kAtlas - 1), "", &loader);
    return atlas;
}

// Poses the skeleton the way a renderer would: world vertices of every attachment, clipping,
// bounds, each animation at a few times, and a few frames of an animation state.
void exercise(SkeletonData& data) {
    Skeleton skeleton(&data);
    // Switching to every skin in turn and then to none runs skin changes before the setup pose is
    // taken.
    for (Skin* skin : data.getSkins()) skeleton.setSkin(skin);
    skeleton.setSkin(static_cast<Skin*>(nullptr));
    skeleton.setToSetupPose();
    skeleton.updateWorldTransform();

    Vector<float> world;
    SkeletonClipping clipper;
    // Walks the draw order as a renderer would, so clipping starts, applies to the slots it
    // covers, and ends at its end slot even when that slot shows nothing.
    auto draw = [&]() {
        for (Slot* slot : skeleton.getDrawOrder()) {
            Attachment* attachment = slot->getAttachment();
            if (!attachment) {
                clipper.clipEnd(*slot);
                continue;
            }
            if (attachment->getType() == AttachmentType_Clipping) {
                clipper.clipStart(*slot, static_cast<ClippingAttachment*>(attachment));
                continue;
            }
            if (attachment->getType() == AttachmentType_Region) {
                auto* region = static_cast<RegionAttachment*>(attachment);
                // A region gives four corners, eight floats at stride 2, split into two triangles
                // by quad.
                region->computeWorldVertices(slot->getBone(), world, 0, 2);
                if (clipper.isClipping()) {
                    static const unsigned short quad[6] = {0, 1, 2, 2, 3, 0};
                    clipper.clipTriangles(world.buffer(), quad, 6, region->getUVs().buffer(), 2);
                }
            } else if (auto* vertices = dynamic_cast<VertexAttachment*>(attachment)) {
                vertices->computeWorldVertices(*slot, 0, vertices->getWorldVerticesLength(), world, 0, 2);
                auto* mesh = dynamic_cast<MeshAttachment*>(attachment);
                // Clips only when there are at least as many UV floats as world floats, since
                // clipTriangles reads the UVs alongside the vertices.
                if (mesh && clipper.isClipping() && mesh->getUVs().size() >= vertices->getWorldVerticesLength()) {
                    clipper.clipTriangles(world.buffer(), mesh->getTriangles().buffer(), mesh->getTriangles().size(),
                                          mesh->getUVs().buffer(), 2);
                }
            }
            clipper.clipEnd(*slot);
        }
        // Closes a clip left open when the draw order ends before its end slot.
        clipper.clipEnd();
    };
    draw();
    SkeletonBounds bounds;
    bounds.update(skeleton, true);
    bounds.containsPoint(1, 1);
    bounds.intersectsSegment(-10, -10, 10, 10);

    Vector<Event*> events;
    size_t count = 0;
    for (Animation* animation : data.getAnimations()) {
        // At most eight animations are posed per input to bound the time one input takes.
        if (++count > 8) break;
        const float duration = animation->getDuration();
        // Times 0, half, end and past the end, each entered from 0.1 earlier so events in that
        // span fire.
        for (const float time : {0.0f, duration / 2, duration, duration * 1.5f}) {
            // One full-weight setup apply while entering and one half-weight additive apply while
            // leaving cover both blend paths; events are cleared so the vector does not grow
            // across applies.
            animation->apply(skeleton, time - 0.1f, time, true, &events, 1, MixBlend_Setup, MixRole_Entering);
            animation->apply(skeleton, time - 0.1f, time, false, &events, 0.5f, MixBlend_Add, MixRole_Leaving);
            events.clear();
            skeleton.updateWorldTransform();
        }
        draw();
    }

    AnimationStateData stateData(&data);
    stateData.setDefaultMix(0.1f);
    AnimationState state(&stateData);
    count = 0;
    for (Animation* animation : data.getAnimations()) {
        // Track 0 loops each animation and track 1 queues it once; three 0.05 s frames run the 0.1
        // s default mix.
        if (++count > 4) break;
        state.setAnimation(0, animation, true);
        state.addAnimation(1, animation, false, 0);
        for (int frame = 0; frame < 3; ++frame) {
            state.update(0.05f);
            state.apply(skeleton);
            skeleton.updateWorldTransform();
        }
    }
    // Fades every track out over 0.1 s, then steps 0.2 s so the fade completes before the last
    // draw.
    state.setEmptyAnimations(0.1f);
    state.update(0.2f);
    state.apply(skeleton);
    draw();
}

}  // namespace

void fuzzSkeletonJson(const uint8_t* data, size_t size) {
    SkeletonJson reader(&fixtureAtlas());
    // The scale follows the input size so both paths are reached: 9 bytes read at 0.5, 10 bytes at
    // 1.0.
    reader.setScale(size % 3 == 0 ? 0.5f : 1.0f);
    // The length is passed, so the input need not be NUL-terminated; unique_ptr frees the data
    // whether or not exercise runs.
    std::unique_ptr<SkeletonData> skeletonData(reader.readSkeletonData(reinterpret_cast<const char*>(data), size));
    if (skeletonData) exercise(*skeletonData);
}

void fuzzSkeletonBinary(const uint8_t* data, size_t size) {
    SkeletonBinary reader(&fixtureAtlas());
    std::unique_ptr<SkeletonData> skeletonData(reader.readSkeletonData(data, static_cast<int>(size)));
    if (skeletonData) exercise(*skeletonData);
}

void fuzzAtlas(const uint8_t* data, size_t size) {
    NullTextureLoader loader;
    // The loader is declared before the atlas, so it outlives it; "dir" is the directory page
    // paths are joined to.
    Atlas atlas(reinterpret_cast<const char*>(data), static_cast<int>(size), "dir", &loader);
    for (AtlasRegion* region : atlas.getRegions()) atlas.findRegion(region->name);
    atlas.flipV();
}

}  // namespace spinetest
