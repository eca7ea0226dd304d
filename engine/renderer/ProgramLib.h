#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/foundation/MathUtil.h"
#include "engine/foundation/Value.h"
#include "engine/renderer/Pass.h"

namespace engine {
namespace renderer {

class DeviceGraphics;
class Program;

// Turns shader templates into linked programs: a variant's sources are generated from the template
// and the defines of a pass chain and the renderer, compiled and linked once, and cached under a key
// made of the template's name hash and the defines key. Not reference counted: the renderer that made
// it, or its script object, deletes it.
class ProgramLib {
public:
    struct Template {
        uint32_t id = 0;  // read and not used
        std::string name;
        std::string vertexSource;
        std::string fragmentSource;
        ValueVector defines;
    };

    // Retains the device and defines every template in order.
    ProgramLib(DeviceGraphics* device, const std::vector<Template>& templates);
    ~ProgramLib();
    ProgramLib(const ProgramLib&) = delete;
    ProgramLib& operator=(const ProgramLib&) = delete;

    // Registers a template under the hash of its name; a name already defined keeps its first sources.
    void define(const std::string& name, const std::string& vertexSource, const std::string& fragmentSource,
                const ValueVector& defines);

    // The program of the template and the defines (tables earliest first, definesKey the seed the
    // same walk produced), built on first request. Null for an unknown template. A program whose
    // shaders fail to build is cached like any other (and is not linked).
    Program* getProgram(size_t templateHash, size_t definesKey, const std::vector<const Pass::Defines*>& defines) {
        const size_t key = programKey(templateHash, definesKey);
        if (_lastProgram && _lastProgramKey == key) return _lastProgram;
        auto cached = _programs.find(key);
        if (cached != _programs.end()) return cached->second;
        return buildProgram(key, templateHash, defines);
    }

    // The cache key of a template and a defines key.
    static size_t programKey(size_t templateHash, size_t definesKey) {
        size_t key = 0;
        hashCombine(key, templateHash);
        hashCombine(key, definesKey);
        return key;
    }

    // True the first time it is asked about a key: a program that cannot be used is reported once.
    bool firstReport(size_t key) { return _reported.insert(key).second; }

    bool hasTemplate(size_t templateHash) const { return _templates.count(templateHash) != 0; }
    const std::string* getTemplateName(size_t templateHash) const;
    size_t getProgramCount() const { return _programs.size(); }
    DeviceGraphics* getDevice() const { return _device; }

private:
    Program* buildProgram(size_t key, size_t templateHash, const std::vector<const Pass::Defines*>& defines);

    struct TemplateInfo {
        std::string name;
        std::string vertexSource;
        std::string fragmentSource;
        ValueVector defines;
    };

    DeviceGraphics* _device = nullptr;  // retained
    std::unordered_map<size_t, TemplateInfo> _templates;
    std::unordered_map<size_t, Program*> _programs;  // each holds one reference
    Program* _lastProgram = nullptr;
    size_t _lastProgramKey = 0;  // the key the last program was built under
    std::unordered_set<size_t> _reported;
};

}  // namespace renderer
}  // namespace engine
