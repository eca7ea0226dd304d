#include "os/ui/MediaPlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "engine/foundation/Log.h"
#include "os/net/TrustStore.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {
namespace ui {

// What the main thread and the loading (then decoding) thread share.
struct MediaPlayer::Loading {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;  // the clock moved, or the player goes
    // The clock as the main thread last set it; `seeks` counts the jumps.
    double position = 0.0;
    Clock::time_point anchor;
    float rate = 0.0f;
    uint64_t seeks = 0;
    CurrentPicture picture;
    uint64_t shown = 0;
};

namespace {

// The containers the phone's player opens: QuickTime and MPEG-4 files, HTTP live streams and their
// transport streams, and plain sound files.
constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,hls,mpegts,mp3,aac,wav,aiff";
// The decoders of the codecs it plays: H.264, HEVC and MPEG-4 pictures; AAC, MP3, ALAC and PCM sound.
constexpr const char* kCodecWhitelist =
    "h264,hevc,mpeg4,aac,mp3float,mp3,alac,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,"
    "pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_u8,pcm_s8,pcm_alaw,pcm_mulaw";
// Packets read for the first picture before the item counts as undecodable.
constexpr int kMaxPacketsForFirstFrame = 600;

std::atomic<int64_t> g_networkTimeoutMicroseconds{15 * 1000 * 1000};
std::atomic<int64_t> g_loadTimeoutMicroseconds{60 * 1000 * 1000};
uint64_t g_loadsFinished = 0;  // main thread

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(error, text, sizeof(text));
    return text;
}

using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// What every open and every blocking read of one item is held to: the player going away or the
// loading running out of time interrupts them, and each stream the media libraries open for the
// item (the item itself, a playlist's segments, keys and playlists) is asked for first.
struct ItemAccess {
    std::atomic<bool>* cancelled = nullptr;
    // The loading's deadline in steady-clock ticks; 0 once the item loaded.
    std::atomic<int64_t> deadline{0};
    bool remote = false;
    MediaPlayer::FileCheck fileCheck;
    IoOpen defaultOpen = nullptr;
    std::string refusal;  // the first stream refused
};

int interrupted(void* opaque) {
    const ItemAccess* access = static_cast<const ItemAccess*>(opaque);
    if (access->cancelled->load()) return 1;
    const int64_t deadline = access->deadline.load();
    return deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline ? 1 : 0;
}

// Whether the item may open `url`: remote media only http(s); local media only files, each one
// through the file check (which logs its refusals), by the absolute path the file protocol opens
// ("file:" taken off). Other refusals are logged here.
bool mayOpen(const ItemAccess& access, const std::string& url, int flags) {
    const char* protocol = (flags & AVIO_FLAG_WRITE) ? nullptr : avio_find_protocol_name(url.c_str());
    const std::string name = protocol ? protocol : "";
    std::string path = url;
    if (path.compare(0, 5, "file:") == 0) path.erase(0, 5);
    // The working directory is no place of ours: only absolute paths.
    const bool allowed = access.remote ? name == "http" || name == "https" : name == "file" && !path.empty() && path[0] == '/';
    if (!allowed) {
        engine::log("MediaPlayer: the media may not read \"%s\", refused", url.c_str());
        return false;
    }
    return access.remote || !access.fileCheck || access.fileCheck(path);
}

int checkedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    ItemAccess* access = static_cast<ItemAccess*>(s->opaque);
    if (!access || !access->defaultOpen || !url) return AVERROR(EACCES);
    if (!mayOpen(*access, url, flags)) {
        if (access->refusal.empty()) access->refusal = url;
        return AVERROR(EACCES);
    }
    return access->defaultOpen(s, pb, url, flags, options);
}

std::string lowerScheme(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::string();
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::string();
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URL ("file:///a%20b" gives "/a b"); empty when it is none.
std::string pathOfFileUrl(const std::string& url) {
    std::string rest = url.substr(url.find(':') + 1);
    if (rest.compare(0, 2, "//") == 0) {
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        const std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::string();
        rest = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else {
            path += rest[i];
        }
    }
    if (path.find('\0') != std::string::npos) return std::string();
    return path;
}

// A private temporary file holding the trust store's roots for FFmpeg's TLS, which takes a CA
// file; removed when the object goes. No file when the store adds nothing to the system's roots.
class CaFile {
public:
    CaFile() {
        const std::string pem = net::TrustStore::shared().caBundlePem();
        if (pem.empty()) return;
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/gamehost-ca-XXXXXX";
        const int fd = mkstemp(&pattern[0]);
        if (fd < 0) {
            _failed = true;
            return;
        }
        size_t written = 0;
        while (written < pem.size()) {
            const ssize_t n = ::write(fd, pem.data() + written, pem.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
        _path = pattern;
        _failed = written != pem.size();
    }
    ~CaFile() {
        if (!_path.empty()) std::remove(_path.c_str());
    }
    const std::string& path() const { return _path; }
    bool failed() const { return _failed; }

private:
    std::string _path;
    bool _failed = false;
};

struct FormatContext {
    ItemAccess access;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~FormatContext() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Decodes until one frame of stream `index` comes out.
bool decodeFirstFrame(FormatContext& c, int index, std::string* error) {
    c.packet = av_packet_alloc();
    c.frame = av_frame_alloc();
    if (!c.packet || !c.frame) {
        *error = "out of memory";
        return false;
    }
    int packets = 0;
    int lastError = 0;
    while (packets < kMaxPacketsForFirstFrame) {
        const int read = av_read_frame(c.format, c.packet);
        if (read < 0) {
            if (read == AVERROR_EXIT) {
                *error = errorText(read);
                return false;
            }
            avcodec_send_packet(c.codec, nullptr);  // the end: what the decoder still holds
            if (avcodec_receive_frame(c.codec, c.frame) == 0) return true;
            *error = lastError ? errorText(lastError) : std::string("no picture or sound could be decoded");
            return false;
        }
        if (c.packet->stream_index == index) {
            ++packets;
            const int sent = avcodec_send_packet(c.codec, c.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) lastError = sent;
            if (avcodec_receive_frame(c.codec, c.frame) == 0) {
                av_packet_unref(c.packet);
                return true;
            }
        }
        av_packet_unref(c.packet);
    }
    *error = lastError ? errorText(lastError) : std::string("no picture or sound could be decoded");
    return false;
}

// Opens the media into `c`, reads its streams and decodes the first frame (left in c.frame) of
// stream *index (the video's when there is one). Runs on the loading thread.
bool loadMedia(const std::string& location, bool isFile, std::atomic<bool>* cancelled,
               const MediaPlayer::FileCheck& fileCheck, FormatContext& c, int* index, MediaPlayer::Media* out,
               std::string* error) {
    static std::once_flag setUp;
    std::call_once(setUp, [] {
        av_log_set_level(AV_LOG_ERROR);
        avformat_network_init();
    });

    std::string url;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "codec_whitelist", kCodecWhitelist, 0);
    std::unique_ptr<CaFile> caFile;
    if (isFile) {
        url = "file:" + location;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
    } else {
        url = location;
        if (net::TrustStore::shared().pinsUrl(url)) {
            av_dict_free(&options);
            *error = "the server's origin is pinned to a certificate this player cannot check";
            return false;
        }
        av_dict_set(&options, "protocol_whitelist", "http,https,tls,tcp", 0);
        av_dict_set(&options, "tls_verify", "1", 0);
        caFile.reset(new CaFile());
        if (caFile->failed()) {
            av_dict_free(&options);
            *error = "the trusted certificates could not be handed to the player";
            return false;
        }
        if (!caFile->path().empty()) av_dict_set(&options, "ca_file", caFile->path().c_str(), 0);
        av_dict_set_int(&options, "rw_timeout", g_networkTimeoutMicroseconds.load(), 0);
    }

    c.format = avformat_alloc_context();
    if (!c.format) {
        av_dict_free(&options);
        *error = "out of memory";
        return false;
    }
    c.access.cancelled = cancelled;
    c.access.deadline = (std::chrono::steady_clock::now() + std::chrono::microseconds(g_loadTimeoutMicroseconds.load()))
                            .time_since_epoch()
                            .count();
    c.access.remote = !isFile;
    c.access.fileCheck = fileCheck;
    c.access.defaultOpen = c.format->io_open;
    c.format->opaque = &c.access;
    c.format->io_open = checkedOpen;
    c.format->interrupt_callback.callback = interrupted;
    c.format->interrupt_callback.opaque = &c.access;
    auto failed = [&](int result) {
        if (!c.access.refusal.empty()) *error = "the media names \"" + c.access.refusal + "\", which it may not read";
        else if (result == AVERROR_EXIT && !cancelled->load()) *error = "the media did not load in time";
        else *error = errorText(result);
        return false;
    };
    int result = avformat_open_input(&c.format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) return failed(result);
    result = avformat_find_stream_info(c.format, nullptr);
    if (result < 0) return failed(result);

    const AVCodec* decoder = nullptr;
    *index = av_find_best_stream(c.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    out->hasVideo = *index >= 0;
    const int audio = av_find_best_stream(c.format, AVMEDIA_TYPE_AUDIO, -1, -1, *index >= 0 ? nullptr : &decoder, 0);
    out->hasAudio = audio >= 0;
    if (*index < 0) *index = audio;
    if (*index < 0 || !decoder) {
        *error = *index < 0 ? "no picture or sound in the media" : "no decoder for the media";
        return false;
    }
    AVStream* stream = c.format->streams[*index];
    c.codec = avcodec_alloc_context3(decoder);
    if (!c.codec) {
        *error = "out of memory";
        return false;
    }
    c.codec->thread_count = 1;
    c.codec->codec_whitelist = av_strdup(kCodecWhitelist);
    result = c.codec->codec_whitelist ? avcodec_parameters_to_context(c.codec, stream->codecpar) : AVERROR(ENOMEM);
    if (result >= 0) result = avcodec_open2(c.codec, decoder, nullptr);
    if (result < 0) {
        *error = result == AVERROR(EINVAL) ? std::string("no decoder of the host plays the media's ") + decoder->name
                                           : errorText(result);
        return false;
    }
    if (!decodeFirstFrame(c, *index, error)) {
        if (!c.access.refusal.empty() || interrupted(&c.access)) failed(AVERROR_EXIT);
        return false;
    }
    c.access.deadline = 0;  // loaded: from here only the network's own time-out holds reads up

    double duration = 0.0;
    if (c.format->duration != AV_NOPTS_VALUE && c.format->duration > 0) {
        duration = static_cast<double>(c.format->duration) / AV_TIME_BASE;
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
    out->duration = std::isfinite(duration) && duration > 0.0 ? duration : 0.0;
    if (out->hasVideo) {
        out->width = stream->codecpar->width;
        out->height = stream->codecpar->height;
    }
    out->container = c.format->iformat ? c.format->iformat->name : "";
    return true;
}

// The largest picture kept, in pixels each way: bigger video is scaled down on decoding.
constexpr int kMaxPicturePixels = 1920;

// Decodes the next frame of stream `index` into `out`; false at the end of the media (or when it
// cannot be read further).
bool decodeFrame(FormatContext& c, int index, AVFrame* out) {
    for (;;) {
        const int received = avcodec_receive_frame(c.codec, out);
        if (received == 0) return true;
        if (received != AVERROR(EAGAIN)) return false;  // drained, or the decoder gave up
        const int read = av_read_frame(c.format, c.packet);
        if (read < 0) {
            if (read == AVERROR_EXIT) return false;
            avcodec_send_packet(c.codec, nullptr);  // the end: what the decoder still holds
            continue;
        }
        if (c.packet->stream_index == index) avcodec_send_packet(c.codec, c.packet);  // a bad packet is skipped
        av_packet_unref(c.packet);
    }
}

// Frames as pictures: premultiplied BGRA (opaque), at most kMaxPicturePixels each way.
//
// libswscale writes whole blocks of pixels, past the end of short rows and of the last one, so it
// converts into a frame of FFmpeg's own allocation (rows aligned and padded, rows to spare below),
// and the picture takes the rows from there.
class PictureMaker {
public:
    ~PictureMaker() {
        sws_freeContext(_scaler);
        av_frame_free(&_converted);
    }
    std::shared_ptr<Picture> make(const AVFrame* frame) {
        if (frame->width <= 0 || frame->height <= 0 || frame->format < 0) return nullptr;
        int width = frame->width;
        int height = frame->height;
        const int longest = std::max(width, height);
        if (longest > kMaxPicturePixels) {
            width = std::max(1, width * kMaxPicturePixels / longest);
            height = std::max(1, height * kMaxPicturePixels / longest);
        }
        _scaler = sws_getCachedContext(_scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!_scaler || !converted(width, height)) return nullptr;
        if (sws_scale(_scaler, frame->data, frame->linesize, 0, frame->height, _converted->data, _converted->linesize) !=
            height)
            return nullptr;
        auto picture = std::make_shared<Picture>();
        picture->width = width;
        picture->height = height;
        const size_t row = static_cast<size_t>(width) * 4;
        picture->pixels.resize(row * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            std::copy_n(_converted->data[0] + static_cast<ptrdiff_t>(y) * _converted->linesize[0], row,
                        picture->pixels.data() + row * static_cast<size_t>(y));
        return picture;
    }

private:
    // The conversion's frame at the size; kept while the size stays.
    bool converted(int width, int height) {
        if (_converted && _converted->width == width && _converted->height == height) return true;
        av_frame_free(&_converted);
        _converted = av_frame_alloc();
        if (!_converted) return false;
        _converted->format = AV_PIX_FMT_BGRA;
        _converted->width = width;
        _converted->height = height;
        if (av_frame_get_buffer(_converted, 64) < 0) {
            av_frame_free(&_converted);
            return false;
        }
        return true;
    }

    SwsContext* _scaler = nullptr;
    AVFrame* _converted = nullptr;
};

}  // namespace

struct MediaPlayer::Decoding {
    FormatContext context;
    int index = -1;
};

void MediaPlayer::decodePictures(Decoding& decoding, Loading& loading) {
    FormatContext& c = decoding.context;
    AVStream* stream = c.format->streams[decoding.index];
    const double timeBase = av_q2d(stream->time_base);
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    double lastTime = 0.0;
    auto timeOf = [&](const AVFrame* frame) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (pts != AV_NOPTS_VALUE) lastTime = std::max(0.0, static_cast<double>(pts - start) * timeBase);
        return lastTime;
    };
    PictureMaker maker;
    auto show = [&](const AVFrame* frame, double time) {
        std::shared_ptr<const Picture> picture = maker.make(frame);
        if (!picture) return;
        std::lock_guard<std::mutex> lock(loading.mutex);
        loading.picture = CurrentPicture{picture, time};
        ++loading.shown;
    };

    // The first picture, decoded by the loading, shows until the clock passes it.
    show(c.frame, timeOf(c.frame));
    AVFrame* next = av_frame_alloc();
    AVFrame* candidate = av_frame_alloc();
    if (!next || !candidate) {
        av_frame_free(&next);
        av_frame_free(&candidate);
        return;
    }
    bool haveNext = false;
    bool ended = false;
    uint64_t seeksSeen = 0;
    std::unique_lock<std::mutex> lock(loading.mutex);
    while (!loading.cancelled) {
        if (loading.seeks != seeksSeen) {
            // A jump: the picture for the new time is the last one at or before it.
            seeksSeen = loading.seeks;
            const double target = loading.position;
            lock.unlock();
            av_seek_frame(c.format, decoding.index, start + static_cast<int64_t>(target / timeBase), AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(c.codec);
            bool haveCandidate = false;
            haveNext = false;
            ended = false;
            while (!loading.cancelled) {
                if (!decodeFrame(c, decoding.index, next)) {
                    ended = true;
                    break;
                }
                if (timeOf(next) > target + 1e-3) {
                    haveNext = true;
                    break;
                }
                av_frame_unref(candidate);
                av_frame_move_ref(candidate, next);
                haveCandidate = true;
            }
            if (haveCandidate) show(candidate, timeOf(candidate));
            else if (haveNext) show(next, timeOf(next));
            av_frame_unref(candidate);
            lock.lock();
            continue;
        }
        if (!haveNext && !ended) {
            lock.unlock();
            haveNext = decodeFrame(c, decoding.index, next);
            ended = !haveNext;
            lock.lock();
            continue;
        }
        if (!haveNext) {  // the end: wait for a jump
            loading.changed.wait(lock);
            continue;
        }
        const double time = timeOf(next);
        const Clock::time_point now = Clock::now();
        double clock = loading.position;
        if (loading.rate > 0.0f) clock += std::chrono::duration<double>(now - loading.anchor).count() * loading.rate;
        if (time <= clock + 1e-3) {
            lock.unlock();
            show(next, time);
            av_frame_unref(next);
            haveNext = false;
            lock.lock();
        } else if (loading.rate > 0.0f) {
            const auto due = loading.anchor + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                  (time - loading.position) / loading.rate));
            loading.changed.wait_until(lock, due);
        } else {
            loading.changed.wait(lock);  // paused
        }
    }
    lock.unlock();
    av_frame_free(&next);
    av_frame_free(&candidate);
}

MediaPlayer::CurrentPicture MediaPlayer::currentPicture() const {
    std::lock_guard<std::mutex> lock(_loading->mutex);
    return _loading->picture;
}

uint64_t MediaPlayer::picturesShown() const {
    std::lock_guard<std::mutex> lock(_loading->mutex);
    return _loading->shown;
}

void MediaPlayer::publishClock(bool seeked) {
    std::lock_guard<std::mutex> lock(_loading->mutex);
    _loading->position = _position;
    _loading->anchor = _anchor;
    _loading->rate = _rate;
    if (seeked) ++_loading->seeks;
    _loading->changed.notify_all();
}

void MediaPlayer::setNetworkTimeout(double seconds) {
    g_networkTimeoutMicroseconds = static_cast<int64_t>(std::max(0.1, seconds) * 1e6);
}

uint64_t MediaPlayer::loadsFinished() { return g_loadsFinished; }

void MediaPlayer::setLoadTimeout(double seconds) {
    g_loadTimeoutMicroseconds = static_cast<int64_t>(std::max(0.1, seconds) * 1e6);
}

std::shared_ptr<MediaPlayer> MediaPlayer::playerWithURL(const std::string& url, FileCheck fileCheck) {
    std::shared_ptr<MediaPlayer> player(new MediaPlayer());
    const std::string scheme = lowerScheme(url);
    if (scheme == "file") {
        const std::string path = pathOfFileUrl(url);
        if (!path.empty()) {
            player->startLoading(path, true, std::move(fileCheck));
            return player;
        }
    } else if (scheme == "http" || scheme == "https") {
        player->startLoading(url, false, nullptr);
        return player;
    }
    player->startLoading(std::string(), false, nullptr);  // fails: nothing this player can open
    return player;
}

std::shared_ptr<MediaPlayer> MediaPlayer::playerWithFile(const std::string& path, FileCheck fileCheck) {
    std::shared_ptr<MediaPlayer> player(new MediaPlayer());
    player->startLoading(path, true, std::move(fileCheck));
    return player;
}

MediaPlayer::~MediaPlayer() {
    if (_loading) {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        _loading->cancelled = true;
        _loading->changed.notify_all();
    }
    if (_loader.joinable()) _loader.join();
}

void MediaPlayer::startLoading(const std::string& location, bool isFile, FileCheck fileCheck) {
    _loading = std::make_shared<Loading>();
    std::weak_ptr<MediaPlayer> weak = shared_from_this();
    std::shared_ptr<Loading> loading = _loading;
    _loader = std::thread([weak, loading, location, isFile, fileCheck] {
        Media media;
        std::string error;
        bool ok = false;
        Decoding decoding;
        if (location.empty()) {
            error = "the URL names nothing this player can open";
        } else {
            ok = loadMedia(location, isFile, &loading->cancelled, fileCheck, decoding.context, &decoding.index, &media,
                           &error);
        }
        if (loading->cancelled) return;
        RunLoop::main().post([weak, ok, media, error] {
            if (std::shared_ptr<MediaPlayer> player = weak.lock()) player->finishLoading(ok, media, error);
        });
        if (ok && media.hasVideo) decodePictures(decoding, *loading);
    });
}

void MediaPlayer::finishLoading(bool ok, const Media& media, const std::string& error) {
    if (_status != Status::Unknown) return;
    ++g_loadsFinished;
    _status = ok ? Status::ReadyToPlay : Status::Failed;
    _media = ok ? media : Media();
    _error = ok ? std::string() : error;
    _position = 0.0;
    _anchor = Clock::now();
    if (!ok) _rate = 0.0f;
    publishClock(false);
    scheduleEnd();
    if (_statusObserver) {
        std::function<void(Status)> observer = _statusObserver;  // the observer may replace itself
        observer(_status);
    }
}

double MediaPlayer::currentTime() const {
    if (_status != Status::ReadyToPlay) return 0.0;
    double t = _position;
    if (_rate > 0.0f) t += std::chrono::duration<double>(Clock::now() - _anchor).count() * _rate;
    if (_media.duration > 0.0) t = std::min(t, _media.duration);
    return t;
}

void MediaPlayer::setRate(float rate) {
    if (!(rate > 0.0f)) rate = 0.0f;  // no reverse play; NaN stops
    _position = currentTime();
    _anchor = Clock::now();
    _rate = rate;
    publishClock(false);
    scheduleEnd();
}

void MediaPlayer::seek(double seconds) {
    if (_status != Status::ReadyToPlay) return;
    if (!(seconds > 0.0)) seconds = 0.0;
    if (_media.duration > 0.0) seconds = std::min(seconds, _media.duration);
    _position = seconds;
    _anchor = Clock::now();
    publishClock(true);
    scheduleEnd();
}

void MediaPlayer::scheduleEnd() {
    const uint64_t generation = ++_endGeneration;
    if (_status != Status::ReadyToPlay || !(_rate > 0.0f) || !(_media.duration > 0.0)) return;
    const double remaining = std::max(0.0, (_media.duration - _position) / _rate);
    std::weak_ptr<MediaPlayer> weak = shared_from_this();
    RunLoop::main().postAfter(remaining, [weak, generation] {
        if (std::shared_ptr<MediaPlayer> player = weak.lock()) player->reachedEnd(generation);
    });
}

void MediaPlayer::reachedEnd(uint64_t generation) {
    if (generation != _endGeneration) return;  // paused, seeked or replayed since
    _position = _media.duration;
    _anchor = Clock::now();
    _rate = 0.0f;
    publishClock(false);
    ++_endGeneration;
    if (_endObserver) {
        std::function<void()> observer = _endObserver;
        observer();
    }
}

ViewContents PlayerView::contents(float) {
    ViewContents contents;
    MediaPlayer* player = _controller->player();
    if (!player) return contents;
    contents.picture = player->currentPicture().picture;
    if (!contents.picture) return contents;
    const float width = frame().width;
    const float height = frame().height;
    contents.rect = Rect{0.0f, 0.0f, width, height};
    const VideoGravity gravity = _controller->videoGravity();
    if (gravity == VideoGravity::Resize || width <= 0.0f || height <= 0.0f) return contents;
    // Keeping the picture's shape: inside the bounds (bars beside it) or over them (cut).
    const float pictureAspect = static_cast<float>(contents.picture->width) / static_cast<float>(contents.picture->height);
    const bool widthLimits = (width / height < pictureAspect) == (gravity == VideoGravity::ResizeAspect);
    const float shownWidth = widthLimits ? width : height * pictureAspect;
    const float shownHeight = widthLimits ? width / pictureAspect : height;
    contents.rect = Rect{(width - shownWidth) / 2.0f, (height - shownHeight) / 2.0f, shownWidth, shownHeight};
    return contents;
}

}  // namespace ui
}  // namespace os
}  // namespace engine
