/*
 * Holds one process-wide settings instance, created on first use: current() reads it and set()
 * overwrites it by copy.
 */
#include "engine/assets-manager/HotUpdateSettings.h"

namespace engine {
namespace extension {

namespace {
HotUpdateSettings& settings() {
    static HotUpdateSettings instance;
    return instance;
}
}  // namespace

const HotUpdateSettings& HotUpdateSettings::current() { return settings(); }

void HotUpdateSettings::set(const HotUpdateSettings& value) { settings() = value; }

}  // namespace extension
}  // namespace engine
