/*
 * Keeps shader templates keyed by the hash of their name and builds program variants from them.
 * The constructor defines each given template through define. buildProgram prepends the define
 * block to both sources after integer substitution and loop unrolling, links the program and
 * caches it under its key. The destructor releases every cached program before the device.
 */
#include "engine/renderer/ProgramLib.h"

#include <new>

#include "engine/foundation/Log.h"
#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/Program.h"
#include "engine/renderer/ShaderSource.h"

namespace engine {
namespace renderer {

ProgramLib::ProgramLib(DeviceGraphics* device, const std::vector<Template>& templates) : _device(device) {
    if (_device) _device->retain();
    // A list that names one shader many times is reported once.
    ElementReports reports;
    for (const Template& t : templates) {
        reports.element([&] {
            define(t.name, t.vertexSource, t.fragmentSource, t.defines);
            return true;
        });
    }
    if (reports.quieted())
        engine::log("W/renderer: %u of %u shader templates were not defined, the first one's line is above",
                    reports.refused(), reports.read());
}

ProgramLib::~ProgramLib() {
    // Passes may remember programs of this library: they must not find them again.
    Pass::invalidateDrawCaches();
    // Drops the one reference each cached program holds; the device goes last, after every program
    // made with it.
    for (auto& entry : _programs) entry.second->release();
    _programs.clear();
    if (_device) _device->release();
}

void ProgramLib::define(const std::string& name, const std::string& vertexSource, const std::string& fragmentSource,
                        const ValueVector& defines) {
    const size_t hash = hashName(name);
    // Templates are keyed by hash only, so a second name whose hash equals an earlier name's is
    // refused like an exact duplicate, and the first sources stay.
    if (_templates.count(hash)) {
        engine::log("W/renderer (194): Failed to define shader %s: already exists.\n", name.c_str());
        return;
    }
    _templates.emplace(hash, TemplateInfo{name, vertexSource, fragmentSource, defines});
}

const std::string* ProgramLib::getTemplateName(size_t templateHash) const {
    auto it = _templates.find(templateHash);
    // The pointer addresses the map entry, which later inserts into the unordered_map do not move.
    return it == _templates.end() ? nullptr : &it->second.name;
}

Program* ProgramLib::buildProgram(size_t key, size_t templateHash, const std::vector<const Pass::Defines*>& defines) {
    auto found = _templates.find(templateHash);
    if (found == _templates.end()) {
        // Clearing the shortcut makes the next getProgram search the map instead of returning the
        // last program.
        _lastProgram = nullptr;
        return nullptr;
    }
    const TemplateInfo& t = found->second;
    const std::string block = shader::defineBlock(defines);
    const std::string vertexSource =
        block + shader::unrollLoops(shader::substituteIntegerDefines(t.vertexSource, defines));
    const std::string fragmentSource =
        block + shader::unrollLoops(shader::substituteIntegerDefines(t.fragmentSource, defines));

    auto* program = new (std::nothrow) Program();
    if (!program) return nullptr;
    program->init(_device, vertexSource, fragmentSource);
    program->link();
    program->setKey(key);
    // getProgram calls this only after a cache miss, so the key is new to the map.
    _programs.emplace(key, program);
    _lastProgram = program;
    _lastProgramKey = key;
    return program;
}

}  // namespace renderer
}  // namespace engine
