#include "engine/renderer/Technique.h"

#include <new>

namespace engine {
namespace renderer {

namespace {
uint32_t g_nextTechniqueId = 0;
}

Technique::Technique() = default;

Technique::Technique(const RefVector<Pass*>& passes) : _id(g_nextTechniqueId++), _passes(passes) {}

Technique::Technique(const std::string&, const RefVector<Pass*>& passes) : Technique(passes) {}

Technique::~Technique() = default;

void Technique::copy(const Technique& other) {
    _id = other._id;
    // A snapshot first: copying a technique onto itself must not read the list it is replacing.
    RefVector<Pass*> copies;
    copies.reserve(other._passes.size());
    for (Pass* source : other._passes) {
        auto* pass = new (std::nothrow) Pass();
        if (!pass) continue;
        pass->copy(*source);
        copies.pushBack(pass);
        pass->release();
    }
    _passes = std::move(copies);
}

}  // namespace renderer
}  // namespace engine
