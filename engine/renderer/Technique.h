#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/Ref.h"
#include "engine/foundation/RefVector.h"
#include "engine/renderer/Parameter.h"
#include "engine/renderer/Pass.h"

namespace engine {
namespace renderer {

// A new copy of each pass (Pass::copy: same parent, same own values), in order.
RefVector<Pass*> copyPasses(const RefVector<Pass*>& sources);

// An ordered list of passes (each retained). An effect draws with the passes of its current technique.
class Technique : public Ref {
public:
    using Parameter = TechniqueParameter;

    // Id 0 and no passes: the target of copy.
    Technique();
    // The next id of the process-wide counter (the first is 0) and the passes, each retained.
    explicit Technique(const RefVector<Pass*>& passes);
    // The same; the name is not kept.
    Technique(const std::string& name, const RefVector<Pass*>& passes);
    ~Technique() override;

    // Takes the other's id and a new copy of each of its passes.
    void copy(const Technique& other);

    uint32_t getId() const { return _id; }
    RefVector<Pass*>& getPasses() { return _passes; }
    const RefVector<Pass*>& getPasses() const { return _passes; }

private:
    uint32_t _id = 0;
    RefVector<Pass*> _passes;
};

}  // namespace renderer
}  // namespace engine
