/*
 * Connects the spine runtime to the engine through process-wide hooks and three runtime
 * subclasses. A texture lookup callback feeds EngineTextureLoader, which gives atlas pages engine
 * textures with GL sampler settings. EngineAtlasAttachmentLoader attaches AttachmentVertices to
 * region and mesh attachments, reading each page's texture back from the page. EngineExtension
 * routes every free through the dispose callback and every file read through FileUtils, and
 * createDefaultExtension installs it. Pages only get textures when the lookup callback is set
 * before the atlas loads.
 */
#include "engine/skeletal/spine/RuntimeGlue.h"

#include <malloc.h>

#include <cstdlib>
#include <cstdint>

#include "engine/skeletal/spine/AttachmentVertices.h"
#include "engine/storage/FileUtils.h"

namespace spine {

namespace {

ObjectDisposeCallback g_disposeCallback = nullptr;
TextureLookupCallback g_textureLookup;

// GL enum values as named; textureFilterToGL and textureWrapToGL return these.
constexpr uint32_t kNearest = 0x2600;
constexpr uint32_t kLinear = 0x2601;
constexpr uint32_t kNearestMipmapNearest = 0x2700;
constexpr uint32_t kLinearMipmapNearest = 0x2701;
constexpr uint32_t kNearestMipmapLinear = 0x2702;
constexpr uint32_t kLinearMipmapLinear = 0x2703;
constexpr uint32_t kClampToEdge = 0x812F;
constexpr uint32_t kRepeat = 0x2901;

// The deleter is handed to setRendererObject, so the runtime deletes the record as
// AttachmentVertices along with its attachment.
void deleteAttachmentVertices(void* vertices) { delete static_cast<AttachmentVertices*>(vertices); }

// The attachment's renderer object is read as its AtlasRegion before configureAttachment replaces
// it with the vertices. The page's renderer object is the texture that load stored, or null.
engine::middleware::Texture2D* regionTexture(void* rendererObject) {
    auto* region = static_cast<AtlasRegion*>(rendererObject);
    return region && region->page ? static_cast<engine::middleware::Texture2D*>(region->page->getRendererObject())
                                  : nullptr;
}

}  // namespace

void setTextureLookupCallback(TextureLookupCallback callback) { g_textureLookup = std::move(callback); }

// Example: MipMapLinearNearest gives kLinearMipmapNearest for minification and kLinear for
// magnification. Nearest and Linear map directly in both cases.
uint32_t textureFilterToGL(int filter, bool magnification) {
    switch (filter) {
        case TextureFilter_Nearest: return kNearest;
        case TextureFilter_Linear: return kLinear;
        default: break;
    }
    // Any filter that is neither Nearest nor Linear becomes kLinear when magnifying.
    if (magnification) return kLinear;
    switch (filter) {
        case TextureFilter_MipMap: return kLinearMipmapLinear;
        case TextureFilter_MipMapNearestNearest: return kNearestMipmapNearest;
        case TextureFilter_MipMapLinearNearest: return kLinearMipmapNearest;
        case TextureFilter_MipMapNearestLinear: return kNearestMipmapLinear;
        case TextureFilter_MipMapLinearLinear: return kLinearMipmapLinear;
        default: return kLinear;
    }
}

// Every wrap other than clamp-to-edge becomes repeat.
uint32_t textureWrapToGL(int wrap) { return wrap == TextureWrap_ClampToEdge ? kClampToEdge : kRepeat; }

void EngineTextureLoader::load(AtlasPage& page, const String& path) {
    // Without a lookup, or when it finds nothing, the page keeps no renderer object and its
    // atlas-given size.
    if (!g_textureLookup) return;
    engine::middleware::Texture2D* texture = g_textureLookup(path.buffer());
    if (!texture) return;
    // This reference belongs to the page; unload releases it.
    texture->retain();
    texture->setTexParameters({textureFilterToGL(page.minFilter, false), textureFilterToGL(page.magFilter, true),
                               textureWrapToGL(page.uWrap), textureWrapToGL(page.vWrap)});
    page.setRendererObject(texture);
    // The page size comes from the texture's real pixels.
    page.width = texture->getPixelsWide();
    page.height = texture->getPixelsHigh();
}

void EngineTextureLoader::unload(void* texture) {
    if (texture) static_cast<engine::middleware::Texture2D*>(texture)->release();
}

void EngineAtlasAttachmentLoader::configureAttachment(Attachment* attachment) {
    if (!attachment) return;
    if (attachment->getType() == AttachmentType_Region) {
        auto* region = static_cast<RegionAttachment*>(attachment);
        // Four vertices using the shared quad table, which is never copied.
        auto* vertices = new AttachmentVertices(regionTexture(region->getRendererObject()), 4, kQuadTriangles, 6);
        const Vector<float>& uvs = region->getUVs();
        // The bound on the UV vector's size leaves a vertex with no UV pair at 0, 0.
        for (int i = 0; i < 4 && static_cast<size_t>(2 * i + 1) < uvs.size(); ++i) {
            vertices->triangles->vertices[i].u = uvs[2 * i];
            vertices->triangles->vertices[i].v = uvs[2 * i + 1];
        }
        vertices->missingTextureLogged = _missingTextureLogged;
        region->setRendererObject(vertices, &deleteAttachmentVertices);
    } else if (attachment->getType() == AttachmentType_Mesh) {
        auto* mesh = static_cast<MeshAttachment*>(attachment);
        // World vertices are x, y pairs, so halving the length gives the vertex count.
        const int count = static_cast<int>(mesh->getCheckedWorldVerticesLength() / 2);
        Vector<unsigned short>& triangles = mesh->getTriangles();
        auto* vertices = new AttachmentVertices(regionTexture(mesh->getRendererObject()), count, triangles.buffer(),
                                                static_cast<int>(triangles.size()));
        const Vector<float>& uvs = mesh->getUVs();
        for (int i = 0; i < count && static_cast<size_t>(2 * i + 1) < uvs.size(); ++i) {
            vertices->triangles->vertices[i].u = uvs[2 * i];
            vertices->triangles->vertices[i].v = uvs[2 * i + 1];
        }
        vertices->missingTextureLogged = _missingTextureLogged;
        mesh->setRendererObject(vertices, &deleteAttachmentVertices);
    }
}

void setObjectDisposeCallback(ObjectDisposeCallback callback) { g_disposeCallback = callback; }

ObjectDisposeCallback getObjectDisposeCallback() { return g_disposeCallback; }

void EngineExtension::free(void* mem, const char* file, int line) {
    // The hook gets the allocator's usable size, which can be larger than the size requested.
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
