/*
 * Loads an image for script code and answers through a script callback on the engine thread.
 * jsb_global_load_image turns the URL (http or https, a data URL with base64, or a file path) into
 * either a full path or malloc'd bytes, and gives them to the request's result function. That
 * function queues a decode on the image thread pool; decodeTask decodes and describes the image,
 * converting uncompressed non-RGBA layouts to 8-bit RGBA, then post hands the result to the
 * scheduler and deliver builds the result object and calls the callback. A request counts as live
 * only while its number is still in LoaderState::callbacks; each stage checks for it, so
 * jsb_drop_pending_image_loads makes every later result vanish. A thread pool must be set with
 * jsb_set_image_thread_pool, or loads fail.
 */
#include "engine/scripting/manual/jsb_load_image.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

#include "engine/foundation/Base64.h"
#include "engine/foundation/Data.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Scheduler.h"
#include "engine/foundation/ThreadPool.h"
#include "engine/image/Image.h"
#include "engine/scripting/manual/jsb_app_services.h"
#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#if GAMEHOST_HAS_NETWORK
#include "engine/network/Downloader.h"
#endif

namespace {

using jsb_image::ImageInfo;
using jsb_image::MipmapRecord;

// (full path, bytes owned by the callee and freed with free(), byte count, error text):
// exactly one of path, bytes and error text is given; none means "nothing to decode".
using ImageResultFunction =
    std::function<void(const std::string&, unsigned char*, int64_t, const std::string&)>;

// Engine-thread state. The script callbacks stay here, keyed by request number, until the
// result of their request arrives from a scheduler update or the engine cleans up.
struct LoaderState {
    // Null until jsb_set_image_thread_pool; while it is null, every result function posts a
    // failure instead of decoding.
    std::shared_ptr<engine::ThreadPool> pool;
    // An entry is added when a load starts and is removed by deliver or by
    // jsb_drop_pending_image_loads; while it exists, the request is live.
    std::unordered_map<uint64_t, se::Value> callbacks;
    uint64_t nextRequest = 1;
    // Download identifier -> what to do with the download's result.
    std::map<std::string, ImageResultFunction> pendingDownloads;
    // The first download id is "jsb_loadimage_1000000"; each download adds one.
    uint64_t downloadCounter = 1000000;
};

LoaderState& state() {
    static auto* s = new LoaderState();  // until process exit
    return *s;
}

// Used as the shared_ptr deleter so the image drops its reference through release() instead of
// being deleted.
struct ImageReleaser {
    void operator()(engine::Image* image) const {
        if (image) image->release();
    }
};

// Engine thread: calls the request's callback once, or drops the result when the request
// belongs to an engine cycle that is gone.
void deliver(uint64_t request, bool ok, const std::shared_ptr<ImageInfo>& info, const std::string& url,
             const std::string& error) {
    LoaderState& s = state();
    auto it = s.callbacks.find(request);
    // No entry means the callback was already called or was dropped, so the result is discarded.
    if (it == s.callbacks.end()) return;
    // The entry is removed before the call, so each callback runs at most once, even if it starts
    // or drops loads itself.
    se::Value callback = std::move(it->second);
    s.callbacks.erase(it);

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // With the engine gone, the callback has already been taken out and is simply discarded.
    if (!engine->isValid()) return;
    se::EngineHandleScope scope;

    se::ValueArray args;
    if (ok && info) {
        se::RootedObject result(se::Object::createPlainObject());
        if (result) {
            se::Value data;
            // A format with no conversion leaves data null while length still says width x height
            // x 4; in that case `data` is null here.
            if (info->data && info->length > 0) {
                se::Object* bytes = se::Object::createTypedArray(se::Object::TypedArrayType::UINT8, info->data,
                                                                 info->length);
                if (bytes) {
                    data.setObject(bytes, true);
                    bytes->decRef();
                } else {
                    data.setNull();
                }
            } else {
                data.setNull();
            }
            result->setProperty("data", data);
            result->setProperty("width", se::Value(info->width));
            result->setProperty("height", se::Value(info->height));
            result->setProperty("premultiplyAlpha", se::Value(info->premultiplyAlpha));
            result->setProperty("bpp", se::Value(info->bpp));
            result->setProperty("hasAlpha", se::Value(info->hasAlpha));
            result->setProperty("compressed", se::Value(info->compressed));
            result->setProperty("numberOfMipmaps", se::Value(info->numberOfMipmaps));
            // The `mipmaps` array has one entry per record in info->mipmaps and is built only when
            // the image reported mip levels.
            if (info->numberOfMipmaps > 0) {
                se::RootedObject mipmaps(se::Object::createArrayObject(info->mipmaps.size()));
                if (mipmaps) {
                    for (uint32_t i = 0; i < info->mipmaps.size(); ++i) {
                        se::RootedObject level(se::Object::createPlainObject());
                        if (!level) continue;
                        level->setProperty("offset", se::Value(info->mipmaps[i].offset));
                        level->setProperty("length", se::Value(info->mipmaps[i].length));
                        mipmaps->setArrayElement(i, se::Value(level.get()));
                    }
                    result->setProperty("mipmaps", se::Value(mipmaps.get()));
                }
            }
            result->setProperty("glFormat", se::Value(info->glFormat));
            result->setProperty("glInternalFormat", se::Value(info->glInternalFormat));
            result->setProperty("glType", se::Value(info->type));
            // On success args[0] is the result object; an error object, when there is one, follows
            // it.
            args.emplace_back(result.get(), true);
        }
    } else {
        // A failure is reported, but the callback is still called below, with only the error
        // object or with no arguments at all.
        SCRIPT_REPORT_ERROR("initWithImageFile: %s failed!", url.c_str());
    }
    // decodeTask skips decoding whenever error text is present, so a download error reaches the
    // script as one argument, {errorMsg}.
    if (!error.empty()) {
        se::RootedObject errorObj(se::Object::createPlainObject());
        if (errorObj) {
            errorObj->setProperty("errorMsg", se::Value(error));
            args.emplace_back(errorObj.get(), true);
        }
    }
    if (callback.isObject() && callback.toObject()->isFunction()) {
        callback.toObject()->call(args, nullptr);
    } else {
        SCRIPT_REPORT_ERROR("loadImage: the callback of %s is not a function", url.c_str());
    }
}

// Any thread: hands a result to the engine thread. Without a scheduler there is nobody to
// deliver to; what the function holds (no script value) is freed here.
void post(const std::weak_ptr<engine::Scheduler>& weakScheduler, uint64_t request, bool ok,
          std::shared_ptr<ImageInfo> info, std::shared_ptr<engine::Image> image, std::string url,
          std::string error) {
    std::shared_ptr<engine::Scheduler> scheduler = weakScheduler.lock();
    // The result is dropped here, and the request's callback stays in `callbacks` until
    // jsb_drop_pending_image_loads.
    if (!scheduler) {
        engine::log("jsb: the result of loading %s has no engine thread to go to", url.c_str());
        return;
    }
    // For RGBA or compressed images, info->data points into the image's own buffer, which is why
    // the image is captured along with info.
    scheduler->performFunctionInEngineThread([request, ok, info, image, url, error]() {
        deliver(request, ok, info, url, error);
        (void)image;  // the pixels live as long as this function
    });
}

// Worker thread: decode, describe, convert, post.
void decodeTask(const std::weak_ptr<engine::Scheduler>& scheduler, uint64_t request, const std::string& url,
                const std::string& path, std::shared_ptr<unsigned char> bytes, int64_t count,
                const std::string& error) {
    // If the allocation fails, ok stays false and the callback gets no result object.
    std::shared_ptr<engine::Image> image(new (std::nothrow) engine::Image(), ImageReleaser());
    bool ok = false;
    std::shared_ptr<ImageInfo> info;
    if (error.empty() && image) {
        if (!path.empty()) {
            ok = image->initWithImageFile(path);
        } else {
            // The bytes are released right after decoding, before the result is posted back.
            ok = bytes && count > 0 && image->initWithImageData(bytes.get(), count);
            bytes.reset();
        }
        if (ok) {
            info = std::make_shared<ImageInfo>();
            ok = jsb_image::describeImage(*image, info.get());
            // When describing fails, info is cleared, so deliver takes the failure branch.
            if (!ok) info.reset();
        }
    }
    bytes.reset();
    post(scheduler, request, ok, std::move(info), std::move(image), url, error);
}

// The image-result function of one request: engine thread.
ImageResultFunction makeResultFunction(uint64_t request, const std::string& url,
                                       const std::weak_ptr<engine::Scheduler>& scheduler) {
    return [request, url, scheduler](const std::string& path, unsigned char* bytes, int64_t count,
                                     const std::string& error) {
        // The holder owns the bytes from the start, so each early return below frees them with
        // free().
        std::shared_ptr<unsigned char> holder(bytes, [](unsigned char* p) { std::free(p); });
        LoaderState& s = state();
        // The callback was dropped before the path or bytes arrived, so neither decoding nor
        // delivery happens.
        if (s.callbacks.find(request) == s.callbacks.end()) return;  // from an engine cycle that is gone
        if (!s.pool) {
            engine::log("jsb: no image thread pool to decode %s", url.c_str());
            // Even this failure goes through the scheduler, so the callback never runs inside
            // jsb_global_load_image.
            post(scheduler, request, false, nullptr, nullptr, url, error);
            return;
        }
        // The task captures `holder` by value, which keeps the bytes alive until a worker runs it.
        s.pool->pushTask([scheduler, request, url, path, holder, count, error](int) {
            decodeTask(scheduler, request, url, path, holder, count, error);
        });
    };
}

// A text shorter than the prefix compares unequal, so it answers false.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

#if GAMEHOST_HAS_NETWORK

// The scheduler is held weakly so that localDownloader can tell when the engine thread's scheduler
// has been replaced.
struct DownloaderSlot {
    std::shared_ptr<engine::network::Downloader> downloader;
    std::weak_ptr<engine::Scheduler> scheduler;
};

DownloaderSlot& downloaderSlot() {
    static DownloaderSlot slot;  // destroyed at exit: the downloader cancels its transfers
    return slot;
}

// Removes the callback waiting for the task and hands it out; false when none waits.
bool takePendingCallback(const engine::network::DownloadTask& task, ImageResultFunction* done) {
    LoaderState& s = state();
    auto it = s.pendingDownloads.find(task.identifier);
    // Missing when the download was already finished, cancelled or never registered.
    if (it == s.pendingDownloads.end()) return false;
    *done = std::move(it->second);
    s.pendingDownloads.erase(it);
    return true;
}

void onDownloadSuccess(const engine::network::DownloadTask& task, std::vector<unsigned char>& data) {
    // An empty body is reported, but its result function still runs below.
    if (data.empty()) SCRIPT_REPORT_ERROR("Getting image from (%s) failed!", task.requestURL.c_str());
    ImageResultFunction done;
    if (!takePendingCallback(task, &done)) {
        SCRIPT_REPORT_ERROR("Getting image from (%s), callback not found!!", task.requestURL.c_str());
        return;
    }
    unsigned char* bytes = nullptr;
    if (!data.empty()) {
        // The result function frees what it gets with free(), so the body is copied into malloc'd
        // memory.
        bytes = static_cast<unsigned char*>(std::malloc(data.size()));
        if (bytes) std::memcpy(bytes, data.data(), data.size());
    }
    // An empty body (or no memory for it) is nothing to decode: the callback gets no arguments.
    done(std::string(), bytes, bytes ? static_cast<int64_t>(data.size()) : 0, std::string());
}

void onDownloadError(const engine::network::DownloadTask& task, int, int, const std::string& errorText) {
    SCRIPT_REPORT_ERROR("Getting image from (%s) failed!", task.requestURL.c_str());
    ImageResultFunction done;
    if (!takePendingCallback(task, &done)) {
        SCRIPT_REPORT_ERROR("Getting image from (%s), callback not found!!", task.requestURL.c_str());
        return;
    }
    // A default text is used so that a download error always reaches the script as an errorMsg.
    done(std::string(), nullptr, 0, errorText.empty() ? std::string("download failed") : errorText);
}

#endif  // GAMEHOST_HAS_NETWORK

}  // namespace

#if GAMEHOST_HAS_NETWORK

std::shared_ptr<engine::network::Downloader> localDownloader() {
    DownloaderSlot& slot = downloaderSlot();
    std::shared_ptr<engine::Scheduler> scheduler = engine::jsb_app_services().scheduler();
    // owner_before in both directions is false only when both pointers share one control block;
    // the downloader is reused only for that same scheduler, and only while it is alive.
    if (slot.downloader && !slot.scheduler.owner_before(scheduler) && !scheduler.owner_before(slot.scheduler) &&
        !slot.scheduler.expired())
        return slot.downloader;
    if (slot.downloader) {
        // The engine thread's scheduler changed: the old downloader could not report any more.
        // Its transfers end here, and their loads fail instead of waiting forever.
        slot.downloader.reset();
        std::map<std::string, ImageResultFunction> orphans;
        // Swapping empties the pending map first, so the old functions are called from a local
        // copy.
        orphans.swap(state().pendingDownloads);
        for (auto& entry : orphans) entry.second(std::string(), nullptr, 0, "download cancelled");
    }
    slot.downloader = std::make_shared<engine::network::Downloader>(scheduler);
    slot.scheduler = scheduler;
    // These handlers find the waiting result function through the task identifier, which the load
    // chose when it started the download.
    slot.downloader->onDataTaskSuccess = onDownloadSuccess;
    slot.downloader->onTaskError = onDownloadError;
    return slot.downloader;
}

#endif

void jsb_set_image_thread_pool(std::shared_ptr<engine::ThreadPool> pool) { state().pool = std::move(pool); }

std::shared_ptr<engine::ThreadPool> jsb_get_image_thread_pool() { return state().pool; }

// Emptying the map makes the checks in deliver and in the result function discard every load still
// in flight; the callback values are destroyed when `dropped` goes out of scope.
void jsb_drop_pending_image_loads() {
    std::unordered_map<uint64_t, se::Value> dropped;
    dropped.swap(state().callbacks);
}

size_t jsb_pending_image_load_count() { return state().callbacks.size(); }

// Answers false for failures found at once (no scheduler, bad base64, missing file, refused read)
// and true otherwise, including a download that could not start; except for an empty URL or a
// missing scheduler, the callback is still called later from the scheduler.
bool jsb_global_load_image(const std::string& url, const se::Value& callback) {
    if (url.empty()) {
        // An empty URL calls the callback at once with no arguments and registers no request.
        if (callback.isObject() && callback.toObject()->isFunction()) callback.toObject()->call(se::EmptyValueArray, nullptr);
        return true;
    }
    std::shared_ptr<engine::Scheduler> scheduler = engine::jsb_app_services().scheduler();
    if (!scheduler) {
        // Nothing could ever bring the result back to this thread.
        SCRIPT_REPORT_ERROR("loadImage: no scheduler to deliver %s", url.c_str());
        if (callback.isObject() && callback.toObject()->isFunction()) callback.toObject()->call(se::EmptyValueArray, nullptr);
        return false;
    }

    LoaderState& s = state();
    // The callback is registered before any branch, so that every `done` call below finds its
    // request still live.
    const uint64_t request = s.nextRequest++;
    s.callbacks.emplace(request, callback);
    ImageResultFunction done = makeResultFunction(request, url, scheduler);

    if (startsWith(url, "http://") || startsWith(url, "https://")) {
#if GAMEHOST_HAS_NETWORK
        const std::string id = "jsb_loadimage_" + std::to_string(s.downloadCounter++);
        // The pending entry exists before the task is created; if creation fails, it is removed
        // here and the load ends with an error text.
        s.pendingDownloads.emplace(id, done);
        std::shared_ptr<engine::network::Downloader> downloader = localDownloader();
        std::shared_ptr<const engine::network::DownloadTask> task = downloader->createDownloadDataTask(url, id);
        if (!task) {
            auto it = s.pendingDownloads.find(id);
            if (it != s.pendingDownloads.end()) {
                s.pendingDownloads.erase(it);
                done(std::string(), nullptr, 0, "the download could not be started");
            }
        }
#else
        // Without network support, http and https URLs fail with this error text.
        done(std::string(), nullptr, 0, "downloads are not available");
#endif
        return true;
    }

    static const char kBase64Marker[] = "base64,";
    const size_t marker = url.find(kBase64Marker);
    if (startsWith(url, "data:") && marker != std::string::npos) {
        // For a URL beginning "data:x;base64,", the marker is at index 7, so start = 7 + 8 - 1 =
        // 14, the length of that prefix.
        const size_t start = marker + sizeof(kBase64Marker) - 1;
        unsigned char* decoded = nullptr;
        const int64_t length = base64Decode(reinterpret_cast<const unsigned char*>(url.data()) + start,
                                                    url.size() - start, &decoded);
        // A failed decode ends like a missing file: the callback is called later with no
        // arguments.
        if (length <= 0 || !decoded) {
            std::free(decoded);
            SCRIPT_REPORT_ERROR("Decode base64 image data failed!");
            done(std::string(), nullptr, 0, std::string());
            return false;
        }
        // The decoded bytes now belong to the result function, which frees them.
        done(std::string(), decoded, length, std::string());
        return true;
    }

    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::string fullPath;
    if (files) fullPath = files->fullPathForFilename(startsWith(url, "file://") ? url.substr(7) : url);
    if (fullPath.empty()) {
        SCRIPT_REPORT_ERROR("File (%s) doesn't exist!", url.c_str());
        done(std::string(), nullptr, 0, std::string());
        return false;
    }
    // A refused read also ends with a no-argument callback.
    if (!engine::FileSandbox::permits(engine::FileSandbox::Access::READ, fullPath, "jsb.loadImage")) {
        done(std::string(), nullptr, 0, std::string());
        return false;
    }
    // Only the path is passed on; the file is read and decoded on a worker thread.
    done(fullPath, nullptr, 0, std::string());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Describing and converting

namespace jsb_image {

namespace {

// One source layout: its GL format and type, its bytes per pixel, and how one pixel becomes RGBA.
struct Conversion {
    // Matched against the image's GL format and type, both of which must agree.
    uint32_t format;
    uint32_t type;
    uint32_t bytesPerPixel;
    void (*convert)(const unsigned char* in, unsigned char* out);
};

// The output is always 4 bytes per pixel, with alpha set to 255 where the source has none.
void fromRGB888(const unsigned char* in, unsigned char* out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 255;
}

void fromRGB565(const unsigned char* in, unsigned char* out) {
    // 16-bit words in the byte order of the machine that uploads them (little-endian here).
    const unsigned v = static_cast<unsigned>(in[0]) | (static_cast<unsigned>(in[1]) << 8);
    const unsigned r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    // Each channel is scaled to 0 to 255 and rounded: r = 31 gives 7920 / 31 = 255, and r = 16
    // gives 4095 / 31 = 132; green uses 63, so g = 63 gives 255.
    out[0] = static_cast<unsigned char>((r * 255 + 15) / 31);
    out[1] = static_cast<unsigned char>((g * 255 + 31) / 63);
    out[2] = static_cast<unsigned char>((b * 255 + 15) / 31);
    out[3] = 255;
}

void fromLuminanceAlpha(const unsigned char* in, unsigned char* out) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = in[1];
}

void fromSingleChannel(const unsigned char* in, unsigned char* out) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = 255;
}

void fromBGRA8888(const unsigned char* in, unsigned char* out) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
}

// Each format and type pair appears once; any pair not listed ends up in the "unknown image
// format" path of describeImage.
const Conversion kConversions[] = {
    {GL_RGB, GL_UNSIGNED_BYTE, 3, fromRGB888},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, fromRGB565},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2, fromLuminanceAlpha},
    {GL_ALPHA, GL_UNSIGNED_BYTE, 1, fromSingleChannel},
    {GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, fromSingleChannel},
    {GL_BGRA_EXT, GL_UNSIGNED_BYTE, 4, fromBGRA8888},
};

// The extent of mip level `level`, never below 1: width 100 gives 12 at level 3 and 1 at level 7.
// Levels of 32 or more yield 1 without shifting.
uint32_t levelExtent(uint32_t size, int level) {
    const uint32_t extent = level < 32 ? size >> level : 0;
    return extent ? extent : 1;
}

}  // namespace

// Fills `info` from the image. RGBA and compressed data stay in the image's memory; the layouts in
// kConversions are converted into info->converted. A layout that is not listed is left with null
// data. Answers false when a length is negative or does not fit, a mip level is too short, the
// source data is missing, or memory runs out.
bool describeImage(const engine::Image& image, ImageInfo* info) {
    const engine::Image::PixelFormatInfo& format = image.getPixelFormatInfo();
    const int64_t dataLength = image.getDataLength();
    // The length is handed to script code as a uint32, so data longer than that is refused.
    if (dataLength < 0 || dataLength > UINT32_MAX || image.getWidth() < 0 || image.getHeight() < 0) return false;
    info->length = static_cast<uint32_t>(dataLength);
    info->width = static_cast<uint32_t>(image.getWidth());
    info->height = static_cast<uint32_t>(image.getHeight());
    info->data = image.getData();
    info->glFormat = format.format;
    info->glInternalFormat = format.internalFormat;
    info->type = format.type;
    info->bpp = static_cast<uint8_t>(format.bpp);
    const int mipmapCount = image.getNumberOfMipmaps();
    info->numberOfMipmaps = static_cast<uint8_t>(mipmapCount);
    info->hasAlpha = format.alpha;
    info->premultiplyAlpha = image.hasPremultipliedAlpha();
    info->compressed = format.compressed;
    // The image's own mip records are copied first; a conversion replaces them with offsets into
    // the converted buffer.
    info->mipmaps.clear();
    for (int i = 0; i < mipmapCount; ++i) {
        const engine::Image::MipmapInfo& level = image.getMipmaps()[i];
        info->mipmaps.push_back({static_cast<uint32_t>(level.offset), static_cast<uint32_t>(level.length)});
    }

    // 8-bit RGBA, the 16-bit RGBA layouts and compressed data go to the GL as they are.
    if (format.format == GL_RGBA || format.compressed) return true;

    const Conversion* conversion = nullptr;
    for (const Conversion& c : kConversions)
        if (c.format == format.format && c.type == format.type) conversion = &c;

    // The levels to convert: the image's own mip levels, else the whole image as one.
    struct Level {
        uint64_t offset;
        uint64_t pixels;
    };
    std::vector<Level> levels;
    uint64_t total = 0;
    if (conversion) {
        if (mipmapCount > 0) {
            for (int i = 0; i < mipmapCount; ++i) {
                const engine::Image::MipmapInfo& level = image.getMipmaps()[i];
                // A 64 x 32 image at level 2 has 16 x 8 = 128 pixels; in RGB888 those need 384
                // bytes from the level's offset.
                const uint64_t pixels = uint64_t{levelExtent(info->width, i)} * levelExtent(info->height, i);
                if (level.offset < 0 || level.length < 0 ||
                    static_cast<uint64_t>(level.offset) + pixels * conversion->bytesPerPixel >
                        static_cast<uint64_t>(dataLength)) {
                    engine::log("jsb: mip level %d of the image is shorter than its size", i);
                    return false;
                }
                levels.push_back({static_cast<uint64_t>(level.offset), pixels});
                // `total` counts output bytes: 4 for each pixel of each level.
                total += pixels * 4;
            }
        } else {
            const uint64_t pixels = uint64_t{info->width} * info->height;
            if (pixels * conversion->bytesPerPixel > static_cast<uint64_t>(dataLength)) {
                engine::log("jsb: the image data is shorter than %u x %u pixels", info->width, info->height);
                return false;
            }
            levels.push_back({0, pixels});
            total = pixels * 4;
        }
        // The converted length must also fit in the uint32 length field.
        if (total > UINT32_MAX) return false;
    }

    info->data = nullptr;
    // This width x height x 4 stays as the length when there is no conversion, even though data is
    // null.
    info->length = static_cast<uint32_t>(uint64_t{info->width} * info->height * 4);
    if (!conversion) {
        fprintf(stderr, "unknown image format\n");
        fflush(stderr);
    } else if (!image.getData() && total > 0) {
        return false;
    } else {
        // One byte is allocated when total is 0, so that a successful conversion always leaves a
        // non-null buffer.
        info->converted.reset(new (std::nothrow) unsigned char[total ? total : 1]);
        if (!info->converted) {
            engine::log("jsb: out of memory converting a %u x %u image", info->width, info->height);
            return false;
        }
        unsigned char* out = info->converted.get();
        const unsigned char* source = image.getData();
        uint64_t written = 0;
        info->mipmaps.clear();
        for (const Level& level : levels) {
            const unsigned char* in = source + level.offset;
            for (uint64_t p = 0; p < level.pixels; ++p) conversion->convert(in + p * conversion->bytesPerPixel, out + written + p * 4);
            // A 4 x 4 RGB888 image with 3 levels has 16, 4 and 1 pixels, so its records become (0,
            // 64), (64, 16) and (80, 4), and total is 84.
            info->mipmaps.push_back({static_cast<uint32_t>(written), static_cast<uint32_t>(level.pixels * 4)});
            written += level.pixels * 4;
        }
        // An image without mip levels was converted as a single level, so its one record is
        // dropped again.
        if (mipmapCount == 0) info->mipmaps.clear();
        info->data = out;
        info->length = static_cast<uint32_t>(total);
    }
    // Converted pixels are 8-bit RGBA, whatever the source's component type was.
    info->hasAlpha = true;
    info->bpp = 32;
    info->glFormat = GL_RGBA;
    info->glInternalFormat = GL_RGBA;
    info->type = GL_UNSIGNED_BYTE;
    return true;
}

}  // namespace jsb_image
