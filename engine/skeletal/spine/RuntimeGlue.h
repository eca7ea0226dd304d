#pragma once

// What ties the spine runtime to the engine: the runtime reads its files through FileUtils, and
// every block it frees is first shown to a hook (the script bindings detach the wrappers of freed
// runtime objects there).

#include <cstddef>

#include "engine/skeletal/spine-runtime/spine.h"

namespace spine {

// Receives the address and usable size of a block the runtime is about to free. Anything that
// lies inside [address, address + size) is going: the object itself and the values embedded in it.
using ObjectDisposeCallback = void (*)(void* address, size_t size);

// Installs the hook (null removes it). Engine thread only.
void setObjectDisposeCallback(ObjectDisposeCallback callback);
ObjectDisposeCallback getObjectDisposeCallback();

// The engine's runtime extension: memory from the C allocator, files through FileUtils, and the
// dispose hook called before every free.
class EngineExtension : public DefaultSpineExtension {
public:
    void free(void* mem, const char* file, int line) override;
    // The whole file found by FileUtils in a block of the C allocator; null (length 0) when the
    // file is missing or empty.
    char* readFile(const String& path, int* length) override;
};

}  // namespace spine
