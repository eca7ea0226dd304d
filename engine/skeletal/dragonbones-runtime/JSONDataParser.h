#pragma once

// Reads DragonBones 5.5 JSON skeleton data and texture atlas JSON. The binary reader shares the
// walk over the armature tree and overrides the parts stored in arrays.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/skeletal/dragonbones-runtime/DataParser.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/Geom.h"

namespace dragonBones {

class ActionData;
class AnimationData;
class ArmatureData;
class BoneData;
class DisplayData;
class MeshDisplayData;
class PolygonBoundingBoxData;
class SkinData;
class SlotData;
class TimelineData;
class UserData;
struct KeyFrame;

class JSONDataParser : public DataParser {
public:
    DragonBonesData* parseDragonBonesData(const char* data, std::size_t length, float scale = 1.0f) override;
    bool parseTextureAtlasData(const char* data, std::size_t length, TextureAtlasData* textureAtlasData,
                               float scale = 1.0f) override;

    // Number of curve samples the reader keeps for a curved key lasting `frames` frames.
    static unsigned curveSampleCount(unsigned frames);
    // Samples a piecewise cubic Bezier curve from (0, 0) to (1, 1) given as [c1x, c1y, c2x, c2y,
    // (px, py, c1x, c1y, c2x, c2y)...] at x = (i + 1) / (count + 1); y is kept to 1/10000.
    static void sampleCurve(const std::vector<float>& points, unsigned count, std::vector<float>& out);

    // A failure while reading: unwinds to the entry point, which frees what was read.
    struct Failure {
        std::string message;
    };

protected:
    using Value = rapidjson::Value;

    // Reads JSON text (size-checked, iterative parser); false with the error text set.
    bool _parseText(const char* data, std::size_t length, const char* what, rapidjson::Document& document);
    DragonBonesData* _readRoot(const Value& root, float scale);
    [[noreturn]] void _fail(const std::string& message) const;
    std::string _where() const;

    // Typed reads: a missing or null member gives the default, any other type is an error.
    const Value* _member(const Value& object, const char* key) const;
    float _float(const Value& object, const char* key, float fallback) const;
    int _int(const Value& object, const char* key, int fallback, int min, int max) const;
    bool _bool(const Value& object, const char* key, bool fallback) const;
    std::string _string(const Value& object, const char* key, const std::string& fallback = std::string()) const;
    const Value* _array(const Value& object, const char* key) const;
    const Value* _object(const Value& object, const char* key) const;
    float _number(const Value& value, const char* what) const;
    int _integer(const Value& value, const char* what, int min, int max) const;
    void _floats(const Value& array, const char* what, std::vector<float>& out) const;

    // Parts that the binary form stores differently.
    virtual void _readTransform(const Value& object, Transform& transform, bool display);
    virtual void _readSkinSlots(const Value& skin, SkinData* skinData);
    virtual void _readMeshGeometry(const Value& display, MeshDisplayData* mesh);
    virtual void _readPolygonGeometry(const Value& display, PolygonBoundingBoxData* polygon);
    virtual void _readAnimationTimelines(const Value& animation, AnimationData* animationData);
    virtual ActionType _actionType(const Value& action, std::string& name);

    void _readArmature(const Value& armature);
    void _readBone(const Value& bone);
    void _readSlot(const Value& slot);
    void _readIkConstraint(const Value& ik);
    void _readSkin(const Value& skin);
    void _readSlotDisplays(const std::string& slotName, const Value& displays, SkinData* skinData);
    DisplayData* _readDisplay(const Value& display);
    void _readAnimation(const Value& animation);
    ActionData* _readAction(const Value& action);
    void _readActions(const Value* actions, std::vector<ActionData*>& out);
    UserData* _readUserData(const Value* userData);
    void _resolveArmatures();

    // Geometry shared by both forms, written into the data's arrays (see VerticesData).
    struct Influence {
        unsigned bone;  // index into the armature's bone list as read
        float weight;
        float x, y;     // the vertex in the bone's space at bind time
    };
    void _writeMesh(MeshDisplayData* mesh, const std::vector<float>& vertices, const std::vector<float>& uvs,
                    const std::vector<unsigned>& triangles, const std::vector<unsigned>* influenceCounts,
                    const std::vector<Influence>* influences);
    void _writePolygon(PolygonBoundingBoxData* polygon, const std::vector<float>& vertices);

    // Timeline building, shared by both forms.
    TimelineData* _newTimeline(TimelineType type, unsigned valueCount);
    KeyFrame& _addKey(TimelineData* timeline, unsigned position);
    void _finishTimeline(TimelineData* timeline);
    // Each deform timeline of an animation with the mesh it names (in a scope naming it).
    void _forEachDeform(const Value& animation,
                        const std::function<void(const Value&, const MeshDisplayData*, const std::string&)>& body);
    void _checkAction(unsigned index) const;
    unsigned _deformValueCount(const MeshDisplayData* mesh) const;
    MeshDisplayData* _findMesh(const std::string& skin, const std::string& slot, const std::string& name) const;
    void _checkZOrder(const std::vector<int32_t>& pairs) const;
    void _addTimeline(AnimationData* animation, TimelineData* timeline);

    bool _checkVersion = true;  // the binary header's version is not compared
    unsigned _absentDuration = 1;  // frames of an animation without "duration" (binary headers leave 0 out)
    DragonBonesData* _data = nullptr;
    ArmatureData* _armature = nullptr;
    AnimationData* _animation = nullptr;
    float _scale = 1.0f;
    std::vector<BoneData*> _bonesAsRead;  // the armature's bones in the order read
    struct PendingShare {
        MeshDisplayData* mesh;
        std::string source;
    };
    std::vector<PendingShare> _pendingShares;
    std::vector<std::pair<const char*, std::string>> _context;  // for error messages
    struct Scope {
        Scope(JSONDataParser* parser, const char* kind, const std::string& name);
        ~Scope();
        JSONDataParser* parser;
    };
    // Per skinned mesh read from JSON: for each influence, the linear part of
    // inverse(bone bind matrix) x slot bind matrix, which turns a deform offset into the bone's space.
    std::vector<std::pair<const MeshDisplayData*, std::vector<float>>> _meshBinds;
    void _readColor(const Value& color, float* values) const;

private:
    // Builds the JSON-only parts.
    void _readTween(const Value& frame, TimelineData* timeline, KeyFrame& key, unsigned duration);
    unsigned _readKeys(const Value& frames, TimelineData* timeline, bool tweened,
                        const std::function<void(const Value&, KeyFrame&)>& values);
    void _unrollRotation(TimelineData* timeline, const std::vector<int>& clockwise) const;
};

}  // namespace dragonBones
