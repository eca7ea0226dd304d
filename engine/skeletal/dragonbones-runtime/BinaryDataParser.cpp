/*
 * Reads binary skeleton data: a "DBDT" tag, a little-endian 32-bit header length at byte 8, a JSON
 * header, then six arrays of little-endian 16- or 32-bit elements placed by the header's "offset"
 * pairs. parseDragonBonesData checks every size and bound, decodes the arrays into member vectors,
 * rejects non-finite floats and passes the header to _readRoot. The overrides of the JSON parser's
 * readers (transforms, skin slots, mesh and polygon geometry, timelines) take their numbers from
 * those arrays at offsets written in the header. Each array read is preceded by a _need bounds
 * check, and the arrays are emptied at the start and end of every parse.
 */
#include "engine/skeletal/dragonbones-runtime/BinaryDataParser.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/skeletal/dragonbones-runtime/AnimationData.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"

namespace dragonBones {

namespace {

// Little-endian: bytes {0x01, 0x02, 0x00, 0x00} give 0x0201 = 513.
uint32_t readU32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The element width follows sizeof(T): 2 reads 16-bit little-endian values, anything else 32-bit.
// memcpy copies the raw bits into the element, so float arrays get their bit patterns unchanged.
// The caller must guarantee count elements are readable; resize may throw bad_alloc.
template <class T>
void decode(const unsigned char* bytes, std::size_t count, std::vector<T>& out) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (sizeof(T) == 2) {
            const auto raw = static_cast<uint16_t>(bytes[i * 2] | bytes[i * 2 + 1] << 8);
            std::memcpy(&out[i], &raw, 2);
        } else {
            const uint32_t raw = readU32(bytes + i * 4);
            std::memcpy(&out[i], &raw, 4);
        }
    }
}

}  // namespace

bool BinaryDataParser::isBinary(const char* data, std::size_t length) {
    // Null or shorter than the tag is never binary, so JSON text falls through to the text parser.
    return data && length >= 4 && std::memcmp(data, "DBDT", 4) == 0;
}

void BinaryDataParser::_clearBlocks() {
    _ints.clear();
    _floatValues.clear();
    _frameInts.clear();
    _frameFloats.clear();
    _frames.clear();
    _timelines.clear();
}

DragonBonesData* BinaryDataParser::parseDragonBonesData(const char* data, std::size_t length, float scale) {
    _lastError.clear();
    _clearBlocks();
    if (!isBinary(data, length)) {
        _lastError = "not binary skeleton data";
        return nullptr;
    }
    if (length > MAX_DATA_SIZE) {
        _lastError = "skeleton data larger than " + std::to_string(MAX_DATA_SIZE) + " bytes";
        return nullptr;
    }
    // Twelve bytes are the tag, four bytes not read here, and the header length.
    if (length < 12) {
        _lastError = "binary skeleton data ends inside its header";
        return nullptr;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const std::size_t headerLength = readU32(bytes + 8);
    // Compared with length - 12 so nothing can overflow (length is at least 12 here). Example:
    // length 100 with header length 90 fails, since only 88 bytes follow.
    if (headerLength > length - 12) {
        _lastError = "binary skeleton data: the header runs past the end";
        return nullptr;
    }
    rapidjson::Document header;
    if (!_parseText(data + 12, headerLength, "binary skeleton header", header)) return nullptr;
    // Every array offset is measured from the first byte after the header.
    const std::size_t start = 12 + headerLength;
    const std::size_t available = length - start;
    const Value* offsets = header.IsObject() ? _member(header, "offset") : nullptr;
    // One (offset, byte length) pair per array.
    if (!offsets || !offsets->IsArray() || offsets->Size() != 2 * kBlockCount) {
        _lastError = "binary skeleton header: \"offset\" is not 12 numbers";
        return nullptr;
    }
    std::size_t blockOffset[kBlockCount], blockLength[kBlockCount];
    // Byte sizes in array order: ints, floats, frame ints, frame floats, frames, timelines,
    // matching the decode calls below.
    static const std::size_t elementSize[kBlockCount] = {2, 4, 2, 4, 2, 2};
    for (unsigned i = 0; i < kBlockCount; ++i) {
        const Value& offset = (*offsets)[i * 2];
        const Value& size = (*offsets)[i * 2 + 1];
        if (!offset.IsUint() || !size.IsUint()) {
            _lastError = "binary skeleton header: \"offset\" holds a value that is not a whole number";
            return nullptr;
        }
        blockOffset[i] = offset.GetUint();
        blockLength[i] = size.GetUint();
        // Example: a float array of 10 bytes fails, since 10 % 4 = 2.
        if (blockLength[i] % elementSize[i] != 0) {
            _lastError = "binary skeleton data: array " + std::to_string(i) + " is not a whole number of elements";
            return nullptr;
        }
        // Split in two so offset + length cannot overflow. Example: available 10, offset 8, length
        // 4 fails because 4 > 10 - 8.
        if (blockOffset[i] > available || blockLength[i] > available - blockOffset[i]) {
            _lastError = "binary skeleton data: array " + std::to_string(i) + " runs past the end";
            return nullptr;
        }
    }
    // Decoding starts only after all six arrays pass their checks, so no partial array is left
    // from a rejected header.
    try {
        const unsigned char* base = bytes + start;
        decode(base + blockOffset[0], blockLength[0] / 2, _ints);
        decode(base + blockOffset[1], blockLength[1] / 4, _floatValues);
        decode(base + blockOffset[2], blockLength[2] / 2, _frameInts);
        decode(base + blockOffset[3], blockLength[3] / 4, _frameFloats);
        decode(base + blockOffset[4], blockLength[4] / 2, _frames);
        decode(base + blockOffset[5], blockLength[5] / 2, _timelines);
    } catch (const std::bad_alloc&) {
        _clearBlocks();
        _lastError = "out of memory while reading skeleton data";
        return nullptr;
    }
    // Non-finite values are rejected once here, so the readers below can take any float as finite.
    for (const float value : _floatValues) {
        if (!std::isfinite(value)) {
            _clearBlocks();
            _lastError = "binary skeleton data: the float array holds a value that is not finite";
            return nullptr;
        }
    }
    for (const float value : _frameFloats) {
        if (!std::isfinite(value)) {
            _clearBlocks();
            _lastError = "binary skeleton data: the frame float array holds a value that is not finite";
            return nullptr;
        }
    }
    // _readRoot reads from the decoded arrays; they are emptied afterwards whether it succeeds or
    // not.
    DragonBonesData* result = _readRoot(header, scale);
    _clearBlocks();
    return result;
}

void BinaryDataParser::_need(std::size_t size, std::size_t at, std::size_t count, const char* what) const {
    // at is checked first so size - at cannot wrap. Example: size 10, at 8, count 3 fails because
    // 3 > 2.
    if (at > size || count > size - at) _fail(std::string(what) + " runs past the end of its array");
}

void BinaryDataParser::_readTransform(const Value& object, Transform& transform, bool display) {
    // Exports write the JSON form (skX, skY); the rotation-and-skew form is read as well.
    if (_member(object, "skX") || _member(object, "skY")) {
        JSONDataParser::_readTransform(object, transform, display);
        return;
    }
    // Only the position is multiplied by the parse scale; rotation and skew are read in degrees,
    // converted to radians and normalised, and scale factors stay as read.
    transform.x = _float(object, "x", 0.0f) * _scale;
    transform.y = _float(object, "y", 0.0f) * _scale;
    float rotation = _float(object, "r", 0.0f);
    // Display transforms prefer "rt" and fall back to "r".
    if (display) rotation = _float(object, "rt", rotation);
    transform.rotation = Transform::normalizeRadian(rotation * RADIANS_PER_DEGREE);
    transform.skew = Transform::normalizeRadian(_float(object, "sk", 0.0f) * RADIANS_PER_DEGREE);
    transform.scaleX = _float(object, "scX", 1.0f);
    transform.scaleY = _float(object, "scY", 1.0f);
}

void BinaryDataParser::_readSkinSlots(const Value& skin, SkinData* skinData) {
    const Value* slots = _member(skin, "slot");
    if (!slots) return;
    // Exports write the JSON form (a list of {name, display}); a map from slot name to displays is
    // read as well.
    if (slots->IsArray()) {
        JSONDataParser::_readSkinSlots(skin, skinData);
        return;
    }
    // In the map form each member name is a slot name and its value that slot's displays.
    if (!slots->IsObject()) _fail("slot is not an object");
    for (const auto& entry : slots->GetObject()) {
        _readSlotDisplays(std::string(entry.name.GetString(), entry.name.GetStringLength()), entry.value, skinData);
    }
}

void BinaryDataParser::_readMeshGeometry(const Value& display, MeshDisplayData* mesh) {
    // The default -1 marks a missing member, so both an absent and a negative offset fail below.
    const auto offset = static_cast<std::size_t>(_int(display, "offset", -1, -1, INT_MAX));
    if (_member(display, "offset") == nullptr || static_cast<int>(offset) < 0) _fail("mesh without an offset");
    // A mesh record holds vertex count, triangle count, float offset and weight offset, followed
    // by triangleCount * 3 vertex indices.
    _need(_ints.size(), offset, 4, "mesh record");
    const unsigned vertexCount = _ints[offset];
    const unsigned triangleCount = _ints[offset + 1];
    const std::size_t floatOffset = _ints[offset + 2];
    // Read as signed 16 bits, so 0xFFFF gives -1, which means the mesh has no weights.
    const auto weightOffset = static_cast<int16_t>(_ints[offset + 3]);
    _need(_ints.size(), offset + 4, triangleCount * 3u, "mesh triangles");
    // vertexCount * 2 positions, then vertexCount * 2 UVs. Example: 3 vertices at float offset o
    // take positions [o, o+6) and UVs [o+6, o+12).
    _need(_floatValues.size(), floatOffset, vertexCount * 4u, "mesh vertices");
    std::vector<unsigned> triangles(triangleCount * 3u);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        triangles[i] = _ints[offset + 4 + i];
        if (triangles[i] >= vertexCount) _fail("a triangle index is not below the vertex count");
    }
    const std::vector<float> vertices(_floatValues.begin() + static_cast<std::ptrdiff_t>(floatOffset),
                                      _floatValues.begin() + static_cast<std::ptrdiff_t>(floatOffset + vertexCount * 2u));
    const std::vector<float> uvs(_floatValues.begin() + static_cast<std::ptrdiff_t>(floatOffset + vertexCount * 2u),
                                 _floatValues.begin() + static_cast<std::ptrdiff_t>(floatOffset + vertexCount * 4u));
    if (weightOffset == -1) {
        _writeMesh(mesh, vertices, uvs, triangles, nullptr, nullptr);
        return;
    }
    if (weightOffset < 0) _fail("the weight offset is negative");
    // A weight record holds a bone count, the float offset of the weight values and the bone
    // indices, then for each vertex a count followed by that many positions in the record's bone
    // list.
    std::size_t at = static_cast<uint16_t>(weightOffset);
    _need(_ints.size(), at, 2, "weight record");
    const unsigned boneCount = _ints[at];
    const std::size_t weightFloats = _ints[at + 1];
    _need(_ints.size(), at + 2, boneCount, "weight bones");
    std::vector<unsigned> bones(boneCount);
    for (unsigned i = 0; i < boneCount; ++i) {
        bones[i] = _ints[at + 2 + i];
        if (bones[i] >= _bonesAsRead.size()) _fail("a weight names a bone that does not exist");
    }
    at += 2 + boneCount;
    std::vector<unsigned> counts(vertexCount);
    std::vector<unsigned> positions;
    for (unsigned vertex = 0; vertex < vertexCount; ++vertex) {
        _need(_ints.size(), at, 1, "weight record");
        const unsigned count = _ints[at++];
        // A vertex cannot follow more bones than the record lists.
        if (count > boneCount) _fail("a vertex follows more bones than its weight record lists");
        _need(_ints.size(), at, count, "weight record");
        counts[vertex] = count;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned position = _ints[at++];
            if (position >= boneCount) _fail("a vertex follows a bone its weight record does not list");
            positions.push_back(position);
        }
    }
    // Three floats per influence, taken in the order the positions were read.
    _need(_floatValues.size(), weightFloats, positions.size() * 3, "weight values");
    std::vector<Influence> influences;
    influences.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const float* values = _floatValues.data() + weightFloats + i * 3;
        // The position picks from the record's bone list. Example: bones [5, 7] and position 1
        // give armature bone 7.
        influences.push_back({bones[positions[i]], values[0], values[1], values[2]});
    }
    _writeMesh(mesh, vertices, uvs, triangles, &counts, &influences);
}

void BinaryDataParser::_readPolygonGeometry(const Value& display, PolygonBoundingBoxData* polygon) {
    const Value* offsetValue = _member(display, "offset");
    if (!offsetValue) _fail("polygon without an offset");
    const auto offset = static_cast<std::size_t>(_integer(*offsetValue, "offset", 0, INT_MAX));
    // The record spans four ints; only the vertex count (+0) and float offset (+2) are used.
    _need(_ints.size(), offset, 4, "polygon record");
    const unsigned vertexCount = _ints[offset];
    const auto floatOffset = static_cast<int16_t>(_ints[offset + 2]);
    std::vector<float> vertices;
    // A float offset of 0xFFFF (-1) or zero vertices leaves the polygon without vertices.
    if (floatOffset != -1 && vertexCount > 0) {
        const auto at = static_cast<std::size_t>(static_cast<uint16_t>(floatOffset));
        _need(_floatValues.size(), at, vertexCount * 2u, "polygon vertices");
        vertices.assign(_floatValues.begin() + static_cast<std::ptrdiff_t>(at),
                        _floatValues.begin() + static_cast<std::ptrdiff_t>(at + vertexCount * 2u));
    }
    _writePolygon(polygon, vertices);
}

TimelineData* BinaryDataParser::_readTimeline(const Value& offsetValue, TimelineType type, const MeshDisplayData* mesh,
                                              const std::string& target) {
    // A timeline record holds scale and offset in percent, key count, values per key and value
    // offset, followed by one key-frame offset per key.
    const auto offset = static_cast<std::size_t>(_integer(offsetValue, "timeline offset", 0, INT_MAX));
    _need(_timelines.size(), offset, 5, "timeline");
    const unsigned keyCount = _timelines[offset + 2];
    const unsigned valueCount = _timelines[offset + 3];
    // Key values and key frames are placed from the animation's start in their arrays.
    const bool intValues = type == TimelineType::SlotColor || type == TimelineType::SlotDisplay ||
                           type == TimelineType::IKConstraint;
    // Example: an animation's float start 100 and a value offset 6 place the first key's values at
    // 106.
    const std::size_t valueOffset = _timelines[offset + 4] + (intValues ? _frameIntStart : _frameFloatStart);
    _need(_timelines.size(), offset + 5, keyCount, "timeline");
    if (keyCount == 0) _fail("a timeline without keys");

    unsigned expected = 0;
    bool tweened = true;
    // Values expected per key: two for bone and IK timelines, one for colour and display (an
    // index), the mesh's count for deform; action and z-order lengths vary per key and are not
    // checked.
    switch (type) {
        case TimelineType::BoneTranslate:
        case TimelineType::BoneRotate:
        case TimelineType::BoneScale:
        case TimelineType::IKConstraint:
            expected = 2;
            break;
        case TimelineType::SlotColor:
        case TimelineType::SlotDisplay:
            expected = 1;
            tweened = type == TimelineType::SlotColor;
            break;
        case TimelineType::SlotDeform:
            expected = _deformValueCount(mesh);
            break;
        case TimelineType::Action:
        case TimelineType::ZOrder:
            tweened = false;
            break;
    }
    if ((type != TimelineType::Action && type != TimelineType::ZOrder) && valueCount != expected) {
        _fail("a timeline has " + std::to_string(valueCount) + " values per key instead of " + std::to_string(expected));
    }
    // A colour is one index in the file but eight floats once read; display keeps a single int.
    const unsigned storedCount = type == TimelineType::SlotColor ? 8 : expected;
    TimelineData* result = _newTimeline(type, type == TimelineType::SlotDisplay ? 1 : storedCount);
    TimelineData& timeline = *result;
    // Returns the unfinished timeline to its pool whenever the method is left before the end, as
    // during stack unwinding from a failed check.
    struct Guard {
        TimelineData* timeline;
        ~Guard() {
            if (timeline) timeline->returnToPool();
        }
    } guard{result};
    timeline.target = target;
    timeline.display = mesh;
    // Percent values: 100 gives scale 1.0, 50 gives offset 0.5.
    timeline.scale = _timelines[offset] / 100.0f;
    timeline.offset = _timelines[offset + 1] / 100.0f;
    if (!(timeline.scale > 0.0f)) _fail("a timeline with scale 0");

    for (unsigned i = 0; i < keyCount; ++i) {
        // Key-frame offsets are relative to the animation's frame start; the frame record begins
        // with the key's position.
        const std::size_t at = _timelines[offset + 5 + i] + _frameStart;
        _need(_frames.size(), at, 1, "key frame");
        const int position = _frames[at];
        if (position < 0) _fail("a key frame at a negative position");
        // Positions must not decrease; equal positions are accepted.
        if (i > 0 && static_cast<unsigned>(position) < timeline.frames.back().position) _fail("key frames out of order");
        KeyFrame& key = _addKey(&timeline, static_cast<unsigned>(position));
        if (tweened) {
            _need(_frames.size(), at + 1, 1, "key frame");
            const int tween = _frames[at + 1];
            // Tween codes: 0 none, 1 linear, 2 curve (a sample count, then samples), 3 to 5 ease
            // in, out and in-out (a strength in percent).
            switch (tween) {
                case 0:
                    key.tweenType = TweenType::None;
                    break;
                case 1:
                    key.tweenType = TweenType::Linear;
                    break;
                case 2: {
                    _need(_frames.size(), at + 2, 1, "key frame");
                    const int samples = _frames[at + 2];
                    if (samples < 0) _fail("a negative curve sample count");
                    _need(_frames.size(), at + 3, static_cast<std::size_t>(samples), "curve");
                    key.tweenType = TweenType::Curve;
                    // Samples are appended to the timeline's shared curve list in units of 1/10000
                    // (5000 gives 0.5); the key keeps its slice.
                    key.curveOffset = static_cast<uint32_t>(timeline.curves.size());
                    key.curveCount = static_cast<uint32_t>(samples);
                    for (int sample = 0; sample < samples; ++sample) {
                        timeline.curves.push_back(_frames[at + 3 + sample] / 10000.0f);
                    }
                    break;
                }
                case 3:
                case 4:
                case 5: {
                    _need(_frames.size(), at + 2, 1, "key frame");
                    const int easing = _frames[at + 2];
                    if (easing < 0 || easing > 100) _fail("an easing strength outside 0 to 100");
                    key.tweenType = tween == 3 ? TweenType::EaseInQuad : tween == 4 ? TweenType::EaseOutQuad : TweenType::EaseInOutQuad;
                    key.easing = easing / 100.0f;
                    break;
                }
                default:
                    _fail("unknown tween type " + std::to_string(tween));
            }
        }
        switch (type) {
            case TimelineType::BoneTranslate:
            case TimelineType::BoneRotate:
            case TimelineType::BoneScale:
            case TimelineType::SlotDeform: {
                // Key i's values start at valueOffset + i * expected. Example: two values per key
                // and key 3 start at valueOffset + 6.
                _need(_frameFloats.size(), valueOffset + static_cast<std::size_t>(i) * expected, expected, "key values");
                const float* values = _frameFloats.data() + valueOffset + static_cast<std::size_t>(i) * expected;
                // Translations and deform offsets are distances, so they take the parse scale;
                // rotations and scale factors do not.
                const bool scaled = type == TimelineType::BoneTranslate || type == TimelineType::SlotDeform;
                key.valueOffset = static_cast<uint32_t>(timeline.floats.size());
                key.valueCount = expected;
                for (unsigned index = 0; index < expected; ++index) {
                    timeline.floats.push_back(scaled ? values[index] * _scale : values[index]);
                }
                break;
            }
            case TimelineType::SlotColor: {
                _need(_frameInts.size(), valueOffset + i, 1, "key values");
                // The colour record lies in the int array.
                const auto color = static_cast<std::size_t>(static_cast<uint16_t>(_frameInts[valueOffset + i]));
                _need(_ints.size(), color, 8, "colour");
                const uint16_t* colorRecord = _ints.data() + color;
                key.valueOffset = static_cast<uint32_t>(timeline.floats.size());
                key.valueCount = 8;
                // Multipliers in percent, then offsets.
                for (unsigned index = 0; index < 4; ++index) {
                    // Multipliers in percent: 100 gives 1.0, and 0xFF9C reads as -100, giving
                    // -1.0.
                    timeline.floats.push_back(static_cast<int16_t>(colorRecord[index]) / 100.0f);
                }
                for (unsigned index = 4; index < 8; ++index) {
                    timeline.floats.push_back(static_cast<float>(static_cast<int16_t>(colorRecord[index])));
                }
                break;
            }
            case TimelineType::IKConstraint: {
                _need(_frameInts.size(), valueOffset + static_cast<std::size_t>(i) * 2, 2, "key values");
                // Stored as bend then weight in the file, but weight first and bend as 0 or 1 in
                // the timeline.
                const int bend = _frameInts[valueOffset + i * 2];
                const int weight = _frameInts[valueOffset + i * 2 + 1];
                if (weight < 0 || weight > 100) _fail("an IK weight outside 0 to 100");
                key.valueOffset = static_cast<uint32_t>(timeline.floats.size());
                key.valueCount = 2;
                timeline.floats.push_back(weight / 100.0f);
                timeline.floats.push_back(bend != 0 ? 1.0f : 0.0f);
                break;
            }
            case TimelineType::SlotDisplay:
            case TimelineType::Action: {
                if (type == TimelineType::SlotDisplay) {
                    _need(_frameInts.size(), valueOffset + i, 1, "key values");
                    const int index = _frameInts[valueOffset + i];
                    // -1 is accepted along with any non-negative index.
                    if (index < -1) _fail("a display index below -1");
                    key.valueOffset = static_cast<uint32_t>(timeline.ints.size());
                    key.valueCount = 1;
                    timeline.ints.push_back(index);
                }
                // Display and action keys are not tweened, so the action count sits right after
                // the position, followed by that many action indices.
                _need(_frames.size(), at + 1, 1, "key frame");
                const int count = _frames[at + 1];
                if (count < 0) _fail("a negative action count");
                _need(_frames.size(), at + 2, static_cast<std::size_t>(count), "key actions");
                key.actionOffset = static_cast<uint32_t>(timeline.ints.size());
                key.actionCount = static_cast<uint32_t>(count);
                for (int actionIndex = 0; actionIndex < count; ++actionIndex) {
                    const int action = _frames[at + 2 + actionIndex];
                    if (action < 0) _fail("a negative action index");
                    _checkAction(static_cast<unsigned>(action));
                    timeline.ints.push_back(action);
                }
                break;
            }
            case TimelineType::ZOrder: {
                _need(_frames.size(), at + 1, 1, "key frame");
                const int count = _frames[at + 1];
                if (count < 0) _fail("a negative z-order count");
                _need(_frames.size(), at + 2, static_cast<std::size_t>(count), "z-order");
                // count frame values follow the count; _checkZOrder checks them before they are
                // stored.
                std::vector<int32_t> pairs(_frames.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                           _frames.begin() + static_cast<std::ptrdiff_t>(at + 2 + count));
                _checkZOrder(pairs);
                key.valueOffset = static_cast<uint32_t>(timeline.ints.size());
                key.valueCount = static_cast<uint32_t>(count);
                timeline.ints.insert(timeline.ints.end(), pairs.begin(), pairs.end());
                break;
            }
        }
    }
    _finishTimeline(&timeline);
    // Disarms the guard so the completed timeline goes to the caller.
    guard.timeline = nullptr;
    return result;
}

void BinaryDataParser::_readAnimationTimelines(const Value& value, AnimationData* animation) {
    // "offset": where the animation starts in the frame-int, frame-float and frame arrays.
    _frameIntStart = _frameFloatStart = _frameStart = 0;
    if (const Value* starts = _member(value, "offset")) {
        if (!starts->IsArray() || starts->Size() != 3) _fail("offset is not 3 numbers");
        _frameIntStart = static_cast<std::size_t>(_integer((*starts)[0], "offset", 0, INT_MAX));
        _frameFloatStart = static_cast<std::size_t>(_integer((*starts)[1], "offset", 0, INT_MAX));
        _frameStart = static_cast<std::size_t>(_integer((*starts)[2], "offset", 0, INT_MAX));
    }
    if (const Value* action = _member(value, "action")) {
        Scope scope(this, "timeline", "action");
        _addTimeline(animation, _readTimeline(*action, TimelineType::Action, nullptr, std::string()));
    }
    if (const Value* zOrder = _member(value, "zOrder")) {
        Scope scope(this, "timeline", "zOrder");
        _addTimeline(animation, _readTimeline(*zOrder, TimelineType::ZOrder, nullptr, std::string()));
    }
    // Each group maps a target name to a flat array of [tag, offset] pairs, one timeline per pair;
    // the target must exist in the armature being read.
    auto readTagged = [&](const char* key, const char* kind, auto exists, auto typeOf) {
        const Value* group = _object(value, key);
        if (!group) return;
        for (const auto& entry : group->GetObject()) {
            const std::string name(entry.name.GetString(), entry.name.GetStringLength());
            Scope scope(this, kind, name);
            if (!exists(name)) _fail("no such target");
            if (!entry.value.IsArray() || entry.value.Size() % 2 != 0) _fail("timelines are not [tag, offset] pairs");
            for (rapidjson::SizeType i = 0; i < entry.value.Size(); i += 2) {
                const int tag = _integer(entry.value[i], "timeline tag", 0, 255);
                const TimelineType type = typeOf(tag);
                _addTimeline(animation, _readTimeline(entry.value[i + 1], type, nullptr, name));
            }
        }
    };
    readTagged(
        "bone", "bone timeline", [&](const std::string& name) { return _armature->getBone(name) != nullptr; },
        [&](int tag) {
            // Bone tags 11 to 13; slot tags 20 and 21; IK tag 30. Any other tag fails.
            if (tag == 11) return TimelineType::BoneTranslate;
            if (tag == 12) return TimelineType::BoneRotate;
            if (tag == 13) return TimelineType::BoneScale;
            _fail("unknown bone timeline tag " + std::to_string(tag));
        });
    readTagged(
        "slot", "slot timeline", [&](const std::string& name) { return _armature->getSlot(name) != nullptr; },
        [&](int tag) {
            if (tag == 20) return TimelineType::SlotDisplay;
            if (tag == 21) return TimelineType::SlotColor;
            _fail("unknown slot timeline tag " + std::to_string(tag));
        });
    readTagged(
        "ik", "ik timeline", [&](const std::string& name) { return _armature->getConstraint(name) != nullptr; },
        [&](int tag) {
            if (tag == 30) return TimelineType::IKConstraint;
            _fail("unknown constraint timeline tag " + std::to_string(tag));
        });
    // _forEachDeform supplies each deform entry with its mesh and slot; the mesh decides how many
    // values each key must hold.
    _forEachDeform(value, [&](const Value& deform, const MeshDisplayData* mesh, const std::string& slot) {
        const Value* offset = _member(deform, "offset");
        if (!offset) _fail("deform timeline without an offset");
        _addTimeline(animation, _readTimeline(*offset, TimelineType::SlotDeform, mesh, slot));
    });
}

}  // namespace dragonBones
