/*
 * Implements the armature slot: init binds it to its slot data, its armature and the adapter's
 * image and mesh displays, and it keeps a display list plus parallel display-data and texture
 * lists, of which the entry at _displayIndex is shown. Setters only raise dirty flags; update()
 * consumes them, refreshing the shown display first and then calling the adapter hooks for
 * visibility, blend mode, colour, mesh vertices and matrix. Animation states feed colour and
 * deform values through blendColor and blendDeform under a frame stamp, and finishBlend turns the
 * mixed sums into the colour transform and deform offsets, which the next update applies.
 * DeformVertices holds the shown mesh's data, its offsets and, for a skinned mesh, the armature
 * bones that move it. Hit tests map points through the inverse of the global matrix into the
 * bounding box's own space.
 */
#include "engine/skeletal/dragonbones-runtime/Slot.h"

#include <algorithm>
#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"

namespace dragonBones {

namespace {

// getName returns a reference, so a slot without data needs a string that outlives the call.
const std::string kNoSlotName;

// Exact comparisons; an identity display transform lets _updateGlobalTransformMatrix skip the
// extra matrix product.
bool isIdentity(const Transform& transform) {
    return transform.x == 0.0f && transform.y == 0.0f && transform.rotation == 0.0f && transform.skew == 0.0f &&
           transform.scaleX == 1.0f && transform.scaleY == 1.0f;
}

}  // namespace

// Resolves, for each bone of the mesh's weight record, the armature's Bone: first by identical
// BoneData, then by name. bones ends with the record's length and order, null where no bone is
// found. Clearing offsets restarts the deform from zero, and verticesDirty makes the next update
// rebuild the vertices. A null mesh, a mesh without weights or a null armature leaves bones empty.
void DeformVertices::init(const VerticesData* value, Armature* armature) {
    meshData = value;
    verticesDirty = true;
    offsets.clear();
    bones.clear();
    if (!value || !value->weight || !armature) return;
    for (const BoneData* boneData : value->weight->bones) {
        Bone* found = nullptr;
        for (Bone* bone : armature->getBones()) {
            if (bone->getBoneData() == boneData) {
                found = bone;
                break;
            }
        }
        // A bone built from another BoneData instance but carrying the same name still counts.
        if (!found && boneData) found = armature->getBone(boneData->name);
        bones.push_back(found);
    }
}

// True when any resolved bone carries the armature's current stamp; null entries are skipped and
// an empty list gives false.
bool DeformVertices::bonesMoved(unsigned stamp) const {
    for (const Bone* bone : bones) {
        if (bone && bone->_updatedStamp == stamp) return true;
    }
    return false;
}

void DeformVertices::resetForPool() {
    verticesDirty = false;
    offsets.clear();
    bones.clear();
    meshData = nullptr;
}

// Runs once: a slot that already has data, or a call with null slot data or armature, changes
// nothing. Every dirty flag except the z-order one is raised at the end, so the first update runs
// each hook.
void Slot::init(const SlotData* slotData, Armature* armature, void* rawDisplay, void* meshDisplay) {
    if (_slotData || !slotData || !armature) return;
    _slotData = slotData;
    _armature = armature;
    _rawDisplay = rawDisplay;
    _meshDisplay = meshDisplay;
    _parent = slotData->parent ? armature->getBone(slotData->parent->name) : nullptr;
    _blendMode = slotData->blendMode;
    _zOrder = slotData->zOrder;
    _colorTransform = slotData->color ? *slotData->color : SlotData::DEFAULT_COLOR;
    armature->_addSlot(this);
    onDisplayAttached();
    _displayDirty = _visibleDirty = _blendModeDirty = _colorDirty = _transformDirty = true;
}

const std::string& Slot::getName() const { return _slotData ? _slotData->name : kNoSlotName; }

void Slot::update(int cacheFrameIndex) {
    (void)cacheFrameIndex;
    // Bones updated in this same armature update carry this stamp; it drives both the skinned-mesh
    // check and the parent check below.
    const unsigned stamp = _armature->_updateStamp;
    // The refresh comes first: it can switch _display and raise the other flags that the steps
    // below read.
    if (_displayDirty) {
        _displayDirty = false;
        _refreshDisplay();
    }
    _zOrderDirty = false;  // the armature re-sorts its slots
    // With nothing shown the remaining flags stay raised and are handled once a display appears.
    if (!_display) return;
    if (_visibleDirty) {
        _visibleDirty = false;
        syncVisible();
    }
    if (_blendModeDirty) {
        _blendModeDirty = false;
        propagateBlendMode();
    }
    if (_colorDirty) {
        _colorDirty = false;
        updateColorBytes();
    }
    // Only the adapter's own mesh display takes the deform path; a mesh shown through another
    // display object falls through to the matrix.
    if (_deformVertices && _deformVertices->meshData && _display == _meshDisplay) {
        const bool skinned = _deformVertices->meshData->weight != nullptr;
        if (_deformVertices->verticesDirty || (skinned && _deformVertices->bonesMoved(stamp))) {
            _deformVertices->verticesDirty = false;
            updateMeshVertices();
        }
        // _transformDirty stays raised here, so the matrix hook runs once a non-skinned display is
        // shown again.
        if (skinned) return;  // placed by its bones, not by the slot's matrix
    }
    // A parent bone that moved in this update moves the slot even when nothing on the slot
    // changed.
    if (_parent && _parent->_updatedStamp == stamp) _transformDirty = true;
    if (_transformDirty) {
        _transformDirty = false;
        _updateGlobalTransformMatrix();
        updateLocalMatrix();
    }
}

void Slot::_updateGlobalTransformMatrix() {
    // The bone's global matrix, with the shown display's own transform applied first.
    if (_parent) {
        globalTransformMatrix = _parent->globalTransformMatrix;
    } else {
        globalTransformMatrix.identity();
    }
    if (_displayData && !isIdentity(_displayData->transform)) {
        Matrix local;
        _displayData->transform.toMatrix(local);
        local.premultiply(globalTransformMatrix);
        globalTransformMatrix = local;
    }
    _globalStale = true;
}

void Slot::updateTransformAndMatrix() {
    // The matrix only: the hooks still see the transform as dirty at the next update.
    _updateGlobalTransformMatrix();
}

// The refresh raises the other flags only if the shown display actually changed.
void Slot::invalidUpdate() {
    _displayDirty = true;
    _transformDirty = true;
}

// Takes the entry at _displayIndex from each of the three lists separately; an index outside a
// list leaves that part null, so -1 or a too-large index shows nothing. For an armature entry the
// shown object is the child armature's own display.
void Slot::_refreshDisplay() {
    const int index = _displayIndex;
    void* display = nullptr;
    Armature* child = nullptr;
    DisplayData* data = nullptr;
    TextureData* texture = nullptr;
    if (index >= 0) {
        const std::size_t i = static_cast<std::size_t>(index);
        if (i < _displayDataList.size()) data = _displayDataList[i];
        if (i < _textureDataList.size()) texture = _textureDataList[i];
        if (i < _displayList.size()) {
            const auto& entry = _displayList[i];
            if (entry.second == DisplayType::Armature) {
                child = static_cast<Armature*>(entry.first);
                display = child ? child->getDisplay() : nullptr;
            } else {
                display = entry.first;
            }
        }
    }
    // Only image and mesh data use a texture; other kinds drop it.
    if (data && data->type != DisplayType::Image && data->type != DisplayType::Mesh) texture = nullptr;
    if (data && data->type == DisplayType::BoundingBox) display = nullptr;  // never drawn

    // Must be computed before the fields below are overwritten.
    const bool changed = display != _display || data != _displayData || texture != _textureData ||
                         child != _childArmature;
    _display = display;
    _displayData = data;
    _textureData = texture;
    _childArmature = child;
    _boundingBoxData =
        data && data->type == DisplayType::BoundingBox ? static_cast<BoundingBoxDisplayData*>(data)->boundingBox : nullptr;

    const VerticesData* vertices =
        data && data->type == DisplayType::Mesh ? &static_cast<MeshDisplayData*>(data)->vertices : nullptr;
    // The pooled DeformVertices is made on the first mesh and kept afterwards; showing a non-mesh
    // only clears it.
    if (vertices) {
        if (!_deformVertices) _deformVertices = BaseObject::takeFromPool<DeformVertices>();
        const VerticesData* shown = _deformVertices ? _deformVertices->meshData : nullptr;
        // Same vertex buffer and offset means the same geometry: the offsets and bones are kept
        // and only meshData moves, unless the new mesh is shared without inheriting the deform.
        if (shown && shown != vertices && shown->data == vertices->data && shown->offset == vertices->offset &&
            (!vertices->isShared || vertices->inheritDeform)) {
            // Another display of the same geometry (a shared mesh): the deform carries over.
            _deformVertices->meshData = vertices;
            _deformVertices->verticesDirty = true;
        } else if (_deformVertices && shown != vertices) {
            _deformVertices->init(vertices, _armature);
        }
    } else if (_deformVertices) {
        // meshData becomes null, so update skips the deform path.
        _deformVertices->init(nullptr, nullptr);
    }

    // Pivot of an image, for the adapter that draws the region as a quad from (0, 0) to
    // (width, height) with y up: _pivotX is measured from the region's left edge, _pivotY from
    // its bottom edge, so that the pivot lands on the slot's origin. A trimmed region is placed
    // within its untrimmed frame.
    _pivotX = _pivotY = 0.0f;
    if (data && data->type == DisplayType::Image && texture) {
        const Point& pivot = static_cast<ImageDisplayData*>(data)->pivot;
        const Rectangle& region = texture->region;
        // Example: pivot (0.5, 0.5), untrimmed 100 x 80 region: _pivotX = 50, _pivotY = 80 - 0 -
        // 40 = 40. Trimmed into a frame at (-10, -6) sized 120 x 100: _pivotX = 60 - 10 = 50,
        // _pivotY = (80 + 6) - 50 = 36.
        float frameX = 0.0f, frameY = 0.0f, frameWidth = region.width, frameHeight = region.height;
        if (texture->frame) {
            frameX = texture->frame->x;
            frameY = texture->frame->y;
            frameWidth = texture->frame->width;
            frameHeight = texture->frame->height;
        }
        _pivotX = pivot.x * frameWidth + frameX;
        _pivotY = (region.height - frameY) - pivot.y * frameHeight;
    }

    // A new display re-runs every hook; a child armature gets this slot as parent and a full
    // invalidation.
    if (changed) {
        _transformDirty = _visibleDirty = _blendModeDirty = _colorDirty = true;
        if (_childArmature) {
            _childArmature->_parent = this;
            _childArmature->invalidUpdate();
        }
    }
    // Runs at each refresh showing the slot's own image or mesh display, changed or not.
    if (_display && (_display == _rawDisplay || _display == _meshDisplay)) rebuildFrameGeometry();
}

// Only marks the display dirty; the new index shows at the next update.
void Slot::setDisplayIndex(int value) {
    if (_displayIndex == value) return;
    _displayIndex = value;
    _displayDirty = true;
}

// Child armatures dropped from the list are detached and returned; those in the new list get this
// slot as parent and a nesting one deeper than the slot's armature (1 without one). The data lists
// are padded with nulls to the new length but never shrink.
void Slot::setDisplayList(const std::vector<std::pair<void*, DisplayType>>& value) {
    // Child armatures that leave the list go back to the pool.
    for (const auto& old : _displayList) {
        if (old.second != DisplayType::Armature || !old.first) continue;
        bool kept = false;
        for (const auto& next : value) kept = kept || (next.second == DisplayType::Armature && next.first == old.first);
        if (!kept) {
            auto* armature = static_cast<Armature*>(old.first);
            if (armature == _childArmature) _childArmature = nullptr;
            armature->_parent = nullptr;
            armature->returnToPool();
        }
    }
    _displayList = value;
    for (const auto& entry : _displayList) {
        if (entry.second == DisplayType::Armature && entry.first) {
            auto* armature = static_cast<Armature*>(entry.first);
            armature->_parent = this;
            armature->_nesting = _armature ? _armature->_nesting + 1 : 1;
        }
    }
    if (_displayDataList.size() < _displayList.size()) _displayDataList.resize(_displayList.size(), nullptr);
    if (_textureDataList.size() < _displayList.size()) _textureDataList.resize(_displayList.size(), nullptr);
    _displayDirty = true;
}

// Copies the pointed-to list; textures all reset to null. A null pointer empties both lists.
void Slot::setRawDisplayDatas(const std::vector<DisplayData*>* value) {
    _rawDisplayDataList = value;
    _displayDataList.clear();
    _textureDataList.clear();
    if (value) _displayDataList = *value;
    _textureDataList.resize(_displayDataList.size(), nullptr);
    _displayDirty = true;
}

// Example: 2 display objects and 3 display data give 3.
std::size_t Slot::getDisplayCount() const { return std::max(_displayList.size(), _displayDataList.size()); }

// Accepts 0 through count inclusive: with count 3, indices 0 to 3 pass, while 4 or any negative
// index is refused and reported.
bool Slot::_acceptsDisplayAt(int index, const char* what) const {
    const std::size_t count = getDisplayCount();
    if (index >= 0 && static_cast<std::size_t>(index) <= count) return true;
    reportRefusal("slot \"" + getName() + "\": " + what + " at display index " + std::to_string(index) +
                  " refused: the slot has " + std::to_string(count) +
                  " displays, and one goes into one of them or one past the last");
    return false;
}

// A negative index means the shown one, or 0 when nothing is shown. Lists grow by at most one
// entry. The texture's atlas is handed to the armature, and only a change at the shown index marks
// the display dirty.
void Slot::replaceDisplayData(DisplayData* value, int displayIndex, TextureData* texture) {
    if (displayIndex < 0) displayIndex = _displayIndex < 0 ? 0 : _displayIndex;
    if (!_acceptsDisplayAt(displayIndex, "display data")) return;
    const std::size_t i = static_cast<std::size_t>(displayIndex);
    if (_displayDataList.size() <= i) _displayDataList.resize(i + 1, nullptr);
    if (_textureDataList.size() <= i) _textureDataList.resize(i + 1, nullptr);
    _displayDataList[i] = value;
    _textureDataList[i] = texture;
    if (texture && texture->parent && _armature) _armature->_useTextureAtlas(texture->parent);
    if (displayIndex == _displayIndex) _displayDirty = true;
}

// Works on a copy so setDisplayList can compare old and new entries and return a child armature
// that drops out. Padding entries are null images; with nothing shown, index 0 becomes the shown
// one.
void Slot::setDisplay(void* value, DisplayType displayType) {
    const int index = _displayIndex < 0 ? 0 : _displayIndex;
    if (!_acceptsDisplayAt(index, "a display")) return;
    std::vector<std::pair<void*, DisplayType>> list = _displayList;
    if (list.size() <= static_cast<std::size_t>(index)) list.resize(static_cast<std::size_t>(index) + 1, {nullptr, DisplayType::Image});
    list[static_cast<std::size_t>(index)] = {value, displayType};
    setDisplayList(list);
    if (_displayIndex < 0) setDisplayIndex(index);
}

// Passing null stores a null armature entry, and setDisplayList returns the previous child
// armature to its pool.
void Slot::setChildArmature(Armature* value) {
    if (_childArmature == value) return;
    setDisplay(value, DisplayType::Armature);
}

// Entries are nulled rather than removed, so other displays keep their indices; the armature
// itself is not returned.
void Slot::_forgetChildArmature(const Armature* armature) {
    if (!armature) return;
    for (auto& entry : _displayList) {
        if (entry.second == DisplayType::Armature && entry.first == armature) entry.first = nullptr;
    }
    if (_childArmature == armature) {
        _childArmature = nullptr;
        _display = nullptr;
    }
    _displayDirty = true;
}

void Slot::setVisible(bool value) { _visible = value; }

// Marks the armature's slot order dirty so it re-sorts its slots.
void Slot::_setZorder(int value) {
    if (_zOrder == value) return;
    _zOrder = value;
    _zOrderDirty = true;
    if (_armature) _armature->_slotsDirty = true;
}

// An equal colour raises no flag, so the colour hook is not re-run.
void Slot::_setColor(const ColorTransform& value) {
    if (_colorTransform == value) return;
    _colorTransform = value;
    _colorDirty = true;
}

// The matrix is recomputed first because a hit test can run between updates; the inverse takes the
// point into the display's local space, where the box's vertices lie.
bool Slot::containsPoint(float x, float y) {
    if (!_boundingBoxData) return false;
    _updateGlobalTransformMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point local;
    inverse.transformPoint(x, y, local);
    return _boundingBoxData->containsPoint(local.x, local.y);
}

int Slot::intersectsSegment(float startX, float startY, float endX, float endY, Point* startIntersection,
                            Point* endIntersection, Point* normalAngles) {
    if (!_boundingBoxData) return 0;
    // 1. The segment in the box's space.
    _updateGlobalTransformMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point localStart, localEnd;
    inverse.transformPoint(startX, startY, localStart);
    inverse.transformPoint(endX, endY, localEnd);
    // 2. The crossings there, taken back to the armature's space.
    Point localStartIntersection, localEndIntersection, localNormalAngles;
    const int count = _boundingBoxData->intersectsSegment(localStart.x, localStart.y, localEnd.x, localEnd.y,
                                                          &localStartIntersection, &localEndIntersection,
                                                          &localNormalAngles);
    // With no crossing the output points are left untouched.
    if (count > 0) {
        if (startIntersection) {
            const Point& local = localStartIntersection;
            globalTransformMatrix.transformPoint(local.x, local.y, *startIntersection);
        }
        if (endIntersection) {
            const Point& local = localEndIntersection;
            globalTransformMatrix.transformPoint(local.x, local.y, *endIntersection);
        }
        if (normalAngles) {
            // A normal turns with the slot: map its direction through the matrix.
            Point normal;
            // Angles are rebuilt with atan2 from the mapped unit vector, so a rotated or skewed
            // slot turns the normal: a local angle of 0 on a slot rotated 90 degrees comes back as
            // about pi/2.
            globalTransformMatrix.transformPoint(std::cos(localNormalAngles.x), std::sin(localNormalAngles.x), normal,
                                                 true);
            normalAngles->x = std::atan2(normal.y, normal.x);
            globalTransformMatrix.transformPoint(std::cos(localNormalAngles.y), std::sin(localNormalAngles.y), normal,
                                                 true);
            normalAngles->y = std::atan2(normal.y, normal.x);
        }
    }
    return count;
}

void Slot::blendColor(unsigned stamp, int layer, float weight, bool additive, const float* values) {
    const ColorTransform& setup = _slotData && _slotData->color ? *_slotData->color : SlotData::DEFAULT_COLOR;
    const float base[8] = {setup.alphaMultiplier, setup.redMultiplier, setup.greenMultiplier, setup.blueMultiplier,
                           static_cast<float>(setup.alphaOffset), static_cast<float>(setup.redOffset),
                           static_cast<float>(setup.greenOffset), static_cast<float>(setup.blueOffset)};
    if (additive) {
        if (_colorAdditiveStamp != stamp) {
            _colorAdditiveStamp = stamp;
            std::fill(_colorAdditive, _colorAdditive + 8, 0.0f);
        }
        for (int i = 0; i < 8; ++i) _colorAdditive[i] += (values[i] - base[i]) * weight;
        return;
    }
    // Read before contribute, so it reflects only the states mixed before this one in the frame.
    const bool firstOfFrame = !_colorBlend.touched(stamp);
    const float effectiveWeight = _colorBlend.contribute(stamp, layer, weight);
    if (firstOfFrame) std::fill(_colorSum, _colorSum + 8, 0.0f);
    // A weight mixed down to zero still clears the sums at frame start but adds nothing.
    if (effectiveWeight <= 0.0f) return;
    for (int i = 0; i < 8; ++i) _colorSum[i] += (values[i] - base[i]) * effectiveWeight;
}

// Same scheme as blendColor, on interpolated key values. A call whose count differs from the sum's
// length in the same frame is dropped; without DeformVertices nothing is mixed.
void Slot::blendDeform(unsigned stamp, int layer, float weight, bool additive, const float* from, const float* to,
                       float progress, unsigned count) {
    if (!_deformVertices) return;
    if (additive) {
        if (_deformAdditiveStamp != stamp) {
            _deformAdditiveStamp = stamp;
            _deformAdditive.assign(count, 0.0f);
        }
        if (_deformAdditive.size() != count) return;
        for (unsigned i = 0; i < count; ++i) _deformAdditive[i] += (from[i] + (to[i] - from[i]) * progress) * weight;
        return;
    }
    const bool firstOfFrame = !_deformBlend.touched(stamp);
    const float effectiveWeight = _deformBlend.contribute(stamp, layer, weight);
    if (firstOfFrame) _deformSum.assign(count, 0.0f);
    if (effectiveWeight <= 0.0f || _deformSum.size() != count) return;
    for (unsigned i = 0; i < count; ++i) _deformSum[i] += (from[i] + (to[i] - from[i]) * progress) * effectiveWeight;
}

// Call once per frame after every state has blended. The normal sums are scaled by the normalizer,
// additive sums added as they are; offsets round to integers (10.5 gives 11, -0.4 gives 0).
// _colorAnimated grants one extra pass after the animation stops so the setup colour comes back.
void Slot::finishBlend(unsigned stamp) {
    // Colour: the setup colour plus the mixed changes; back to the setup colour once no state
    // animates it.
    const bool colorBlended = _colorBlend.touched(stamp);
    const bool colorAdded = _colorAdditiveStamp == stamp;
    if (colorBlended || colorAdded || _colorAnimated) {
        const ColorTransform& setup = _slotData && _slotData->color ? *_slotData->color : SlotData::DEFAULT_COLOR;
        float values[8] = {setup.alphaMultiplier, setup.redMultiplier, setup.greenMultiplier, setup.blueMultiplier,
                           static_cast<float>(setup.alphaOffset), static_cast<float>(setup.redOffset),
                           static_cast<float>(setup.greenOffset), static_cast<float>(setup.blueOffset)};
        if (colorBlended) {
            const float normalizer = _colorBlend.normalizer();
            for (int i = 0; i < 8; ++i) values[i] += _colorSum[i] * normalizer;
        }
        if (colorAdded) {
            for (int i = 0; i < 8; ++i) values[i] += _colorAdditive[i];
        }
        ColorTransform color;
        color.alphaMultiplier = values[0];
        color.redMultiplier = values[1];
        color.greenMultiplier = values[2];
        color.blueMultiplier = values[3];
        color.alphaOffset = static_cast<int>(std::lround(values[4]));
        color.redOffset = static_cast<int>(std::lround(values[5]));
        color.greenOffset = static_cast<int>(std::lround(values[6]));
        color.blueOffset = static_cast<int>(std::lround(values[7]));
        _setColor(color);
        _colorAnimated = colorBlended || colorAdded;
    }

    // Deform: the mixed offsets; back to no offset once no state animates the mesh.
    if (!_deformVertices) return;
    const bool deformBlended = _deformBlend.touched(stamp);
    const bool deformAdded = _deformAdditiveStamp == stamp;
    std::vector<float>& offsets = _deformVertices->offsets;
    if (deformBlended || deformAdded) {
        // With both kinds present the normal sum sets the length; additive values beyond it are
        // dropped.
        const std::size_t count = deformBlended ? _deformSum.size() : _deformAdditive.size();
        // A length change restarts the offsets from zero and forces a vertex rebuild.
        if (offsets.size() != count) {
            offsets.assign(count, 0.0f);
            _deformVertices->verticesDirty = true;
        }
        const float normalizer = _deformBlend.normalizer();
        for (std::size_t i = 0; i < count; ++i) {
            float value = deformBlended ? _deformSum[i] * normalizer : 0.0f;
            if (deformAdded && i < _deformAdditive.size()) value += _deformAdditive[i];
            // Only a real change marks the vertices dirty, sparing the adapter a rebuild.
            if (offsets[i] != value) {
                offsets[i] = value;
                _deformVertices->verticesDirty = true;
            }
        }
        _deformAnimated = true;
    } else if (_deformAnimated) {
        _deformAnimated = false;
        std::fill(offsets.begin(), offsets.end(), 0.0f);
        _deformVertices->verticesDirty = true;
    }
}

// Every child armature is detached and returned, and the list emptied.
void Slot::_releaseChildArmatures() {
    for (const auto& entry : _displayList) {
        if (entry.second == DisplayType::Armature && entry.first) {
            auto* armature = static_cast<Armature*>(entry.first);
            armature->_parent = nullptr;
            armature->returnToPool();
        }
    }
    _displayList.clear();
}

// Children and the deform object are returned and onDisplayDetached runs (only after a successful
// init) while the slot's fields still hold their values; the fields are cleared only after that.
void Slot::resetForPool() {
    _releaseChildArmatures();
    if (_deformVertices) _deformVertices->returnToPool();
    if (_armature) onDisplayDetached();
    TransformObject::resetForPool();
    displayController.clear();
    _displayDirty = _zOrderDirty = _visibleDirty = _blendModeDirty = _colorDirty = _transformDirty = false;
    _visible = true;
    _blendMode = BlendMode::Normal;
    _displayIndex = -1;
    _zOrder = 0;
    _pivotX = _pivotY = 0.0f;
    _colorTransform.identity();
    _slotData = nullptr;
    _displayData = nullptr;
    _textureData = nullptr;
    _boundingBoxData = nullptr;
    _deformVertices = nullptr;
    _rawDisplay = nullptr;
    _meshDisplay = nullptr;
    _display = nullptr;
    _childArmature = nullptr;
    _displayStamp = 0;
    _displayDataList.clear();
    _textureDataList.clear();
    _rawDisplayDataList = nullptr;
    _colorBlend = BlendState();
    std::fill(_colorSum, _colorSum + 8, 0.0f);
    std::fill(_colorAdditive, _colorAdditive + 8, 0.0f);
    _colorAdditiveStamp = 0;
    _colorAnimated = false;
    _deformBlend = BlendState();
    _deformSum.clear();
    _deformAdditive.clear();
    _deformAdditiveStamp = 0;
    _deformAnimated = false;
}

}  // namespace dragonBones
