#pragma once

#include <string>

#include "engine/foundation/Ref.h"
#include "engine/foundation/Value.h"

namespace engine {

// What the OpenGL ES context can do, recorded once: vendor, renderer and version, a few limits and a
// flag per texture-compression format or extension. All facts are also kept as values under keys
// beginning with "gl.", plus three build facts.
class Configuration : public Ref {
public:
    // The one configuration; the first call must come while a GL context is current.
    static Configuration* getInstance();

    Configuration() = default;
    ~Configuration() override = default;

    // Gathers the GPU facts and the build keys; true.
    bool init();
    void gatherGPUInfo();

    bool supportsNPOT() const { return _supportsNPOT; }
    bool supportsPVRTC() const { return _supportsPVRTC; }
    bool supportsETC2() const { return _supportsETC2; }
    // Always false on this platform, whatever the ETC1 extension says.
    bool supportsETC() const { return false; }
    bool supportsBGRA8888() const { return _supportsBGRA8888; }
    bool supportsShareableVAO() const { return _supportsShareableVAO; }
    bool supportsFloatTexture() const { return _supportsFloatTexture; }
    bool supportsStandardDerivatives() const { return _supportsStandardDerivatives; }

    // The value stored under a key; Value::Null when there is none.
    const Value& getValue(const std::string& key) const;
    const ValueMap& getValues() const { return _valueDict; }

private:
    bool hasExtension(const char* name) const;

    int32_t _maxTextureSize = 0;
    bool _supportsPVRTC = false;
    bool _supportsETC1 = false;
    bool _supportsETC2 = false;
    bool _supportsS3TC = false;
    bool _supportsATITC = false;
    bool _supportsNPOT = false;
    bool _supportsBGRA8888 = false;
    bool _supportsDiscardFramebuffer = false;
    bool _supportsShareableVAO = false;
    bool _supportsOESMapBuffer = false;
    bool _supportsOESDepth24 = false;
    bool _supportsOESPackedDepthStencil = false;
    bool _supportsFloatTexture = false;
    bool _supportsStandardDerivatives = false;
    bool _isOpenglES3 = false;
    int32_t _maxSamplesAllowed = 0;
    int32_t _maxTextureUnits = 0;
    const char* _glExtensions = nullptr;  // owned by the GL implementation
    ValueMap _valueDict;
};

}  // namespace engine
