#pragma once

#include <cstdint>

#include "engine/gfx/RenderTargetBudget.h"

namespace gfxtest {

// A render-target budget of `bytes` beyond what is held now, while the object lives; then the default
// again.
class BudgetLimit {
public:
    explicit BudgetLimit(uint64_t bytes)
        : held(engine::renderer::RenderTargetBudget::getUsedBytes()) {
        engine::renderer::RenderTargetBudget::setLimit(held + bytes);
    }
    ~BudgetLimit() { engine::renderer::RenderTargetBudget::setLimit(0); }
    BudgetLimit(const BudgetLimit&) = delete;
    BudgetLimit& operator=(const BudgetLimit&) = delete;

    const uint64_t held;  // by targets made before
};

}  // namespace gfxtest
