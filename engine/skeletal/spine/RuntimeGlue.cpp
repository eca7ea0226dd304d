#include "engine/skeletal/spine/RuntimeGlue.h"

#include <malloc.h>

#include <cstdlib>
#include <cstdint>

#include "engine/storage/FileUtils.h"

namespace spine {

namespace {
ObjectDisposeCallback g_disposeCallback = nullptr;
}  // namespace

void setObjectDisposeCallback(ObjectDisposeCallback callback) { g_disposeCallback = callback; }

ObjectDisposeCallback getObjectDisposeCallback() { return g_disposeCallback; }

void EngineExtension::free(void* mem, const char* file, int line) {
    if (mem && g_disposeCallback) g_disposeCallback(mem, malloc_usable_size(mem));
    DefaultSpineExtension::free(mem, file, line);
}

char* EngineExtension::readFile(const String& path, int* length) {
    *length = 0;
    engine::FileUtils* files = engine::FileUtils::getInstance();
    if (!files || path.isEmpty()) return nullptr;
    int64_t size = 0;
    unsigned char* bytes = files->getFileData(files->fullPathForFilename(path.str()), &size);
    // The runtime keeps lengths in an int.
    if (bytes && (size <= 0 || size > INT32_MAX)) {
        std::free(bytes);
        bytes = nullptr;
    }
    if (bytes) *length = static_cast<int>(size);
    return reinterpret_cast<char*>(bytes);
}

// The runtime asks for its extension through this function the first time it needs one; this
// definition replaces the runtime's own, so the engine's extension is in place from the start.
SpineExtension* createDefaultExtension() { return new EngineExtension(); }

}  // namespace spine
