/*
 * Reads skeleton JSON and texture atlas JSON into pooled data objects. parseDragonBonesData parses
 * the text with rapidjson, then _readRoot reads each armature in a fixed order: bones, slots, IK,
 * actions, skins, shared meshes, animations. It then links child armature displays and checks how
 * deep they nest. Every read goes through typed helpers that throw Failure with a path built from
 * the Scope stack. The entry points catch it, and bad_alloc, keep the message in _lastError and
 * return what was built to the pool. Per-armature state (_armature, _bonesAsRead, _pendingShares,
 * _meshBinds) restarts at each armature, and mesh records, weights and frame indices are appended
 * to the data's shared int, float and index arrays.
 */
#include "engine/skeletal/dragonbones-runtime/JSONDataParser.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <new>

#include <rapidjson/error/en.h>

#include "engine/skeletal/dragonbones-runtime/AnimationData.h"
#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"
#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"
#include "engine/skeletal/dragonbones-runtime/UserData.h"

// Reading decisions where the format leaves the choice to the runtime:
// - Data older than 5.5 (by "version") is refused; data without a version is read as 5.5.
// - Angles (transform skX/skY, rotateFrame rotate/skew) are degrees. A bone's rotation is skY,
//   its skew skX - skY.
// - Key values combine with the setup pose: translation and rotation are added, scale multiplies.
// - rotateFrame "clockwise" belongs to the key the tween starts from: 0 the shortest turn, N > 0 at
//   least N - 1 full turns clockwise beyond the shortest clockwise one, N < 0 the same
//   counter-clockwise. The turns are unrolled into the stored values.
// - "tweenEasing" absent or null: no tween, the key holds its value until the next key (the editor
//   writes 0 on every key that tweens linearly and leaves the key out where it holds; its binary
//   twin stores "no tween" there); 0: linear; -1..0: quadratic ease-in of that strength; 0..1:
//   ease-out; 1..2: ease-in-out of strength (value - 1). Strengths are kept to 1/100.
// - "curve" [c1x, c1y, c2x, c2y, (px, py, c1x, c1y, c2x, c2y)...]: cubic Bezier pieces from (0, 0) to
//   (1, 1), sampled once for each frame the key's span touches, both ends included: a key of n
//   frames keeps n + 1 samples, spread evenly inside the span (see curveSampleCount), kept to
//   1/10000 and read linearly between them.
// - A key lasts until the next key; the last key lasts until the animation's end. Keys past the
//   end, and more than twice (frames + 1) keys in one timeline, are refused.
// - The skin used when a build names none is the first skin; a slot the chosen skin lacks takes
//   the first skin's displays. A deform timeline's empty "skin" means that first skin.
// - Timelines, actions and constraints naming a bone, slot, mesh or constraint that does not
//   exist are refused, as are slots without a bone and bones whose parents form a cycle.
// - Skinned meshes: "weights" bone indices are positions in the armature's "bone" list, as are
//   the "bonePose" indices; each vertex is moved into the space of every bone it follows with
//   inverse(bonePose) x slotPose; deform offsets turn into each bone's space the same way.
// - IK "chain" above 1 is read as 1; IK weights and timeline scale/offset are kept to 1/100.
// - Blend mode names are the lower-case Flash names ("add", "multiply", "screen", ...); unknown
//   names are normal.
// - "userData" is read when it is an object of "ints", "floats" and "strings" lists.
// - Child armatures nest at most Armature::MAX_NESTING levels; an armature that contains itself
//   (directly or through others of the same data) is refused.

namespace dragonBones {

namespace {

// Returns its object to the pool unless released: keeps a failed read from leaking.
template <class T>
class Pooled {
public:
    // Default construction takes a fresh object from the pool. It may be null, which callers check
    // with get() and turn into bad_alloc.
    Pooled() : object(BaseObject::takeFromPool<T>()) {}
    // Adopts an object obtained elsewhere, such as a display chosen by type or a texture created
    // by the atlas.
    explicit Pooled(T* value) : object(value) {}
    // Runs on every exit, including the throw from _fail, so an object not yet handed to its owner
    // goes back to the pool instead of being lost.
    ~Pooled() {
        if (object) object->returnToPool();
    }
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;
    T* get() const { return object; }
    T* operator->() const { return object; }
    // Hands the object over and disarms the guard. Call it only at the moment the object is given
    // to its owner, since afterwards the guard returns nothing.
    T* release() {
        T* value = object;
        object = nullptr;
        return value;
    }

private:
    T* object;
};

// Rounds to the nearest 1/steps: quantize(0.337, 100) = round(33.7) / 100 = 0.34.
float quantize(float value, float steps) { return std::round(value * steps) / steps; }

// Compares only the leading major.minor numbers. "5.4" reads as 5, 4 and is older than 5.5;
// "5.5.1" reads as 5, 5 and is not; "5" and "6" read as 5.0 and 6.0. A version that does not start
// with a digit counts as not older, so it passes.
bool olderThan(const std::string& version, int major, int minor) {
    int versionMajor = 0, versionMinor = 0;
    std::size_t i = 0;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
        versionMajor = versionMajor * 10 + (version[i++] - '0');
    }
    if (i == 0) return false;  // not a number: nothing to compare
    if (i < version.size() && version[i] == '.') {
        ++i;
        while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
            versionMinor = versionMinor * 10 + (version[i++] - '0');
        }
    }
    return versionMajor < major || (versionMajor == major && versionMinor < minor);
}

// Exact, case-sensitive match against the lower-case names. "Add" or any unknown name falls back
// to Normal instead of failing.
BlendMode blendModeByName(const std::string& name) {
    static const std::pair<const char*, BlendMode> names[] = {
        {"normal", BlendMode::Normal},     {"add", BlendMode::Add},         {"alpha", BlendMode::Alpha},
        {"darken", BlendMode::Darken},     {"difference", BlendMode::Difference}, {"erase", BlendMode::Erase},
        {"hardlight", BlendMode::HardLight}, {"invert", BlendMode::Invert},   {"layer", BlendMode::Layer},
        {"lighten", BlendMode::Lighten},   {"multiply", BlendMode::Multiply}, {"overlay", BlendMode::Overlay},
        {"screen", BlendMode::Screen},     {"subtract", BlendMode::Subtract}};
    for (const auto& entry : names) {
        if (name == entry.first) return entry.second;
    }
    return BlendMode::Normal;
}

// One coordinate of a cubic Bezier at parameter 0..1 (Bernstein form).
float bezier(float start, float control1, float control2, float end, float parameter) {
    // (1-t)^3 start + 3(1-t)^2 t control1 + 3(1-t) t^2 control2 + t^3 end. With 0, 0, 1, 1 at t =
    // 0.5 this gives 0.375 + 0.125 = 0.5.
    const float remaining = 1.0f - parameter;
    return remaining * remaining * remaining * start + 3.0f * remaining * remaining * parameter * control1 +
           3.0f * remaining * parameter * parameter * control2 + parameter * parameter * parameter * end;
}

}  // namespace

// Pushes a (kind, name) pair for the lifetime of the Scope. Scopes are locals, so the pair is
// popped on any exit, a throw included, and _context always mirrors the path being read.
JSONDataParser::Scope::Scope(JSONDataParser* owner, const char* kind, const std::string& name) : parser(owner) {
    parser->_context.emplace_back(kind, name);
}

JSONDataParser::Scope::~Scope() { parser->_context.pop_back(); }

// Joins the stack outermost first: armature "hero" then bone "arm" give armature "hero", bone
// "arm".
std::string JSONDataParser::_where() const {
    std::string where;
    for (const auto& entry : _context) {
        if (!where.empty()) where += ", ";
        where += entry.first;
        where += " \"";
        where += entry.second;
        where += "\"";
    }
    return where;
}

// Never returns; it throws Failure, which only the entry points catch. The helpers that end with a
// call to it therefore need no return after it. The message carries the current path, for example
// armature "hero", bone "arm": length is not a number.
void JSONDataParser::_fail(const std::string& message) const {
    const std::string where = _where();
    throw Failure{where.empty() ? message : where + ": " + message};
}

// ---------------------------------------------------------------------------------------------
// Typed reads

const JSONDataParser::Value* JSONDataParser::_member(const Value& object, const char* key) const {
    // An absent key and an explicit JSON null are treated alike, so every typed read falls back to
    // its default on null. A value that is not an object yields null instead of an error.
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || it->value.IsNull()) return nullptr;
    return &it->value;
}

float JSONDataParser::_number(const Value& value, const char* what) const {
    // Only JSON numbers are accepted, not numeric strings. The magnitude check keeps the cast to
    // float finite: 1e39 fits a double but would overflow float, so it is refused.
    if (!value.IsNumber()) _fail(std::string(what) + " is not a number");
    const double number = value.GetDouble();
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) _fail(std::string(what) + " is out of range");
    return static_cast<float>(number);
}

int JSONDataParser::_integer(const Value& value, const char* what, int min, int max) const {
    // An int outside [min, max] does not return here. It falls through, so the range error below
    // reports it together with the bounds.
    if (value.IsInt()) {  // the common case, without going through a double
        const int number = value.GetInt();
        if (number >= min && number <= max) return number;
    }
    if (!value.IsNumber()) _fail(std::string(what) + " is not a number");
    const double number = value.GetDouble();
    // A number written with a fraction is accepted when it is whole: 3.0 reads as 3, while 3.5 is
    // refused. Values beyond int fail the bounds test before the cast is reached.
    if (number != std::floor(number)) _fail(std::string(what) + " is not a whole number");
    if (!(number >= min && number <= max)) {
        _fail(std::string(what) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
    }
    return static_cast<int>(number);
}

float JSONDataParser::_float(const Value& object, const char* key, float fallback) const {
    const Value* value = _member(object, key);
    return value ? _number(*value, key) : fallback;
}

int JSONDataParser::_int(const Value& object, const char* key, int fallback, int min, int max) const {
    const Value* value = _member(object, key);
    return value ? _integer(*value, key, min, max) : fallback;
}

// Accepts true and false, and also numbers, where any nonzero value is true (0 is false, 2 is
// true). Anything else is refused.
bool JSONDataParser::_bool(const Value& object, const char* key, bool fallback) const {
    const Value* value = _member(object, key);
    if (!value) return fallback;
    if (value->IsBool()) return value->GetBool();
    if (value->IsNumber()) return value->GetDouble() != 0.0;
    _fail(std::string(key) + " is not a boolean");
}

std::string JSONDataParser::_string(const Value& object, const char* key, const std::string& fallback) const {
    const Value* value = _member(object, key);
    if (!value) return fallback;
    if (!value->IsString()) _fail(std::string(key) + " is not a string");
    // Built from the stored length, so a string holding a zero byte is copied whole.
    return std::string(value->GetString(), value->GetStringLength());
}

const JSONDataParser::Value* JSONDataParser::_array(const Value& object, const char* key) const {
    const Value* value = _member(object, key);
    // Null when absent or null; present but not a list is an error. Callers can therefore read
    // null as "nothing to read".
    if (value && !value->IsArray()) _fail(std::string(key) + " is not a list");
    return value;
}

const JSONDataParser::Value* JSONDataParser::_object(const Value& object, const char* key) const {
    const Value* value = _member(object, key);
    if (value && !value->IsObject()) _fail(std::string(key) + " is not an object");
    return value;
}

void JSONDataParser::_floats(const Value& array, const char* what, std::vector<float>& out) const {
    // out is cleared first, so an empty or failed read never leaves values from an earlier list.
    // Every item must be a finite number within float range.
    out.clear();
    if (!array.IsArray()) _fail(std::string(what) + " is not a list");
    out.reserve(array.Size());
    for (const Value& item : array.GetArray()) out.push_back(_number(item, what));
}

// ---------------------------------------------------------------------------------------------
// Entry points

DragonBonesData* JSONDataParser::parseDragonBonesData(const char* data, std::size_t length, float scale) {
    // The document owns the parsed tree; _readRoot copies everything it needs into pooled objects
    // before the document goes out of scope.
    rapidjson::Document document;
    if (!_parseText(data, length, "skeleton", document)) return nullptr;
    return _readRoot(document, scale);
}

bool JSONDataParser::_parseText(const char* data, std::size_t length, const char* what, rapidjson::Document& document) {
    // Cleared first so that a success leaves no stale message. Each refusal here returns false
    // with its reason and builds no data.
    _lastError.clear();
    if (!data || length == 0) {
        _lastError = std::string("no ") + what + " data";
        return false;
    }
    if (length > MAX_DATA_SIZE) {
        _lastError = std::string(what) + " data larger than " + std::to_string(MAX_DATA_SIZE) + " bytes";
        return false;
    }
    // The iterative flag makes rapidjson parse with its own stack instead of recursion, so deeply
    // nested text does not deepen the call stack. The parse error reports its byte offset.
    document.Parse<rapidjson::kParseIterativeFlag>(data, length);
    if (document.HasParseError()) {
        _lastError = std::string(what) + " JSON: " + rapidjson::GetParseError_En(document.GetParseError()) +
                     " (at byte " + std::to_string(document.GetErrorOffset()) + ")";
        return false;
    }
    return true;
}

DragonBonesData* JSONDataParser::_readRoot(const Value& root, float scale) {
    // A scale that is zero, negative or not finite becomes 1. Positions, lengths and sizes are
    // multiplied by it while reading; angles and scale factors are not.
    _scale = std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
    _context.clear();
    // The data object exists before any armature is read, so everything read so far hangs from it.
    // When a failure is caught below, its resetForPool returns the armatures and user data along
    // with it.
    _data = BaseObject::takeFromPool<DragonBonesData>();
    if (!_data) {
        _lastError = "out of memory";
        return nullptr;
    }
    // result keeps the pointer because _data is cleared on every path below; on failure it becomes
    // null.
    DragonBonesData* result = _data;
    try {
        if (!root.IsObject()) _fail("skeleton data is not a JSON object");
        _data->name = _string(root, "name");
        _data->version = _string(root, "version");
        // Checked only when _checkVersion is set and the file names a version; an empty version
        // skips the check.
        if (_checkVersion && !_data->version.empty() && olderThan(_data->version, 5, 5)) {
            _fail("data version " + _data->version + " is older than 5.5; export it again as 5.5");
        }
        // Range 1..MAX_FRAME_RATE, 24 when absent. Here 0 is refused, unlike an armature's
        // frameRate, where 0 means to take this one.
        _data->frameRate = static_cast<unsigned>(_int(root, "frameRate", 24, 1, static_cast<int>(MAX_FRAME_RATE)));
        _data->setUserData(_readUserData(_member(root, "userData")));
        if (const Value* armatures = _array(root, "armature")) {
            for (const Value& armature : armatures->GetArray()) _readArmature(armature);
        }
        // Runs after all armatures are read, so a child armature display may name an armature
        // listed later in the file.
        _resolveArmatures();
    } catch (const Failure& failure) {
        _lastError = failure.message;
        result->returnToPool();
        result = nullptr;
    } catch (const std::bad_alloc&) {
        _lastError = "out of memory while reading skeleton data";
        result->returnToPool();
        result = nullptr;
    }
    // Reset on success and failure alike, so no pointer into the returned or discarded data
    // survives into the next parse.
    _data = nullptr;
    _armature = nullptr;
    _animation = nullptr;
    _bonesAsRead.clear();
    _pendingShares.clear();
    _meshBinds.clear();
    _context.clear();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Armatures

void JSONDataParser::_readArmature(const Value& value) {
    if (!value.IsObject()) _fail("an armature is not an object");
    const std::string name = _string(value, "name");
    Scope scope(this, "armature", name);
    // Checked before creation, because addArmature would otherwise replace the earlier armature
    // and return it to the pool.
    if (_data->getArmature(name)) _fail("armature named twice");
    ArmatureData* armature = BaseObject::takeFromPool<ArmatureData>();
    if (!armature) throw std::bad_alloc();
    armature->name = name;
    // Added to the data at once, so if a later read fails the armature goes back to the pool with
    // the data.
    _data->addArmature(armature);
    _armature = armature;
    // The per-armature lists start empty. Bone indices in weights, pending shares and mesh binds
    // refer to this armature only.
    _bonesAsRead.clear();
    _pendingShares.clear();
    _meshBinds.clear();

    armature->scale = _scale;
    // An absent value or 0 falls back to the data's frame rate.
    const int frameRate = _int(value, "frameRate", 0, 0, static_cast<int>(MAX_FRAME_RATE));
    armature->frameRate = frameRate > 0 ? static_cast<unsigned>(frameRate) : _data->frameRate;
    const std::string type = _string(value, "type", "Armature");
    // Any type name other than MovieClip or Stage, unknown names included, gives a plain armature.
    armature->type = type == "MovieClip" ? ArmatureType::MovieClip
                     : type == "Stage"   ? ArmatureType::Stage
                                         : ArmatureType::Armature;
    if (const Value* aabb = _object(value, "aabb")) {
        armature->aabb.x = _float(*aabb, "x", 0.0f) * _scale;
        armature->aabb.y = _float(*aabb, "y", 0.0f) * _scale;
        armature->aabb.width = _float(*aabb, "width", 0.0f) * _scale;
        armature->aabb.height = _float(*aabb, "height", 0.0f) * _scale;
    }
    armature->setUserData(_readUserData(_member(value, "userData")));

    std::vector<std::string> parents;
    // Parents are collected by position, one per bone read, and linked only once every bone
    // exists, so a parent may come after its child in the list. parents[i] belongs to
    // _bonesAsRead[i] because each _readBone adds exactly one bone or throws.
    if (const Value* bones = _array(value, "bone")) {
        for (const Value& bone : bones->GetArray()) {
            _readBone(bone);
            parents.push_back(_string(bone, "parent"));
        }
    }
    for (std::size_t i = 0; i < _bonesAsRead.size(); ++i) {
        if (parents[i].empty()) continue;
        Scope boneScope(this, "bone", _bonesAsRead[i]->name);
        BoneData* parent = armature->getBone(parents[i]);
        if (!parent) _fail("no parent bone \"" + parents[i] + "\"");
        if (parent == _bonesAsRead[i]) _fail("the bone is its own parent");
        _bonesAsRead[i]->parent = parent;
    }
    // A false result from sortBones is reported as a cycle among the parents.
    if (!armature->sortBones()) _fail("bone parents form a cycle");

    // Order matters: slots name bones, actions name bones and slots, and skins name slots. Each
    // list is read only after everything it names exists.
    if (const Value* slots = _array(value, "slot")) {
        for (const Value& slot : slots->GetArray()) _readSlot(slot);
    }
    if (const Value* iks = _array(value, "ik")) {
        for (const Value& ik : iks->GetArray()) _readIkConstraint(ik);
    }
    _readActions(_array(value, "defaultActions"), armature->defaultActions);
    _readActions(_array(value, "actions"), armature->actions);
    if (const Value* skins = _array(value, "skin")) {
        for (const Value& skin : skins->GetArray()) _readSkin(skin);
    }

    // Shared meshes take the geometry of the mesh they name (in any skin of the armature).
    for (std::size_t round = 0; round <= _pendingShares.size(); ++round) {
        bool progress = false;
        for (PendingShare& pending : _pendingShares) {
            // Skips meshes already resolved in an earlier round.
            if (!pending.mesh || pending.mesh->vertices.data) continue;
            const MeshDisplayData* source = nullptr;
            for (const auto& skin : armature->skins) {
                for (const auto& slot : skin.second->displays) {
                    for (const DisplayData* display : slot.second) {
                        // When several meshes in the armature's skins carry the name, the last one
                        // met is used; the mesh itself is left out of the search.
                        if (display && display != pending.mesh && display->type == DisplayType::Mesh &&
                            display->name == pending.source) {
                            source = static_cast<const MeshDisplayData*>(display);
                        }
                    }
                }
            }
            // A name that matches no mesh fails at once, in any round.
            if (!source) {
                Scope meshScope(this, "mesh", pending.mesh->name);
                _fail("no mesh \"" + pending.source + "\" to share");
            }
            if (!source->vertices.data) continue;  // itself waiting for its source
            // The flag read from this mesh's own entry is kept across shareFrom, so that value is
            // the one that remains afterwards.
            const bool inheritDeform = pending.mesh->vertices.inheritDeform;
            pending.mesh->vertices.shareFrom(source->vertices);
            pending.mesh->vertices.inheritDeform = inheritDeform;
            progress = true;
        }
        if (!progress) break;
    }
    // Meshes still without geometry after the rounds can only be waiting on one another, such as A
    // sharing B while B shares A.
    for (const PendingShare& pending : _pendingShares) {
        if (!pending.mesh->vertices.data) {
            Scope meshScope(this, "mesh", pending.mesh->name);
            _fail("shared meshes refer to each other in a circle");
        }
    }

    // Animations are read last: deform timelines need the mesh geometry, shared meshes included,
    // and the binds recorded in _meshBinds.
    if (const Value* animations = _array(value, "animation")) {
        for (const Value& animation : animations->GetArray()) _readAnimation(animation);
    }
    _animation = nullptr;
}

void JSONDataParser::_readTransform(const Value& object, Transform& transform, bool display) {
    (void)display;
    // Only the position is scaled; rotation, skew and the scale factors carry no length unit.
    transform.x = _float(object, "x", 0.0f) * _scale;
    transform.y = _float(object, "y", 0.0f) * _scale;
    const float skX = _float(object, "skX", 0.0f);
    const float skY = _float(object, "skY", 0.0f);
    // skX 30 and skY 10 give rotation 10 degrees and skew 20 degrees. Each is converted to radians
    // and brought into [-PI, PI).
    transform.rotation = Transform::normalizeRadian(skY * RADIANS_PER_DEGREE);
    transform.skew = Transform::normalizeRadian((skX - skY) * RADIANS_PER_DEGREE);
    transform.scaleX = _float(object, "scX", 1.0f);
    transform.scaleY = _float(object, "scY", 1.0f);
}

void JSONDataParser::_readBone(const Value& value) {
    if (!value.IsObject()) _fail("a bone is not an object");
    const std::string name = _string(value, "name");
    Scope scope(this, "bone", name);
    // Duplicate names are refused before the bone is created.
    if (_armature->getBone(name)) _fail("bone named twice");
    BoneData* bone = BaseObject::takeFromPool<BoneData>();
    if (!bone) throw std::bad_alloc();
    bone->name = name;
    // Added and recorded at once. Its position in _bonesAsRead is the index that weights and
    // bonePose use, and _readArmature builds its parents list in the same order.
    _armature->addBone(bone);
    _bonesAsRead.push_back(bone);
    bone->length = _float(value, "length", 0.0f) * _scale;
    bone->inheritTranslation = _bool(value, "inheritTranslation", true);
    bone->inheritRotation = _bool(value, "inheritRotation", true);
    bone->inheritScale = _bool(value, "inheritScale", true);
    bone->inheritReflection = _bool(value, "inheritReflection", true);
    if (const Value* transform = _object(value, "transform")) _readTransform(*transform, bone->transform, false);
    bone->setUserData(_readUserData(_member(value, "userData")));
}

void JSONDataParser::_readColor(const Value& color, float* values) const {
    // values receives the multipliers as fractions of the percent written (aM 50 gives 0.5, absent
    // gives 100 and so 1), followed by the raw offsets. Every entry must lie in the short range.
    // The order alpha, red, green, blue matches the copies made by the callers.
    values[0] = _int(color, "aM", 100, SHRT_MIN, SHRT_MAX) / 100.0f;
    values[1] = _int(color, "rM", 100, SHRT_MIN, SHRT_MAX) / 100.0f;
    values[2] = _int(color, "gM", 100, SHRT_MIN, SHRT_MAX) / 100.0f;
    values[3] = _int(color, "bM", 100, SHRT_MIN, SHRT_MAX) / 100.0f;
    values[4] = static_cast<float>(_int(color, "aO", 0, SHRT_MIN, SHRT_MAX));
    values[5] = static_cast<float>(_int(color, "rO", 0, SHRT_MIN, SHRT_MAX));
    values[6] = static_cast<float>(_int(color, "gO", 0, SHRT_MIN, SHRT_MAX));
    values[7] = static_cast<float>(_int(color, "bO", 0, SHRT_MIN, SHRT_MAX));
}

void JSONDataParser::_readSlot(const Value& value) {
    if (!value.IsObject()) _fail("a slot is not an object");
    const std::string name = _string(value, "name");
    Scope scope(this, "slot", name);
    if (_armature->getSlot(name)) _fail("slot named twice");
    const std::string parent = _string(value, "parent");
    // A slot whose parent names no bone of this armature is refused, so bones must be read first.
    BoneData* bone = _armature->getBone(parent);
    if (!bone) _fail("no bone \"" + parent + "\" for the slot");
    SlotData* slot = BaseObject::takeFromPool<SlotData>();
    if (!slot) throw std::bad_alloc();
    slot->name = name;
    _armature->addSlot(slot);
    slot->parent = bone;
    // -1 is accepted as well as 0..65535.
    slot->displayIndex = _int(value, "displayIndex", 0, -1, 65535);
    if (const Value* blendMode = _member(value, "blendMode")) {
        // A string is looked up by name, falling back to Normal. A number must be one of the
        // enum's values, 0 to 13.
        if (blendMode->IsString()) {
            slot->blendMode = blendModeByName(std::string(blendMode->GetString(), blendMode->GetStringLength()));
        } else {
            slot->blendMode = static_cast<BlendMode>(_integer(*blendMode, "blendMode", 0, 13));
        }
    }
    if (const Value* color = _object(value, "color")) {
        float values[8];
        _readColor(*color, values);
        ColorTransform* transform = SlotData::createColor();
        if (!transform) throw std::bad_alloc();
        slot->setColor(transform);
        transform->alphaMultiplier = values[0];
        transform->redMultiplier = values[1];
        transform->greenMultiplier = values[2];
        transform->blueMultiplier = values[3];
        // The offsets went through float but started as whole numbers, so the casts back to int
        // are exact.
        transform->alphaOffset = static_cast<int>(values[4]);
        transform->redOffset = static_cast<int>(values[5]);
        transform->greenOffset = static_cast<int>(values[6]);
        transform->blueOffset = static_cast<int>(values[7]);
    } else {
        // Without a color object the slot takes SlotData's default color.
        slot->setColor(SlotData::getDefaultColor());
    }
    slot->setUserData(_readUserData(_member(value, "userData")));
}

void JSONDataParser::_readIkConstraint(const Value& value) {
    if (!value.IsObject()) _fail("an IK constraint is not an object");
    const std::string name = _string(value, "name");
    Scope scope(this, "ik", name);
    if (_armature->getConstraint(name)) _fail("constraint named twice");
    const std::string boneName = _string(value, "bone");
    const std::string targetName = _string(value, "target");
    const BoneData* bone = _armature->getBone(boneName);
    const BoneData* target = _armature->getBone(targetName);
    // Both bone and target must exist and must differ.
    if (!bone) _fail("no bone \"" + boneName + "\"");
    if (!target) _fail("no target bone \"" + targetName + "\"");
    if (target == bone) _fail("the bone is its own target");
    const int chain = _int(value, "chain", 0, 0, 65535);
    // The guard returns the constraint to the pool if a later read, such as a malformed weight,
    // throws before addConstraint takes it.
    Pooled<IKConstraintData> ik;
    if (!ik.get()) throw std::bad_alloc();
    ik->name = name;
    ik->bone = bone;
    ik->target = target;
    // Any chain above 0 makes the bone's parent the root, so chain 1 and chain 5 read alike. A
    // bone without a parent stays its own root even with a chain.
    ik->root = chain > 0 && bone->parent ? bone->parent : bone;
    ik->bendPositive = _bool(value, "bendPositive", true);
    // Clamped instead of refused: 1.5 becomes 1, and -0.2 becomes 0.
    ik->weight = std::fmin(1.0f, std::fmax(0.0f, _float(value, "weight", 1.0f)));
    _armature->addConstraint(ik.release());
}

void JSONDataParser::_readSkin(const Value& value) {
    if (!value.IsObject()) _fail("a skin is not an object");
    const std::string name = _string(value, "name");
    Scope scope(this, "skin", name);
    if (_armature->getSkin(name)) _fail("skin named twice");
    SkinData* skin = BaseObject::takeFromPool<SkinData>();
    if (!skin) throw std::bad_alloc();
    skin->name = name;
    _armature->addSkin(skin);
    _readSkinSlots(value, skin);
}

void JSONDataParser::_readSkinSlots(const Value& skin, SkinData* skinData) {
    const Value* slots = _array(skin, "slot");
    if (!slots) return;
    for (const Value& slot : slots->GetArray()) {
        if (!slot.IsObject()) _fail("a skin slot is not an object");
        const std::string name = _string(slot, "name");
        const Value* displays = _array(slot, "display");
        // A slot entry without a display list is skipped before its name is checked.
        if (!displays) continue;
        _readSlotDisplays(name, *displays, skinData);
    }
}

void JSONDataParser::_readSlotDisplays(const std::string& slotName, const Value& displays, SkinData* skinData) {
    Scope scope(this, "slot", slotName);
    if (!_armature->getSlot(slotName)) _fail("no such slot");
    // A slot may appear only once per skin; a second listing is refused.
    if (skinData->getDisplays(slotName)) _fail("slot listed twice in the skin");
    if (!displays.IsArray()) _fail("display is not a list");
    skinData->displays[slotName].reserve(displays.Size());
    for (const Value& display : displays.GetArray()) {
        // A JSON null is kept as an empty entry, so the displays after it keep their positions in
        // the list.
        skinData->addDisplay(slotName, display.IsNull() ? nullptr : _readDisplay(display));
    }
}

DisplayData* JSONDataParser::_readDisplay(const Value& value) {
    if (!value.IsObject()) _fail("a display is not an object");
    // A display without a type is an image.
    const std::string type = _string(value, "type", "image");
    const std::string name = _string(value, "name");
    Scope scope(this, "display", name);
    DisplayData* display = nullptr;
    if (type == "image") {
        auto* image = BaseObject::takeFromPool<ImageDisplayData>();
        display = image;
        if (image) {
            // An image's pivot starts at the centre. A pivot object below overrides it, and each
            // coordinate missing there is again 0.5.
            image->pivot.x = 0.5f;
            image->pivot.y = 0.5f;
        }
    } else if (type == "armature") {
        display = BaseObject::takeFromPool<ArmatureDisplayData>();
    } else if (type == "mesh") {
        display = BaseObject::takeFromPool<MeshDisplayData>();
    } else if (type == "boundingBox") {
        display = BaseObject::takeFromPool<BoundingBoxDisplayData>();
    } else {
        _fail("unknown display type \"" + type + "\"");
    }
    if (!display) throw std::bad_alloc();
    // From here on the guard returns the display to the pool if anything below throws.
    Pooled<DisplayData> guard(display);
    display->name = name;
    display->path = _string(value, "path");
    if (const Value* transform = _object(value, "transform")) _readTransform(*transform, display->transform, true);

    switch (display->type) {
        case DisplayType::Image: {
            auto* image = static_cast<ImageDisplayData*>(display);
            if (const Value* pivot = _object(value, "pivot")) {
                image->pivot.x = _float(*pivot, "x", 0.5f);
                image->pivot.y = _float(*pivot, "y", 0.5f);
            }
            break;
        }
        case DisplayType::Armature: {
            auto* armature = static_cast<ArmatureDisplayData*>(display);
            armature->inheritAnimation = _bool(value, "inheritAnimation", true);
            _readActions(_array(value, "actions"), armature->actions);
            break;
        }
        case DisplayType::Mesh: {
            auto* mesh = static_cast<MeshDisplayData*>(display);
            const std::string share = _string(value, "share");
            if (!share.empty()) {
                // inheritFFD, when present, wins over inheritDeform; both default to true. The
                // geometry itself comes from the named mesh once all skins are read.
                mesh->vertices.inheritDeform = _bool(value, "inheritFFD", _bool(value, "inheritDeform", true));
                _pendingShares.push_back({mesh, share});
            } else {
                _readMeshGeometry(value, mesh);
            }
            break;
        }
        case DisplayType::BoundingBox: {
            auto* box = static_cast<BoundingBoxDisplayData*>(display);
            // Defaults to rectangle; unknown subtypes are refused.
            const std::string subType = _string(value, "subType", "rectangle");
            BoundingBoxData* data = nullptr;
            if (subType == "rectangle") {
                data = BaseObject::takeFromPool<RectangleBoundingBoxData>();
            } else if (subType == "ellipse") {
                data = BaseObject::takeFromPool<EllipseBoundingBoxData>();
            } else if (subType == "polygon") {
                data = BaseObject::takeFromPool<PolygonBoundingBoxData>();
            } else {
                _fail("unknown bounding box type \"" + subType + "\"");
            }
            if (!data) throw std::bad_alloc();
            box->boundingBox = data;
            if (const Value* color = _member(value, "color")) {
                const float number = _number(*color, "color");
                // Read as a number. Values outside 0..4294967295 become 0 instead of failing, and
                // the cast drops any fraction: 255.9 gives 255.
                data->color = number >= 0.0f && number <= 4294967295.0f ? static_cast<unsigned>(number) : 0u;
            }
            if (data->type == BoundingBoxType::Polygon) {
                _readPolygonGeometry(value, static_cast<PolygonBoundingBoxData*>(data));
            } else {
                // Negative sizes become 0 before scaling.
                data->width = std::fmax(0.0f, _float(value, "width", 0.0f)) * _scale;
                data->height = std::fmax(0.0f, _float(value, "height", 0.0f)) * _scale;
            }
            break;
        }
    }
    return guard.release();
}

void JSONDataParser::_readMeshGeometry(const Value& value, MeshDisplayData* mesh) {
    // Reads vertices, uvs and triangles and checks them against each other. For a skinned mesh it
    // then moves each vertex into the space of every bone that influences it.
    std::vector<float> vertices, uvs, numbers;
    if (const Value* list = _array(value, "vertices")) _floats(*list, "vertices", vertices);
    if (const Value* list = _array(value, "uvs")) _floats(*list, "uvs", uvs);
    // Both lists hold x, y pairs, so an odd count or differing lengths are refused. Absent lists
    // read as empty.
    if (vertices.size() % 2 != 0) _fail("vertices has an odd count of numbers");
    const std::size_t vertexCount = vertices.size() / 2;
    if (vertexCount > MAX_MESH_VERTICES) _fail("more than 65535 vertices");
    if (uvs.size() != vertices.size()) _fail("uvs and vertices differ in length");
    std::vector<unsigned> triangles;
    if (const Value* list = _array(value, "triangles")) {
        if (list->Size() % 3 != 0) _fail("triangles is not a multiple of 3 indices");
        triangles.reserve(list->Size());
        for (const Value& index : list->GetArray()) {
            // Indices must name an existing vertex: with 4 vertices, 0..3. With no vertices the
            // upper bound is -1, so any index is refused.
            triangles.push_back(static_cast<unsigned>(_integer(index, "triangle index", 0, static_cast<int>(vertexCount) - 1)));
        }
    }

    const Value* weights = _array(value, "weights");
    // An absent or empty weights list gives an unskinned mesh with no weight record.
    if (!weights || weights->Empty()) {
        _writeMesh(mesh, vertices, uvs, triangles, nullptr, nullptr);
        return;
    }

    // Bind pose: the slot's matrix and each listed bone's matrix at bind time.
    Matrix slotPose;
    // An absent slotPose leaves the identity matrix.
    if (const Value* list = _array(value, "slotPose")) {
        _floats(*list, "slotPose", numbers);
        if (numbers.size() != 6) _fail("slotPose is not 6 numbers");
        slotPose = Matrix(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]);
    }
    // Per bone of the armature: the inverse of its bind matrix, when the mesh gives one.
    std::vector<Matrix> inverses(_bonesAsRead.size());
    std::vector<char> posed(_bonesAsRead.size(), 0);
    if (const Value* list = _array(value, "bonePose")) {
        if (list->Size() % 7 != 0) _fail("bonePose is not a multiple of 7 numbers");
        const auto& array = list->GetArray();
        // Each group of 7 is a bone index followed by a, b, c, d, tx, ty. The matrix is inverted
        // on the spot, and a later group for the same bone replaces it.
        for (rapidjson::SizeType i = 0; i < array.Size(); i += 7) {
            const auto bone = static_cast<unsigned>(
                _integer(array[i], "bonePose bone index", 0, static_cast<int>(_bonesAsRead.size()) - 1));
            Matrix& pose = inverses[bone];
            pose.a = _number(array[i + 1], "bonePose");
            pose.b = _number(array[i + 2], "bonePose");
            pose.c = _number(array[i + 3], "bonePose");
            pose.d = _number(array[i + 4], "bonePose");
            pose.tx = _number(array[i + 5], "bonePose");
            pose.ty = _number(array[i + 6], "bonePose");
            pose.invert();
            posed[bone] = 1;
        }
    }

    std::vector<unsigned> counts;
    std::vector<Influence> influences;
    std::vector<float> binds;  // per influence: a, b, c, d of inverse(bone pose) x slot pose
    counts.reserve(vertexCount);
    const auto& array = weights->GetArray();
    // at walks the flat list: for each vertex a bone count, then that many pairs of bone index and
    // weight. Two vertices, the first on bone 0 alone and the second split over bones 0 and 2,
    // read 1, 0, 1.0, 2, 0, 0.5, 2, 0.5.
    rapidjson::SizeType at = 0;
    const int boneCount = static_cast<int>(_bonesAsRead.size());
    for (std::size_t vertex = 0; vertex < vertexCount; ++vertex) {
        if (at >= array.Size()) _fail("weights ends before the last vertex");
        const auto count = static_cast<unsigned>(_integer(array[at++], "weights bone count", 0, boneCount));
        // Checked before the pairs are read, so the indexing below stays inside the list.
        if (array.Size() - at < count * 2) _fail("weights ends inside a vertex");
        counts.push_back(count);
        Point world;
        // The vertex is first placed through the slot's bind matrix, then taken into the bone's
        // space. Vertex (10, 0) with an identity slotPose and a bone posed at translation (4, 0)
        // gives local (6, 0).
        slotPose.transformPoint(vertices[vertex * 2], vertices[vertex * 2 + 1], world);
        for (unsigned i = 0; i < count; ++i) {
            const auto bone = static_cast<unsigned>(_integer(array[at++], "weights bone index", 0, boneCount - 1));
            const float weight = _number(array[at++], "weight");
            if (!posed[bone]) _fail("bone " + std::to_string(bone) + " has no bind pose");
            const Matrix& inverse = inverses[bone];
            Point local;
            inverse.transformPoint(world.x, world.y, local);
            influences.push_back({bone, weight, local.x, local.y});
            // bind = inverse(bonePose) x slotPose with both translations dropped. It is the linear
            // map that turns a slot-space offset into the bone's space, stored per influence in
            // influence order for the deform timelines.
            Matrix bind = slotPose;
            bind.tx = bind.ty = 0.0f;
            Matrix inverseLinear = inverse;
            inverseLinear.tx = inverseLinear.ty = 0.0f;
            bind.premultiply(inverseLinear);
            binds.insert(binds.end(), {bind.a, bind.b, bind.c, bind.d});
        }
    }
    // Numbers left after the last vertex mean the counts and the vertex list disagree.
    if (at != array.Size()) _fail("weights has numbers after the last vertex");
    _writeMesh(mesh, vertices, uvs, triangles, &counts, &influences);
    // Binds are kept per mesh until the armature is done. Deform timelines find them through the
    // mesh that read this geometry.
    _meshBinds.emplace_back(mesh, std::move(binds));
}

void JSONDataParser::_readPolygonGeometry(const Value& value, PolygonBoundingBoxData* polygon) {
    std::vector<float> vertices;
    if (const Value* list = _array(value, "vertices")) _floats(*list, "vertices", vertices);
    if (vertices.size() % 2 != 0) _fail("vertices has an odd count of numbers");
    // Same pair checks as a mesh; a polygon has no uvs, triangles or weights.
    if (vertices.size() / 2 > MAX_MESH_VERTICES) _fail("more than 65535 vertices");
    _writePolygon(polygon, vertices);
}

void JSONDataParser::_writeMesh(MeshDisplayData* mesh, const std::vector<float>& vertices,
                                const std::vector<float>& uvs, const std::vector<unsigned>& triangles,
                                const std::vector<unsigned>* influenceCounts, const std::vector<Influence>* influences) {
    // Appends one mesh record to the data's shared arrays. intArray gets the vertex count, the
    // triangle count, the float offset of the vertices, the weight record's offset and the
    // triangle indices; floatArray gets the vertices, then the uvs. Offsets are taken before
    // appending, so they point at this mesh's first entries.
    std::vector<int32_t>& ints = _data->intArray;
    std::vector<float>& floats = _data->floatArray;
    const auto vertexCount = static_cast<int32_t>(vertices.size() / 2);
    const auto meshOffset = static_cast<unsigned>(ints.size());
    const auto floatOffset = static_cast<int32_t>(floats.size());
    ints.push_back(vertexCount);
    ints.push_back(static_cast<int32_t>(triangles.size() / 3));
    ints.push_back(floatOffset);
    // -1 means no weight record; the weighted path below overwrites it with the weight record's
    // offset.
    ints.push_back(-1);
    for (unsigned index : triangles) ints.push_back(static_cast<int32_t>(index));
    floats.insert(floats.end(), vertices.begin(), vertices.end());
    floats.insert(floats.end(), uvs.begin(), uvs.end());

    // Cleared first so nothing from an earlier use of this display remains; offset and data then
    // locate the record.
    mesh->vertices.clear();
    mesh->vertices.offset = meshOffset;
    mesh->vertices.data = _data;
    if (!influenceCounts || !influences) return;

    // Weight record: the bones in order of first use, then per vertex its bones by position in
    // that list; per influence weight, x, y in the float array.
    std::vector<unsigned> bones;
    // Bones are numbered by first use: influences on bones 3, 1, 3 give the list [3, 1] and local
    // indices 0, 1, 0. The search is linear in the list's length.
    std::vector<int32_t> local(influences->size());
    for (std::size_t i = 0; i < influences->size(); ++i) {
        const unsigned bone = (*influences)[i].bone;
        std::size_t at = 0;
        while (at < bones.size() && bones[at] != bone) ++at;
        if (at == bones.size()) bones.push_back(bone);
        local[i] = static_cast<int32_t>(at);
    }
    Pooled<WeightData> weight;
    if (!weight.get()) throw std::bad_alloc();
    const auto weightOffset = static_cast<int32_t>(ints.size());
    // Patches the mesh record's fourth entry now that the weight record's position is known.
    ints[meshOffset + 3] = weightOffset;
    // Weight record: bone count, float offset of the per-influence values, the bones' armature
    // positions, then for each vertex its influence count and its local bone indices.
    ints.push_back(static_cast<int32_t>(bones.size()));
    ints.push_back(static_cast<int32_t>(floats.size()));
    for (unsigned bone : bones) {
        ints.push_back(static_cast<int32_t>(bone));
        // WeightData holds the BoneData pointers in the same order as the record's bone list.
        weight->bones.push_back(_bonesAsRead[bone]);
    }
    std::size_t at = 0;
    for (unsigned count : *influenceCounts) {
        ints.push_back(static_cast<int32_t>(count));
        for (unsigned i = 0; i < count; ++i) ints.push_back(local[at++]);
    }
    for (const Influence& influence : *influences) {
        floats.push_back(influence.weight);
        floats.push_back(influence.x);
        floats.push_back(influence.y);
    }
    // count is the total number of influences, which deform timelines use at 2 values each.
    weight->count = static_cast<unsigned>(influences->size());
    weight->offset = static_cast<unsigned>(weightOffset);
    mesh->vertices.weight = weight.release();
}

void JSONDataParser::_writePolygon(PolygonBoundingBoxData* polygon, const std::vector<float>& vertices) {
    std::vector<int32_t>& ints = _data->intArray;
    std::vector<float>& floats = _data->floatArray;
    // Same record shape as a mesh: vertex count, 0 triangles, float offset (-1 when there are no
    // vertices) and -1 for no weights. The floats are stored unscaled, while polygon->vertices
    // gets a scaled copy before updateBounds is called.
    polygon->offset = static_cast<unsigned>(ints.size());
    ints.push_back(static_cast<int32_t>(vertices.size() / 2));
    ints.push_back(0);
    ints.push_back(vertices.empty() ? -1 : static_cast<int32_t>(floats.size()));
    ints.push_back(-1);
    floats.insert(floats.end(), vertices.begin(), vertices.end());
    polygon->vertices.clear();
    polygon->vertices.reserve(vertices.size());
    for (float value : vertices) polygon->vertices.push_back(value * _scale);
    polygon->updateBounds();
}

// ---------------------------------------------------------------------------------------------
// Actions and user data

ActionType JSONDataParser::_actionType(const Value& action, std::string& name) {
    // The goto forms come first and carry the animation name as their value; an object with both
    // uses gotoAndPlay. Otherwise name is read and type decides, with a missing type meaning play.
    if (const Value* play = _member(action, "gotoAndPlay")) {
        if (!play->IsString()) _fail("gotoAndPlay is not a string");
        name.assign(play->GetString(), play->GetStringLength());
        return ActionType::Play;
    }
    if (const Value* stop = _member(action, "gotoAndStop")) {
        if (!stop->IsString()) _fail("gotoAndStop is not a string");
        name.assign(stop->GetString(), stop->GetStringLength());
        return ActionType::Stop;
    }
    name = _string(action, "name");
    const Value* type = _member(action, "type");
    if (!type) return ActionType::Play;
    if (type->IsString()) {
        const std::string text(type->GetString(), type->GetStringLength());
        if (text == "play") return ActionType::Play;
        if (text == "stop") return ActionType::Stop;
        if (text == "frame") return ActionType::Frame;
        if (text == "sound") return ActionType::Sound;
        _fail("unknown action type \"" + text + "\"");
    }
    // Numeric types follow ActionType's values 0, 1, 10 and 11; the other numbers in 0..11 are
    // refused.
    const int number = _integer(*type, "action type", 0, 11);
    if (number == 0) return ActionType::Play;
    if (number == 1) return ActionType::Stop;
    if (number == 10) return ActionType::Frame;
    if (number == 11) return ActionType::Sound;
    _fail("unknown action type " + std::to_string(number));
}

ActionData* JSONDataParser::_readAction(const Value& value) {
    if (!value.IsObject()) _fail("an action is not an object");
    Pooled<ActionData> action;
    if (!action.get()) throw std::bad_alloc();
    action->type = _actionType(value, action->name);
    const std::string bone = _string(value, "bone");
    const std::string slot = _string(value, "slot");
    // An empty bone or slot name means none. A given name must exist in the armature being read,
    // which is why actions are read after bones and slots.
    if (!bone.empty()) {
        action->bone = _armature->getBone(bone);
        if (!action->bone) _fail("action names no bone \"" + bone + "\"");
    }
    if (!slot.empty()) {
        action->slot = _armature->getSlot(slot);
        if (!action->slot) _fail("action names no slot \"" + slot + "\"");
    }
    // The user data comes from the action object itself, so "ints", "floats" and "strings" sit
    // beside the action's other keys.
    action->data = _readUserData(&value);  // its "ints", "floats" and "strings"
    return action.release();
}

void JSONDataParser::_readActions(const Value* actions, std::vector<ActionData*>& out) {
    if (!actions) return;
    // Each action is released from its guard as it is returned, so it is already in out before the
    // next read can throw.
    for (const Value& action : actions->GetArray()) out.push_back(_readAction(action));
}

UserData* JSONDataParser::_readUserData(const Value* value) {
    if (!value || !value->IsObject()) return nullptr;
    const Value* ints = _array(*value, "ints");
    const Value* floats = _array(*value, "floats");
    const Value* strings = _array(*value, "strings");
    // An object with none of the three lists gives null, not an empty UserData: {} and {"other":
    // 1} both mean no user data.
    if (!ints && !floats && !strings) return nullptr;
    Pooled<UserData> data;
    if (!data.get()) throw std::bad_alloc();
    if (ints) {
        // ints take the full int range, floats must be finite and within float range, and every
        // strings item must be a string.
        for (const Value& item : ints->GetArray()) data->addInt(_integer(item, "ints", INT_MIN, INT_MAX));
    }
    if (floats) {
        for (const Value& item : floats->GetArray()) data->addFloat(_number(item, "floats"));
    }
    if (strings) {
        for (const Value& item : strings->GetArray()) {
            if (!item.IsString()) _fail("strings holds a value that is not a string");
            data->addString(std::string(item.GetString(), item.GetStringLength()));
        }
    }
    return data.release();
}

// ---------------------------------------------------------------------------------------------
// Animations

void JSONDataParser::_readAnimation(const Value& value) {
    if (!value.IsObject()) _fail("an animation is not an object");
    const std::string name = _string(value, "name");
    Scope scope(this, "animation", name);
    if (_armature->getAnimation(name)) _fail("animation named twice");
    AnimationData* animation = BaseObject::takeFromPool<AnimationData>();
    if (!animation) throw std::bad_alloc();
    animation->name = name;
    // Added before its timelines are read. _animation gives _addKey and _finishTimeline its frame
    // count.
    _armature->addAnimation(animation);
    _animation = animation;
    // An absent duration falls back to _absentDuration; a present one must lie in
    // 0..MAX_ANIMATION_FRAMES.
    animation->frameCount = static_cast<unsigned>(_int(value, "duration", static_cast<int>(_absentDuration), 0, static_cast<int>(MAX_ANIMATION_FRAMES)));
    animation->playTimes = static_cast<unsigned>(_int(value, "playTimes", 1, 0, INT_MAX));
    animation->fadeInTime = std::fmax(0.0f, _float(value, "fadeInTime", 0.0f));
    animation->scale = _float(value, "scale", 1.0f);
    // The negated test also refuses 0. Non-finite values never reach it, since _float refuses
    // them.
    if (!(animation->scale > 0.0f)) _fail("scale is not above 0");
    // An animation without frames still lasts one frame.
    const unsigned playedFrames = animation->frameCount > 0 ? animation->frameCount : 1;
    // In seconds: frames over the armature's frame rate, times scale. 30 frames at 24 per second
    // with scale 2 give 2.5 s; 0 frames at 24 per second last 1/24 s.
    animation->duration = static_cast<float>(playedFrames) / static_cast<float>(_armature->frameRate) * animation->scale;
    animation->userData = _readUserData(_member(value, "userData"));
    _readAnimationTimelines(value, animation);
}

TimelineData* JSONDataParser::_newTimeline(TimelineType type, unsigned valueCount) {
    TimelineData* timeline = BaseObject::takeFromPool<TimelineData>();
    if (!timeline) throw std::bad_alloc();
    timeline->type = type;
    // valueCount is how many values each key stores: 2 for bone and IK keys, 1 for display, 8 for
    // color, per mesh for deform, and 0 for action and z-order.
    timeline->valueCount = valueCount;
    return timeline;
}

KeyFrame& JSONDataParser::_addKey(TimelineData* timeline, unsigned position) {
    // A key may start on the last frame but not after it.
    if (position > _animation->frameCount) _fail("a key frame starts after the animation's end");
    // Keys of duration 0 may share a position, so a timeline can hold more keys than frames. The
    // cap is 2 x (frameCount + 1), which allows 22 keys for 10 frames.
    if (timeline->frames.size() >= 2u * (_animation->frameCount + 1u)) _fail("too many key frames");
    timeline->frames.emplace_back();
    KeyFrame& key = timeline->frames.back();
    key.position = position;
    return key;
}

void JSONDataParser::_finishTimeline(TimelineData* timeline) {
    // Derives each key's duration and tween flag from its neighbour, then appends frameCount + 1
    // key indices for this timeline to the data's frameIndices.
    const unsigned frameCount = _animation->frameCount;
    std::vector<KeyFrame>& keys = timeline->frames;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].position > frameCount) _fail("a key frame starts after the animation's end");
        if (i > 0 && keys[i].position < keys[i - 1].position) _fail("key frames out of order");
        // A key lasts until the next key's position, and the last until frameCount: keys at 0, 5,
        // 5, 8 in 10 frames last 5, 0, 3 and 2.
        keys[i].duration = (i + 1 < keys.size() ? keys[i + 1].position : frameCount) - keys[i].position;
        keys[i].start = static_cast<float>(keys[i].position);
        // A key of duration 0 gets 0, not infinity.
        keys[i].inverseDuration = keys[i].duration > 0 ? 1.0f / static_cast<float>(keys[i].duration) : 0.0f;
        // A key tweens only when it has a tween type, a following key and a nonzero span. The last
        // key and zero-length keys hold their values.
        keys[i].tweens = keys[i].tweenType != TweenType::None && i + 1 < keys.size() && keys[i].duration > 0;
    }
    // ownTime marks timelines whose scale or offset differs from the defaults 1 and 0.
    timeline->ownTime = timeline->scale != 1.0f || timeline->offset != 0.0f;
    std::vector<unsigned>& indices = _data->frameIndices;
    // Checked before appending, so a refused timeline leaves frameIndices unchanged.
    if (indices.size() + frameCount + 1 > MAX_FRAME_INDICES) _fail("too much animation data");
    timeline->frameIndicesOffset = static_cast<unsigned>(indices.size());
    unsigned key = 0;
    // Each whole frame gets the last key starting at or before it. With the keys above, frames 0-4
    // show key 0, frames 5-7 key 2 (the zero-length key 1 is passed over) and frames 8-10 key 3.
    for (unsigned frame = 0; frame <= frameCount; ++frame) {
        while (key + 1 < keys.size() && keys[key + 1].position <= frame) ++key;
        indices.push_back(key);
    }
}

void JSONDataParser::_addTimeline(AnimationData* animation, TimelineData* timeline) {
    // One timeline of a kind per target (per mesh for deform timelines).
    const std::vector<TimelineData*>* existing = nullptr;
    switch (timeline->type) {
        case TimelineType::BoneTranslate:
        case TimelineType::BoneRotate:
        case TimelineType::BoneScale:
            existing = animation->getBoneTimelines(timeline->target);
            break;
        case TimelineType::SlotDisplay:
        case TimelineType::SlotColor:
        case TimelineType::SlotDeform:
            existing = animation->getSlotTimelines(timeline->target);
            break;
        case TimelineType::IKConstraint:
            existing = animation->getConstraintTimelines(timeline->target);
            break;
        case TimelineType::Action:
        case TimelineType::ZOrder:
            break;
    }
    // Every caller releases the timeline from its guard before this call, so on refusal it is
    // returned to the pool here before _fail throws.
    if ((timeline->type == TimelineType::Action && animation->actionTimeline) ||
        (timeline->type == TimelineType::ZOrder && animation->zOrderTimeline)) {
        existing = nullptr;
        timeline->returnToPool();
        _fail("a second timeline of the same kind");
    }
    if (existing) {
        for (const TimelineData* other : *existing) {
            // display is null for every kind except deform. Bone, slot display, slot color and IK
            // timelines therefore clash by type alone, while a slot may hold one deform timeline
            // per mesh.
            if (other->type == timeline->type && other->display == timeline->display) {
                timeline->returnToPool();
                _fail("a second timeline of the same kind for \"" + other->target + "\"");
            }
        }
    }
    switch (timeline->type) {
        case TimelineType::Action:
            animation->setActionTimeline(timeline);
            break;
        case TimelineType::ZOrder:
            animation->setZOrderTimeline(timeline);
            break;
        case TimelineType::BoneTranslate:
        case TimelineType::BoneRotate:
        case TimelineType::BoneScale:
            animation->addBoneTimeline(timeline->target, timeline);
            break;
        case TimelineType::SlotDisplay:
        case TimelineType::SlotColor:
        case TimelineType::SlotDeform:
            animation->addSlotTimeline(timeline->target, timeline);
            break;
        case TimelineType::IKConstraint:
            animation->addConstraintTimeline(timeline->target, timeline);
            break;
    }
}

void JSONDataParser::_forEachDeform(
    const Value& animation, const std::function<void(const Value&, const MeshDisplayData*, const std::string&)>& body) {
    const Value* deforms = _array(animation, "ffd");
    if (!deforms) return;
    for (const Value& deform : deforms->GetArray()) {
        if (!deform.IsObject()) _fail("a deform timeline is not an object");
        const std::string name = _string(deform, "name");
        const std::string slot = _string(deform, "slot");
        Scope scope(this, "deform timeline", name);
        // The mesh is resolved before body runs, so body never sees a timeline that names a
        // missing skin or mesh. Each timeline is read inside its own Scope, so errors name it.
        body(deform, _findMesh(_string(deform, "skin"), slot, name), slot);
    }
}

void JSONDataParser::_checkAction(unsigned index) const {
    if (index >= _armature->actions.size()) _fail("a key names action " + std::to_string(index) + ", which does not exist");
}

void JSONDataParser::_checkZOrder(const std::vector<int32_t>& pairs) const {
    // pairs are (slot position, move) couples. The position must be a slot index and the move must
    // lie in -slots..slots, so with 5 slots the pair 4, -5 passes and 5, 0 fails.
    const auto slots = static_cast<int32_t>(_armature->sortedSlots.size());
    if (pairs.size() % 2 != 0) _fail("zOrder has an odd count of numbers");
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        if (pairs[i] < 0 || pairs[i] >= slots) _fail("zOrder names slot " + std::to_string(pairs[i]) + ", which does not exist");
        if (pairs[i + 1] < -slots || pairs[i + 1] > slots) _fail("zOrder moves a slot out of the draw order");
    }
}

MeshDisplayData* JSONDataParser::_findMesh(const std::string& skin, const std::string& slot,
                                           const std::string& name) const {
    const SkinData* skinData = _armature->getSkin(skin);
    // An empty skin name that matches no skin means the default skin; an unknown non-empty name is
    // refused.
    if (!skinData && skin.empty()) skinData = _armature->defaultSkin;
    if (!skinData) _fail("no skin \"" + skin + "\"");
    const DisplayData* display = skinData->getDisplay(slot, name);
    if (!display || display->type != DisplayType::Mesh) _fail("no mesh \"" + name + "\" in slot \"" + slot + "\"");
    return const_cast<MeshDisplayData*>(static_cast<const MeshDisplayData*>(display));
}

unsigned JSONDataParser::_deformValueCount(const MeshDisplayData* mesh) const {
    const VerticesData& vertices = mesh->vertices;
    // A skinned mesh stores an x, y offset per influence; an unskinned one stores one per vertex,
    // counted by the record's first int. 3 vertices with 2 influences each give 12 values;
    // unskinned they give 6.
    if (vertices.weight) return vertices.weight->count * 2;
    return static_cast<unsigned>(vertices.data->intArray[vertices.offset]) * 2;
}

// A key of 4 frames keeps 5 samples; a key of 0 frames keeps none.
unsigned JSONDataParser::curveSampleCount(unsigned frames) {
    // One sample for each of the frames from the key's own to the next key's, spread evenly between
    // the span's ends, where the curve is 0 and 1. A key of no frames does not tween.
    return frames > 0 ? frames + 1 : 0;
}

void JSONDataParser::sampleCurve(const std::vector<float>& points, unsigned count, std::vector<float>& out) {
    // The curve runs from (0, 0) to (1, 1) in cubic pieces. points holds the first piece's two
    // control points, then for each further piece the point where it starts and its two control
    // points.
    struct Piece {
        float startX, startY, control1X, control1Y, control2X, control2Y, endX, endY;
    };
    std::vector<Piece> pieces;
    // 4 numbers make one piece, and each further 6 add one. With 10 numbers the first piece ends
    // at (points[4], points[5]); the second takes its controls from points[6..9] and ends at (1,
    // 1).
    const std::size_t extraPieces = points.size() >= 4 ? (points.size() - 4) / 6 : 0;
    float startX = 0.0f, startY = 0.0f;
    for (std::size_t pieceIndex = 0; pieceIndex <= extraPieces && points.size() >= 4; ++pieceIndex) {
        // Piece 0's controls start at index 0; piece k > 0's start at 4 + 6 (k - 1) + 2, just
        // after the point where that piece starts.
        const std::size_t controls = pieceIndex == 0 ? 0 : 4 + 6 * (pieceIndex - 1) + 2;
        Piece piece{};
        piece.startX = startX;
        piece.startY = startY;
        piece.control1X = points[controls];
        piece.control1Y = points[controls + 1];
        piece.control2X = points[controls + 2];
        piece.control2Y = points[controls + 3];
        if (pieceIndex < extraPieces) {
            piece.endX = points[4 + 6 * pieceIndex];
            piece.endY = points[4 + 6 * pieceIndex + 1];
        } else {
            piece.endX = 1.0f;
            piece.endY = 1.0f;
        }
        pieces.push_back(piece);
        startX = piece.endX;
        startY = piece.endY;
    }
    // Sample i is the curve's y at x = (i + 1) / (count + 1).
    for (unsigned i = 0; i < count; ++i) {
        // With count 5 the samples sit at x = 1/6 to 5/6, never at the ends, where y is 0 and 1.
        const float sampleX = static_cast<float>(i + 1) / static_cast<float>(count + 1);
        // Without pieces the sample stays on the straight line y = x.
        float sampleY = sampleX;
        for (const Piece& piece : pieces) {
            // Uses the first piece whose end reaches sampleX; the last piece takes any x beyond
            // the others.
            if (sampleX > piece.endX && &piece != &pieces.back()) continue;
            // x(parameter) is taken as rising; bisection finds the parameter.
            float low = 0.0f, high = 1.0f, parameter = 0.5f;
            // 30 halvings narrow the parameter to about 1e-9, well below float resolution near 1.
            for (int step = 0; step < 30; ++step) {
                parameter = (low + high) * 0.5f;
                if (bezier(piece.startX, piece.control1X, piece.control2X, piece.endX, parameter) < sampleX) {
                    low = parameter;
                } else {
                    high = parameter;
                }
            }
            sampleY = bezier(piece.startY, piece.control1Y, piece.control2Y, piece.endY, parameter);
            break;
        }
        sampleY = std::fmin(3.2767f, std::fmax(-3.2768f, sampleY));
        out.push_back(quantize(sampleY, 10000.0f));
    }
}

void JSONDataParser::_readTween(const Value& frame, TimelineData* timeline, KeyFrame& key, unsigned duration) {
    // A curve wins over tweenEasing. Its samples are appended to the timeline's curves, and the
    // key records where they start and how many there are.
    if (const Value* curve = _member(frame, "curve")) {
        std::vector<float> points;
        _floats(*curve, "curve", points);
        if (points.size() < 4 || (points.size() - 4) % 6 != 0) _fail("curve is not 4 + 6n numbers");
        key.tweenType = TweenType::Curve;
        key.curveOffset = static_cast<uint32_t>(timeline->curves.size());
        // duration is the span this key was given in the file, so the sample count follows its
        // length in frames.
        key.curveCount = curveSampleCount(duration);
        sampleCurve(points, key.curveCount, timeline->curves);
        return;
    }
    const auto it = frame.FindMember("tweenEasing");
    if (it == frame.MemberEnd() || it->value.IsNull()) {
        key.tweenType = TweenType::None;
        return;
    }
    const float easing = _number(it->value, "tweenEasing");
    // For example, -0.5 eases in at strength 0.5, 0.25 eases out at 0.25, and 1.5 eases in and out
    // at 0.5. -3 and 3 are clamped to strength 1.
    if (easing == 0.0f) {
        key.tweenType = TweenType::Linear;
    } else if (easing < 0.0f) {
        key.tweenType = TweenType::EaseInQuad;
        key.easing = quantize(std::fmin(1.0f, -easing), 100.0f);
    } else if (easing <= 1.0f) {
        key.tweenType = TweenType::EaseOutQuad;
        key.easing = quantize(easing, 100.0f);
    } else {
        key.tweenType = TweenType::EaseInOutQuad;
        key.easing = quantize(std::fmin(1.0f, easing - 1.0f), 100.0f);
    }
}

unsigned JSONDataParser::_readKeys(const Value& frames, TimelineData* timeline, bool tweened,
                                    const std::function<void(const Value&, KeyFrame&)>& values) {
    if (!frames.IsArray()) _fail("key frames are not a list");
    // Keys are placed end to end: durations 3, 0, 2 put keys at 0, 3 and 3. A duration defaults to
    // 1, and each key's position is checked in _addKey.
    unsigned position = 0;
    for (const Value& frame : frames.GetArray()) {
        if (!frame.IsObject()) _fail("a key frame is not an object");
        const auto duration =
            static_cast<unsigned>(_int(frame, "duration", 1, 0, static_cast<int>(MAX_ANIMATION_FRAMES)));
        KeyFrame& key = _addKey(timeline, position);
        if (tweened) _readTween(frame, timeline, key, duration);
        values(frame, key);
        position += duration;
    }
    // Returns the number of keys now in the timeline.
    return static_cast<unsigned>(timeline->frames.size());
}

void JSONDataParser::_unrollRotation(TimelineData* timeline, const std::vector<int>& clockwise) const {
    // Each key stores rotate then skew, so rotations sit at even positions; only rotate is
    // unrolled.
    std::vector<float>& values = timeline->floats;
    for (std::size_t i = 1; i < timeline->frames.size(); ++i) {
        const float previous = values[(i - 1) * 2];
        // The turn is measured from the previous key's already unrolled value, so turns add up
        // along the timeline.
        float turn = Transform::normalizeRadian(values[i * 2] - previous);
        const int direction = clockwise[i - 1];
        // From 170 degrees to -170 the shortest turn is +20, giving 190. clockwise 1 keeps +20,
        // which is already clockwise; 2 adds a full turn, giving 550; -1 turns the other way,
        // -340, giving -170.
        if (direction > 0) {
            if (turn < 0.0f) turn += TWO_PI;
            turn += static_cast<float>(direction - 1) * TWO_PI;
        } else if (direction < 0) {
            if (turn > 0.0f) turn -= TWO_PI;
            turn -= static_cast<float>(-direction - 1) * TWO_PI;
        }
        values[i * 2] = previous + turn;
    }
}

void JSONDataParser::_readAnimationTimelines(const Value& value, AnimationData* animation) {
    // Key-frame actions first, then slot display keys: this order numbers the armature's actions.
    if (const Value* frames = _array(value, "frame")) {
        // Built under a guard: a timeline without keys is never added and goes back to the pool
        // when the guard ends.
        Pooled<TimelineData> timeline(_newTimeline(TimelineType::Action, 0));
        _readKeys(*frames, timeline.get(), false, [&](const Value& frame, KeyFrame& key) {
            std::vector<ActionData*> actions;
            const Value* list = _array(frame, "actions");
            // A key's actions are stored as indices into the armature's actions list, which grows
            // in read order, so ints holds positions, not objects.
            key.actionOffset = static_cast<uint32_t>(timeline->ints.size());
            if (list) {
                for (const Value& item : list->GetArray()) {
                    ActionData* action = _readAction(item);
                    _armature->addAction(action, false);
                    timeline->ints.push_back(static_cast<int32_t>(_armature->actions.size() - 1));
                    ++key.actionCount;
                }
            }
        });
        if (!timeline->frames.empty()) {
            _finishTimeline(timeline.get());
            _addTimeline(animation, timeline.release());
        }
    }

    if (const Value* zOrder = _object(value, "zOrder")) {
        if (const Value* frames = _array(*zOrder, "frame")) {
            Scope scope(this, "timeline", "zOrder");
            Pooled<TimelineData> timeline(_newTimeline(TimelineType::ZOrder, 0));
            std::vector<int32_t> pairs;
            _readKeys(*frames, timeline.get(), false, [&](const Value& frame, KeyFrame& key) {
                pairs.clear();
                if (const Value* list = _array(frame, "zOrder")) {
                    // Each number must fit a short before the pair checks.
                    for (const Value& item : list->GetArray()) pairs.push_back(_integer(item, "zOrder", SHRT_MIN, SHRT_MAX));
                }
                _checkZOrder(pairs);
                key.valueOffset = static_cast<uint32_t>(timeline->ints.size());
                key.valueCount = static_cast<uint32_t>(pairs.size());
                timeline->ints.insert(timeline->ints.end(), pairs.begin(), pairs.end());
            });
            if (!timeline->frames.empty()) {
                _finishTimeline(timeline.get());
                _addTimeline(animation, timeline.release());
            }
        }
    }

    if (const Value* bones = _array(value, "bone")) {
        for (const Value& bone : bones->GetArray()) {
            if (!bone.IsObject()) _fail("a bone timeline is not an object");
            const std::string name = _string(bone, "name");
            Scope scope(this, "bone timeline", name);
            if (!_armature->getBone(name)) _fail("no such bone");
            // Scale and offset are rounded to 1/100 before the range check, so 0.004 rounds to 0
            // and is refused as not above 0.
            const float timelineScale = quantize(_float(bone, "scale", 1.0f), 100.0f);
            const float timelineOffset = quantize(_float(bone, "offset", 0.0f), 100.0f);
            if (!(timelineScale > 0.0f) || timelineScale > 655.0f || timelineOffset < 0.0f || timelineOffset > 655.0f) {
                _fail("scale or offset out of range");
            }
            // Each kind gets a timeline only when its list has keys. The pointer is returned after
            // release so that the rotation timeline can be unrolled once all its keys exist.
            auto add = [&](const char* key, TimelineType type, const std::function<void(const Value&, KeyFrame&, TimelineData*)>& read) {
                const Value* frames = _array(bone, key);
                if (!frames || frames->Empty()) return static_cast<TimelineData*>(nullptr);
                Pooled<TimelineData> timeline(_newTimeline(type, 2));
                timeline->target = name;
                timeline->scale = timelineScale;
                timeline->offset = timelineOffset;
                TimelineData* t = timeline.get();
                _readKeys(*frames, t, true, [&](const Value& frame, KeyFrame& k) { read(frame, k, t); });
                _finishTimeline(t);
                _addTimeline(animation, timeline.release());
                return t;
            };
            add("translateFrame", TimelineType::BoneTranslate, [&](const Value& frame, KeyFrame& key, TimelineData* t) {
                key.valueOffset = static_cast<uint32_t>(t->floats.size());
                key.valueCount = 2;
                // Translation is scaled like positions; an absent x or y is 0.
                t->floats.push_back(_float(frame, "x", 0.0f) * _scale);
                t->floats.push_back(_float(frame, "y", 0.0f) * _scale);
            });
            std::vector<int> clockwise;
            TimelineData* rotate = add("rotateFrame", TimelineType::BoneRotate, [&](const Value& frame, KeyFrame& key, TimelineData* t) {
                key.valueOffset = static_cast<uint32_t>(t->floats.size());
                key.valueCount = 2;
                t->floats.push_back(_float(frame, "rotate", 0.0f) * RADIANS_PER_DEGREE);
                t->floats.push_back(_float(frame, "skew", 0.0f) * RADIANS_PER_DEGREE);
                // One entry per key, in key order, so clockwise[i] belongs to key i.
                clockwise.push_back(_int(frame, "clockwise", 0, -10000, 10000));
            });
            if (rotate) _unrollRotation(rotate, clockwise);
            add("scaleFrame", TimelineType::BoneScale, [&](const Value& frame, KeyFrame& key, TimelineData* t) {
                key.valueOffset = static_cast<uint32_t>(t->floats.size());
                key.valueCount = 2;
                // Scale keys are factors, not scaled, and 1 when absent.
                t->floats.push_back(_float(frame, "x", 1.0f));
                t->floats.push_back(_float(frame, "y", 1.0f));
            });
        }
    }

    if (const Value* slots = _array(value, "slot")) {
        for (const Value& slot : slots->GetArray()) {
            if (!slot.IsObject()) _fail("a slot timeline is not an object");
            const std::string name = _string(slot, "name");
            Scope scope(this, "slot timeline", name);
            if (!_armature->getSlot(name)) _fail("no such slot");
            if (const Value* frames = _array(slot, "displayFrame")) {
                if (!frames->Empty()) {
                    Pooled<TimelineData> timeline(_newTimeline(TimelineType::SlotDisplay, 1));
                    timeline->target = name;
                    TimelineData* t = timeline.get();
                    _readKeys(*frames, t, false, [&](const Value& frame, KeyFrame& key) {
                        key.valueOffset = static_cast<uint32_t>(t->ints.size());
                        key.valueCount = 1;
                        // "value" wins over "displayIndex", which wins over 0; -1 is accepted as
                        // well as 0..65535.
                        t->ints.push_back(_int(frame, "value", _int(frame, "displayIndex", 0, -1, 65535), -1, 65535));
                        // The key's action indices follow its display index in ints.
                        key.actionOffset = static_cast<uint32_t>(t->ints.size());
                        if (const Value* list = _array(frame, "actions")) {
                            for (const Value& item : list->GetArray()) {
                                _armature->addAction(_readAction(item), false);
                                t->ints.push_back(static_cast<int32_t>(_armature->actions.size() - 1));
                                ++key.actionCount;
                            }
                        }
                    });
                    _finishTimeline(t);
                    _addTimeline(animation, timeline.release());
                }
            }
            if (const Value* frames = _array(slot, "colorFrame")) {
                if (!frames->Empty()) {
                    Pooled<TimelineData> timeline(_newTimeline(TimelineType::SlotColor, 8));
                    timeline->target = name;
                    TimelineData* t = timeline.get();
                    _readKeys(*frames, t, true, [&](const Value& frame, KeyFrame& key) {
                        // A key without a color object gets identity (multipliers 1, offsets 0); a
                        // partial color fills its missing fields the same way.
                        float values[8] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                        if (const Value* color = _object(frame, "color")) _readColor(*color, values);
                        key.valueOffset = static_cast<uint32_t>(t->floats.size());
                        key.valueCount = 8;
                        t->floats.insert(t->floats.end(), values, values + 8);
                    });
                    _finishTimeline(t);
                    _addTimeline(animation, timeline.release());
                }
            }
        }
    }

    _forEachDeform(value, [&](const Value& deform, const MeshDisplayData* mesh, const std::string& slot) {
        const Value* frames = _array(deform, "frame");
        if (!frames || frames->Empty()) return;
        // count values per key: one x, y pair per influence for a skinned mesh, per vertex
        // otherwise.
        const unsigned count = _deformValueCount(mesh);
        const unsigned vertexCount = static_cast<unsigned>(mesh->vertices.data->intArray[mesh->vertices.offset]);
        const std::vector<float>* binds = nullptr;
        const MeshDisplayData* geometry = mesh;
        // A shared mesh's binds were recorded under the mesh that read the geometry, so that mesh
        // is found first through the shared vertices.
        if (mesh->vertices.isShared && mesh->vertices.source) {
            for (const auto& skin : _armature->skins) {
                for (const auto& entry : skin.second->displays) {
                    for (const DisplayData* display : entry.second) {
                        if (display && display->type == DisplayType::Mesh &&
                            &static_cast<const MeshDisplayData*>(display)->vertices == mesh->vertices.source) {
                            geometry = static_cast<const MeshDisplayData*>(display);
                        }
                    }
                }
            }
        }
        for (const auto& bind : _meshBinds) {
            // When no binds are found, every offset below stays unturned.
            if (bind.first == geometry) binds = &bind.second;
        }
        Pooled<TimelineData> timeline(_newTimeline(TimelineType::SlotDeform, count));
        timeline->target = slot;
        timeline->display = mesh;
        TimelineData* t = timeline.get();
        std::vector<float> dense, given;
        _readKeys(*frames, t, true, [&](const Value& frame, KeyFrame& key) {
            // Each key starts from zeros over every vertex, and the listed numbers overwrite from
            // offset on. With 3 vertices, offset 2 and 4 numbers fill entries 2..5; a fifth number
            // would run past the end and is refused.
            dense.assign(vertexCount * 2, 0.0f);
            const int offset = _int(frame, "offset", 0, 0, static_cast<int>(vertexCount * 2));
            if (const Value* list = _array(frame, "vertices")) _floats(*list, "vertices", given);
            else given.clear();
            if (given.size() > dense.size() - static_cast<std::size_t>(offset)) _fail("deform vertices run past the mesh");
            std::copy(given.begin(), given.end(), dense.begin() + offset);
            key.valueOffset = static_cast<uint32_t>(t->floats.size());
            key.valueCount = count;
            // Unskinned: one scaled offset per vertex coordinate.
            if (!mesh->vertices.weight) {
                for (float v : dense) t->floats.push_back(v * _scale);
                return;
            }
            // Skinned: one offset per influence, turned into the bone's space.
            const std::vector<int32_t>& ints = mesh->vertices.data->intArray;
            // Skips the weight record's bone count, float offset and bone list to reach the first
            // vertex's influence count.
            std::size_t at = mesh->vertices.weight->offset + 2 + mesh->vertices.weight->bones.size();
            std::size_t influence = 0;
            for (unsigned vertex = 0; vertex < vertexCount; ++vertex) {
                const auto influences = static_cast<unsigned>(ints[at]);
                // Steps past this vertex's count and its local bone indices; only the count is
                // needed here.
                at += 1 + influences;
                const float offsetX = dense[vertex * 2], offsetY = dense[vertex * 2 + 1];
                for (unsigned i = 0; i < influences; ++i, ++influence) {
                    float boneOffsetX = offsetX, boneOffsetY = offsetY;
                    if (binds && influence * 4 + 3 < binds->size()) {
                        // The linear part of the bind: a, b, c, d.
                        const float* bind = binds->data() + influence * 4;
                        // Only the bind's linear part applies, because an offset is a direction
                        // and translation does not move it.
                        boneOffsetX = bind[0] * offsetX + bind[2] * offsetY;
                        boneOffsetY = bind[1] * offsetX + bind[3] * offsetY;
                    }
                    t->floats.push_back(boneOffsetX * _scale);
                    t->floats.push_back(boneOffsetY * _scale);
                }
            }
        });
        _finishTimeline(t);
        _addTimeline(animation, timeline.release());
    });

    if (const Value* iks = _array(value, "ik")) {
        for (const Value& ik : iks->GetArray()) {
            if (!ik.IsObject()) _fail("an IK timeline is not an object");
            const std::string name = _string(ik, "name");
            Scope scope(this, "ik timeline", name);
            if (!_armature->getConstraint(name)) _fail("no such constraint");
            const Value* frames = _array(ik, "frame");
            if (!frames || frames->Empty()) continue;
            Pooled<TimelineData> timeline(_newTimeline(TimelineType::IKConstraint, 2));
            timeline->target = name;
            TimelineData* t = timeline.get();
            _readKeys(*frames, t, true, [&](const Value& frame, KeyFrame& key) {
                key.valueOffset = static_cast<uint32_t>(t->floats.size());
                key.valueCount = 2;
                // The weight is clamped to 0..1 and rounded to 1/100; bendPositive is stored as 1
                // or 0 in the float list.
                t->floats.push_back(quantize(std::fmin(1.0f, std::fmax(0.0f, _float(frame, "weight", 1.0f))), 100.0f));
                t->floats.push_back(_bool(frame, "bendPositive", true) ? 1.0f : 0.0f);
            });
            _finishTimeline(t);
            _addTimeline(animation, timeline.release());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Child armatures

void JSONDataParser::_resolveArmatures() {
    for (const auto& entry : _data->armatures) {
        for (const auto& skin : entry.second->skins) {
            for (const auto& slot : skin.second->displays) {
                for (DisplayData* display : slot.second) {
                    if (!display || display->type != DisplayType::Armature) continue;
                    auto* child = static_cast<ArmatureDisplayData*>(display);
                    // path names the armature when present, otherwise the display's name does. A
                    // name matching no armature leaves the display unlinked, and the walk below
                    // skips it.
                    child->armature = _data->getArmature(child->path.empty() ? child->name : child->path);
                }
            }
        }
    }
    // Depth-first over "shows a child armature": a way back to an armature on the path is a
    // circle; paths longer than the nesting limit are refused too.
    std::map<const ArmatureData*, int> state;  // 1 on the path, 2 done
    // Marks are 0 (absent) for unvisited, 1 for on the current path and 2 for finished. Meeting a
    // 1 again closes a circle: if A shows B and B shows A, the read fails when B's child A is
    // found still on the path.
    std::function<void(const ArmatureData*, int)> visit = [&](const ArmatureData* armature, int depth) {
        // Depth counts from each starting armature at 0, so up to MAX_NESTING levels of children
        // are allowed below it.
        if (depth > Armature::MAX_NESTING) {
            _fail("child armatures nest deeper than " + std::to_string(Armature::MAX_NESTING) + " levels below \"" +
                  armature->name + "\"");
        }
        int& mark = state[armature];
        // A finished armature has already been checked in full and is not walked again.
        if (mark == 2) return;
        mark = 1;
        for (const auto& skin : armature->skins) {
            for (const auto& slot : skin.second->displays) {
                for (const DisplayData* display : slot.second) {
                    if (!display || display->type != DisplayType::Armature) continue;
                    const ArmatureData* child = static_cast<const ArmatureDisplayData*>(display)->armature;
                    if (!child) continue;
                    if (state[child] == 1) _fail("armature \"" + child->name + "\" contains itself");
                    visit(child, depth + 1);
                }
            }
        }
        // Looked up again instead of through mark. Insertions into a std::map keep existing
        // references valid, so either would reach the same entry.
        state[armature] = 2;
    };
    // Every armature is a starting point, so armatures that no other armature shows are checked
    // too.
    for (const auto& entry : _data->armatures) visit(entry.second, 0);
}

// ---------------------------------------------------------------------------------------------
// Texture atlas

bool JSONDataParser::parseTextureAtlasData(const char* data, std::size_t length, TextureAtlasData* textureAtlasData,
                                           float scale) {
    // Cleared before anything can fail, so a refusal message carries no path from an earlier read.
    _context.clear();
    rapidjson::Document document;
    if (!_parseText(data, length, "texture atlas", document)) return false;
    // The text is checked before the target object, so bad text reports its parse error first.
    if (!textureAtlasData) {
        _lastError = "no texture atlas object";
        return false;
    }
    try {
        const Value& root = document;
        if (!root.IsObject()) _fail("texture atlas data is not a JSON object");
        TextureAtlasData& atlas = *textureAtlasData;
        atlas.name = _string(root, "name");
        atlas.imagePath = _string(root, "imagePath");
        // Width and height range over 0..2^20. 0 leaves the page size unknown and skips that
        // side's bounds check below.
        atlas.width = static_cast<unsigned>(_int(root, "width", 0, 0, 1 << 20));
        atlas.height = static_cast<unsigned>(_int(root, "height", 0, 0, 1 << 20));
        const float fileScale = _float(root, "scale", 1.0f);
        // File scale times caller scale, each falling back to 1 when not above 0 (the caller's
        // also when not finite): file 0.5 and caller 2 give 1.
        atlas.scale = (fileScale > 0.0f ? fileScale : 1.0f) * (std::isfinite(scale) && scale > 0.0f ? scale : 1.0f);
        if (const Value* regions = _array(root, "SubTexture")) {
            for (const Value& region : regions->GetArray()) {
                if (!region.IsObject()) _fail("a region is not an object");
                const std::string name = _string(region, "name");
                Scope scope(this, "region", name);
                // The texture comes from the atlas and sits under a guard, so it goes back to the
                // pool if its region fails.
                Pooled<TextureData> texture(atlas.createTexture());
                if (!texture.get()) throw std::bad_alloc();
                texture->name = name;
                texture->rotated = _bool(region, "rotated", false);
                Rectangle& rect = texture->region;
                rect.x = _float(region, "x", 0.0f);
                rect.y = _float(region, "y", 0.0f);
                rect.width = _float(region, "width", 0.0f);
                rect.height = _float(region, "height", 0.0f);
                if (rect.x < 0.0f || rect.y < 0.0f || rect.width < 0.0f || rect.height < 0.0f) {
                    _fail("negative position or size");
                }
                // A rotated region covers height x width pixels of the page.
                const float pageWidth = texture->rotated ? rect.height : rect.width;
                const float pageHeight = texture->rotated ? rect.width : rect.height;
                // A rotated 30 x 10 region at (0, 0) needs a page at least 10 wide and 30 high.
                if ((atlas.width > 0 && rect.x + pageWidth > static_cast<float>(atlas.width)) ||
                    (atlas.height > 0 && rect.y + pageHeight > static_cast<float>(atlas.height))) {
                    _fail("the region lies outside the page");
                }
                // A trim frame is created only when either frame size is given; a missing size
                // takes the region's.
                if (_member(region, "frameWidth") || _member(region, "frameHeight")) {
                    Rectangle* frame = TextureData::createRectangle();
                    if (!frame) throw std::bad_alloc();
                    texture->setFrame(frame);
                    frame->x = _float(region, "frameX", 0.0f);
                    frame->y = _float(region, "frameY", 0.0f);
                    frame->width = _float(region, "frameWidth", rect.width);
                    frame->height = _float(region, "frameHeight", rect.height);
                    if (frame->width < 0.0f || frame->height < 0.0f) _fail("negative frame size");
                }
                // Regions added before a failure stay in the atlas; only the region that fails
                // goes back to the pool.
                atlas.addTexture(texture.release());
            }
        }
    } catch (const Failure& failure) {
        _lastError = failure.message;
        _context.clear();
        return false;
    } catch (const std::bad_alloc&) {
        _lastError = "out of memory while reading texture atlas data";
        _context.clear();
        return false;
    }
    return true;
}

}  // namespace dragonBones
