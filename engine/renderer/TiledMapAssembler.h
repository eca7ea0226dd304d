#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/renderer/Assembler.h"

namespace engine {
namespace renderer {

// A render-data assembler for tile layers that draws child nodes between its pieces (objects standing
// between tile rows): the children listed for piece i are drawn just before it, those listed for the
// piece count after the last piece, and the normal traversal skips them.
class TiledMapAssembler : public Assembler {
public:
    TiledMapAssembler() = default;
    ~TiledMapAssembler() override = default;

    void handle(NodeProxy* node, ModelBatcher* batcher, Scene* scene) override;
    void beforeFillBuffers(size_t index) override;

    // The ids of the node's children drawn before piece `index`.
    void updateNodes(uint32_t index, const std::vector<std::string>& ids);
    void clearNodes(uint32_t index);

private:
    void drawNodes(size_t index);

    std::map<size_t, std::vector<std::string>> _nodes;
    NodeProxy* _node = nullptr;       // during handle
    ModelBatcher* _batcher = nullptr;  // during handle
};

// Particles (record 0, in the main vertex format) and their trails (every other record, in the trail
// format), copied as they are.
class Particle3DAssembler : public Assembler {
public:
    Particle3DAssembler() = default;
    ~Particle3DAssembler() override;

    void fillBuffers(NodeProxy* node, ModelBatcher* batcher, size_t index) override;

    void setParticleSpace(int32_t space) { _particleSpace = space; }
    void setTrailSpace(int32_t space) { _trailSpace = space; }
    void setTrailModuleEnable(bool enable) { _trailModuleEnabled = enable; }
    int32_t getParticleSpace() const { return _particleSpace; }
    int32_t getTrailSpace() const { return _trailSpace; }
    bool isTrailModuleEnabled() const { return _trailModuleEnabled; }
    // Refused, like the main format, without a 2- or 3-float "a_position".
    void setTrailVertexFormat(VertexFormat* format);
    VertexFormat* getTrailVertexFormat() const { return _trailVertexFormat; }

private:
    int32_t _particleSpace = 1;
    int32_t _trailSpace = 1;
    bool _trailModuleEnabled = false;
    VertexFormat* _trailVertexFormat = nullptr;  // retained
    Layout _trailLayout;
};

}  // namespace renderer
}  // namespace engine
