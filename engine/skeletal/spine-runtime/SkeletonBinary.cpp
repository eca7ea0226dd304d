/*
 * Parses a binary skeleton export into a new SkeletonData, rejecting malformed or oversized input
 * with a message that names the part being read. Input wraps the bytes and makes any short or bad
 * read a sticky failure: after it, every later read returns zeros, so callers can read a group of
 * fields and test once. BinaryReader walks the sections in file order: header, string table,
 * bones, slots, the three constraint kinds, skins, linked meshes, events and animations. It
 * charges estimated memory to a budget and adds each object to the data as soon as it exists.
 * AnimationKeys holds one animation's timelines until they are handed to the Animation.
 * SkeletonBinary is the public entry: it checks the buffer, runs the reader and deletes the
 * partial data on failure.
 */
#include "engine/skeletal/spine-runtime/SkeletonBinary.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "engine/skeletal/spine-runtime/Animation.h"
#include "engine/skeletal/spine-runtime/Atlas.h"
#include "engine/skeletal/spine-runtime/Attachment.h"
#include "engine/skeletal/spine-runtime/AttachmentLoader.h"
#include "engine/skeletal/spine-runtime/ReaderSupport.h"
#include "engine/skeletal/spine-runtime/SkeletonData.h"

namespace spine {

namespace {

using reader::Budget;
using reader::LinkedMesh;

// The bytes of the file with a read position. Every read checks the bytes left; after the first
// failure reads return zeros and `ok()` stays false.
class Input {
public:
    // Only pointers into the caller's buffer are kept, and _next only moves forward.
    Input(const unsigned char* data, size_t length) : _next(data), _end(data + length) {}

    bool ok() const { return _ok; }
    size_t remaining() const { return static_cast<size_t>(_end - _next); }
    const std::string& error() const { return _error; }

    // Only the first message is kept. Moving _next to _end makes every later readByte fail at
    // once, which is where the zeros come from. It returns false so that callers can write `return
    // fail(...)`.
    bool fail(const std::string& what) {
        if (_ok) {
            _ok = false;
            _error = what;
        }
        _next = _end;
        return false;
    }

    // On an exhausted buffer it returns 0 and records the failure instead of reading past the end.
    unsigned char readByte() {
        if (_next >= _end) {
            fail("the file ends too early");
            return 0;
        }
        return *_next++;
    }
    signed char readSignedByte() { return static_cast<signed char>(readByte()); }
    bool readBoolean() { return readByte() != 0; }
    // Big-endian 16 bits in the range 0..65535: bytes 0x01 0x02 give 258. The high byte is read in
    // its own statement because the order in which the operands of `|` are evaluated is
    // unspecified, and the two bytes must be read in order.
    int readShort() {
        const int hi = readByte();
        return (hi << 8) | readByte();
    }
    // Big-endian: bytes 00 00 01 00 give 256, and bytes FF FF FF FF give -1 through the cast.
    int32_t readInt() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | readByte();
        return static_cast<int32_t>(value);
    }
    // A 4-byte float; only finite values are accepted.
    float readFloat() {
        // The four bytes are the float's bit pattern in big-endian order; memcpy reinterprets them
        // without breaking aliasing rules.
        const uint32_t bits = static_cast<uint32_t>(readInt());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN or infinity fails the whole read, so every float stored from the file is finite.
        if (!std::isfinite(value)) {
            fail("a number is not finite");
            return 0;
        }
        return value;
    }
    // Base-128, low group first: each byte gives 7 bits and a set high bit means another byte
    // follows. At most five bytes are read (shifts 0 to 28), and bits of the fifth byte above bit
    // 31 are lost. Bytes 0x96 0x01 give 0x16 | (1 << 7) = 150.
    uint32_t readVarintBits() {
        uint32_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const unsigned char byte = readByte();
            value |= static_cast<uint32_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        return value;
    }
    // varint+: the bits as they are; varint-: zig-zag decoded.
    int32_t readVarint(bool zigZag) {
        const uint32_t value = readVarintBits();
        if (!zigZag) return static_cast<int32_t>(value);
        // Zig-zag maps even values to non-negative and odd values to negative numbers: 4 gives 2,
        // 3 gives -2 and 1 gives -1.
        return static_cast<int32_t>((value >> 1) ^ (0u - (value & 1)));
    }
    // A count of items that take at least minBytes each: it must fit in the bytes left and the
    // limit.
    size_t readCount(size_t minBytes, size_t limit, const char* what) {
        const uint32_t count = readVarintBits();
        if (!_ok) return 0;
        // This rejects huge counts before anything is reserved for them. For example, with 100
        // bytes left and minBytes 11, at most 9 items pass. A minBytes of 0 skips the byte test
        // and leaves only the limit.
        if (count > limit || (minBytes > 0 && count > remaining() / minBytes)) {
            fail(std::string("bad ") + what + " count");
            return 0;
        }
        return count;
    }
    // An index below `count`; 0 once reading has failed (also when it failed inside this varint).
    size_t readIndex(size_t count, const char* what) {
        const uint32_t index = readVarintBits();
        if (!_ok) return 0;
        // A count of 0 makes every index fail.
        if (index >= count) {
            fail(std::string(what) + " index out of range");
            return 0;
        }
        return index;
    }
    // The length is stored plus one, so 0 and 1 both give an empty String, and a length of 4 means
    // 3 bytes follow. The bytes are taken as they are, without any encoding check.
    String readString() {
        const uint32_t length = readVarintBits();
        if (!_ok || length <= 1) return String();
        // length - 1 is at least 1 here, so the comparison with remaining() cannot wrap.
        if (length - 1 > remaining()) {
            fail("a string runs past the end of the file");
            return String();
        }
        String text(reinterpret_cast<const char*>(_next), length - 1);
        _next += length - 1;
        return text;
    }

private:
    const unsigned char* _next;
    const unsigned char* _end;
    bool _ok = true;
    std::string _error;
};

// RGBA8888, red in the high byte.
Color colorFromInt(int32_t value) {
    // For example, 0xFF800000 gives r 1, g 128/255 ≈ 0.502, b 0 and a 0.
    const uint32_t rgba = static_cast<uint32_t>(value);
    return Color(static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f);
}

// Fills one SkeletonData from an Input in file order. Each section sets _where, so failures read
// like "slot 3: unknown blend mode". Bones, slots, constraints, skins and events are added to
// _data as soon as they are allocated, so whatever was built before a failure is reachable from
// the data that readSkeletonData deletes. An attachment is deleted by readAttachment itself until
// the skin takes it.
class BinaryReader {
public:
    BinaryReader(Input& input, AttachmentLoader& loader, float scale, SkeletonData& data)
        : _in(input), _loader(loader), _scale(scale), _data(data) {}

    // Returns true only when every section parsed, every byte was consumed and checkSkeletonData
    // accepted the result; otherwise error() holds the first message.
    bool read();
    const String& error() const { return _error; }

private:
    // The first message wins and gets the _where prefix. Failing the input as well stops all later
    // reads, so code that runs after a fail gets zeros rather than new data.
    bool fail(const std::string& what) {
        if (_error.isEmpty()) _error = _where.empty() ? String(what) : String(_where + ": " + what);
        _in.fail(what);
        return false;
    }
    // The input's own failure (a short file, a bad count), with what was being read.
    bool check() { return _in.ok() || fail(_in.error()); }
    // The estimated byte cost is charged before the object is allocated; a refusal becomes the
    // failure message.
    bool spend(size_t bytes) { return _budget.spend(bytes) || fail("the skeleton takes too much memory"); }

    bool readStringRef(String& out);
    // The item at an index read from the input, or null (with the failure recorded).
    template <typename T>
    T* pick(Vector<T*>& items, const char* what) {
        // readIndex returns 0 on failure; the ok() test keeps items[0] from being touched when
        // items may be empty.
        const size_t index = _in.readIndex(items.size(), what);
        return _in.ok() ? items[index] : nullptr;
    }
    bool readBones();
    bool readSlots();
    bool readConstraintBones(Vector<BoneData*>& bones);
    // A constraint's name, order, skin flag and bones, into a new constraint added to `into`.
    template <typename T>
    T* readConstraintStart(Vector<T*>& into) {
        const String name = _in.readString();
        // Each constraint is charged a flat 512 bytes.
        if (!check() || !spend(512)) return nullptr;
        // The constraint goes into `into` before its bones are read, so a failure in
        // readConstraintBones still leaves it held by the data.
        auto* constraint = new T(name);
        into.add(constraint);
        // The order is stored as read, with no range test here.
        constraint->setOrder(static_cast<size_t>(_in.readVarintBits()));
        constraint->setSkinRequired(_in.readBoolean());
        return readConstraintBones(constraint->getBones()) ? constraint : nullptr;
    }
    bool readIk();
    bool readTransformConstraints();
    bool readPathConstraints();
    Skin* readSkin(bool defaultSkin);
    bool readSkinAttachments(Skin& skin, size_t slotCount);
    Attachment* readAttachment(Skin& skin, size_t slotIndex, const String& placeholder);
    bool readVertices(VertexAttachment& attachment, size_t vertexCount);
    bool readFloats(size_t count, float scale, Vector<float>& out);
    bool readShorts(size_t below, Vector<unsigned short>& out);
    bool readEvents();
    Animation* readAnimation(const String& name);

    Input& _in;
    AttachmentLoader& _loader;
    // Every length read (positions, sizes, bone lengths, lengths in offsets and keys) is
    // multiplied by this; unit-free values are not.
    float _scale;
    SkeletonData& _data;
    Budget _budget;
    // Header flag: when set, the file also carries fps, the image and audio paths, colors and mesh
    // sizes, and these are read at each place that tests it.
    bool _nonessential = false;
    // The string table; references to it are 1-based, and 0 means no string.
    Vector<String> _strings;
    // Linked meshes wait here with their parent's names until every skin has been read.
    Vector<LinkedMesh> _linkedMeshes;
    // The label that fail() puts in front of a message; sections reset it as they go.
    std::string _where;
    String _error;
};

// Reads a 1-based reference: 0 gives an empty string and 1 gives the first entry. With 3 strings,
// 4 fails.
bool BinaryReader::readStringRef(String& out) {
    const uint32_t index = _in.readVarintBits();
    if (!check()) return false;
    if (index == 0) {
        out = String();
        return true;
    }
    // index is at least 1 here, so index - 1 cannot wrap.
    if (index - 1 >= _strings.size()) return fail("string reference out of range");
    out = _strings[index - 1];
    return true;
}

// The sections must come in this order because each refers back to earlier ones by index: slots to
// bones, constraints to bones and slots, skins to all of these, and animations to everything,
// events included.
bool BinaryReader::read() {
    _where = "header";
    _data.setHash(_in.readString());
    const String version = _in.readString();
    if (!check()) return false;
    // Only versions beginning with "3.8" are accepted, for example "3.8.99"; anything else fails
    // with the version quoted.
    if (!version.startsWith("3.8")) {
        return fail("data version \"" + version.str() + "\" is not supported; export with version 3.8");
    }
    _data.setVersion(version);
    _data.setX(_in.readFloat());
    _data.setY(_in.readFloat());
    _data.setWidth(_in.readFloat());
    _data.setHeight(_in.readFloat());
    _nonessential = _in.readBoolean();
    if (_nonessential) {
        _data.setFps(_in.readFloat());
        _data.setImagesPath(_in.readString());
        _data.setAudioPath(_in.readString());
    }
    if (!check()) return false;

    _where = "string table";
    // Each string takes at least its one length byte.
    const size_t stringCount = _in.readCount(1, reader::MaxInputSize, "string");
    // The table's String slots are charged before they are reserved.
    if (!spend(stringCount * sizeof(String))) return false;
    _strings.ensureCapacity(stringCount);
    // The loop stops at the first failed read; the check after it reports the failure.
    for (size_t i = 0; i < stringCount && _in.ok(); ++i) _strings.add(_in.readString());
    if (!check()) return false;

    // Each of these records its own failure before returning false.
    if (!readBones() || !readSlots() || !readIk() || !readTransformConstraints() || !readPathConstraints()) return false;

    // The default skin (no header; no slots means none), then the named skins.
    readSkin(true);
    // readSkin(true) returns null both for a missing default skin and on failure, so a failure is
    // told apart by the recorded error and the input state.
    if (!_error.isEmpty() || !check()) return false;
    _where = "skins";
    const size_t skinCount = _in.readCount(1, reader::MaxInputSize, "skin");
    for (size_t i = 0; i < skinCount; ++i) {
        Skin* skin = readSkin(false);
        // A null skin with no message yet gets one: the input's own error if it failed, otherwise
        // "bad skin".
        if (!skin) return _error.isEmpty() ? check() && fail("bad skin") : false;
    }
    if (!check()) return false;

    _where.clear();
    String error;
    // This runs only after every skin is read, so a linked mesh may name any skin and parent in
    // the file. The helper reports in its own String, which becomes a reader failure with an empty
    // _where.
    if (!reader::linkMeshes(_data, _linkedMeshes, _loader, _budget, error)) return fail(error.str());

    // Events come before animations because event keys refer to them by index.
    if (!readEvents()) return false;

    _where = "animations";
    const size_t animationCount = _in.readCount(1, reader::MaxInputSize, "animation");
    for (size_t i = 0; i < animationCount && _in.ok(); ++i) {
        const String name = _in.readString();
        if (!check()) return false;
        // Animation names must be unique; a duplicate fails, with its name in the label.
        if (_data.findAnimation(name)) {
            _where = "animation \"" + name.str() + "\"";
            return fail("an animation of this name exists already");
        }
        Animation* animation = readAnimation(name);
        if (!animation) return false;
        _data.getAnimations().add(animation);
    }
    if (!check()) return false;
    _where.clear();
    // The file must end exactly after the last animation; any trailing byte is an error.
    if (_in.remaining() != 0) return fail("bytes left after the last animation");
    // A shared helper checks the finished data as a whole.
    if (!reader::checkSkeletonData(_data, error)) return fail(error.str());
    return true;
}

// Bone i may only name a parent below i, so parents always come before their children. Bone 0 is
// the root and reads no parent index.
bool BinaryReader::readBones() {
    _where = "bones";
    // The count is capped by MaxBones and by 34 bytes per bone.
    const size_t count = _in.readCount(34, reader::MaxBones, "bone");
    for (size_t i = 0; i < count; ++i) {
        _where = "bone " + std::to_string(i);
        const String name = _in.readString();
        // When the index read fails it returns 0, and bone 0 always exists when i is at least 1,
        // so this index is never out of range.
        BoneData* parent = i == 0 ? nullptr : _data.getBones()[_in.readIndex(i, "parent bone")];  // i >= 1 bones exist
        if (!check()) return false;
        // The budget is charged before the bone is allocated.
        if (!spend(sizeof(BoneData))) return false;
        auto* bone = new BoneData(static_cast<int>(i), name, parent);
        _data.getBones().add(bone);
        bone->setRotation(_in.readFloat());
        // Only x, y and length are lengths and take _scale; rotation, scale and shear do not.
        bone->setX(_in.readFloat() * _scale);
        bone->setY(_in.readFloat() * _scale);
        bone->setScaleX(_in.readFloat());
        bone->setScaleY(_in.readFloat());
        bone->setShearX(_in.readFloat());
        bone->setShearY(_in.readFloat());
        bone->setLength(_in.readFloat() * _scale);
        const uint32_t mode = _in.readVarintBits();
        // A varint cut off by the end of the file can still leave bits in mode. Testing ok() first
        // lets check() report the short file instead of a bogus mode.
        if (_in.ok() && mode > TransformMode_NoScaleOrReflection) return fail("unknown transform mode");
        bone->setTransformMode(static_cast<TransformMode>(mode));
        bone->setSkinRequired(_in.readBoolean());
        // A bone color is present only in nonessential exports.
        if (_nonessential) bone->getColor() = colorFromInt(_in.readInt());
        if (!check()) return false;
    }
    return check();
}

bool BinaryReader::readSlots() {
    _where = "slots";
    // The count is capped by MaxSlots and by 11 bytes per slot.
    const size_t count = _in.readCount(11, reader::MaxSlots, "slot");
    for (size_t i = 0; i < count; ++i) {
        _where = "slot " + std::to_string(i);
        const String name = _in.readString();
        // pick returns null on failure, and check() returns before *bone is used.
        BoneData* bone = pick(_data.getBones(), "bone");
        if (!check() || !spend(sizeof(SlotData))) return false;
        auto* slot = new SlotData(static_cast<int>(i), name, *bone);
        _data.getSlots().add(slot);
        slot->getColor() = colorFromInt(_in.readInt());
        const int32_t dark = _in.readInt();
        // A dark value of -1 means the slot has no dark color.
        if (dark != -1) {
            // The dark color is RGB888 in the low three bytes; shifting it left by 8 puts it in
            // colorFromInt's layout. For example, 0x00FF8000 becomes 0xFF800000, giving r 1, g ≈
            // 0.502 and b 0, and alpha is then forced to 1.
            const Color darkColor = colorFromInt(static_cast<int32_t>(static_cast<uint32_t>(dark) << 8));
            slot->getDarkColor().set(darkColor.r, darkColor.g, darkColor.b, 1);
            slot->setHasDarkColor(true);
        }
        String attachment;
        // The setup attachment is a string-table reference; 0 gives an empty name.
        if (!readStringRef(attachment)) return false;
        slot->setAttachmentName(attachment);
        const uint32_t blend = _in.readVarintBits();
        // Tested only after a successful read, for the same reason as the transform mode.
        if (_in.ok() && blend > BlendMode_Screen) return fail("unknown blend mode");
        slot->setBlendMode(static_cast<BlendMode>(blend));
        if (!check()) return false;
    }
    return check();
}

// Appends bones by index and stops at the first failure. A count of 0 is accepted here; callers
// check the size themselves.
bool BinaryReader::readConstraintBones(Vector<BoneData*>& bones) {
    const size_t count = _in.readCount(1, reader::MaxBones, "constraint bone");
    for (size_t i = 0; i < count && _in.ok(); ++i) {
        const size_t index = _in.readIndex(_data.getBones().size(), "bone");
        if (_in.ok()) bones.add(_data.getBones()[index]);
    }
    return check();
}

bool BinaryReader::readIk() {
    _where = "IK constraints";
    // The count is capped by at least 15 bytes per IK constraint.
    const size_t count = _in.readCount(15, reader::MaxInputSize, "IK constraint");
    for (size_t i = 0; i < count; ++i) {
        _where = "IK constraint " + std::to_string(i);
        IkConstraintData* ik = readConstraintStart(_data.getIkConstraints());
        if (!ik) return false;
        // The bones are in place once readConstraintStart returns, so the one-or-two rule can be
        // tested here.
        if (ik->getBones().size() != 1 && ik->getBones().size() != 2) return fail("IK takes one or two bones");
        // A failed pick passes null, and the check() below catches that failure.
        ik->setTarget(pick(_data.getBones(), "target bone"));
        ik->setMix(_in.readFloat());
        ik->setSoftness(_in.readFloat() * _scale);
        // Only the sign matters: any negative byte gives -1, and all others, 0 included, give 1.
        ik->setBendDirection(_in.readSignedByte() < 0 ? -1 : 1);
        ik->setCompress(_in.readBoolean());
        ik->setStretch(_in.readBoolean());
        ik->setUniform(_in.readBoolean());
        if (!check()) return false;
    }
    return check();
}

bool BinaryReader::readTransformConstraints() {
    _where = "transform constraints";
    // The count is capped by at least 45 bytes per transform constraint.
    const size_t count = _in.readCount(45, reader::MaxInputSize, "transform constraint");
    for (size_t i = 0; i < count; ++i) {
        _where = "transform constraint " + std::to_string(i);
        TransformConstraintData* constraint = readConstraintStart(_data.getTransformConstraints());
        if (!constraint) return false;
        constraint->setTarget(pick(_data.getBones(), "target bone"));
        constraint->setLocal(_in.readBoolean());
        constraint->setRelative(_in.readBoolean());
        constraint->setOffsetRotation(_in.readFloat());
        // Only offsetX and offsetY are lengths; the other offsets and the mixes stay unscaled.
        constraint->setOffsetX(_in.readFloat() * _scale);
        constraint->setOffsetY(_in.readFloat() * _scale);
        constraint->setOffsetScaleX(_in.readFloat());
        constraint->setOffsetScaleY(_in.readFloat());
        constraint->setOffsetShearY(_in.readFloat());
        constraint->setRotateMix(_in.readFloat());
        constraint->setTranslateMix(_in.readFloat());
        constraint->setScaleMix(_in.readFloat());
        constraint->setShearMix(_in.readFloat());
        if (!check()) return false;
    }
    return check();
}

bool BinaryReader::readPathConstraints() {
    _where = "path constraints";
    // The count is capped by at least 28 bytes per path constraint.
    const size_t count = _in.readCount(28, reader::MaxInputSize, "path constraint");
    for (size_t i = 0; i < count; ++i) {
        _where = "path constraint " + std::to_string(i);
        PathConstraintData* constraint = readConstraintStart(_data.getPathConstraints());
        if (!constraint) return false;
        // A path constraint must drive at least one bone.
        if (constraint->getBones().isEmpty()) return fail("no bones");
        // The target is a slot index, not a bone index.
        constraint->setTarget(pick(_data.getSlots(), "target slot"));
        const uint32_t positionMode = _in.readVarintBits();
        const uint32_t spacingMode = _in.readVarintBits();
        const uint32_t rotateMode = _in.readVarintBits();
        // The modes are tested only after successful reads, as with the bone transform mode.
        if (_in.ok() && (positionMode > PositionMode_Percent || spacingMode > SpacingMode_Percent ||
                         rotateMode > RotateMode_ChainScale)) {
            return fail("unknown path mode");
        }
        constraint->setPositionMode(static_cast<PositionMode>(positionMode));
        constraint->setSpacingMode(static_cast<SpacingMode>(spacingMode));
        constraint->setRotateMode(static_cast<RotateMode>(rotateMode));
        constraint->setOffsetRotation(_in.readFloat());
        float position = _in.readFloat();
        // Position is a length only in Fixed mode; in Percent mode it is a fraction of the path.
        // For example, with _scale 0.5, a fixed 100 becomes 50, while a percent 0.25 stays 0.25.
        if (constraint->getPositionMode() == PositionMode_Fixed) position *= _scale;
        constraint->setPosition(position);
        float spacing = _in.readFloat();
        // Spacing is a length in Length and Fixed modes and is scaled there; Percent spacing stays
        // as read.
        if (constraint->getSpacingMode() == SpacingMode_Length || constraint->getSpacingMode() == SpacingMode_Fixed) {
            spacing *= _scale;
        }
        constraint->setSpacing(spacing);
        constraint->setRotateMix(_in.readFloat());
        constraint->setTranslateMix(_in.readFloat());
        if (!check()) return false;
    }
    return check();
}

// A skin: the default skin has no header and no slots means no default skin. Skins are added to
// the data as soon as they exist (so that a failure frees them). Null on failure (or for an empty
// default skin).
Skin* BinaryReader::readSkin(bool defaultSkin) {
    if (defaultSkin) {
        _where = "default skin";
        // The default skin starts straight with its slot count, each slot taking at least 2 bytes.
        const size_t slotCount = _in.readCount(2, reader::MaxSlots, "skin slot");
        // Zero slots means no default skin: the result is null with no error.
        if (!check() || slotCount == 0) return nullptr;
        auto* skin = new Skin("default");
        _data.setDefaultSkin(skin);
        _data.getSkins().add(skin);
        return readSkinAttachments(*skin, slotCount) ? skin : nullptr;
    }

    _where = "skin";
    String name;
    // The skin name is a string-table reference.
    if (!readStringRef(name)) return nullptr;
    _where = "skin \"" + name.str() + "\"";
    if (_data.findSkin(name)) {
        fail("a skin of this name exists already");
        return nullptr;
    }
    // Only named skins are charged; the default skin is not.
    if (!spend(sizeof(Skin))) return nullptr;
    auto* skin = new Skin(name);
    _data.getSkins().add(skin);
    const size_t boneCount = _in.readCount(1, reader::MaxBones, "skin bone");
    // The loop stops at the first failure; a failed pick yields null, which is skipped.
    for (size_t i = 0; i < boneCount && _in.ok(); ++i) {
        if (BoneData* bone = pick(_data.getBones(), "skin bone")) skin->getBones().add(bone);
    }
    // Kind 0 is IK, 1 is transform and 2 is path, each list prefixed by its own count, in the same
    // order as the constraint sections.
    for (int kind = 0; kind < 3; ++kind) {
        const size_t count = _in.readCount(1, reader::MaxInputSize, "skin constraint");
        for (size_t i = 0; i < count && _in.ok(); ++i) {
            ConstraintData* constraint;
            if (kind == 0) {
                constraint = pick(_data.getIkConstraints(), "IK constraint");
            } else if (kind == 1) {
                constraint = pick(_data.getTransformConstraints(), "transform constraint");
            } else {
                constraint = pick(_data.getPathConstraints(), "path constraint");
            }
            if (constraint) skin->getConstraints().add(constraint);
        }
    }
    if (!check()) return nullptr;
    const size_t slotCount = _in.readCount(2, reader::MaxSlots, "skin slot");
    // The slot count comes after the constraint lists.
    return check() && readSkinAttachments(*skin, slotCount) ? skin : nullptr;
}

// Per slot: its index, then its attachments, each under its placeholder name.
bool BinaryReader::readSkinAttachments(Skin& skin, size_t slotCount) {
    // The skin's label is saved so that each attachment's label is built fresh from it instead of
    // growing with every attachment.
    const std::string skinWhere = _where;
    for (size_t i = 0; i < slotCount; ++i) {
        // Any read slot may be named; a second attachment under the same slot and placeholder
        // fails below with "listed twice".
        const size_t slotIndex = _in.readIndex(_data.getSlots().size(), "slot");
        const size_t attachmentCount = _in.readCount(2, reader::MaxInputSize, "attachment");
        for (size_t j = 0; j < attachmentCount && _in.ok(); ++j) {
            String placeholder;
            if (!readStringRef(placeholder)) return false;
            _where = skinWhere + ", attachment \"" + placeholder.str() + "\"";
            if (skin.getAttachment(slotIndex, placeholder)) return fail("listed twice");
            const size_t buckets = skin.getAttachments().size();
            // Per-slot buckets past the current count are charged: with 2 buckets and slot 5, four
            // more are charged.
            if (slotIndex >= buckets && !spend((slotIndex + 1 - buckets) * sizeof(Vector<Skin::AttachmentEntry>))) {
                return false;
            }
            // Every attachment is charged as much as a MeshAttachment, whatever its type.
            if (!spend(sizeof(MeshAttachment))) return false;
            Attachment* attachment = readAttachment(skin, slotIndex, placeholder);
            if (!attachment) return false;
            // Ownership passes to the skin only here; until then, readAttachment deletes its own
            // attachment on failure.
            skin.setAttachment(slotIndex, placeholder, attachment);
        }
        if (!check()) return false;
    }
    return true;
}

// Appends count floats, each multiplied by scale. The byte test up front fails before anything is
// spent or reserved when the file cannot hold them; for example, 10 floats need 40 bytes.
bool BinaryReader::readFloats(size_t count, float scale, Vector<float>& out) {
    if (count > _in.remaining() / 4) return fail("the file ends too early");
    if (!spend(count * sizeof(float))) return false;
    out.ensureCapacity(out.size() + count);
    for (size_t i = 0; i < count; ++i) out.add(_in.readFloat() * scale);
    return check();
}

// Reads a count, then big-endian 16-bit values, each of which must be below `below`. It appends to
// out and does not clear it.
bool BinaryReader::readShorts(size_t below, Vector<unsigned short>& out) {
    const size_t count = _in.readCount(2, reader::MaxInputSize, "index");
    if (!check() || !spend(count * sizeof(unsigned short))) return false;
    out.ensureCapacity(count);
    for (size_t i = 0; i < count; ++i) {
        const int value = _in.readShort();
        // readShort yields 0..65535, so the cast to size_t never sees a negative value.
        if (_in.ok() && static_cast<size_t>(value) >= below) return fail("an index is not below the vertex count");
        out.add(static_cast<unsigned short>(value));
    }
    return check();
}

bool BinaryReader::readVertices(VertexAttachment& attachment, size_t vertexCount) {
    // Two floats (x, y) per vertex in both layouts.
    const size_t verticesLength = vertexCount * 2;
    attachment.setWorldVerticesLength(verticesLength);
    Vector<float> values;
    if (!_in.readBoolean()) {
        if (!readFloats(verticesLength, _scale, values)) return false;
        // An empty bones vector marks the unweighted layout; the deform keys test the same thing.
        attachment.setVertexData(Vector<int>(), std::move(values));
        return true;
    }
    // Weighted: per vertex the bone count, then per bone its index, bind x, bind y and weight.
    Vector<int> bones;
    const size_t boneCount = _data.getBones().size();
    for (size_t i = 0; i < vertexCount; ++i) {
        // Each bone takes at least 13 bytes: a one-byte index varint and three 4-byte floats.
        const size_t count = _in.readCount(13, reader::MaxBones, "vertex bone");
        // This charges count bone entries plus the count entry itself.
        if (!check() || !spend(count * (sizeof(int) + 3 * sizeof(float)) + sizeof(int))) return false;
        // bones holds each vertex's count followed by that many indices, and values holds x, y and
        // weight per bone. A vertex with 2 bones adds [2, a, b] and six values.
        bones.add(static_cast<int>(count));
        for (size_t b = 0; b < count; ++b) {
            bones.add(static_cast<int>(_in.readIndex(boneCount, "vertex bone")));
            // Bind positions are lengths and take _scale; the weight does not.
            values.add(_in.readFloat() * _scale);
            values.add(_in.readFloat() * _scale);
            values.add(_in.readFloat());
        }
        if (!check()) return false;
    }
    if (!check()) return false;
    attachment.setVertexData(std::move(bones), std::move(values));
    return true;
}

// Returns a new attachment that the caller adds to the skin, or null with the failure recorded.
// Whatever it allocated is deleted here when a later read fails.
Attachment* BinaryReader::readAttachment(Skin& skin, size_t slotIndex, const String& placeholder) {
    String name;
    if (!readStringRef(name)) return nullptr;
    // An empty name falls back to the placeholder the attachment is listed under.
    if (name.isEmpty()) name = placeholder;
    const unsigned char type = _in.readByte();
    if (!check()) return nullptr;

    switch (type) {
        case AttachmentType_Region: {
            String path;
            if (!readStringRef(path)) return nullptr;
            // An empty path falls back to the name; meshes do the same.
            if (path.isEmpty()) path = name;
            RegionAttachment* region = _loader.newRegionAttachment(skin, name, path);
            // The loader can return null; its message becomes the reader's failure.
            if (!region) {
                fail(_loader.getError().str());
                return nullptr;
            }
            region->setPath(path);
            region->setRotation(_in.readFloat());
            region->setX(_in.readFloat() * _scale);
            region->setY(_in.readFloat() * _scale);
            region->setScaleX(_in.readFloat());
            region->setScaleY(_in.readFloat());
            region->setWidth(_in.readFloat() * _scale);
            region->setHeight(_in.readFloat() * _scale);
            region->getColor() = colorFromInt(_in.readInt());
            if (!check()) {
                // The region is not in any skin yet, so deleting it here is the only cleanup.
                delete region;
                return nullptr;
            }
            // Called only once every field above is set.
            region->updateOffset();
            _loader.configureAttachment(region);
            return region;
        }
        case AttachmentType_Boundingbox: {
            // The count is capped by MaxVertices and by at least 1 byte per vertex.
            const size_t vertexCount = _in.readCount(1, reader::MaxVertices, "vertex");
            if (!check()) return nullptr;
            BoundingBoxAttachment* box = _loader.newBoundingBoxAttachment(skin, name);
            if (!box) {
                fail(_loader.getError().str());
                return nullptr;
            }
            bool ok = readVertices(*box, vertexCount);
            // The color is read only after the vertices succeed.
            if (ok && _nonessential) box->getColor() = colorFromInt(_in.readInt());
            if (!ok || !check()) {
                delete box;
                return nullptr;
            }
            _loader.configureAttachment(box);
            return box;
        }
        case AttachmentType_Mesh: {
            String path;
            if (!readStringRef(path)) return nullptr;
            if (path.isEmpty()) path = name;
            MeshAttachment* mesh = _loader.newMeshAttachment(skin, name, path);
            if (!mesh) {
                fail(_loader.getError().str());
                return nullptr;
            }
            mesh->setPath(path);
            mesh->getColor() = colorFromInt(_in.readInt());
            // Each vertex takes at least 8 bytes (its two UV floats).
            const size_t vertexCount = _in.readCount(8, reader::MaxVertices, "vertex");
            // UVs are read with scale 1 because they are texture coordinates, not lengths.
            // Triangle indices must be below vertexCount.
            bool ok = check() && readFloats(vertexCount * 2, 1, mesh->getRegionUVs()) &&
                      readShorts(vertexCount, mesh->getTriangles());
            // Triangles come in index triples, so the list length must be a multiple of 3.
            if (ok && mesh->getTriangles().size() % 3 != 0) ok = fail("the triangle list is not a multiple of 3");
            ok = ok && readVertices(*mesh, vertexCount);
            if (ok) {
                const uint32_t hull = _in.readVarintBits();
                // The hull counts vertices and may not exceed vertexCount; it is stored as a float
                // count, so 4 becomes 8.
                if (_in.ok() && hull > vertexCount) ok = fail("bad hull count");
                mesh->setHullLength(static_cast<int>(hull) * 2);
            }
            if (ok && _nonessential) {
                // Edge indices point into the x, y float list, so they must be below vertexCount *
                // 2.
                ok = readShorts(vertexCount * 2, mesh->getEdges());
                mesh->setWidth(_in.readFloat() * _scale);
                mesh->setHeight(_in.readFloat() * _scale);
            }
            if (!ok || !check()) {
                delete mesh;
                return nullptr;
            }
            // Called only after the region UVs are read.
            mesh->updateUVs();
            _loader.configureAttachment(mesh);
            return mesh;
        }
        // A linked mesh carries no geometry of its own. Its skin and parent names are kept and
        // resolved in linkMeshes, and it is not passed to configureAttachment here.
        case AttachmentType_Linkedmesh: {
            String path, skinName, parent;
            if (!readStringRef(path)) return nullptr;
            if (path.isEmpty()) path = name;
            MeshAttachment* mesh = _loader.newMeshAttachment(skin, name, path);
            if (!mesh) {
                fail(_loader.getError().str());
                return nullptr;
            }
            mesh->setPath(path);
            mesh->getColor() = colorFromInt(_in.readInt());
            bool ok = readStringRef(skinName) && readStringRef(parent);
            const bool inheritDeform = _in.readBoolean();
            if (ok && _nonessential) {
                mesh->setWidth(_in.readFloat() * _scale);
                mesh->setHeight(_in.readFloat() * _scale);
            }
            if (!ok || !check()) {
                delete mesh;
                return nullptr;
            }
            // The caller still adds the mesh to the skin; _linkedMeshes keeps a pointer to it
            // along with the slot index and names needed to find its parent.
            _linkedMeshes.add(LinkedMesh{mesh, skinName, slotIndex, parent, inheritDeform});
            return mesh;
        }
        case AttachmentType_Path: {
            const bool closed = _in.readBoolean();
            const bool constantSpeed = _in.readBoolean();
            const size_t vertexCount = _in.readCount(1, reader::MaxVertices, "vertex");
            if (!check()) return nullptr;
            // Vertices come three per point, so 9 vertices make three points; fewer than 6 or a
            // count that is not a multiple of 3 fails.
            if (vertexCount < 6 || vertexCount % 3 != 0) {
                fail("a path needs whole points, at least two");
                return nullptr;
            }
            PathAttachment* path = _loader.newPathAttachment(skin, name);
            if (!path) {
                fail(_loader.getError().str());
                return nullptr;
            }
            path->setClosed(closed);
            path->setConstantSpeed(constantSpeed);
            // One length per point: 9 vertices give 3 scaled lengths.
            bool ok = readVertices(*path, vertexCount) && readFloats(vertexCount / 3, _scale, path->getLengths());
            if (ok && _nonessential) path->getColor() = colorFromInt(_in.readInt());
            if (!ok || !check()) {
                delete path;
                return nullptr;
            }
            _loader.configureAttachment(path);
            return path;
        }
        case AttachmentType_Point: {
            PointAttachment* point = _loader.newPointAttachment(skin, name);
            if (!point) {
                fail(_loader.getError().str());
                return nullptr;
            }
            point->setRotation(_in.readFloat());
            point->setX(_in.readFloat() * _scale);
            point->setY(_in.readFloat() * _scale);
            if (_nonessential) point->getColor() = colorFromInt(_in.readInt());
            if (!check()) {
                delete point;
                return nullptr;
            }
            _loader.configureAttachment(point);
            return point;
        }
        case AttachmentType_Clipping: {
            // The end slot must be one of the slots already read.
            const size_t endSlot = _in.readIndex(_data.getSlots().size(), "end slot");
            // Clipping polygons have their own vertex limit.
            const size_t vertexCount = _in.readCount(1, reader::MaxClippingVertices, "clipping vertex");
            if (!check()) return nullptr;
            ClippingAttachment* clip = _loader.newClippingAttachment(skin, name);
            if (!clip) {
                fail(_loader.getError().str());
                return nullptr;
            }
            clip->setEndSlot(_data.getSlots()[endSlot]);  // endSlot checked by readIndex
            bool ok = readVertices(*clip, vertexCount);
            if (ok && _nonessential) clip->getColor() = colorFromInt(_in.readInt());
            if (!ok || !check()) {
                delete clip;
                return nullptr;
            }
            _loader.configureAttachment(clip);
            return clip;
        }
        default:
            // The unknown type number is included in the message.
            fail("unknown attachment type " + std::to_string(type));
            return nullptr;
    }
}

bool BinaryReader::readEvents() {
    _where = "events";
    // The count is capped by at least 7 bytes per event.
    const size_t count = _in.readCount(7, reader::MaxInputSize, "event");
    for (size_t i = 0; i < count; ++i) {
        _where = "event " + std::to_string(i);
        String name;
        if (!readStringRef(name)) return false;
        if (!spend(sizeof(EventData))) return false;
        auto* event = new EventData(name);
        _data.getEvents().add(event);
        // The int value is zig-zag encoded, unlike draw-order offsets.
        event->setIntValue(_in.readVarint(true));
        event->setFloatValue(_in.readFloat());
        event->setStringValue(_in.readString());
        event->setAudioPath(_in.readString());
        // Volume and balance are present only when the audio path is not empty; event keys follow
        // the same rule.
        if (!event->getAudioPath().isEmpty()) {
            event->setVolume(_in.readFloat());
            event->setBalance(_in.readFloat());
        }
        if (!check()) return false;
    }
    return check();
}

// ---------------------------------------------------------------------------------------------
// Animations

// Reads the keys of one animation's timelines. Timelines read so far are deleted unless they
// were handed to the animation.
class AnimationKeys {
public:
    // The spend callback charges the reader's budget and records a refusal as the reader's
    // failure.
    AnimationKeys(Input& in, std::function<bool(size_t)> spend) : _in(in), _spend(std::move(spend)) {}
    // Whatever is still listed here is deleted. readAnimation clears the list once the Animation
    // takes the timelines, so every early return frees the partly built ones.
    ~AnimationKeys() {
        for (Timeline* timeline : timelines) delete timeline;
    }

    // Makes a timeline of type T for `frameCount` keys of `entries` floats and reads each key:
    // its time (non-decreasing), then readFrame(timeline, index, time), then (for curve
    // timelines) the curve to the next key. No keys make no timeline (null).
    template <typename T, typename ReadFrame>
    T* read(size_t frameCount, size_t entries, ReadFrame readFrame) {
        // The estimate is 256 bytes plus, per key, the entries and 19 more floats: 10 keys of 2
        // entries charge 256 + 10 × 84 = 1096 bytes. Zero keys makes no timeline.
        if (frameCount == 0 || !_spend(256 + frameCount * (entries * sizeof(float) + 19 * sizeof(float)))) return nullptr;
        auto* timeline = new T(static_cast<int>(frameCount));
        // The timeline is listed before its keys are read, so a failure part way through still
        // frees it.
        timelines.add(timeline);
        float time = 0;
        for (size_t f = 0; f < frameCount && _in.ok(); ++f) {
            const float previous = time;
            time = _in.readFloat();
            // The first key may have any time; later keys may repeat the previous time but not go
            // below it.
            if (_in.ok() && f > 0 && time < previous) _in.fail("key times go backwards");
            // readFrame runs even after a failed time read, and its reads then return zeros; the
            // loop ends on the next test.
            readFrame(*timeline, static_cast<int>(f), time);
            // frameCount - 1 curves, with none after the last key. The overload is chosen at
            // compile time from T.
            if (f + 1 < frameCount) readCurve(*timeline, f);
        }
        // Because times never decrease, the last key's time is the largest, and duration ends as
        // the largest key time over all timelines.
        if (time > duration) duration = time;
        // On failure it returns null, but the timeline stays listed for the destructor.
        return _in.ok() ? timeline : nullptr;
    }

    // Owned here until handed to an Animation and cleared.
    Vector<Timeline*> timelines;
    float duration = 0;

private:
    // This no-op overload serves timelines that are not CurveTimelines; curve timelines bind to
    // the more specific overload below.
    void readCurve(Timeline&, size_t) {}
    void readCurve(CurveTimeline& timeline, size_t frame) {
        const unsigned char type = _in.readByte();
        if (type == CurveTimeline::Stepped) {
            timeline.setStepped(frame);
        } else if (type == CurveTimeline::Bezier) {
            // The four Bezier control values are read unscaled.
            const float cx1 = _in.readFloat(), cy1 = _in.readFloat(), cx2 = _in.readFloat(), cy2 = _in.readFloat();
            timeline.setCurve(frame, cx1, cy1, cx2, cy2);
        } else if (type != CurveTimeline::Linear && _in.ok()) {
            _in.fail("unknown curve type");
        }
    }

    Input& _in;
    std::function<bool(size_t)> _spend;
};

// Timeline groups come in a fixed order: slot, bone, IK, transform, path, deform, draw order and
// event. Any failure returns null, and AnimationKeys frees what was built.
Animation* BinaryReader::readAnimation(const String& name) {
    _where = "animation \"" + name.str() + "\"";
    // The lambda captures this, so key memory is charged to the same _budget and failures carry
    // this animation's label.
    AnimationKeys keys(_in, [this](size_t bytes) { return spend(bytes); });

    // Slot timelines.
    const size_t slotCount = _in.readCount(2, reader::MaxSlots, "timeline slot");
    for (size_t i = 0; i < slotCount; ++i) {
        const int slotIndex = static_cast<int>(_in.readIndex(_data.getSlots().size(), "slot"));
        // At most 3 timelines per slot.
        const size_t timelineCount = _in.readCount(2, 3, "slot timeline");
        for (size_t t = 0; t < timelineCount; ++t) {
            const unsigned char type = _in.readByte();
            const size_t frameCount = _in.readCount(5, reader::MaxInputSize, "key");
            // The check comes before the type dispatch, so a frameCount from a failed read is
            // never used.
            if (!check()) return nullptr;
            if (type == 0) {
                // The entries argument feeds only the memory estimate in read.
                auto* timeline = keys.read<AttachmentTimeline>(frameCount, 2, [&](AttachmentTimeline& tl, int f, float time) {
                    String attachmentName;
                    // A failed reference leaves the frame unset, and read's loop stops after it.
                    if (readStringRef(attachmentName)) tl.setFrame(f, time, attachmentName);
                });
                if (timeline) timeline->setSlotIndex(slotIndex);
            } else if (type == 1) {
                auto* timeline = keys.read<ColorTimeline>(frameCount, ColorTimeline::Entries, [&](ColorTimeline& tl, int f, float time) {
                    const Color color = colorFromInt(_in.readInt());
                    tl.setFrame(f, time, color.r, color.g, color.b, color.a);
                });
                if (timeline) timeline->setSlotIndex(slotIndex);
            } else if (type == 2) {
                auto* timeline = keys.read<TwoColorTimeline>(frameCount, TwoColorTimeline::Entries, [&](TwoColorTimeline& tl, int f, float time) {
                    const Color light = colorFromInt(_in.readInt());
                    // The dark color is RGB888, shifted into place the same way as in readSlots.
                    const Color dark = colorFromInt(static_cast<int32_t>(static_cast<uint32_t>(_in.readInt()) << 8));
                    tl.setFrame(f, time, light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b);
                });
                if (timeline) timeline->setSlotIndex(slotIndex);
            } else {
                fail("unknown slot timeline type");
            }
            if (!check()) return nullptr;
        }
    }

    // Bone timelines.
    const size_t boneCount = _in.readCount(2, reader::MaxBones, "timeline bone");
    for (size_t i = 0; i < boneCount; ++i) {
        const int boneIndex = static_cast<int>(_in.readIndex(_data.getBones().size(), "bone"));
        // At most 4 timelines per bone.
        const size_t timelineCount = _in.readCount(2, 4, "bone timeline");
        for (size_t t = 0; t < timelineCount; ++t) {
            const unsigned char type = _in.readByte();
            const size_t frameCount = _in.readCount(8, reader::MaxInputSize, "key");
            if (!check()) return nullptr;
            if (type == 0) {
                auto* timeline = keys.read<RotateTimeline>(frameCount, RotateTimeline::Entries, [&](RotateTimeline& tl, int f, float time) {
                    tl.setFrame(f, time, _in.readFloat());
                });
                if (timeline) timeline->setBoneIndex(boneIndex);
            } else if (type <= 3) {
                // Translation keys are lengths.
                const float scale = type == 1 ? _scale : 1;
                // The lambda takes a TranslateTimeline&, so it also serves the scale and shear
                // timelines, which are passed to it as TranslateTimelines.
                auto readXY = [&](TranslateTimeline& tl, int f, float time) {
                    const float x = _in.readFloat(), y = _in.readFloat();
                    tl.setFrame(f, time, x * scale, y * scale);
                };
                TranslateTimeline* timeline;
                if (type == 1) {
                    timeline = keys.read<TranslateTimeline>(frameCount, TranslateTimeline::Entries, readXY);
                } else if (type == 2) {
                    timeline = keys.read<ScaleTimeline>(frameCount, TranslateTimeline::Entries, readXY);
                } else {
                    timeline = keys.read<ShearTimeline>(frameCount, TranslateTimeline::Entries, readXY);
                }
                if (timeline) timeline->setBoneIndex(boneIndex);
            } else {
                fail("unknown bone timeline type");
            }
            if (!check()) return nullptr;
        }
    }

    // IK timelines.
    const size_t ikCount = _in.readCount(2, reader::MaxInputSize, "IK timeline");
    for (size_t i = 0; i < ikCount; ++i) {
        const int index = static_cast<int>(_in.readIndex(_data.getIkConstraints().size(), "IK constraint"));
        // Each IK key takes at least 16 bytes.
        const size_t frameCount = _in.readCount(16, reader::MaxInputSize, "key");
        if (!check()) return nullptr;
        auto* timeline = keys.read<IkConstraintTimeline>(frameCount, IkConstraintTimeline::Entries, [&](IkConstraintTimeline& tl, int f, float time) {
            // Softness is a length and takes _scale, while the mix does not; the bend direction
            // follows the same sign rule as the setup pose.
            const float mix = _in.readFloat(), softness = _in.readFloat() * _scale;
            const int bend = _in.readSignedByte() < 0 ? -1 : 1;
            const bool compress = _in.readBoolean(), stretch = _in.readBoolean();
            tl.setFrame(f, time, mix, softness, bend, compress, stretch);
        });
        if (timeline) timeline->setIkConstraintIndex(index);
        if (!check()) return nullptr;
    }

    // Transform constraint timelines.
    const size_t transformCount = _in.readCount(2, reader::MaxInputSize, "transform timeline");
    for (size_t i = 0; i < transformCount; ++i) {
        const int index =
            static_cast<int>(_in.readIndex(_data.getTransformConstraints().size(), "transform constraint"));
        // Each transform key takes at least 20 bytes.
        const size_t frameCount = _in.readCount(20, reader::MaxInputSize, "key");
        if (!check()) return nullptr;
        auto* timeline = keys.read<TransformConstraintTimeline>(frameCount, TransformConstraintTimeline::Entries, [&](TransformConstraintTimeline& tl, int f, float time) {
            const float rotate = _in.readFloat(), translate = _in.readFloat(), scale = _in.readFloat(),
                        shear = _in.readFloat();
            tl.setFrame(f, time, rotate, translate, scale, shear);
        });
        if (timeline) timeline->setTransformConstraintIndex(index);
        if (!check()) return nullptr;
    }

    // Path constraint timelines.
    const size_t pathCount = _in.readCount(2, reader::MaxInputSize, "path timeline");
    for (size_t i = 0; i < pathCount; ++i) {
        const size_t index = _in.readIndex(_data.getPathConstraints().size(), "path constraint");
        // At most 3 timelines per path constraint.
        const size_t timelineCount = _in.readCount(2, 3, "path timeline");
        if (!check()) return nullptr;
        // This reference is taken only after check() has passed, so the index is valid.
        PathConstraintData& data = *_data.getPathConstraints()[index];  // index checked by readIndex
        for (size_t t = 0; t < timelineCount; ++t) {
            const unsigned char type = _in.readByte();
            const size_t frameCount = _in.readCount(8, reader::MaxInputSize, "key");
            if (!check()) return nullptr;
            if (type == 0 || type == 1) {
                // Lengths follow the loader scale.
                const bool lengths = type == 1 ? data.getSpacingMode() != SpacingMode_Percent
                                               : data.getPositionMode() == PositionMode_Fixed;
                const float scale = lengths ? _scale : 1;
                auto readValue = [&](PathConstraintPositionTimeline& tl, int f, float time) {
                    tl.setFrame(f, time, _in.readFloat() * scale);
                };
                PathConstraintPositionTimeline* timeline;
                if (type == 1) {
                    // The spacing timeline is passed through the position timeline type, so one
                    // lambda reads both.
                    timeline = keys.read<PathConstraintSpacingTimeline>(frameCount, PathConstraintPositionTimeline::Entries, readValue);
                } else {
                    timeline = keys.read<PathConstraintPositionTimeline>(frameCount, PathConstraintPositionTimeline::Entries, readValue);
                }
                if (timeline) timeline->setPathConstraintIndex(static_cast<int>(index));
            } else if (type == 2) {
                auto* timeline = keys.read<PathConstraintMixTimeline>(frameCount, PathConstraintMixTimeline::Entries, [&](PathConstraintMixTimeline& tl, int f, float time) {
                    const float rotate = _in.readFloat(), translate = _in.readFloat();
                    tl.setFrame(f, time, rotate, translate);
                });
                if (timeline) timeline->setPathConstraintIndex(static_cast<int>(index));
            } else {
                fail("unknown path timeline type");
            }
            if (!check()) return nullptr;
        }
    }

    // Deform timelines.
    const size_t deformSkinCount = _in.readCount(2, reader::MaxInputSize, "deform skin");
    Vector<float> vertices;
    for (size_t i = 0; i < deformSkinCount; ++i) {
        // The skin is non-null once check() passes.
        Skin* skin = pick(_data.getSkins(), "skin");
        if (!check()) return nullptr;
        const size_t deformSlotCount = _in.readCount(2, reader::MaxSlots, "deform slot");
        for (size_t s = 0; s < deformSlotCount; ++s) {
            const size_t slotIndex = _in.readIndex(_data.getSlots().size(), "slot");
            const size_t attachmentCount = _in.readCount(2, reader::MaxInputSize, "deform attachment");
            for (size_t a = 0; a < attachmentCount; ++a) {
                String attachmentName;
                if (!readStringRef(attachmentName)) return nullptr;
                // Null when this skin has no attachment of that name in that slot, or when it is
                // not a vertex attachment.
                auto* attachment = dynamic_cast<VertexAttachment*>(skin->getAttachment(slotIndex, attachmentName));
                if (!attachment) {
                    fail("deform attachment not found: " + attachmentName.str());
                    return nullptr;
                }
                // Weighted keys hold offsets from the bind pose, while unweighted keys hold
                // positions; this flag chooses the branch below.
                const bool weighted = !attachment->getBones().isEmpty();
                const Vector<float>& setup = attachment->getVertices();
                const size_t deformLength = attachment->getDeformLength();
                const size_t frameCount = _in.readCount(5, reader::MaxInputSize, "key");
                // The vertex floats of all keys are charged up front.
                if (!check() || !spend(frameCount * deformLength * sizeof(float))) return nullptr;
                auto* timeline = keys.read<DeformTimeline>(frameCount, 1, [&](DeformTimeline& tl, int f, float time) {
                    // The buffer is reused across keys and cleared for each one.
                    vertices.clear();
                    // The first varint is the number of values that follow; 0 means none.
                    const uint32_t end = _in.readVarintBits();
                    if (!_in.ok()) return;
                    if (end == 0) {
                        // No offsets: the setup shape.
                        if (weighted) {
                            // With no values, a weighted key is all-zero offsets and an unweighted
                            // key is a copy of the setup vertices.
                            vertices.setSize(deformLength, 0);
                        } else {
                            vertices.addAll(setup);
                        }
                    } else {
                        vertices.setSize(deformLength, 0);
                        const uint32_t start = _in.readVarintBits();
                        if (!_in.ok()) return;
                        // Written so that nothing can overflow. For example, with deformLength 8,
                        // start 6 and end 3, the key fails because 3 > 8 − 6. The values must also
                        // fit in the bytes left.
                        if (start > deformLength || end > deformLength - start || end > _in.remaining() / 4) {
                            _in.fail("deform key has more values than the attachment");
                            return;
                        }
                        // Values go in from start onward; with start 2 and end 3, vertices[2..4]
                        // are read and the rest stay 0.
                        for (uint32_t v = start; v < start + end; ++v) vertices[v] = _in.readFloat() * _scale;
                        if (!weighted) {
                            // Unweighted keys add the setup positions, so the key holds absolute
                            // vertices.
                            for (size_t v = 0; v < deformLength; ++v) vertices[v] += setup[v];
                        }
                    }
                    tl.setFrame(f, time, vertices);
                });
                if (timeline) {
                    timeline->setSlotIndex(static_cast<int>(slotIndex));
                    timeline->setAttachment(attachment);
                }
                if (!check()) return nullptr;
            }
        }
    }

    // Draw order timeline.
    const size_t drawOrderCount = _in.readCount(5, reader::MaxInputSize, "draw order key");
    const size_t slotTotal = _data.getSlots().size();
    // One int per slot per key is charged.
    if (!check() || !spend(drawOrderCount * slotTotal * sizeof(int))) return nullptr;
    Vector<std::pair<int, int>> offsets;
    Vector<int> drawOrder;
    keys.read<DrawOrderTimeline>(drawOrderCount, 1, [&](DrawOrderTimeline& tl, int f, float time) {
        // A key lists at most one offset per slot.
        const size_t offsetCount = _in.readCount(2, slotTotal, "draw order offset");
        offsets.clear();
        for (size_t o = 0; o < offsetCount && _in.ok(); ++o) {
            const int slotIndex = static_cast<int>(_in.readIndex(slotTotal, "slot"));
            // The offset is read as raw varint bits cast to int, with no zig-zag decoding.
            const int offset = _in.readVarint(false);
            offsets.add(std::make_pair(slotIndex, offset));
        }
        if (!_in.ok()) return;
        drawOrder.clear();
        String error;
        // A key with no offsets leaves drawOrder empty; otherwise a helper builds the full order
        // from the offsets and fails with its own message.
        if (offsetCount > 0 && !reader::drawOrderFromOffsets(slotTotal, offsets, drawOrder, error)) {
            _in.fail(error.str());
            return;
        }
        tl.setFrame(f, time, drawOrder);
    });
    if (!check()) return nullptr;

    // Event timeline.
    const size_t eventCount = _in.readCount(11, reader::MaxInputSize, "event key");
    if (!check() || !spend(eventCount * sizeof(Event))) return nullptr;
    // The return value is not needed; a failure shows in the check() after it.
    keys.read<EventTimeline>(eventCount, 1, [&](EventTimeline& tl, int f, float time) {
        EventData* data = pick(_data.getEvents(), "event");
        if (!data) return;
        // The event is handed to the timeline as soon as it is made, before its values are read.
        auto* event = new Event(time, *data);
        tl.setFrameOwned(f, event);
        event->setIntValue(_in.readVarint(true));
        event->setFloatValue(_in.readFloat());
        // The key carries its own string only when its flag is set; otherwise it takes the event
        // data's string.
        event->setStringValue(_in.readBoolean() ? _in.readString() : data->getStringValue());
        // Volume and balance follow the same audio-path rule as readEvents.
        if (!data->getAudioPath().isEmpty()) {
            event->setVolume(_in.readFloat());
            event->setBalance(_in.readFloat());
        }
    });
    if (!check()) return nullptr;

    // The Animation receives every timeline built, with duration set to the largest key time.
    auto* animation = new Animation(name, keys.timelines, keys.duration);
    // The list is cleared so that the AnimationKeys destructor does not delete the timelines now
    // held by the Animation.
    keys.timelines.clear();
    return animation;
}

}  // namespace

// The loader made from the atlas belongs to this object and is deleted with it.
SkeletonBinary::SkeletonBinary(Atlas* atlas) : _attachmentLoader(new AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

// ownsLoader decides whether the destructor deletes the given loader.
SkeletonBinary::SkeletonBinary(AttachmentLoader* attachmentLoader, bool ownsLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(ownsLoader) {}

SkeletonBinary::~SkeletonBinary() {
    if (_ownsLoader) delete _attachmentLoader;
}

// Stores and logs the message, then returns null so that callers can write `return fail(...)`.
SkeletonData* SkeletonBinary::fail(const String& error) {
    _error = error;
    logLine("skeleton binary: %s", error.buffer());
    return nullptr;
}

SkeletonData* SkeletonBinary::readSkeletonDataFile(const String& path) {
    // The file's bytes are read while `file` is alive, for the whole parse.
    const FileBytes file(path);
    if (!file.data()) return fail(String("cannot read skeleton file ").append(path));
    return readSkeletonData(reinterpret_cast<const unsigned char*>(file.data()), file.length());
}

// Each call clears the previous error. It returns a new SkeletonData, or null with error set.
SkeletonData* SkeletonBinary::readSkeletonData(const unsigned char* binary, int length) {
    _error = String();
    if (!binary || length <= 0) return fail("no skeleton bytes");
    // The size cap also bounds every count, since counts are tested against MaxInputSize and
    // against the bytes left.
    if (static_cast<size_t>(length) > reader::MaxInputSize) return fail("the skeleton file is too large");
    if (!_attachmentLoader) return fail("no attachment loader");
    Input input(binary, static_cast<size_t>(length));
    auto* data = new SkeletonData();
    BinaryReader reader(input, *_attachmentLoader, _scale, *data);
    if (!reader.read()) {
        // Deleting the data also takes with it everything the reader had already added to it.
        delete data;
        // The reader's message, with its label, is preferred; the input's own error is the
        // fallback.
        return fail(reader.error().isEmpty() ? String(input.error()) : reader.error());
    }
    return data;
}

}  // namespace spine
