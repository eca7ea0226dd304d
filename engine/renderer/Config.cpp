/*
 * Keeps the stage-name table for the whole process, giving each new name the next bit of a 32-bit
 * mask, so a set of names ORs into one mask.
 */
#include "engine/renderer/Config.h"

namespace engine {
namespace renderer {

int32_t Config::s_stageCount = 0;

std::unordered_map<std::string, int32_t>& Config::stages() {
    static auto* table = new std::unordered_map<std::string, int32_t>();  // lives until process exit
    return *table;
}

void Config::addStage(const std::string& name) {
    auto& table = stages();
    if (table.count(name)) return;
    // The shift wraps modulo 32, so the 33rd name (count 32) gets 1 << 0, the same id as the
    // first.
    table.emplace(name, static_cast<int32_t>(1u << (static_cast<uint32_t>(s_stageCount) % 32u)));
    ++s_stageCount;
}

int32_t Config::getStageID(const std::string& name) {
    auto& table = stages();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}

uint32_t Config::getStageIDs(const std::vector<std::string>& names) {
    auto& table = stages();
    uint32_t mask = 0;
    for (const std::string& name : names) {
        auto it = table.find(name);
        if (it != table.end()) mask |= static_cast<uint32_t>(it->second);
    }
    return mask;
}

}  // namespace renderer
}  // namespace engine
