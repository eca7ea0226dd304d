#include "engine/skeletal/dragonbones/EngineSlot.h"

#include <algorithm>
#include <cmath>

#include "engine/skeletal/dragonbones-runtime/Armature.h"
#include "engine/skeletal/dragonbones-runtime/ArmatureData.h"
#include "engine/skeletal/dragonbones-runtime/Bone.h"
#include "engine/skeletal/dragonbones-runtime/DisplayData.h"
#include "engine/skeletal/dragonbones-runtime/DragonBonesData.h"
#include "engine/renderer/MiddlewareTexture.h"
#include "engine/skeletal/dragonbones-runtime/TextureAtlasData.h"
#include "engine/skeletal/dragonbones/EngineTextureAtlasData.h"

namespace dragonBones {

namespace {

// A multiplier as a byte: 0..1 maps to 0..255, truncated; values past the ends stay at them (a
// brightened slot keeps full colour instead of wrapping to dark).
uint8_t multiplierByte(float multiplier) {
    const float scaled = multiplier * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // NaN too
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

// The extent of a mesh's vertices, grown point by point. An extent that saw no point reads
// -999999 - 999999 wide and high.
struct Extent {
    float minX = 999999.0f, minY = 999999.0f, maxX = -999999.0f, maxY = -999999.0f;
    // A NaN coordinate changes nothing (as with fmin / fmax, without their library calls).
    void add(float x, float y) {
        minX = x < minX ? x : minX;
        minY = y < minY ? y : minY;
        maxX = x > maxX ? x : maxX;
        maxY = y > maxY ? y : maxY;
    }
    void emptySize(engine::Rect* r) const {
        r->size.width = maxX - minX;
        r->size.height = maxY - minY;
    }
    void store(engine::Rect* r) const { r->setRect(minX, minY, maxX - minX, maxY - minY); }
};

// The float offset of a mesh record (a negative 16-bit value stands for one past 32767).
int32_t floatOffset(int32_t value) { return value < 0 ? value + 65536 : value; }

}  // namespace

void boneMatrixOf(const Matrix& global, engine::Mat4* out) {
    out->setIdentity();
    out->m[0] = global.a;
    out->m[1] = -global.b;
    out->m[4] = -global.c;
    out->m[5] = global.d;
    out->m[12] = global.tx;
    out->m[13] = -global.ty;
}

void negateY(engine::Mat4* matrix) {
    for (int column = 0; column < 4; ++column) matrix->m[column * 4 + 1] = -matrix->m[column * 4 + 1];
}

bool EngineSlot::showsMesh() const {
    return _display == _meshDisplay && _deformVertices && _deformVertices->meshData &&
           _deformVertices->meshData->data;
}

const int32_t* EngineSlot::meshRecord(const float** floats, bool checkTriangles) const {
    if (!showsMesh()) return nullptr;
    const VerticesData* vertices = _deformVertices->meshData;
    const std::vector<int32_t>& ints = vertices->data->intArray;
    const std::vector<float>& floatArray = vertices->data->floatArray;
    const std::size_t at = vertices->offset;
    if (at + 4 > ints.size()) return nullptr;
    const int32_t* record = ints.data() + at;
    const int64_t vertexCount = record[0];
    const int64_t triangleCount = record[1];
    const int64_t first = floatOffset(record[2]);
    // A record that reaches past its arrays or indexes past its vertices is not drawn.
    if (vertexCount < 0 || vertexCount > 65536 || triangleCount < 0) return nullptr;
    if (static_cast<uint64_t>(first + vertexCount * 4) > floatArray.size()) return nullptr;
    if (at + 4 + static_cast<uint64_t>(triangleCount) * 3 > ints.size()) return nullptr;
    for (int64_t i = 0; checkTriangles && i < triangleCount * 3; ++i) {
        if (record[4 + i] < 0 || record[4 + i] >= vertexCount) return nullptr;
    }
    *floats = floatArray.data();
    return record;
}

void EngineSlot::resizeGeometry(int32_t vertexCount, int32_t indexCount) {
    if (_vertexCapacity < vertexCount) {
        _localVertices.reset(new SlotVertex[vertexCount]);
        _worldVertices.reset(new SlotVertex[vertexCount]);
        _vertexCapacity = vertexCount;
    }
    if (_indexCapacity < indexCount) {
        _indices.reset(new uint16_t[indexCount]);
        _indexCapacity = indexCount;
    }
    _vertexCount = vertexCount;
    _indexCount = indexCount;
}

void EngineSlot::rebuildGeometry(float tw, float th) {
    if (_displayIndex < 0 || !_textureData || !_display || !(tw > 0.0f) || !(th > 0.0f)) return;
    const Rectangle& region = _textureData->region;
    const float rx = region.x, ry = region.y, rw = region.width, rh = region.height;
    const bool rotated = _textureData->rotated;
    // A point (s, t) in 0..1 of the unrotated region. A rotated region is packed turned a quarter:
    // its page rectangle is rh wide and rw high, and (s, t) lies at (1 - t, s) of it.
    auto regionUV = [&](float s, float t, SlotVertex* vertex) {
        vertex->u = (rx + (rotated ? (1.0f - t) * rh : s * rw)) / tw;
        vertex->v = (ry + (rotated ? s * rw : t * rh)) / th;
    };
    const float scale = _armature && _armature->getArmatureData() ? _armature->getArmatureData()->scale : 1.0f;

    const float* floats = nullptr;
    const int32_t* record = meshRecord(&floats);
    if (showsMesh() && !record) {
        resizeGeometry(0, 0);  // a mesh whose record does not fit its arrays draws nothing
    } else if (record) {
        const int32_t vertexCount = record[0];
        const int32_t triangleCount = record[1];
        const float* positions = floats + floatOffset(record[2]);
        const float* uvs = positions + 2 * vertexCount;
        resizeGeometry(vertexCount, triangleCount * 3);
        Extent extent;
        for (int32_t i = 0; i < vertexCount; ++i) {
            SlotVertex& vertex = _localVertices[i];
            const float mu = uvs[2 * i], mv = uvs[2 * i + 1];
            // The same scale as the deformed positions, so a deform starting moves nothing.
            vertex.x = scale * positions[2 * i];
            vertex.y = -(scale * positions[2 * i + 1]);
            regionUV(mu, mv, &vertex);
            vertex.r = vertex.g = vertex.b = vertex.a = 255;
            extent.add(vertex.x, vertex.y);
        }
        extent.store(&_bounds);
        for (int32_t i = 0; i < triangleCount * 3; ++i) _indices[i] = static_cast<uint16_t>(record[4 + i]);
        if (_deformVertices->meshData->weight) resetLocalMatrix();
    } else {
        resizeGeometry(4, 6);
        // Corners 0..3: bottom left, bottom right, top left, top right (y up), as points (s, t) of
        // the region, which maps them as it maps mesh UVs (rotation included).
        static const float corners[4][2] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}};
        for (int i = 0; i < 4; ++i) {
            SlotVertex& vertex = _localVertices[i];
            const float cs = corners[i][0], ct = corners[i][1];
            vertex.x = cs * rw;
            vertex.y = (1.0f - ct) * rh;
            regionUV(cs, ct, &vertex);
        }
        static const uint16_t quad[6] = {0, 1, 2, 1, 3, 2};
        std::copy(quad, quad + 6, _indices.get());
    }
    std::copy(_localVertices.get(), _localVertices.get() + _vertexCount, _worldVertices.get());
    _visibleDirty = _blendModeDirty = _colorDirty = true;
}

EngineSlot* EngineSlot::parentSlot() const {
    return _armature ? static_cast<EngineSlot*>(_armature->getParent()) : nullptr;
}

void EngineSlot::resetForPool() {
    Slot::resetForPool();
    _worldMatrix.setIdentity();
    _worldMatrixDirty = true;
    _color = engine::Color4B();
    _localMatrix.setIdentity();
    _localVertices.reset();
    _worldVertices.reset();
    _indices.reset();
    _vertexCount = _indexCount = _vertexCapacity = _indexCapacity = 0;
    _bounds = engine::Rect();
}

void EngineSlot::updateWorldMatrix() {
    if (EngineSlot* parent = parentSlot()) parent->updateWorldMatrix();
    if (_worldMatrixDirty) computeWorldMatrix();
    if (_childArmature) {
        for (Slot* slot : _childArmature->getSlots()) static_cast<EngineSlot*>(slot)->_worldMatrixDirty = true;
    }
}

void EngineSlot::computeWorldMatrix() {
    if (EngineSlot* parent = parentSlot()) {
        engine::Mat4::multiply(parent->_worldMatrix, _localMatrix, &_worldMatrix);
    } else {
        _worldMatrix = _localMatrix;
    }
    _worldMatrixDirty = false;
}

void EngineSlot::onDisplayAttached() { _visible = true; }

void EngineSlot::onDisplayDetached() { _visible = false; }

engine::middleware::Texture2D* EngineSlot::getTexture() const {
    if (!_textureData || _textureData->typeKey() != EngineTextureData::classTypeKey()) return nullptr;
    engine::middleware::SpriteFrame* frame = static_cast<const EngineTextureData*>(_textureData)->getSpriteFrame();
    return frame ? frame->getTexture() : nullptr;
}

// A region without a frame (its atlas has no texture yet) keeps the slot's previous geometry.
void EngineSlot::rebuildFrameGeometry() {
    engine::middleware::Texture2D* texture = getTexture();
    if (!texture) return;
    rebuildGeometry(static_cast<float>(texture->getPixelsWide()), static_cast<float>(texture->getPixelsHigh()));
}

void EngineSlot::updateMeshVertices() {
    const float scale = _armature && _armature->getArmatureData() ? _armature->getArmatureData()->scale : 1.0f;
    Extent extent;
    if (!_textureData || !_deformVertices) return;
    const float* floats = nullptr;
    // The triangles were checked when the geometry was built (a mesh that failed has no vertices).
    const int32_t* record = meshRecord(&floats, false);
    if (!record) return;
    const VerticesData* meshData = _deformVertices->meshData;
    const std::vector<float>& deform = _deformVertices->offsets;
    const int32_t vertexCount = record[0];

    if (const WeightData* weight = meshData->weight) {
        if (_vertexCount < vertexCount) return;
        if (vertexCount == 0) {
            extent.emptySize(&_bounds);
            resetLocalMatrix();
            return;
        }
        const int32_t* ints = meshData->data->intArray.data();
        const std::size_t intCount = meshData->data->intArray.size();
        const float* floatArray = meshData->data->floatArray.data();
        const std::size_t floatCount = meshData->data->floatArray.size();
        std::size_t at = weight->offset;
        if (at + 2 > intCount) return;
        const std::size_t boneCount = static_cast<std::size_t>(std::max(ints[at], 0));
        std::size_t weights = static_cast<std::size_t>(std::max(ints[at + 1], 0));
        at += 2 + boneCount;
        const float* deformData = deform.data();
        const std::size_t deformSize = deform.size();
        std::size_t deformAt = 0;
        // The mesh's bones' matrices side by side (a missing bone weighs nothing).
        const std::vector<Bone*>& bones = _deformVertices->bones;
        const std::size_t boneSlots = bones.size();
        _boneMatrices.resize(boneSlots);
        for (std::size_t b = 0; b < boneSlots; ++b)
            _boneMatrices[b] = bones[b] ? bones[b]->globalTransformMatrix : Matrix(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        const Matrix* matrices = _boneMatrices.data();
        SlotVertex* out = _localVertices.get();
        for (int32_t i = 0; i < vertexCount; ++i) {
            if (at >= intCount) return;
            const std::size_t influences = static_cast<std::size_t>(std::max(ints[at++], 0));
            // The vertex's bone indices and weights lie inside the data's arrays, or the rest is left.
            if (influences > intCount - at || weights > floatCount || influences > (floatCount - weights) / 3) return;
            float x = 0.0f, y = 0.0f;
            for (std::size_t k = 0; k < influences; ++k, weights += 3, deformAt += 2) {
                const auto index = static_cast<std::size_t>(ints[at++]);  // a negative one lands past the end
                if (index >= boneSlots) continue;
                float lx = scale * floatArray[weights + 1];
                float ly = scale * floatArray[weights + 2];
                if (deformAt + 1 < deformSize) {
                    lx += deformData[deformAt];
                    ly += deformData[deformAt + 1];
                }
                const Matrix& m = matrices[index];
                const float w = floatArray[weights];
                x += w * (m.a * lx + m.c * ly + m.tx);
                y += w * (m.b * lx + m.d * ly + m.ty);
            }
            out[i].x = x;
            out[i].y = -y;
            extent.add(x, -y);
        }
        extent.store(&_bounds);
        resetLocalMatrix();
        return;
    }

    if (deform.empty()) {
        extent.emptySize(&_bounds);
        return;
    }
    if (_vertexCount < vertexCount) return;
    if (vertexCount == 0) {
        extent.emptySize(&_bounds);
        return;
    }
    const float* positions = floats + floatOffset(record[2]);
    for (int32_t i = 0; i < vertexCount; ++i) {
        const std::size_t d = 2 * static_cast<std::size_t>(i);
        const float dx = d < deform.size() ? deform[d] : 0.0f;
        const float dy = d + 1 < deform.size() ? deform[d + 1] : 0.0f;
        SlotVertex& vertex = _localVertices[i];
        vertex.x = scale * positions[2 * i] + dx;
        vertex.y = -(scale * positions[2 * i + 1] + dy);
        extent.add(vertex.x, vertex.y);
    }
    extent.store(&_bounds);
}

void EngineSlot::updateLocalMatrix() {
    const Matrix& g = globalTransformMatrix;
    _localMatrix.m[0] = g.a;
    _localMatrix.m[1] = g.b;
    if (_childArmature) {
        // The child armature's space has y down like this one's: no flip in between.
        _localMatrix.m[4] = g.c;
        _localMatrix.m[5] = g.d;
        _localMatrix.m[12] = g.tx;
        _localMatrix.m[13] = g.ty;
    } else {
        _localMatrix.m[4] = -g.c;
        _localMatrix.m[5] = -g.d;
        _localMatrix.m[12] = g.tx - (g.a * _pivotX - g.c * _pivotY);
        _localMatrix.m[13] = g.ty - (g.b * _pivotX - g.d * _pivotY);
    }
    _worldMatrixDirty = true;
}

void EngineSlot::resetLocalMatrix() {
    _localMatrix.m[0] = 1.0f;
    _localMatrix.m[1] = 0.0f;
    _localMatrix.m[4] = -0.0f;
    _localMatrix.m[5] = -1.0f;
    _localMatrix.m[12] = 0.0f;
    _localMatrix.m[13] = 0.0f;
    _worldMatrixDirty = true;
}

void EngineSlot::syncVisible() { _visible = _parent ? _parent->getVisible() : _visible; }

void EngineSlot::propagateBlendMode() {
    if (!_childArmature) return;
    for (Slot* slot : _childArmature->getSlots()) {
        auto* child = static_cast<EngineSlot*>(slot);
        child->_blendMode = _blendMode;
        child->propagateBlendMode();
    }
}

void EngineSlot::updateColorBytes() {
    _color.r = multiplierByte(_colorTransform.redMultiplier);
    _color.g = multiplierByte(_colorTransform.greenMultiplier);
    _color.b = multiplierByte(_colorTransform.blueMultiplier);
    _color.a = multiplierByte(_colorTransform.alphaMultiplier);
}

}  // namespace dragonBones
