#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/skeletal/dragonbones-runtime/BlendState.h"
#include "engine/skeletal/dragonbones-runtime/DragonBones.h"
#include "engine/skeletal/dragonbones-runtime/TransformObject.h"

namespace dragonBones {

class BoundingBoxData;
class DisplayData;
class SlotData;
class TextureData;
class VerticesData;

// The deform vertices of the mesh a slot shows: its mesh data, the deform offsets and the bones.
class DeformVertices : public BaseObject {
    DRAGONBONES_POOLED_CLASS(DeformVertices)

public:
    bool verticesDirty = false;  // the mesh or its offsets changed since the adapter last placed it
    // Offsets added to the mesh: one x, y pair per vertex, or per influence of a skinned mesh (in
    // the influencing bone's space). Empty until a deform key reaches the mesh.
    std::vector<float> offsets;
    // For a skinned mesh: the bones of its weight record, in the record's order (null where the
    // armature lacks the bone).
    std::vector<Bone*> bones;
    const VerticesData* meshData = nullptr;

    void init(const VerticesData* value, Armature* armature);
    // Whether a bone of the skinned mesh moved in the armature's current update.
    bool bonesMoved(unsigned stamp) const;

protected:
    void resetForPool() override;
};

// A slot of an armature: draws one display of its list on its bone. The engine's adapter
// subclasses it and turns it into geometry through the hooks below.
class Slot : public TransformObject {
public:
    std::string displayController;  // when set, only the animation state of that name changes the display

    // At the armature's build: slotData, armature, and the adapter's display objects for images
    // (rawDisplay) and meshes (meshDisplay).
    void init(const SlotData* slotData, Armature* armature, void* rawDisplay, void* meshDisplay);
    // The per-frame update of the armature (see Armature::advanceTime).
    void update(int cacheFrameIndex);
    void updateTransformAndMatrix();
    void invalidUpdate();

    // The display list. Each entry is the display object for an image or a mesh, or a child
    // Armature for an armature display.
    const std::vector<std::pair<void*, DisplayType>>& getDisplayList() const { return _displayList; }
    void setDisplayList(const std::vector<std::pair<void*, DisplayType>>& value);
    // The display data of each entry; replaceDisplayData puts data at index (-1: the shown one).
    void setRawDisplayDatas(const std::vector<DisplayData*>* value);
    const std::vector<DisplayData*>* getRawDisplayDataList() const { return _rawDisplayDataList; }
    void replaceDisplayData(DisplayData* value, int displayIndex = -1, TextureData* texture = nullptr);
    // The shown display object; setDisplay replaces the shown entry (a child armature is passed as
    // its Armature with DisplayType::Armature).
    void* getDisplay() const { return _display; }
    void setDisplay(void* value, DisplayType displayType);
    // The displays the slot has: the longer of its display list and its display data list. A
    // display or its data goes into one of them or one past the last (the lists grow by one): an
    // index beyond that is refused with a log line (see _acceptsDisplayAt).
    std::size_t getDisplayCount() const;
    // Whether a display (what names it for the log line) may go at index; logs why not.
    bool _acceptsDisplayAt(int index, const char* what) const;
    int getDisplayIndex() const { return _displayIndex; }
    // An index outside the display list (-1 included) shows nothing.
    void setDisplayIndex(int value);
    Armature* getChildArmature() const { return _childArmature; }
    void setChildArmature(Armature* value);
    // The child armature is going (disposed, or returned to its pool by another owner): the slot's
    // display list lets go of it without returning it, and the slot shows nothing in its place.
    void _forgetChildArmature(const Armature* armature);

    // Hit tests in the armature's space against the shown bounding-box display.
    bool containsPoint(float x, float y);
    int intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection = nullptr,
                          Point* endIntersection = nullptr, Point* normalAngles = nullptr);
    BoundingBoxData* getBoundingBoxData() const { return _boundingBoxData; }

    const SlotData* getSlotData() const { return _slotData; }
    const std::string& getName() const;
    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    // Draw order within the armature (applied at its next update).
    void _setZorder(int value);
    // Runs the colour hook now.
    void _updateColor() { updateColorBytes(); }
    // Sets the colour transform (applied at the next update).
    void _setColor(const ColorTransform& value);

    // Mixing of the animation states (see Animation::advanceTime).
    void blendColor(unsigned stamp, int layer, float weight, bool additive, const float* values);
    // Mixes the deform values between two keys (from + (to - from) x progress).
    void blendDeform(unsigned stamp, int layer, float weight, bool additive, const float* from, const float* to,
                     float progress, unsigned count);
    void finishBlend(unsigned stamp);

protected:
    // Hooks for the engine's adapter, in the order an update calls them.
    // The slot joins (onDisplayAttached) or leaves (onDisplayDetached) its armature.
    virtual void onDisplayAttached() = 0;
    virtual void onDisplayDetached() = 0;
    // The shown display changed to the slot's own image or mesh display: rebuild the geometry.
    virtual void rebuildFrameGeometry() = 0;
    // The mesh's deform offsets changed, or a bone of the skinned mesh moved.
    virtual void updateMeshVertices() = 0;
    // globalTransformMatrix changed (not called for skinned meshes).
    virtual void updateLocalMatrix() = 0;
    // The adapter's local matrix goes back to identity (skinned meshes are placed by their bones).
    virtual void resetLocalMatrix() = 0;
    virtual void syncVisible() = 0;
    virtual void propagateBlendMode() = 0;
    virtual void updateColorBytes() = 0;

    void resetForPool() override;

private:
    void _refreshDisplay();
    void _releaseChildArmatures();
    void _updateGlobalTransformMatrix();

public:
    // Runtime state, read by the armature and the engine's adapters.
    bool _displayDirty = false;
    bool _zOrderDirty = false;
    bool _visibleDirty = false;
    bool _blendModeDirty = false;
    bool _colorDirty = false;
    bool _transformDirty = false;
    bool _visible = true;
    BlendMode _blendMode = BlendMode::Normal;
    int _displayIndex = -1;
    int _zOrder = 0;
    float _pivotX = 0.0f;  // from the image's left edge to its pivot
    float _pivotY = 0.0f;  // from the image's bottom edge to its pivot (see Slot.cpp)
    ColorTransform _colorTransform;
    const SlotData* _slotData = nullptr;
    DisplayData* _displayData = nullptr;
    TextureData* _textureData = nullptr;
    BoundingBoxData* _boundingBoxData = nullptr;
    DeformVertices* _deformVertices = nullptr;
    void* _rawDisplay = nullptr;
    void* _meshDisplay = nullptr;
    void* _display = nullptr;
    Armature* _childArmature = nullptr;
    unsigned _displayStamp = 0;  // the animation frame that last set the display index

private:
    std::vector<std::pair<void*, DisplayType>> _displayList;
    std::vector<DisplayData*> _displayDataList;
    std::vector<TextureData*> _textureDataList;
    const std::vector<DisplayData*>* _rawDisplayDataList = nullptr;
    BlendState _colorBlend;
    float _colorSum[8] = {};
    float _colorAdditive[8] = {};
    unsigned _colorAdditiveStamp = 0;
    bool _colorAnimated = false;
    BlendState _deformBlend;
    std::vector<float> _deformSum;
    std::vector<float> _deformAdditive;
    unsigned _deformAdditiveStamp = 0;
    bool _deformAnimated = false;
};

}  // namespace dragonBones
