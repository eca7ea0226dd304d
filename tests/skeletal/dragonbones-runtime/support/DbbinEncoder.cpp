/*
 * Turns a JSON skeleton file into the binary layout: a magic tag, a version word, the header
 * length, a reworked JSON header, then six little-endian number blocks. Encoder parses the input
 * into `in` and builds the header in `out`, while the numeric data for meshes, polygons, timelines
 * and key frames is appended to the Arrays blocks and referenced from the header by offset. run
 * converts each armature. Within an armature, skin displays are encoded before animations, because
 * deform timelines look up the mesh geometry and shared-mesh names recorded while the displays
 * were processed. Then the blocks are serialized with an offset/length table in the header.
 */
#include "tests/skeletal/dragonbones-runtime/support/DbbinEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace dbtest {

namespace {

using rapidjson::Document;
using rapidjson::Value;
const double kPi = 3.14159265358979323846;

// The six binary blocks, written in this member order by run; header offsets are element indices
// into them.
struct Arrays {
    std::vector<uint16_t> ints;
    std::vector<float> floats;
    std::vector<int16_t> frameInts;
    std::vector<float> frameFloats;
    std::vector<int16_t> frames;
    std::vector<uint16_t> timelines;
};

// Every encoding failure is reported as a std::runtime_error whose message starts with "encoder:
// ".
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("encoder: " + what); }

// A missing key, a null value or a non-object holder gives the fallback; a present value of the
// wrong type throws instead of being ignored.
double num(const Value& object, const char* key, double fallback) {
    if (!object.IsObject()) return fallback;
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || it->value.IsNull()) return fallback;
    if (!it->value.IsNumber()) bad(std::string(key) + " not a number");
    return it->value.GetDouble();
}

// Missing or non-string values come back as an empty string, which callers treat as "absent" (for
// example a mesh without "share").
std::string str(const Value& object, const char* key) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
    return it->value.GetString();
}

// Returns null for a missing or non-array member, so callers can test and use it in one if
// statement.
const Value* list(const Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsArray()) return nullptr;
    return &it->value;
}

// Throws rather than truncating, so an oversized count or offset fails loudly instead of wrapping.
uint16_t u16(std::size_t value) {
    if (value > 0xFFFF) bad("value too large for 16 bits");
    return static_cast<uint16_t>(value);
}

// Range-checked narrowing to the signed 16-bit range; out-of-range values throw.
int16_t i16(long value) {
    if (value < -32768 || value > 32767) bad("value too large for 16 bits");
    return static_cast<int16_t>(value);
}

// Wraps an angle into about [-pi, pi). fmod keeps the sign of value + pi, hence the two branches.
// For example, -3pi/2 gives fmod(-pi/2) = -pi/2, plus pi is pi/2; 3pi/2 gives pi/2, minus pi is
// -pi/2.
double normalize(double value) {
    value = std::fmod(value + kPi, 2 * kPi);
    return value < 0 ? value + kPi : value - kPi;
}

// One coordinate of a cubic Bezier point at parameter s, in Bernstein form.
double cubic(double p0, double p1, double p2, double p3, double s) {
    const double t = 1 - s;
    return t * t * t * p0 + 3 * t * t * s * p1 + 3 * t * s * s * p2 + s * s * s * p3;
}

// Samples the curve [c1, c2, (p, c1, c2)...] from (0, 0) to (1, 1) at x = (i + 1) / (n + 1).
std::vector<int16_t> sampleCurve(const std::vector<double>& c, unsigned n) {
    // Splits the control list into pieces of start, two controls and end. With 4 values there is
    // one piece from (0,0) to (1,1). With 10 values there are two pieces, split at (c[4], c[5]),
    // and the second uses c[6..9] as controls.
    std::vector<std::array<double, 8>> pieces;
    double sx = 0, sy = 0;
    const std::size_t extra = (c.size() - 4) / 6;
    for (std::size_t j = 0; j <= extra; ++j) {
        const std::size_t k = j == 0 ? 0 : 4 + 6 * (j - 1) + 2;
        const double ex = j < extra ? c[4 + 6 * j] : 1, ey = j < extra ? c[5 + 6 * j] : 1;
        pieces.push_back({sx, sy, c[k], c[k + 1], c[k + 2], c[k + 3], ex, ey});
        sx = ex;
        sy = ey;
    }
    std::vector<int16_t> out;
    for (unsigned i = 0; i < n; ++i) {
        // Samples are interior points only. For n = 3, x is 0.25, 0.5 and 0.75.
        const double x = double(i + 1) / double(n + 1);
        std::size_t p = 0;
        while (p + 1 < pieces.size() && x > pieces[p][6]) ++p;
        const auto& q = pieces[p];
        // Bisection on the piece's x(s) for 60 steps; this relies on x increasing along the piece.
        double lo = 0, hi = 1, s = 0.5;
        for (int step = 0; step < 60; ++step) {
            s = (lo + hi) / 2;
            (cubic(q[0], q[2], q[4], q[6], s) < x ? lo : hi) = s;
        }
        // Clamped so that y times 10000 fits in int16. For example, y = 0.5 is stored as 5000.
        const double y = std::min(3.2767, std::max(-3.2768, cubic(q[1], q[3], q[5], q[7], s)));
        out.push_back(i16(std::lround(y * 10000)));
    }
    return out;
}

// The frame record of one key of a tweened timeline: position, tween type and its data.
void tweenRecord(Arrays& a, const Value& frame, long position, long duration) {
    // Frame record layout: position, tween code, then code-specific data; the frame offsets taken
    // before this call point at the position entry.
    a.frames.push_back(i16(position));
    const Value* curve = list(frame, "curve");
    if (curve) {
        std::vector<double> points;
        for (const Value& v : curve->GetArray()) points.push_back(v.GetDouble());
        // A zero or negative duration gives a curve record with no samples.
        const unsigned n = duration > 0 ? static_cast<unsigned>(duration + 1) : 0;  // one per frame, both ends
        a.frames.push_back(2);
        a.frames.push_back(i16(n));
        for (int16_t s : sampleCurve(points, n)) a.frames.push_back(s);
        return;
    }
    // Tween codes written below: 0 no tween, 1 linear, 2 curve, 3 ease from a negative easing, 4
    // easing in (0, 1], 5 easing above 1.
    const auto it = frame.FindMember("tweenEasing");
    if (it == frame.MemberEnd() || it->value.IsNull()) {
        a.frames.push_back(0);
        return;
    }
    // Each easing is stored as a percentage capped at 100. For example, -0.5 gives 3 then 50, 1.5
    // gives 5 then 50, and 2.7 gives 5 then 100.
    const double e = it->value.GetDouble();
    if (e == 0) {
        a.frames.push_back(1);
    } else if (e < 0) {
        a.frames.push_back(3);
        a.frames.push_back(i16(std::lround(std::min(1.0, -e) * 100)));
    } else if (e <= 1) {
        a.frames.push_back(4);
        a.frames.push_back(i16(std::lround(e * 100)));
    } else {
        a.frames.push_back(5);
        a.frames.push_back(i16(std::lround(std::min(1.0, e - 1) * 100)));
    }
}

// Where the animation being written starts in the frame int, frame float and frame arrays: its
// timelines' key values and key frames are placed from there.
struct AnimationStart {
    // Set once per animation by Encoder::animation; timelineRecord subtracts these so that stored
    // offsets are relative to the animation.
    std::size_t frameInts = 0, frameFloats = 0, frames = 0;
};

// A timeline record; valueOffset is the first key value's position in the frame int (intValues) or
// frame float array, frameOffsets are the key records' positions in the frame array.
std::size_t timelineRecord(Arrays& a, const AnimationStart& start, double scale, double offset,
                           std::size_t valueCount, std::size_t valueOffset, bool intValues,
                           const std::vector<std::size_t>& frameOffsets) {
    // The return value is the record's index in the timelines block, which the header stores to
    // find it.
    const std::size_t at = a.timelines.size();
    // Scale and offset are stored as hundredths. For example, scale 1 becomes 100. A negative
    // value converts to a huge size_t and makes u16 throw.
    a.timelines.push_back(u16(static_cast<std::size_t>(std::lround(scale * 100))));
    a.timelines.push_back(u16(static_cast<std::size_t>(std::lround(offset * 100))));
    a.timelines.push_back(u16(frameOffsets.size()));
    a.timelines.push_back(u16(valueCount));
    // The value offset is taken relative to the block named by intValues, so every caller must
    // pass an offset from that same block.
    a.timelines.push_back(u16(valueOffset - (intValues ? start.frameInts : start.frameFloats)));
    for (std::size_t f : frameOffsets) a.timelines.push_back(u16(f - start.frames));
    return at;
}

// Geometry of one encoded mesh, kept so that later deform timelines can size and convert their
// values.
struct MeshInfo {
    std::size_t vertexCount = 0;
    bool skinned = false;
    // Each entry is the 2x2 linear part of inverse(bone pose) times slot pose, stored as {a, b, c,
    // d}.
    std::vector<std::vector<std::array<double, 4>>> binds;  // per vertex, per influence: inv(B) S linear
};

// Single-use converter. The constructor parses, run produces the bytes, and all state accumulates
// across the whole run.
class Encoder {
public:
    // Throws at once when the text is not a JSON object, so run only ever sees an object root.
    explicit Encoder(const std::string& json) {
        in.Parse(json.c_str(), json.size());
        if (in.HasParseError() || !in.IsObject()) bad("fixture is not JSON");
        out.SetObject();
    }

    std::string run();

private:
    // Deep-copies into out's allocator so the header owns its data independently of the parsed
    // input.
    Value copy(const Value& v) { return Value(v, out.GetAllocator()); }
    void add(Value& object, const char* key, Value value) {
        object.AddMember(Value(key, out.GetAllocator()), value, out.GetAllocator());
    }
    // Keys absent from the source are skipped rather than written as null.
    void copyKeys(const Value& from, Value& to, std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            const auto it = from.FindMember(key);
            if (it != from.MemberEnd()) add(to, key, copy(it->value));
        }
    }
    Value transform(const Value& t, bool display);
    Value armature(const Value& a);
    Value display(const Value& d, const std::string& slot, const std::string& skin);
    Value animation(const Value& anim);
    std::size_t boneTimeline(const Value& frames, int kind, double scale, double offset);

    Document in;
    Document out;
    // Shared by every armature and animation: all offsets written to the header point into these
    // growing blocks.
    Arrays arrays;
    AnimationStart start;
    std::vector<std::string> boneNames;
    std::vector<std::string> slotNames;
    // Keyed by "skin/slot/name", filled by display and read by the deform timelines of the same
    // armature.
    std::map<std::string, MeshInfo> meshes;  // skin/slot/name
    // Pairs the key of a mesh that reuses another mesh with the name of that source mesh; resolved
    // when deform timelines are encoded.
    std::vector<std::pair<std::string, std::string>> pendingShares;  // shared mesh -> source name
    // Collects the actions of every keyed frame in the current armature; key records refer to them
    // by index.
    Value actions;                            // the armature's key-frame actions
};

// Recasts skX/skY as rotation skY plus skew skX - skY. For example, skX 30 and skY 10 give r 10
// and sk 20. Displays use the key "rt" and bones use "r".
Value Encoder::transform(const Value& t, bool display) {
    Value r(rapidjson::kObjectType);
    const double skX = num(t, "skX", 0), skY = num(t, "skY", 0);
    add(r, "x", Value(num(t, "x", 0)));
    add(r, "y", Value(num(t, "y", 0)));
    add(r, display ? "rt" : "r", Value(skY));
    add(r, "sk", Value(skX - skY));
    add(r, "scX", Value(num(t, "scX", 1)));
    add(r, "scY", Value(num(t, "scY", 1)));
    return r;
}

// Copies the descriptive keys into the header. Mesh and polygon geometry goes into the ints and
// floats blocks, and the header gets "offset" set to the record's index in ints.
Value Encoder::display(const Value& d, const std::string& slot, const std::string& skin) {
    Value r(rapidjson::kObjectType);
    copyKeys(d, r, {"type", "name", "path", "pivot", "inheritAnimation", "actions", "subType", "color", "width",
                    "height", "share", "inheritFFD"});
    if (d.HasMember("transform")) add(r, "transform", transform(d["transform"], true));
    const std::string type = str(d, "type");
    // Unshared mesh record in ints: vertex count, triangle count, float offset of vertices then
    // uvs, a weight-record slot that stays 0xFFFF when unweighted, then triangle indices.
    if (type == "mesh" && str(d, "share").empty()) {
        std::vector<double> v, uv;
        for (const Value& x : (*list(d, "vertices")).GetArray()) v.push_back(x.GetDouble());
        for (const Value& x : (*list(d, "uvs")).GetArray()) uv.push_back(x.GetDouble());
        const std::size_t vc = v.size() / 2;
        const Value* tri = list(d, "triangles");
        const std::size_t at = arrays.ints.size();
        arrays.ints.push_back(u16(vc));
        arrays.ints.push_back(u16(tri ? tri->Size() / 3 : 0));
        arrays.ints.push_back(u16(arrays.floats.size()));
        arrays.ints.push_back(0xFFFF);
        if (tri) {
            for (const Value& x : tri->GetArray()) arrays.ints.push_back(u16(x.GetUint()));
        }
        for (double x : v) arrays.floats.push_back(static_cast<float>(x));
        for (double x : uv) arrays.floats.push_back(static_cast<float>(x));
        MeshInfo info;
        info.vertexCount = vc;
        const Value* weights = list(d, "weights");
        if (weights && !weights->Empty()) {
            info.skinned = true;
            // The slot pose is an affine transform {a, b, c, d, tx, ty}; without one it is the
            // identity.
            double s[6] = {1, 0, 0, 1, 0, 0};
            if (const Value* pose = list(d, "slotPose")) {
                for (int i = 0; i < 6; ++i) s[i] = (*pose)[i].GetDouble();
            }
            std::map<unsigned, std::array<double, 6>> bones;
            // Bone poses come in groups of seven: the bone index, then its affine transform.
            const Value& bp = *list(d, "bonePose");
            for (rapidjson::SizeType i = 0; i < bp.Size(); i += 7) {
                bones[bp[i].GetUint()] = {bp[i + 1].GetDouble(), bp[i + 2].GetDouble(), bp[i + 3].GetDouble(),
                                          bp[i + 4].GetDouble(), bp[i + 5].GetDouble(), bp[i + 6].GetDouble()};
            }
            // "weights" lists, for each vertex, an influence count and then that many (bone,
            // weight) pairs; k walks the list in that order.
            std::vector<unsigned> order;  // bones in order of first use
            std::vector<std::vector<std::pair<unsigned, double>>> perVertex(vc);
            rapidjson::SizeType k = 0;
            for (std::size_t i = 0; i < vc; ++i) {
                const unsigned n = (*weights)[k++].GetUint();
                for (unsigned j = 0; j < n; ++j) {
                    const unsigned bone = (*weights)[k++].GetUint();
                    const double w = (*weights)[k++].GetDouble();
                    perVertex[i].push_back({bone, w});
                    if (std::find(order.begin(), order.end(), bone) == order.end()) order.push_back(bone);
                }
            }
            // Patches the placeholder slot with the weight record's position, which is the current
            // end of ints.
            arrays.ints[at + 3] = u16(arrays.ints.size());
            // Weight record: bone count, float offset of the bind data, bone indices in first-use
            // order, then per vertex its influence count and local bone indices.
            arrays.ints.push_back(u16(order.size()));
            arrays.ints.push_back(u16(arrays.floats.size()));
            for (unsigned bone : order) arrays.ints.push_back(u16(bone));
            for (const auto& influences : perVertex) {
                arrays.ints.push_back(u16(influences.size()));
                for (const auto& inf : influences) {
                    // Influences refer to a bone's place in the order list. For example, if bone 5
                    // is met before bone 2, they become 0 and 1.
                    arrays.ints.push_back(u16(std::find(order.begin(), order.end(), inf.first) - order.begin()));
                }
            }
            info.binds.resize(vc);
            for (std::size_t i = 0; i < vc; ++i) {
                // The vertex is first placed through the slot pose, then taken into each
                // influencing bone's local space with that bone's inverse.
                const double wx = s[0] * v[i * 2] + s[2] * v[i * 2 + 1] + s[4];
                const double wy = s[1] * v[i * 2] + s[3] * v[i * 2 + 1] + s[5];
                for (const auto& inf : perVertex[i]) {
                    const auto& b = bones.at(inf.first);
                    const double det = b[0] * b[3] - b[1] * b[2];
                    const double ia = b[3] / det, ib = -b[1] / det, ic = -b[2] / det, id = b[0] / det;
                    const double dx = wx - b[4], dy = wy - b[5];
                    // For each influence, three floats are written: the weight, then the vertex in
                    // that bone's local space.
                    arrays.floats.push_back(static_cast<float>(inf.second));
                    arrays.floats.push_back(static_cast<float>(ia * dx + ic * dy));
                    arrays.floats.push_back(static_cast<float>(ib * dx + id * dy));
                    // inv(B) x S, linear parts.
                    info.binds[i].push_back({ia * s[0] + ic * s[1], ib * s[0] + id * s[1], ia * s[2] + ic * s[3],
                                             ib * s[2] + id * s[3]});
                }
            }
        }
        // The entry is recorded even for unskinned meshes, so any deform timeline on this mesh can
        // find its vertex count.
        meshes[skin + "/" + slot + "/" + str(d, "name")] = info;
        add(r, "offset", Value(static_cast<unsigned>(at)));
    } else if (type == "mesh") {
        // A shared mesh deforms like its source: remember the source's geometry under its own name.
        pendingShares.push_back({skin + "/" + slot + "/" + str(d, "name"), str(d, "share")});
    } else if (type == "boundingBox" && str(d, "subType") == "polygon") {
        std::vector<double> v;
        if (const Value* vs = list(d, "vertices")) {
            for (const Value& x : vs->GetArray()) v.push_back(x.GetDouble());
        }
        // Polygon record: vertex count, 0, float offset (0xFFFF when there are no vertices),
        // 0xFFFF.
        const std::size_t at = arrays.ints.size();
        arrays.ints.push_back(u16(v.size() / 2));
        arrays.ints.push_back(0);
        arrays.ints.push_back(v.empty() ? 0xFFFF : u16(arrays.floats.size()));
        arrays.ints.push_back(0xFFFF);
        for (double x : v) arrays.floats.push_back(static_cast<float>(x));
        add(r, "offset", Value(static_cast<unsigned>(at)));
    }
    return r;
}

// Every key gets a tween record and two float values; kind 11 is translation, 12 rotation, and any
// other value is handled as scale.
std::size_t Encoder::boneTimeline(const Value& frames, int kind, double scale, double offset) {
    std::vector<std::size_t> frameOffsets;
    const std::size_t valueOffset = arrays.frameFloats.size();
    long position = 0;
    double previous = 0;
    int clockwise = 0;
    const double toRad = kPi / 180;
    for (rapidjson::SizeType i = 0; i < frames.Size(); ++i) {
        const Value& f = frames[i];
        // A missing duration counts as 1; positions accumulate, so key i starts at the sum of
        // earlier durations.
        const long duration = static_cast<long>(num(f, "duration", 1));
        frameOffsets.push_back(arrays.frames.size());
        tweenRecord(arrays, f, position, duration);
        if (kind == 11) {
            arrays.frameFloats.push_back(static_cast<float>(num(f, "x", 0)));
            arrays.frameFloats.push_back(static_cast<float>(num(f, "y", 0)));
        } else if (kind == 12) {
            // Rotation is unwrapped relative to the previous key. From 170 to -170 degrees the
            // shortest turn is +20, so the value becomes 190 degrees. If the previous key had
            // clockwise -1, the turn becomes -340, which gives -170.
            double r = num(f, "rotate", 0) * toRad;
            if (i > 0) {
                double turn = normalize(r - previous);
                if (clockwise > 0) {
                    if (turn < 0) turn += 2 * kPi;
                    turn += (clockwise - 1) * 2 * kPi;
                } else if (clockwise < 0) {
                    if (turn > 0) turn -= 2 * kPi;
                    turn -= (-clockwise - 1) * 2 * kPi;
                }
                r = previous + turn;
            }
            previous = r;
            // The clockwise setting is read after this key's value is fixed, so it steers the turn
            // toward the next key.
            clockwise = static_cast<int>(num(f, "clockwise", 0));
            arrays.frameFloats.push_back(static_cast<float>(r));
            arrays.frameFloats.push_back(static_cast<float>(num(f, "skew", 0) * toRad));
        } else {
            arrays.frameFloats.push_back(static_cast<float>(num(f, "x", 1)));
            arrays.frameFloats.push_back(static_cast<float>(num(f, "y", 1)));
        }
        position += duration;
    }
    // Two values per key, taken from the float block.
    return timelineRecord(arrays, start, scale, offset, 2, valueOffset, false, frameOffsets);
}

// Builds one animation's header entry. Its timelines are appended in the order action, z-order,
// bone, slot, deform, IK, and all of them are made relative to the block sizes captured in start.
Value Encoder::animation(const Value& anim) {
    Value r(rapidjson::kObjectType);
    copyKeys(anim, r, {"name", "playTimes", "fadeInTime", "scale", "userData"});
    // As the editor writes it: no "duration" for an animation without frames.
    const double duration = num(anim, "duration", 1);
    if (duration != 0) add(r, "duration", Value(duration));
    // Must happen before any timeline of this animation is written, since timelineRecord and
    // "offset" rely on it.
    start = {arrays.frameInts.size(), arrays.frameFloats.size(), arrays.frames.size()};
    Value starts(rapidjson::kArrayType);
    for (std::size_t at : {start.frameInts, start.frameFloats, start.frames})
        starts.PushBack(static_cast<unsigned>(at), out.GetAllocator());
    add(r, "offset", std::move(starts));

    // Key-frame actions, numbered in the armature's action list.
    auto actionRecord = [&](const Value& frame, long position) {
        // Action frame record: position, action count, then indices into the armature-wide action
        // list, which grows with each copied action.
        arrays.frames.push_back(i16(position));
        const Value* acts = list(frame, "actions");
        arrays.frames.push_back(i16(acts ? acts->Size() : 0));
        if (!acts) return;
        for (const Value& act : acts->GetArray()) {
            arrays.frames.push_back(i16(actions.Size()));
            actions.PushBack(copy(act), out.GetAllocator());
        }
    };
    if (const Value* frames = list(anim, "frame")) {
        if (!frames->Empty()) {
            std::vector<std::size_t> offsets;
            long position = 0;
            for (const Value& f : frames->GetArray()) {
                offsets.push_back(arrays.frames.size());
                actionRecord(f, position);
                position += static_cast<long>(num(f, "duration", 1));
            }
            // No values are stored, so the value offset passed is start itself, giving a relative
            // offset of 0.
            add(r, "action", Value(static_cast<unsigned>(timelineRecord(arrays, start, 1, 0, 0, start.frameFloats, false, offsets))));
        }
    }
    if (anim.HasMember("zOrder")) {
        if (const Value* frames = list(anim["zOrder"], "frame")) {
            std::vector<std::size_t> offsets;
            long position = 0;
            for (const Value& f : frames->GetArray()) {
                offsets.push_back(arrays.frames.size());
                // Z-order record: position, count, then the raw z-order entries, all in the frame
                // block.
                arrays.frames.push_back(i16(position));
                const Value* z = list(f, "zOrder");
                arrays.frames.push_back(i16(z ? z->Size() : 0));
                if (z) {
                    for (const Value& x : z->GetArray()) arrays.frames.push_back(i16(x.GetInt()));
                }
                position += static_cast<long>(num(f, "duration", 1));
            }
            add(r, "zOrder", Value(static_cast<unsigned>(timelineRecord(arrays, start, 1, 0, 0, start.frameFloats, false, offsets))));
        }
    }
    if (const Value* bones = list(anim, "bone")) {
        Value group(rapidjson::kObjectType);
        for (const Value& b : bones->GetArray()) {
            Value tags(rapidjson::kArrayType);
            const double scale = num(b, "scale", 1), offset = num(b, "offset", 0);
            // Each encoded kind adds the pair [kind, timeline index] to the bone's tag list;
            // missing or empty kinds add nothing.
            const std::pair<const char*, int> kinds[] = {{"translateFrame", 11}, {"rotateFrame", 12}, {"scaleFrame", 13}};
            for (const auto& kind : kinds) {
                const Value* frames = list(b, kind.first);
                if (!frames || frames->Empty()) continue;
                tags.PushBack(kind.second, out.GetAllocator());
                tags.PushBack(static_cast<unsigned>(boneTimeline(*frames, kind.second, scale, offset)), out.GetAllocator());
            }
            group.AddMember(Value(str(b, "name").c_str(), out.GetAllocator()), tags, out.GetAllocator());
        }
        add(r, "bone", std::move(group));
    }
    if (const Value* slots = list(anim, "slot")) {
        Value group(rapidjson::kObjectType);
        for (const Value& s : slots->GetArray()) {
            Value tags(rapidjson::kArrayType);
            if (const Value* frames = list(s, "displayFrame")) {
                if (!frames->Empty()) {
                    std::vector<std::size_t> offsets;
                    const std::size_t valueOffset = arrays.frameInts.size();
                    long position = 0;
                    for (const Value& f : frames->GetArray()) {
                        offsets.push_back(arrays.frames.size());
                        actionRecord(f, position);
                        // The value comes from "value", then from "displayIndex", then 0. The
                        // frame record is an action record, not a tween record.
                        arrays.frameInts.push_back(i16(static_cast<long>(num(f, "value", num(f, "displayIndex", 0)))));
                        position += static_cast<long>(num(f, "duration", 1));
                    }
                    tags.PushBack(20, out.GetAllocator());
                    tags.PushBack(static_cast<unsigned>(timelineRecord(arrays, start, 1, 0, 1, valueOffset, true, offsets)), out.GetAllocator());
                }
            }
            if (const Value* frames = list(s, "colorFrame")) {
                if (!frames->Empty()) {
                    std::vector<std::size_t> offsets;
                    const std::size_t valueOffset = arrays.frameInts.size();
                    long position = 0;
                    for (const Value& f : frames->GetArray()) {
                        const long duration = static_cast<long>(num(f, "duration", 1));
                        offsets.push_back(arrays.frames.size());
                        tweenRecord(arrays, f, position, duration);
                        // The colour record goes into the int array.
                        arrays.frameInts.push_back(static_cast<int16_t>(u16(arrays.ints.size())));
                        const Value empty(rapidjson::kObjectType);
                        const Value& c = f.HasMember("color") && f["color"].IsObject() ? f["color"] : empty;
                        for (const char* key : {"aM", "rM", "gM", "bM", "aO", "rO", "gO", "bO"}) {
                            // Multipliers ("aM" and so on) default to 100, offsets to 0; i16 then
                            // the cast keep negative offsets as their 16-bit pattern.
                            const double fallback = key[1] == 'M' ? 100 : 0;
                            arrays.ints.push_back(static_cast<uint16_t>(i16(static_cast<long>(num(c, key, fallback)))));
                        }
                        position += duration;
                    }
                    tags.PushBack(21, out.GetAllocator());
                    tags.PushBack(static_cast<unsigned>(timelineRecord(arrays, start, 1, 0, 1, valueOffset, true, offsets)), out.GetAllocator());
                }
            }
            group.AddMember(Value(str(s, "name").c_str(), out.GetAllocator()), tags, out.GetAllocator());
        }
        add(r, "slot", std::move(group));
    }
    if (const Value* deforms = list(anim, "ffd")) {
        Value entries(rapidjson::kArrayType);
        for (const Value& dfm : deforms->GetArray()) {
            // A deform on a shared mesh is redirected to its source mesh's key, whose geometry the
            // share uses.
            std::string key = str(dfm, "skin") + "/" + str(dfm, "slot") + "/" + str(dfm, "name");
            for (const auto& share : pendingShares) {
                if (share.first == key) key = str(dfm, "skin") + "/" + str(dfm, "slot") + "/" + share.second;
            }
            // at throws when no mesh was recorded under the key, for example when the deform names
            // a mesh of another armature.
            const MeshInfo& mesh = meshes.at(key);
            std::size_t count = 0;
            for (const auto& v : mesh.binds) count += v.size();
            // Skinned meshes store 2 values per influence, others 2 per vertex. For example, 3
            // vertices with 1, 2 and 1 influences give 8 skinned values or 6 unskinned.
            const std::size_t values = mesh.skinned ? count * 2 : mesh.vertexCount * 2;
            std::vector<std::size_t> offsets;
            const std::size_t valueOffset = arrays.frameFloats.size();
            long position = 0;
            for (const Value& f : (*list(dfm, "frame")).GetArray()) {
                const long duration = static_cast<long>(num(f, "duration", 1));
                offsets.push_back(arrays.frames.size());
                tweenRecord(arrays, f, position, duration);
                // Sparse key vertices start at "offset" within a zeroed full-size array; unlisted
                // coordinates stay 0.
                std::vector<double> dense(mesh.vertexCount * 2, 0.0);
                const auto offset = static_cast<std::size_t>(num(f, "offset", 0));
                if (const Value* vs = list(f, "vertices")) {
                    for (rapidjson::SizeType i = 0; i < vs->Size(); ++i) dense[offset + i] = (*vs)[i].GetDouble();
                }
                if (!mesh.skinned) {
                    for (double x : dense) arrays.frameFloats.push_back(static_cast<float>(x));
                } else {
                    for (std::size_t v = 0; v < mesh.vertexCount; ++v) {
                        for (const auto& m : mesh.binds[v]) {
                            // Each world-space delta is turned into bone-local form by the stored
                            // 2x2 matrix, once per influence.
                            arrays.frameFloats.push_back(static_cast<float>(m[0] * dense[v * 2] + m[2] * dense[v * 2 + 1]));
                            arrays.frameFloats.push_back(static_cast<float>(m[1] * dense[v * 2] + m[3] * dense[v * 2 + 1]));
                        }
                    }
                }
                position += duration;
            }
            Value entry(rapidjson::kObjectType);
            copyKeys(dfm, entry, {"name", "skin", "slot"});
            add(entry, "offset", Value(static_cast<unsigned>(timelineRecord(arrays, start, 1, 0, values, valueOffset, false, offsets))));
            entries.PushBack(entry, out.GetAllocator());
        }
        add(r, "ffd", std::move(entries));
    }
    if (const Value* iks = list(anim, "ik")) {
        Value group(rapidjson::kObjectType);
        for (const Value& ik : iks->GetArray()) {
            std::vector<std::size_t> offsets;
            const std::size_t valueOffset = arrays.frameInts.size();
            long position = 0;
            for (const Value& f : (*list(ik, "frame")).GetArray()) {
                const long duration = static_cast<long>(num(f, "duration", 1));
                offsets.push_back(arrays.frames.size());
                tweenRecord(arrays, f, position, duration);
                const auto bend = f.FindMember("bendPositive");
                // A missing or null "bendPositive" means positive.
                const bool positive = bend == f.MemberEnd() || bend->value.IsNull() || bend->value.GetBool();
                arrays.frameInts.push_back(positive ? 1 : 0);
                // Weight is clamped to [0, 1] and stored as a percentage. For example, 0.75
                // becomes 75.
                arrays.frameInts.push_back(i16(std::lround(std::min(1.0, std::max(0.0, num(f, "weight", 1))) * 100)));
                position += duration;
            }
            Value tags(rapidjson::kArrayType);
            tags.PushBack(30, out.GetAllocator());
            tags.PushBack(static_cast<unsigned>(timelineRecord(arrays, start, 1, 0, 2, valueOffset, true, offsets)), out.GetAllocator());
            group.AddMember(Value(str(ik, "name").c_str(), out.GetAllocator()), tags, out.GetAllocator());
        }
        add(r, "ik", std::move(group));
    }
    return r;
}

// Per-armature state is reset here, so mesh lookups and action indices never cross armatures.
Value Encoder::armature(const Value& a) {
    Value r(rapidjson::kObjectType);
    copyKeys(a, r, {"name", "frameRate", "type", "aabb", "userData", "defaultActions", "slot", "ik"});
    meshes.clear();
    pendingShares.clear();
    actions.SetArray();
    if (const Value* bones = list(a, "bone")) {
        Value converted(rapidjson::kArrayType);
        for (const Value& b : bones->GetArray()) {
            Value bone(rapidjson::kObjectType);
            copyKeys(b, bone, {"name", "parent", "length", "userData", "inheritTranslation", "inheritRotation",
                               "inheritScale", "inheritReflection"});
            if (b.HasMember("transform")) add(bone, "transform", transform(b["transform"], false));
            converted.PushBack(bone, out.GetAllocator());
        }
        add(r, "bone", std::move(converted));
    }
    if (const Value* skins = list(a, "skin")) {
        Value converted(rapidjson::kArrayType);
        for (const Value& s : skins->GetArray()) {
            Value skin(rapidjson::kObjectType);
            copyKeys(s, skin, {"name"});
            Value slots(rapidjson::kObjectType);
            if (const Value* list_ = list(s, "slot")) {
                for (const Value& slot : list_->GetArray()) {
                    Value displays(rapidjson::kArrayType);
                    for (const Value& d : (*list(slot, "display")).GetArray()) {
                        // Null displays stay null in the header so that display indices keep their
                        // positions.
                        displays.PushBack(d.IsNull() ? Value() : display(d, str(slot, "name"), str(s, "name")),
                                          out.GetAllocator());
                    }
                    slots.AddMember(Value(str(slot, "name").c_str(), out.GetAllocator()), displays, out.GetAllocator());
                }
            }
            add(skin, "slot", std::move(slots));
            converted.PushBack(skin, out.GetAllocator());
        }
        add(r, "skin", std::move(converted));
    }
    // Animations come after skins, so every mesh and pending share a deform timeline needs is
    // already recorded.
    if (const Value* animations = list(a, "animation")) {
        Value converted(rapidjson::kArrayType);
        for (const Value& anim : animations->GetArray()) converted.PushBack(animation(anim), out.GetAllocator());
        add(r, "animation", std::move(converted));
    }
    // Attached last because encoding the animations is what fills it.
    add(r, "actions", std::move(actions));
    return r;
}

// Writes each value's bytes, 2-byte or 4-byte, low byte first; floats go out through their bit
// pattern.
template <class T>
void append(std::string& bytes, const std::vector<T>& values) {
    for (const T& value : values) {
        // Little-endian, whatever the host.
        uint32_t bits = 0;
        // Two-byte types are copied into a 16-bit word first, so no bytes beyond the value are
        // read.
        if (sizeof(T) == 2) {
            uint16_t raw;
            std::memcpy(&raw, &value, 2);
            bits = raw;
        } else {
            std::memcpy(&bits, &value, 4);
        }
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    while (bytes.size() % 4 != 0) bytes.push_back('\0');
}

// Converts the whole document, serializes the six blocks with their offset table, and prefixes the
// header.
std::string Encoder::run() {
    copyKeys(in, out, {"name", "version", "compatibleVersion", "frameRate", "userData"});
    if (const Value* armatures = list(in, "armature")) {
        Value converted(rapidjson::kArrayType);
        for (const Value& a : armatures->GetArray()) converted.PushBack(armature(a), out.GetAllocator());
        add(out, "armature", std::move(converted));
    }
    std::string blocks;
    std::vector<unsigned> offsets;
    // Adds an (offset, length) pair per block: the byte offset within the data area and the
    // unpadded byte length. For example, three uint16 values give length 6 followed by 2 padding
    // bytes.
    auto block = [&](auto& values) {
        offsets.push_back(static_cast<unsigned>(blocks.size()));
        offsets.push_back(static_cast<unsigned>(values.size() * sizeof(values[0])));
        append(blocks, values);
    };
    block(arrays.ints);
    block(arrays.floats);
    block(arrays.frameInts);
    block(arrays.frameFloats);
    block(arrays.frames);
    block(arrays.timelines);
    Value offsetList(rapidjson::kArrayType);
    for (unsigned o : offsets) offsetList.PushBack(o, out.GetAllocator());
    add(out, "offset", std::move(offsetList));

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    out.Accept(writer);
    // The header is padded with spaces so that the data blocks start 4-byte aligned right after it.
    std::string header(buffer.GetString(), buffer.GetSize());
    while ((12 + header.size()) % 4 != 0) header.push_back(' ');

    // Fixed layout: "DBDT", version 1, header length including padding, then header and blocks.
    // This is 12 bytes before the header, which is why the padding loop adds 12.
    std::string bytes = "DBDT";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Both words are written low byte first, like the blocks.
    u32(1);
    u32(static_cast<uint32_t>(header.size()));
    return bytes + header + blocks;
}

}  // namespace

// Convenience entry point: one Encoder per call; any encoding problem surfaces as an exception.
std::string encodeDbbin(const std::string& json) { return Encoder(json).run(); }

}  // namespace dbtest
