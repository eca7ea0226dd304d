/*
 * Turns a JSON skeleton description into binary skeleton bytes: a header, a table of shared
 * strings, then bones, slots, constraints, skins, events and animations. encodeSkeleton parses the
 * text with rapidjson and hands the document to Encoder, which writes every primitive through Out.
 * The body is built in its own buffer because names referenced in it are gathered into the string
 * table while it is written, and the table must come before the body. Name lists filled by earlier
 * sections let later ones turn names into indices, so the sections run in a fixed order.
 */
#include "tests/skeletal/spine-runtime/SkelEncoder.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

namespace spinetest {

namespace {

using JValue = rapidjson::Value;

// Every encoding failure goes through this throw; encodeSkeleton catches it and copies the text
// into its error string.
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// Big-endian primitives, varints with 7 bits per byte (low bits first), strings with a length
// one above the byte count (0 = null).
class Out {
public:
    // The encoded output in call order; encode joins several Out buffers through append.
    std::vector<unsigned char> bytes;

    // Only the low 8 bits are kept, so -1 is written as 0xFF.
    void byte(int v) { bytes.push_back(static_cast<unsigned char>(v & 0xFF)); }
    void boolean(bool v) { byte(v ? 1 : 0); }
    // Two bytes, high first: 0x1234 becomes 0x12, 0x34.
    void shortValue(int v) {
        byte(v >> 8);
        byte(v);
    }
    // Four bytes, most significant first: 0x11223344 becomes 0x11, 0x22, 0x33, 0x44.
    void intValue(uint32_t v) {
        byte(static_cast<int>(v >> 24));
        byte(static_cast<int>(v >> 16));
        byte(static_cast<int>(v >> 8));
        byte(static_cast<int>(v));
    }
    // The float's bit pattern is copied out with memcpy and written as a big-endian int, so 1.0f
    // becomes 3F 80 00 00.
    void floatValue(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        intValue(bits);
    }
    // Example: 300 (0x12C) becomes 0xAC, its low 7 bits 0x2C with the continue bit set, then 0x02;
    // values under 128 take one byte.
    void varint(uint32_t v) {
        while (v >= 0x80) {
            byte(static_cast<int>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        byte(static_cast<int>(v));
    }
    // Zigzag mapping keeps small negatives short: 0 to 0, -1 to 1, 1 to 2, -2 to 3. The right
    // shift of a negative int gives all ones, which flips the doubled value.
    void varintSigned(int v) { varint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31)); }
    // The length is one above the byte count so 0 can mean null: "abc" writes 4 then its three
    // bytes, the empty string writes 1 and no bytes.
    void string(const std::string* s) {
        if (!s) {
            varint(0);
            return;
        }
        varint(static_cast<uint32_t>(s->size() + 1));
        bytes.insert(bytes.end(), s->begin(), s->end());
    }
    void string(const std::string& s) { string(&s); }
    void append(const Out& other) { bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end()); }
};

// A missing member, a JSON null and a non-object container all give nullptr, so callers treat a
// null like an absent member and use their fallback.
const JValue* member(const JValue& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() || it->value.IsNull() ? nullptr : &it->value;
}

// Numbers may also arrive as strings; std::stof throws on text that is not a number, and that
// exception reaches encodeSkeleton's handler like those from bad.
float num(const JValue& object, const char* name, float fallback) {
    const JValue* v = member(object, name);
    if (!v) return fallback;
    if (v->IsNumber()) return static_cast<float>(v->GetDouble());
    if (v->IsString()) return std::stof(v->GetString());
    bad(std::string("not a number: ") + name);
}

bool flag(const JValue& object, const char* name, bool fallback) {
    const JValue* v = member(object, name);
    return v ? v->GetBool() : fallback;
}

std::string str(const JValue& object, const char* name, const std::string& fallback = std::string()) {
    const JValue* v = member(object, name);
    return v ? std::string(v->GetString(), v->GetStringLength()) : fallback;
}

bool has(const JValue& object, const char* name) { return member(object, name) != nullptr; }

// Six digits get full alpha appended, "FF0000" becoming 0xFF0000FF; eight digits are used as
// written. std::stoul throws on text that is not hex.
uint32_t hexColor(const std::string& s) {
    if (s.size() != 6 && s.size() != 8) bad("bad colour " + s);
    uint32_t v = static_cast<uint32_t>(std::stoul(s, nullptr, 16));
    return s.size() == 6 ? (v << 8) | 0xFF : v;
}

uint32_t colorOf(const JValue& object, const char* name, const char* fallback) {
    return hexColor(str(object, name, fallback));
}

// Holds the parsed document and the state shared across sections: the string table and the name
// lists later sections resolve indices against. The lists only grow, and encodeSkeleton uses one
// instance per call.
class Encoder {
public:
    Encoder(const JValue& root, bool nonessential) : _root(root), _nonessential(nonessential) {}

    std::vector<unsigned char> encode();

private:
    // String references: index + 1 into the table, 0 for none.
    void ref(Out& out, const std::string* s) {
        if (!s) {
            out.varint(0);
            return;
        }
        // A string seen for the first time takes the next table slot and repeats reuse it, so "a",
        // "b", "a" write 1, 2, 1 and the table holds two entries.
        auto it = _refs.find(*s);
        if (it == _refs.end()) {
            it = _refs.emplace(*s, static_cast<uint32_t>(_table.size())).first;
            _table.push_back(*s);
        }
        out.varint(it->second + 1);
    }
    void ref(Out& out, const std::string& s) { ref(out, &s); }

    // Linear search for the first match; a name not listed yet throws, which rejects references to
    // anything defined later or not at all.
    int index(const std::vector<std::string>& names, const std::string& name, const char* what) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return static_cast<int>(i);
        }
        bad(std::string(what) + " not found: " + name);
    }

    void bones(Out& out);
    void slots(Out& out);
    void constraints(Out& out);
    void skins(Out& out);
    void skinBody(Out& out, const JValue* attachments);
    void attachment(Out& out, const std::string& placeholder, const JValue& map);
    void vertices(Out& out, const JValue& map, size_t vertexCount);
    void events(Out& out);
    void animation(Out& out, const std::string& name, const JValue& map);
    void curve(Out& out, const JValue& key);

    const JValue& _root;
    bool _nonessential;
    // Maps each string to its table position; _table keeps insertion order, which is the order
    // encode writes the table out.
    std::map<std::string, uint32_t> _refs;
    std::vector<std::string> _table;
    // Names in the order their sections wrote them, so a position here is the index the bytes
    // carry.
    std::vector<std::string> _bones, _slots, _ik, _transform, _path, _events, _skins;
    // Marks events declared with audio; animation event keys write volume and balance only for
    // these, matching the events section.
    std::map<std::string, bool> _eventHasAudio;
};

std::vector<unsigned char> Encoder::encode() {
    Out header, body;
    const JValue* skeleton = member(_root, "skeleton");
    const JValue empty(rapidjson::kObjectType);
    const JValue& s = skeleton ? *skeleton : empty;
    header.string(str(s, "hash"));
    // A skeleton with no "spine" member is labelled 3.8.99.
    header.string(str(s, "spine", "3.8.99"));
    header.floatValue(num(s, "x", 0));
    header.floatValue(num(s, "y", 0));
    header.floatValue(num(s, "width", 0));
    header.floatValue(num(s, "height", 0));
    // This flag decides whether fps, image and audio paths, and the optional colours, edges and
    // sizes throughout the body, are written.
    header.boolean(_nonessential);
    if (_nonessential) {
        header.floatValue(num(s, "fps", 30));
        header.string(str(s, "images"));
        header.string(str(s, "audio"));
    }

    // Slots look up bones, constraints look up bones and slots, skins look up all three, and
    // animations look up everything before them.
    bones(body);
    slots(body);
    constraints(body);
    skins(body);
    events(body);
    const JValue* animations = member(_root, "animations");
    body.varint(animations ? animations->MemberCount() : 0);
    if (animations) {
        for (auto it = animations->MemberBegin(); it != animations->MemberEnd(); ++it) {
            animation(body, it->name.GetString(), it->value);
        }
    }

    // The table is complete only once the body is written, so it goes between header and body here
    // rather than as it grows.
    Out out;
    out.append(header);
    out.varint(static_cast<uint32_t>(_table.size()));
    for (const std::string& entry : _table) out.string(entry);
    out.append(body);
    return out.bytes;
}

void Encoder::bones(Out& out) {
    const JValue* list = member(_root, "bones");
    out.varint(list ? list->Size() : 0);
    if (!list) return;
    static const char* const kModes[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                         "noScaleOrReflection"};
    for (const JValue& bone : list->GetArray()) {
        out.string(str(bone, "name"));
        // The first bone is taken as root and writes no parent; each later one must name a bone
        // listed above it, since index searches only bones already pushed.
        if (!_bones.empty()) out.varint(static_cast<uint32_t>(index(_bones, str(bone, "parent"), "parent bone")));
        _bones.push_back(str(bone, "name"));
        out.floatValue(num(bone, "rotation", 0));
        out.floatValue(num(bone, "x", 0));
        out.floatValue(num(bone, "y", 0));
        out.floatValue(num(bone, "scaleX", 1));
        out.floatValue(num(bone, "scaleY", 1));
        out.floatValue(num(bone, "shearX", 0));
        out.floatValue(num(bone, "shearY", 0));
        out.floatValue(num(bone, "length", 0));
        const std::string mode = str(bone, "transform", "normal");
        // The mode is written as its position in kModes, "noScale" as 3; an unknown name throws.
        int m = -1;
        for (int i = 0; i < 5; ++i) {
            if (mode == kModes[i]) m = i;
        }
        if (m < 0) bad("transform mode " + mode);
        out.varint(static_cast<uint32_t>(m));
        out.boolean(flag(bone, "skin", false));
        if (_nonessential) out.intValue(colorOf(bone, "color", "989898FF"));
    }
}

void Encoder::slots(Out& out) {
    const JValue* list = member(_root, "slots");
    out.varint(list ? list->Size() : 0);
    if (!list) return;
    static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
    for (const JValue& slot : list->GetArray()) {
        // The name is pushed before the bone lookup; a slot naming a missing bone throws.
        _slots.push_back(str(slot, "name"));
        out.string(str(slot, "name"));
        out.varint(static_cast<uint32_t>(index(_bones, str(slot, "bone"), "slot bone")));
        out.intValue(colorOf(slot, "color", "FFFFFFFF"));
        // The dark colour drops its alpha byte: "FF0000" gives 0xFF0000FF, shifted and masked to
        // 0x00FF0000. With no dark colour, 0xFFFFFFFF is written.
        out.intValue(has(slot, "dark") ? (hexColor(str(slot, "dark")) >> 8) & 0xFFFFFF : 0xFFFFFFFFu);
        const JValue* attachment = member(slot, "attachment");
        if (attachment) {
            ref(out, std::string(attachment->GetString()));
        } else {
            ref(out, nullptr);
        }
        // Blend names map to 0..3 by position in kBlends; an unknown one throws.
        const std::string blend = str(slot, "blend", "normal");
        int b = -1;
        for (int i = 0; i < 4; ++i) {
            if (blend == kBlends[i]) b = i;
        }
        if (b < 0) bad("blend " + blend);
        out.varint(static_cast<uint32_t>(b));
    }
}

void Encoder::constraints(Out& out) {
    // A constraint either lists "bones" or names one "bone"; both forms write a count then bone
    // indices, the single form with count 1.
    auto boneList = [&](const JValue& map) {
        const JValue* list = member(map, "bones");
        if (!list) {
            out.varint(1);
            out.varint(static_cast<uint32_t>(index(_bones, str(map, "bone"), "constraint bone")));
            return;
        }
        out.varint(list->Size());
        for (const JValue& name : list->GetArray()) {
            out.varint(static_cast<uint32_t>(index(_bones, name.GetString(), "constraint bone")));
        }
    };
    const JValue* ik = member(_root, "ik");
    out.varint(ik ? ik->Size() : 0);
    if (ik) {
        for (const JValue& map : ik->GetArray()) {
            _ik.push_back(str(map, "name"));
            out.string(str(map, "name"));
            // The order is cast from the JSON number to an unsigned varint.
            out.varint(static_cast<uint32_t>(num(map, "order", 0)));
            out.boolean(flag(map, "skin", false));
            boneList(map);
            out.varint(static_cast<uint32_t>(index(_bones, str(map, "target"), "IK target")));
            out.floatValue(num(map, "mix", 1));
            out.floatValue(num(map, "softness", 0));
            // Bend direction is 1 or -1, and -1 lands as the byte 0xFF.
            out.byte(flag(map, "bendPositive", true) ? 1 : -1);
            out.boolean(flag(map, "compress", false));
            out.boolean(flag(map, "stretch", false));
            out.boolean(flag(map, "uniform", false));
        }
    }
    const JValue* transform = member(_root, "transform");
    out.varint(transform ? transform->Size() : 0);
    if (transform) {
        for (const JValue& map : transform->GetArray()) {
            _transform.push_back(str(map, "name"));
            out.string(str(map, "name"));
            out.varint(static_cast<uint32_t>(num(map, "order", 0)));
            out.boolean(flag(map, "skin", false));
            boneList(map);
            out.varint(static_cast<uint32_t>(index(_bones, str(map, "target"), "transform target")));
            out.boolean(flag(map, "local", false));
            out.boolean(flag(map, "relative", false));
            out.floatValue(num(map, "rotation", 0));
            out.floatValue(num(map, "x", 0));
            out.floatValue(num(map, "y", 0));
            out.floatValue(num(map, "scaleX", 0));
            out.floatValue(num(map, "scaleY", 0));
            out.floatValue(num(map, "shearY", 0));
            out.floatValue(num(map, "rotateMix", 1));
            out.floatValue(num(map, "translateMix", 1));
            out.floatValue(num(map, "scaleMix", 1));
            out.floatValue(num(map, "shearMix", 1));
        }
    }
    const JValue* path = member(_root, "path");
    out.varint(path ? path->Size() : 0);
    if (path) {
        for (const JValue& map : path->GetArray()) {
            _path.push_back(str(map, "name"));
            out.string(str(map, "name"));
            out.varint(static_cast<uint32_t>(num(map, "order", 0)));
            out.boolean(flag(map, "skin", false));
            boneList(map);
            // A path constraint's target is a slot, not a bone.
            out.varint(static_cast<uint32_t>(index(_slots, str(map, "target"), "path target")));
            const std::string position = str(map, "positionMode", "percent");
            const std::string spacing = str(map, "spacingMode", "length");
            const std::string rotate = str(map, "rotateMode", "tangent");
            // Anything but "fixed" writes 1; spacing writes "length" 0, "fixed" 1, any other 2;
            // rotate writes "tangent" 0, "chain" 1, any other 2.
            out.varint(position == "fixed" ? 0 : 1);
            out.varint(spacing == "length" ? 0 : spacing == "fixed" ? 1 : 2);
            out.varint(rotate == "tangent" ? 0 : rotate == "chain" ? 1 : 2);
            out.floatValue(num(map, "rotation", 0));
            out.floatValue(num(map, "position", 0));
            out.floatValue(num(map, "spacing", 0));
            out.floatValue(num(map, "rotateMix", 1));
            out.floatValue(num(map, "translateMix", 1));
        }
    }
}

// The default skin is written first with no name; named skins follow with a name reference, their
// bone and constraint lists, and their attachments.
void Encoder::skins(Out& out) {
    const JValue* list = member(_root, "skins");
    const JValue* defaultAttachments = nullptr;
    std::vector<const JValue*> named;
    if (list) {
        for (const JValue& skin : list->GetArray()) {
            if (str(skin, "name") == "default") {
                defaultAttachments = member(skin, "attachments");
            } else {
                named.push_back(&skin);
            }
        }
    }
    // Skins are numbered as the reader keeps them: the default skin first.
    if (defaultAttachments && defaultAttachments->MemberCount() > 0) _skins.push_back("default");
    // These positions are the skin indices deform timelines write, so a default skin with no
    // attachments leaves the first named skin at 0.
    for (const JValue* skin : named) _skins.push_back(str(*skin, "name"));

    // Written even without a default skin; skinBody then writes a zero slot count.
    skinBody(out, defaultAttachments);
    out.varint(static_cast<uint32_t>(named.size()));
    for (const JValue* skin : named) {
        ref(out, str(*skin, "name"));
        // Writes a count, then the index of each listed bone or constraint in the list given.
        auto names = [&](const char* key, const std::vector<std::string>& all, const char* what) {
            const JValue* items = member(*skin, key);
            out.varint(items ? items->Size() : 0);
            if (!items) return;
            for (const JValue& name : items->GetArray()) out.varint(static_cast<uint32_t>(index(all, name.GetString(), what)));
        };
        names("bones", _bones, "skin bone");
        names("ik", _ik, "skin IK");
        names("transform", _transform, "skin transform");
        names("path", _path, "skin path");
        skinBody(out, member(*skin, "attachments"));
    }
}

// Per slot: its index, its attachment count, then each attachment as its placeholder name
// reference followed by its data.
void Encoder::skinBody(Out& out, const JValue* attachments) {
    out.varint(attachments ? attachments->MemberCount() : 0);
    if (!attachments) return;
    for (auto slotIt = attachments->MemberBegin(); slotIt != attachments->MemberEnd(); ++slotIt) {
        out.varint(static_cast<uint32_t>(index(_slots, slotIt->name.GetString(), "skin slot")));
        out.varint(slotIt->value.MemberCount());
        for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
            const std::string placeholder = it->name.GetString();
            ref(out, placeholder);
            attachment(out, placeholder, it->value);
        }
    }
}

// The array length picks the form: exactly two floats per vertex is unweighted, anything else
// weighted. Three vertices with six numbers are unweighted.
void Encoder::vertices(Out& out, const JValue& map, size_t vertexCount) {
    const JValue& list = *member(map, "vertices");
    if (list.Size() == vertexCount * 2) {
        out.boolean(false);
        for (const JValue& v : list.GetArray()) out.floatValue(static_cast<float>(v.GetDouble()));
        return;
    }
    // Weighted records give each vertex a bone count, then per bone its index, x, y and weight:
    // one vertex on one bone is [1, bone, x, y, w]. The loop runs until the array ends, not by
    // vertex count.
    out.boolean(true);
    for (rapidjson::SizeType i = 0; i < list.Size();) {
        const int count = list[i++].GetInt();
        out.varint(static_cast<uint32_t>(count));
        for (int b = 0; b < count; ++b, i += 4) {
            out.varint(static_cast<uint32_t>(list[i].GetInt()));
            out.floatValue(static_cast<float>(list[i + 1].GetDouble()));
            out.floatValue(static_cast<float>(list[i + 2].GetDouble()));
            out.floatValue(static_cast<float>(list[i + 3].GetDouble()));
        }
    }
}

void Encoder::attachment(Out& out, const std::string& placeholder, const JValue& map) {
    const std::string name = str(map, "name", placeholder);
    // The name defaults to the placeholder, and a matching name writes a null reference, so the
    // name is stored only when it differs.
    if (name == placeholder) {
        ref(out, nullptr);
    } else {
        ref(out, name);
    }
    std::string type = str(map, "type", "region");
    // A mesh with a parent is encoded as a linked mesh.
    if (type == "mesh" && has(map, "parent")) type = "linkedmesh";
    // The path is written only when given and different from the name; otherwise a null reference.
    auto pathRef = [&]() {
        if (has(map, "path") && str(map, "path") != name) {
            ref(out, str(map, "path"));
        } else {
            ref(out, nullptr);
        }
    };
    // Type byte: region 0, bounding box 1, mesh 2, linked mesh 3, path 4, point 5, clipping 6; any
    // other type throws.
    if (type == "region") {
        out.byte(0);
        pathRef();
        out.floatValue(num(map, "rotation", 0));
        out.floatValue(num(map, "x", 0));
        out.floatValue(num(map, "y", 0));
        out.floatValue(num(map, "scaleX", 1));
        out.floatValue(num(map, "scaleY", 1));
        out.floatValue(num(map, "width", 32));
        out.floatValue(num(map, "height", 32));
        out.intValue(colorOf(map, "color", "FFFFFFFF"));
    } else if (type == "boundingbox") {
        out.byte(1);
        // Bounding boxes, paths and clipping take their vertex count from "vertexCount"; meshes
        // take it from their UVs.
        const size_t count = static_cast<size_t>(num(map, "vertexCount", 0));
        out.varint(static_cast<uint32_t>(count));
        vertices(out, map, count);
        if (_nonessential) out.intValue(colorOf(map, "color", "60F000FF"));
    } else if (type == "mesh") {
        out.byte(2);
        pathRef();
        out.intValue(colorOf(map, "color", "FFFFFFFF"));
        const JValue& uvs = *member(map, "uvs");
        // The vertex count is half the UV array: six UV numbers give three vertices, which then
        // decides whether "vertices" is read as weighted.
        const size_t count = uvs.Size() / 2;
        out.varint(static_cast<uint32_t>(count));
        for (const JValue& v : uvs.GetArray()) out.floatValue(static_cast<float>(v.GetDouble()));
        const JValue& triangles = *member(map, "triangles");
        out.varint(triangles.Size());
        // Triangle indices, like edges, are written as two-byte values.
        for (const JValue& v : triangles.GetArray()) out.shortValue(v.GetInt());
        vertices(out, map, count);
        out.varint(static_cast<uint32_t>(num(map, "hull", 0)));
        if (_nonessential) {
            const JValue* edges = member(map, "edges");
            out.varint(edges ? edges->Size() : 0);
            if (edges) {
                for (const JValue& v : edges->GetArray()) out.shortValue(v.GetInt());
            }
            out.floatValue(num(map, "width", 0));
            out.floatValue(num(map, "height", 0));
        }
    } else if (type == "linkedmesh") {
        out.byte(3);
        pathRef();
        out.intValue(colorOf(map, "color", "FFFFFFFF"));
        // Without a skin member a null reference is written; the parent mesh name always goes
        // through the table.
        if (has(map, "skin")) {
            ref(out, str(map, "skin"));
        } else {
            ref(out, nullptr);
        }
        ref(out, str(map, "parent"));
        out.boolean(flag(map, "deform", true));
        if (_nonessential) {
            out.floatValue(num(map, "width", 0));
            out.floatValue(num(map, "height", 0));
        }
    } else if (type == "path") {
        out.byte(4);
        out.boolean(flag(map, "closed", false));
        out.boolean(flag(map, "constantSpeed", true));
        const size_t count = static_cast<size_t>(num(map, "vertexCount", 0));
        out.varint(static_cast<uint32_t>(count));
        vertices(out, map, count);
        // The lengths are written with no count before them.
        for (const JValue& v : member(map, "lengths")->GetArray()) out.floatValue(static_cast<float>(v.GetDouble()));
        if (_nonessential) out.intValue(colorOf(map, "color", "FF7F00FF"));
    } else if (type == "point") {
        out.byte(5);
        out.floatValue(num(map, "rotation", 0));
        out.floatValue(num(map, "x", 0));
        out.floatValue(num(map, "y", 0));
        if (_nonessential) out.intValue(colorOf(map, "color", "F1F100FF"));
    } else if (type == "clipping") {
        out.byte(6);
        // The clipping end slot is written as a slot index.
        out.varint(static_cast<uint32_t>(index(_slots, str(map, "end"), "clipping end slot")));
        const size_t count = static_cast<size_t>(num(map, "vertexCount", 0));
        out.varint(static_cast<uint32_t>(count));
        vertices(out, map, count);
        if (_nonessential) out.intValue(colorOf(map, "color", "CE3A3AFF"));
    } else {
        bad("attachment type " + type);
    }
}

// Each event writes its name reference, zigzagged int, float, optional string and audio path;
// volume and balance follow only when audio is present.
void Encoder::events(Out& out) {
    const JValue* events = member(_root, "events");
    out.varint(events ? events->MemberCount() : 0);
    if (!events) return;
    for (auto it = events->MemberBegin(); it != events->MemberEnd(); ++it) {
        const JValue& map = it->value;
        _events.push_back(it->name.GetString());
        ref(out, std::string(it->name.GetString()));
        out.varintSigned(static_cast<int>(num(map, "int", 0)));
        out.floatValue(num(map, "float", 0));
        if (has(map, "string")) {
            out.string(str(map, "string"));
        } else {
            out.string(nullptr);
        }
        if (has(map, "audio")) {
            out.string(str(map, "audio"));
            out.floatValue(num(map, "volume", 1));
            out.floatValue(num(map, "balance", 0));
            _eventHasAudio[it->name.GetString()] = true;
        } else {
            out.string(nullptr);
        }
    }
}

// Curve byte: 0 with no curve, 1 for any string, 2 followed by four floats otherwise. An array
// gives all four; a plain number is the first, with c2, c3 and c4 from the key defaulting to 0, 1
// and 1.
void Encoder::curve(Out& out, const JValue& key) {
    const JValue* c = member(key, "curve");
    if (!c) {
        out.byte(0);
    } else if (c->IsString()) {
        out.byte(1);
    } else if (c->IsArray()) {
        out.byte(2);
        for (int i = 0; i < 4; ++i) out.floatValue(static_cast<float>((*c)[static_cast<rapidjson::SizeType>(i)].GetDouble()));
    } else {
        out.byte(2);
        out.floatValue(static_cast<float>(c->GetDouble()));
        out.floatValue(num(key, "c2", 0));
        out.floatValue(num(key, "c3", 1));
        out.floatValue(num(key, "c4", 1));
    }
}

// Timeline sections run in a fixed order: slots, bones, IK, transform, path, deform, draw order,
// events; each starts with a count, 0 when absent.
void Encoder::animation(Out& out, const std::string& name, const JValue& map) {
    out.string(name);
    // Each key writes its time and payload; with curves set every key but the last adds a curve,
    // so three keys carry two curves.
    auto frames = [&](const JValue& keys, const std::function<void(const JValue&)>& write, bool curves) {
        out.varint(keys.Size());
        for (rapidjson::SizeType i = 0; i < keys.Size(); ++i) {
            out.floatValue(num(keys[i], "time", 0));
            write(keys[i]);
            if (curves && i + 1 < keys.Size()) curve(out, keys[i]);
        }
    };

    const JValue* slots = member(map, "slots");
    out.varint(slots ? slots->MemberCount() : 0);
    if (slots) {
        for (auto slotIt = slots->MemberBegin(); slotIt != slots->MemberEnd(); ++slotIt) {
            out.varint(static_cast<uint32_t>(index(_slots, slotIt->name.GetString(), "timeline slot")));
            out.varint(slotIt->value.MemberCount());
            for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
                const std::string kind = it->name.GetString();
                // Slot timeline kinds: attachment 0 without curves, colour 1, two-colour 2; others
                // throw.
                if (kind == "attachment") {
                    out.byte(0);
                    frames(it->value, [&](const JValue& key) {
                        if (has(key, "name")) {
                            ref(out, str(key, "name"));
                        } else {
                            ref(out, nullptr);
                        }
                    }, false);
                } else if (kind == "color") {
                    out.byte(1);
                    frames(it->value, [&](const JValue& key) { out.intValue(colorOf(key, "color", "FFFFFFFF")); }, true);
                } else if (kind == "twoColor") {
                    out.byte(2);
                    frames(it->value, [&](const JValue& key) {
                        out.intValue(colorOf(key, "light", "FFFFFFFF"));
                        // The dark colour drops its alpha as for slots; a missing one defaults to
                        // "000000", giving 0.
                        out.intValue((hexColor(str(key, "dark", "000000")) >> 8) & 0xFFFFFF);
                    }, true);
                } else {
                    bad("slot timeline " + kind);
                }
            }
        }
    }

    const JValue* bones = member(map, "bones");
    out.varint(bones ? bones->MemberCount() : 0);
    if (bones) {
        for (auto boneIt = bones->MemberBegin(); boneIt != bones->MemberEnd(); ++boneIt) {
            out.varint(static_cast<uint32_t>(index(_bones, boneIt->name.GetString(), "timeline bone")));
            out.varint(boneIt->value.MemberCount());
            for (auto it = boneIt->value.MemberBegin(); it != boneIt->value.MemberEnd(); ++it) {
                const std::string kind = it->name.GetString();
                // Rotate writes one angle; translate, scale and shear write x and y, defaulting to
                // 1 for scale and 0 otherwise.
                if (kind == "rotate") {
                    out.byte(0);
                    frames(it->value, [&](const JValue& key) { out.floatValue(num(key, "angle", 0)); }, true);
                } else {
                    const float fallback = kind == "scale" ? 1.0f : 0.0f;
                    // An unknown kind throws inside the conditional before anything is written for
                    // it.
                    out.byte(kind == "translate" ? 1 : kind == "scale" ? 2 : kind == "shear" ? 3 : (bad(kind), 0));
                    frames(it->value, [&](const JValue& key) {
                        out.floatValue(num(key, "x", fallback));
                        out.floatValue(num(key, "y", fallback));
                    }, true);
                }
            }
        }
    }

    const JValue* ik = member(map, "ik");
    out.varint(ik ? ik->MemberCount() : 0);
    if (ik) {
        for (auto it = ik->MemberBegin(); it != ik->MemberEnd(); ++it) {
            // IK and transform timelines write their frames directly, with no kind count before
            // them.
            out.varint(static_cast<uint32_t>(index(_ik, it->name.GetString(), "IK timeline")));
            frames(it->value, [&](const JValue& key) {
                out.floatValue(num(key, "mix", 1));
                out.floatValue(num(key, "softness", 0));
                out.byte(flag(key, "bendPositive", true) ? 1 : -1);
                out.boolean(flag(key, "compress", false));
                out.boolean(flag(key, "stretch", false));
            }, true);
        }
    }

    const JValue* transform = member(map, "transform");
    out.varint(transform ? transform->MemberCount() : 0);
    if (transform) {
        for (auto it = transform->MemberBegin(); it != transform->MemberEnd(); ++it) {
            out.varint(static_cast<uint32_t>(index(_transform, it->name.GetString(), "transform timeline")));
            frames(it->value, [&](const JValue& key) {
                out.floatValue(num(key, "rotateMix", 1));
                out.floatValue(num(key, "translateMix", 1));
                out.floatValue(num(key, "scaleMix", 1));
                out.floatValue(num(key, "shearMix", 1));
            }, true);
        }
    }

    const JValue* paths = member(map, "path");
    out.varint(paths ? paths->MemberCount() : 0);
    if (paths) {
        for (auto pathIt = paths->MemberBegin(); pathIt != paths->MemberEnd(); ++pathIt) {
            out.varint(static_cast<uint32_t>(index(_path, pathIt->name.GetString(), "path timeline")));
            out.varint(pathIt->value.MemberCount());
            for (auto it = pathIt->value.MemberBegin(); it != pathIt->value.MemberEnd(); ++it) {
                const std::string kind = it->name.GetString();
                if (kind == "position" || kind == "spacing") {
                    out.byte(kind == "position" ? 0 : 1);
                    // Position and spacing read the key member named after the kind itself.
                    frames(it->value, [&](const JValue& key) { out.floatValue(num(key, kind.c_str(), 0)); }, true);
                } else if (kind == "mix") {
                    out.byte(2);
                    frames(it->value, [&](const JValue& key) {
                        out.floatValue(num(key, "rotateMix", 1));
                        out.floatValue(num(key, "translateMix", 1));
                    }, true);
                } else {
                    bad("path timeline " + kind);
                }
            }
        }
    }

    // Deform timelines nest skin, slot and attachment: skin and slot as indices, the attachment as
    // a string reference.
    const JValue* deform = member(map, "deform");
    out.varint(deform ? deform->MemberCount() : 0);
    if (deform) {
        for (auto skinIt = deform->MemberBegin(); skinIt != deform->MemberEnd(); ++skinIt) {
            // Resolved against _skins, so a deform under "default" throws when the default skin
            // had no attachments.
            out.varint(static_cast<uint32_t>(index(_skins, skinIt->name.GetString(), "deform skin")));
            out.varint(skinIt->value.MemberCount());
            for (auto slotIt = skinIt->value.MemberBegin(); slotIt != skinIt->value.MemberEnd(); ++slotIt) {
                out.varint(static_cast<uint32_t>(index(_slots, slotIt->name.GetString(), "deform slot")));
                out.varint(slotIt->value.MemberCount());
                for (auto it = slotIt->value.MemberBegin(); it != slotIt->value.MemberEnd(); ++it) {
                    ref(out, std::string(it->name.GetString()));
                    frames(it->value, [&](const JValue& key) {
                        const JValue* values = member(key, "vertices");
                        // A key with no vertices writes 0 and no offset; otherwise the float
                        // count, the offset, then the floats.
                        if (!values) {
                            out.varint(0);
                            return;
                        }
                        out.varint(values->Size());
                        out.varint(static_cast<uint32_t>(num(key, "offset", 0)));
                        for (const JValue& v : values->GetArray()) out.floatValue(static_cast<float>(v.GetDouble()));
                    }, true);
                }
            }
        }
    }

    const JValue* drawOrder = member(map, "drawOrder");
    // Both spellings of the draw order key are accepted.
    if (!drawOrder) drawOrder = member(map, "draworder");
    if (drawOrder) {
        frames(*drawOrder, [&](const JValue& key) {
            const JValue* offsets = member(key, "offsets");
            out.varint(offsets ? offsets->Size() : 0);
            if (!offsets) return;
            for (const JValue& offset : offsets->GetArray()) {
                out.varint(static_cast<uint32_t>(index(_slots, str(offset, "slot"), "draw order slot")));
                // The offset passes through int before uint32, so -1 keeps its bits and writes as
                // 0xFFFFFFFF in five varint bytes.
                out.varint(static_cast<uint32_t>(static_cast<int>(num(offset, "offset", 0))));
            }
        }, false);
    } else {
        out.varint(0);
    }

    const JValue* events = member(map, "events");
    if (events) {
        frames(*events, [&](const JValue& key) {
            const std::string eventName = str(key, "name");
            out.varint(static_cast<uint32_t>(index(_events, eventName, "event")));
            // The event was found in _events, so the root events object exists; its entry supplies
            // the int, float, volume and balance a key leaves out.
            const JValue& setup = (*member(_root, "events"))[eventName.c_str()];
            out.varintSigned(static_cast<int>(num(key, "int", num(setup, "int", 0))));
            out.floatValue(num(key, "float", num(setup, "float", 0)));
            out.boolean(has(key, "string"));
            if (has(key, "string")) out.string(str(key, "string"));
            // Written only for events declared with audio; operator[] gives false for the rest.
            if (_eventHasAudio[eventName]) {
                out.floatValue(num(key, "volume", num(setup, "volume", 1)));
                out.floatValue(num(key, "balance", num(setup, "balance", 0)));
            }
        }, false);
    } else {
        // Draw order and events write a count of 0 when absent and never take curves.
        out.varint(0);
    }
}

}  // namespace

// Returns the bytes, or an empty vector with error set (when non-null) on input that is not a JSON
// object or on any thrown failure.
std::vector<unsigned char> encodeSkeleton(const std::string& json, bool nonessential, std::string* error) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        if (error) *error = "the fixture is not a JSON object";
        return {};
    }
    // Catches bad's runtime_error and the std::stof and std::stoul exceptions alike.
    try {
        Encoder encoder(document, nonessential);
        return encoder.encode();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return {};
    }
}

}  // namespace spinetest
