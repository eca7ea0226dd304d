#pragma once

// Reads binary skeleton data (".dbbin"), as the editor (5.5) exports it (little-endian throughout):
//   bytes 0-3   the tag "DBDT";
//   bytes 4-7   Uint32 format version (not checked);
//   bytes 8-11  Uint32 header length in bytes;
//   then the header: UTF-8 JSON of the armature tree; the data blocks start right after it.
// The header's root "offset" lists [offset, length] in bytes from the start of the data blocks for
// six arrays, in this order: int (Int16), float (Float32), frame int (Int16), frame float (Float32),
// frame (Int16), timeline (Uint16). Every other offset in the header counts elements of its array.
// The header is the JSON form with these differences:
//   - transforms may also use x, y, r (rotation), sk (skew), scX, scY, display transforms rt or r
//     for the rotation, angles in degrees; a skin's "slot" may also be an object: slot name ->
//     display list (exports write the JSON forms);
//   - an animation without frames leaves "duration" out (0 frames);
//   - a mesh or polygon display has "offset": its record in the int array;
//   - an armature lists the actions of its key frames in "actions" (type "play", "stop", "frame",
//     "sound" or 0, 1, 10, 11); key frames name them by position in that list;
//   - an animation has "offset": its start in the frame int, frame float and frame arrays, from
//     which its timelines place their key values and key frames; "action" and "zOrder" (timeline
//     offsets), "bone" and "slot" (name -> [tag, timeline offset, ...]), "ffd" ([{skin, slot, name,
//     offset}]) and "ik" (name -> [tag, offset]). Tags: 11 translate, 12 rotate, 13 scale,
//     20 display, 21 colour, 30 IK.
// Records:
//   mesh (int array): vertex count, triangle count, float offset, weight offset (-1 none),
//     3 x triangle count vertex indices; floats: x, y per vertex, then u, v per vertex;
//   weight (int array): bone count, float offset, bone indices (positions in the armature's bone
//     list), then per vertex: influence count and that many positions in the record's bone list;
//     floats: weight, x, y per influence;
//   polygon (int array): vertex count, 0, float offset (-1 none), weight offset (ignored);
//   colour (int array): alpha, red, green, blue multipliers in percent, then the four offsets;
//   timeline (timeline array): scale x 100, offset x 100 (fraction of the animation), key count K,
//     values per key, first value (frame float or frame int array), then K frame array offsets;
//   frame (frame array): position in frames, then
//     for tweened timelines: tween type (0 none, 1 linear, 2 curve, 3 quad in, 4 quad out,
//       5 quad in-out), then for 2 the sample count n and n samples x 10000, for 3-5 the strength
//       x 100;
//     for display and action timelines: action count and the action indices;
//     for the z-order timeline: value count and (slot index, offset) pairs;
//   key values: translate x, y; rotate rotation, skew (radians, turns unrolled); scale x, y;
//     deform one x, y per vertex (per influence for skinned meshes, in the bone's space) - all
//     frame floats; display index, colour record offset (int array), IK (bend positive 0/1,
//     weight x 100) - frame ints.

#include <cstdint>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/JSONDataParser.h"

namespace dragonBones {

class BinaryDataParser : public JSONDataParser {
public:
    BinaryDataParser() {
        _checkVersion = false;
        _absentDuration = 0;
    }
    static bool isBinary(const char* data, std::size_t length);
    DragonBonesData* parseDragonBonesData(const char* data, std::size_t length, float scale = 1.0f) override;

protected:
    void _readTransform(const Value& object, Transform& transform, bool display) override;
    void _readSkinSlots(const Value& skin, SkinData* skinData) override;
    void _readMeshGeometry(const Value& display, MeshDisplayData* mesh) override;
    void _readPolygonGeometry(const Value& display, PolygonBoundingBoxData* polygon) override;
    void _readAnimationTimelines(const Value& animation, AnimationData* animationData) override;

private:
    TimelineData* _readTimeline(const Value& offsetValue, TimelineType type, const MeshDisplayData* mesh,
                                const std::string& target);
    void _need(std::size_t size, std::size_t at, std::size_t count, const char* what) const;
    void _clearBlocks();

    std::vector<uint16_t> _ints;
    std::vector<float> _floatValues;
    std::vector<int16_t> _frameInts;
    std::vector<float> _frameFloats;
    std::vector<int16_t> _frames;
    std::vector<uint16_t> _timelines;
    // Where the animation being read starts in the frame int, frame float and frame arrays.
    std::size_t _frameIntStart = 0, _frameFloatStart = 0, _frameStart = 0;
    static constexpr unsigned kBlockCount = 6;
};

}  // namespace dragonBones
