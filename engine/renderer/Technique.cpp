#include "engine/renderer/Technique.h"

#include <new>

namespace engine {
namespace renderer {

namespace {
uint32_t g_nextTechniqueId = 0;
}

RefVector<Pass*> copyPasses(const RefVector<Pass*>& sources) {
    RefVector<Pass*> copies;
    copies.reserve(sources.size());
    for (Pass* source : sources) {
        auto* pass = new (std::nothrow) Pass();
        if (!pass) continue;
        pass->copy(*source);
        copies.pushBack(pass);
        pass->release();
    }
    return copies;
}

Technique::Technique() = default;

Technique::Technique(const RefVector<Pass*>& passes) : _id(g_nextTechniqueId++), _passes(passes) {}

Technique::Technique(const std::string&, const RefVector<Pass*>& passes) : Technique(passes) {}

Technique::~Technique() = default;

void Technique::copy(const Technique& other) {
    _id = other._id;
    // The copies are made first: copying a technique onto itself must not read the list it replaces.
    _passes = copyPasses(other._passes);
}

}  // namespace renderer
}  // namespace engine
