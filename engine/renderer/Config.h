#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {
namespace renderer {

// The stage registry: every stage name that is added gets its own bit, so that scripts can name a
// set of stages as one mask. The renderer itself matches stages by name. Engine thread only.
class Config {
public:
    Config() = delete;

    // A new name gets 1 << (count % 32); a name already added keeps its id.
    static void addStage(const std::string& name);
    // The id of the name, or -1 when it was never added.
    static int32_t getStageID(const std::string& name);
    // The OR of the ids of the names that were added; unknown names add nothing.
    static uint32_t getStageIDs(const std::vector<std::string>& names);
    static int32_t getStageCount() { return s_stageCount; }

private:
    static std::unordered_map<std::string, int32_t>& stages();
    static int32_t s_stageCount;
};

}  // namespace renderer
}  // namespace engine
