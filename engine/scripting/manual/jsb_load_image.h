#pragma once

// Image loading for scripts: `jsb.loadImage(url, callback)`.
//
// The url is a file path (resolved through the search paths), a "file://" path, a "data:"
// URL with Base64 content, or an "http://"/"https://" address fetched by the process-wide
// downloader. The bytes are decoded on the image thread pool, uncompressed pixels that are
// not 8-bit RGBA are converted to it, and the callback receives an object describing the
// pixels and their GL formats, always from a later scheduler update on the engine thread:
//   callback(result)       the image was decoded;
//   callback()             it could not be read or decoded;
//   callback({errorMsg})   its download failed.
// The callback is called exactly once per request, except that the requests of an engine
// cycle that has been cleaned up are dropped without a call. Script values never leave the
// engine thread: the workers carry only a request number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scripting/jswrapper/v8/SeApi.h"

namespace engine {
class Image;
class ThreadPool;
namespace network {
class Downloader;
}
}  // namespace engine

// Starts a load; see above. False (with an error line) when the url is a "data:" URL whose
// content does not decode or a path that does not resolve; the callback still follows.
bool jsb_global_load_image(const std::string& url, const se::Value& callback);

#if GAMEHOST_HAS_NETWORK
// The process-wide downloader of image loads, made on first use.
std::shared_ptr<engine::network::Downloader> localDownloader();
#endif

// The image thread pool of the current engine cycle; the global functions' registration sets
// it and their cleanup empties it. Engine thread only.
void jsb_set_image_thread_pool(std::shared_ptr<engine::ThreadPool> pool);
std::shared_ptr<engine::ThreadPool> jsb_get_image_thread_pool();
// Forgets the callbacks of every unfinished load (engine cleanup); their results are dropped.
void jsb_drop_pending_image_loads();
// How many loads are waiting for their callback (tests).
size_t jsb_pending_image_load_count();

namespace jsb_image {

struct MipmapRecord {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// What the script learns of a decoded image. `data` points into the image, or into
// `converted` when the pixels were converted to RGBA.
struct ImageInfo {
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    const unsigned char* data = nullptr;
    uint32_t glFormat = 0;
    uint32_t glInternalFormat = 0;
    uint32_t type = 0;
    uint8_t bpp = 0;
    uint8_t numberOfMipmaps = 0;
    bool hasAlpha = false;
    bool premultiplyAlpha = false;
    bool compressed = false;
    std::vector<MipmapRecord> mipmaps;
    std::unique_ptr<unsigned char[]> converted;
};

// Describes the image; uncompressed pixels other than 8-bit RGBA (and the 16-bit RGBA
// layouts the GL takes as they are) are converted to 8-bit RGBA, level by level, with the
// mipmap offsets recomputed. False when the pixel data is shorter than its size says.
// A layout that cannot be converted gives a record with no data ("unknown image format").
bool describeImage(const engine::Image& image, ImageInfo* info);

}  // namespace jsb_image
