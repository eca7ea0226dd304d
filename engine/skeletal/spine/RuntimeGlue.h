#pragma once

// What ties the spine runtime to the engine: the runtime reads its files through FileUtils, and
// every block it frees is first shown to a hook (the script bindings detach the wrappers of freed
// runtime objects there).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/skeletal/spine-runtime/spine.h"

namespace engine {
namespace middleware {
class Texture2D;
}  // namespace middleware
}  // namespace engine

namespace spine {

// Gives the texture of an atlas page's image path (null when there is none). Installed only while
// skeleton data is loaded from script; without one, pages get no texture.
using TextureLookupCallback = std::function<engine::middleware::Texture2D*(const char* path)>;
void setTextureLookupCallback(TextureLookupCallback callback);

// GL values of an atlas page's filter and wrap settings. A mipmap filter used for magnification is
// GL_LINEAR (magnification has no mipmaps).
uint32_t textureFilterToGL(int filter, bool magnification);
uint32_t textureWrapToGL(int wrap);

// Gives each atlas page the looked-up texture (held by the page) with the page's filters and wraps.
class EngineTextureLoader : public TextureLoader {
public:
    void load(AtlasPage& page, const String& path) override;
    void unload(void* texture) override;
};

// Gives each region and mesh attachment its AttachmentVertices (page texture, texture coordinates,
// triangle indices) as its renderer object. The attachments of one loader (one atlas) share the note
// that a slot on a page without texture was logged.
class EngineAtlasAttachmentLoader : public AtlasAttachmentLoader {
public:
    explicit EngineAtlasAttachmentLoader(Atlas* atlas)
        : AtlasAttachmentLoader(atlas), _missingTextureLogged(std::make_shared<bool>(false)) {}
    void configureAttachment(Attachment* attachment) override;

private:
    std::shared_ptr<bool> _missingTextureLogged;
};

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
