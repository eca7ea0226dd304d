#include "os/ui/MediaPlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <AL/al.h>
#include <AL/alc.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/foundation/Log.h"
#include "os/audio/AudioOutput.h"
#include "os/net/TrustStore.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// The sound's queue on the output: this many buffers of kSoundBufferSeconds each.
constexpr int kSoundBuffers = 6;
constexpr double kSoundBufferSeconds = 0.05;

// The sound of one player on the sound output: its source, its buffers, and where the queue stands
// in the media. Guarded by the player's mutex.
struct SoundQueue {
    // The clock follows the sound: it has a source, and has not played out or failed since the last
    // seek.
    bool leads = false;
    // It can play at all (a source on the output, a sound thread that opened the media).
    bool available = false;
    ALCcontext* context = nullptr;
    ALuint source = 0;
    ALuint buffers[kSoundBuffers] = {};
    std::vector<ALuint> idle;   // buffers not queued
    struct Queued {
        ALuint buffer;
        int frames;
    };
    std::deque<Queued> queued;  // oldest first
    int rate = 0;               // frames per second of what is queued
    double queueStart = 0.0;    // media time of the first frame still queued
    int64_t queuedFrames = 0;
    bool started = false;       // the source has played since the last seek
    double heard = 0.0;         // the clock as last read since the last seek

    // The output's context is current and is the one the source lives in.
    bool usable() const { return source != 0 && alcGetCurrentContext() == context; }
    double queueEnd() const { return rate > 0 ? queueStart + static_cast<double>(queuedFrames) / rate : queueStart; }

    // Where the output has got to in the media; `held` until the source has played since the
    // last seek.
    double clock(double held) {
        if (!started || rate <= 0) return held;
        if (!usable()) return heard;  // the output is away (an interruption): the clock holds
        ALint offset = 0;
        ALint state = AL_STOPPED;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // A source that ran dry (or finished) has played everything queued.
        const double t = state == AL_STOPPED ? queueEnd() : queueStart + static_cast<double>(offset) / rate;
        heard = std::max(heard, t);
        return heard;
    }

    // Buffers the source has played go back to the idle ones.
    void reclaim() {
        if (!usable()) return;
        ALint state = AL_STOPPED;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            // It ran dry (or played out): everything queued was heard. A stopped source counts
            // every buffer queued on it as played, even one queued after it stopped, so it starts
            // again from the beginning of an empty queue.
            alSourcei(source, AL_BUFFER, 0);
            alSourceRewind(source);
            for (const Queued& q : queued) idle.push_back(q.buffer);
            queueStart = queueEnd();
            queued.clear();
            queuedFrames = 0;
            return;
        }
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0 && !queued.empty()) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(source, 1, &buffer);
            idle.push_back(buffer);
            queueStart += static_cast<double>(queued.front().frames) / rate;
            queuedFrames -= queued.front().frames;
            queued.pop_front();
        }
    }

    // Everything queued is dropped; the queue starts again at `time`, the source stopped.
    void reset(double time) {
        if (usable()) {
            alSourceStop(source);
            alSourcei(source, AL_BUFFER, 0);
            alSourceRewind(source);
        }
        idle.assign(buffers, buffers + (source ? kSoundBuffers : 0));
        queued.clear();
        queuedFrames = 0;
        queueStart = time;
        started = false;
        heard = time;
    }
};

}  // namespace

// What the main thread, the loading (then decoding) thread and the sound thread share.
struct MediaPlayer::Loading {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;  // the clock moved, the sound stopped leading, or the player goes
    // The clock as the main thread last set it; `seeks` counts the jumps. While the sound leads,
    // the clock is the sound's instead (from `position` on).
    double position = 0.0;
    Clock::time_point anchor;
    float rate = 0.0f;
    uint64_t seeks = 0;
    CurrentPicture picture;
    uint64_t shown = 0;
    SoundQueue sound;

    // The media's time now. Mutex held.
    double clock(Clock::time_point now) {
        if (!(rate > 0.0f)) return position;
        if (sound.leads) return sound.clock(position);
        return position + std::chrono::duration<double>(now - anchor).count() * rate;
    }
    // The clock runs by itself from where the sound left it. Mutex held.
    void stopLeading(Clock::time_point now) {
        if (!sound.leads) return;
        position = clock(now);
        anchor = now;
        sound.leads = false;
        changed.notify_all();
    }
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
// stream *index (the video's when there is one; the sound's when `sound` is set). Runs on the
// loading thread (and the sound thread).
bool loadMedia(const std::string& location, bool isFile, std::atomic<bool>* cancelled,
               const MediaPlayer::FileCheck& fileCheck, FormatContext& c, int* index, MediaPlayer::Media* out,
               std::string* error, bool sound = false) {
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
    *index = sound ? -1 : av_find_best_stream(c.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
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

// Where the media's time starts, in seconds of `stream`'s own time: the start of the whole media,
// so that the pictures and the sound count from the same point.
double mediaOrigin(const AVFormatContext* format, const AVStream* stream) {
    if (format->start_time != AV_NOPTS_VALUE) return static_cast<double>(format->start_time) / AV_TIME_BASE;
    if (stream->start_time != AV_NOPTS_VALUE) return static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
    return 0.0;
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

// Sound frames as what the output is fed: interleaved 16-bit stereo at the media's own rate (or
// 48 kHz when the media gives an odd one).
class SoundMaker {
public:
    ~SoundMaker() {
        swr_free(&_converter);
        av_channel_layout_uninit(&_layout);
    }
    int rate() const { return _rate; }

    // Appends the frame's samples to `pcm`; false when they cannot be converted.
    bool convert(const AVFrame* frame, std::vector<int16_t>& pcm) {
        if (frame->nb_samples <= 0) return true;
        if (!configuredFor(frame) && !configure(frame)) return false;
        const int room = swr_get_out_samples(_converter, frame->nb_samples);
        if (room <= 0) return true;
        const size_t old = pcm.size();
        pcm.resize(old + static_cast<size_t>(room) * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(pcm.data() + old);
        const int made = swr_convert(_converter, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
        pcm.resize(old + static_cast<size_t>(std::max(made, 0)) * 2);
        return made >= 0;
    }
    // Drops what the conversion holds back (after a seek).
    void flush() {
        if (_converter) swr_init(_converter);
    }

    // Fixes the output rate from the first frame's.
    void chooseRate(int mediaRate) { _rate = mediaRate >= 8000 && mediaRate <= 192000 ? mediaRate : 48000; }

private:
    bool configuredFor(const AVFrame* frame) const {
        return _converter && frame->format == _format && frame->sample_rate == _inRate &&
               av_channel_layout_compare(&frame->ch_layout, &_layout) == 0;
    }
    bool configure(const AVFrame* frame) {
        swr_free(&_converter);
        av_channel_layout_uninit(&_layout);
        if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) return false;
        if (av_channel_layout_copy(&_layout, &frame->ch_layout) < 0) return false;
        AVChannelLayout in;
        if (_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, _layout.nb_channels);
        else av_channel_layout_copy(&in, &_layout);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        const int made = swr_alloc_set_opts2(&_converter, &stereo, AV_SAMPLE_FMT_S16, _rate, &in,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (made < 0 || !_converter || swr_init(_converter) < 0) {
            swr_free(&_converter);
            return false;
        }
        _format = frame->format;
        _inRate = frame->sample_rate;
        return true;
    }

    SwrContext* _converter = nullptr;
    AVChannelLayout _layout{};
    int _format = -1;
    int _inRate = 0;
    int _rate = 48000;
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
    const double origin = mediaOrigin(c.format, stream);
    double lastTime = 0.0;
    auto timeOf = [&](const AVFrame* frame) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (pts != AV_NOPTS_VALUE) lastTime = std::max(0.0, static_cast<double>(pts) * timeBase - origin);
        return lastTime;
    };
    // While the sound leads, a picture more than this late is passed over when the one after it is
    // due as well: pictures that decode slower than the sound plays fall no further behind it.
    // Without sound every picture shows, each as soon as it can.
    constexpr double kLate = 0.04;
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
            av_seek_frame(c.format, decoding.index, static_cast<int64_t>((target + origin) / timeBase), AVSEEK_FLAG_BACKWARD);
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
        const double clock = loading.clock(now);
        if (time <= clock + 1e-3) {
            const bool late = time < clock - kLate && loading.sound.leads;
            lock.unlock();
            if (late) {
                const bool more = decodeFrame(c, decoding.index, candidate);
                if (more && timeOf(candidate) <= clock + 1e-3) {
                    av_frame_unref(next);
                    av_frame_move_ref(next, candidate);
                    lock.lock();
                    continue;
                }
                show(next, time);
                av_frame_unref(next);
                if (more) av_frame_move_ref(next, candidate);
                haveNext = more;
                ended = !more;
            } else {
                show(next, time);
                av_frame_unref(next);
                haveNext = false;
            }
            lock.lock();
        } else if (loading.rate > 0.0f && loading.sound.leads) {
            // The sound's clock says nothing of when it gets there: a look every few milliseconds.
            const double wait = std::min(0.01, std::max(0.001, (time - clock) / loading.rate));
            loading.changed.wait_for(lock, std::chrono::duration<double>(wait));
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

void MediaPlayer::playSound(Loading& loading, std::weak_ptr<MediaPlayer> player, std::string location, bool isFile,
                            FileCheck fileCheck) {
    // The clock runs by itself from here: the player arms its end.
    auto tellPlayer = [player] {
        RunLoop::main().post([player] {
            if (std::shared_ptr<MediaPlayer> p = player.lock()) p->scheduleEnd();
        });
    };
    FormatContext c;
    int index = -1;
    Media media;
    std::string error;
    SoundMaker maker;
    std::vector<int16_t> pcm;  // converted, not yet queued
    // Sound that cannot be played leaves the clock to itself.
    auto fail = [&](const std::string& why) {
        if (loading.cancelled) return;
        engine::log("MediaPlayer: the video's sound cannot be played (%s); its pictures play without it", why.c_str());
        std::lock_guard<std::mutex> lock(loading.mutex);
        loading.stopLeading(Clock::now());
        loading.sound.available = false;
        tellPlayer();
    };
    if (!loadMedia(location, isFile, &loading.cancelled, fileCheck, c, &index, &media, &error, true)) return fail(error);

    maker.chooseRate(c.codec->sample_rate);
    AVStream* stream = c.format->streams[index];
    const double timeBase = av_q2d(stream->time_base);
    const double origin = mediaOrigin(c.format, stream);
    const int rate = maker.rate();
    const int chunk = std::max(1, static_cast<int>(rate * kSoundBufferSeconds));
    double pcmStart = 0.0;  // media time of pcm's first frame
    auto timeOf = [&](const AVFrame* frame) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        return pts == AV_NOPTS_VALUE ? pcmStart + static_cast<double>(pcm.size() / 2) / rate
                                     : static_cast<double>(pts) * timeBase - origin;
    };
    // Nothing before the point the sound starts from (0, or the last seek's target) is queued.
    double trimBefore = 0.0;
    auto trim = [&] {
        if (pcm.empty() || !(pcmStart < trimBefore)) return;
        const double late = std::min(static_cast<double>(pcm.size() / 2), std::round((trimBefore - pcmStart) * rate));
        const size_t drop = static_cast<size_t>(late);
        pcm.erase(pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(drop * 2));
        pcmStart += static_cast<double>(drop) / rate;
    };
    pcmStart = timeOf(c.frame);
    if (!maker.convert(c.frame, pcm)) return fail("its samples cannot be converted");
    trim();

    bool ended = false;
    uint64_t seeksSeen = 0;
    std::unique_lock<std::mutex> lock(loading.mutex);
    SoundQueue& sound = loading.sound;
    sound.rate = rate;
    while (!loading.cancelled && sound.available) {
        if (!sound.usable()) {  // the output is away for now (an interruption)
            loading.changed.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        if (loading.seeks != seeksSeen) {
            seeksSeen = loading.seeks;
            const double target = loading.position;
            sound.reset(target);
            lock.unlock();
            av_seek_frame(c.format, index, static_cast<int64_t>((target + origin) / timeBase), AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(c.codec);
            maker.flush();
            pcm.clear();
            trimBefore = target;
            ended = false;
            lock.lock();
            continue;
        }
        sound.reclaim();
        ALint state = AL_STOPPED;
        alGetSourcei(sound.source, AL_SOURCE_STATE, &state);
        // Playing starts (and starts again after running dry) with the queue full.
        if (loading.rate > 0.0f && sound.leads && state != AL_PLAYING && sound.queuedFrames > 0 &&
            (sound.idle.empty() || (ended && pcm.empty()))) {
            alSourcePlay(sound.source);
            sound.started = true;
        }
        if (!sound.idle.empty() && (!ended || !pcm.empty())) {
            lock.unlock();
            while (static_cast<int>(pcm.size() / 2) < chunk && !ended) {
                if (!decodeFrame(c, index, c.frame)) {
                    ended = true;
                    break;
                }
                const double time = timeOf(c.frame);
                const bool wasEmpty = pcm.empty();
                if (!maker.convert(c.frame, pcm)) {
                    engine::log("MediaPlayer: the video's sound changed to a form that cannot be converted; it stops there");
                    ended = true;
                    break;
                }
                if (wasEmpty) pcmStart = time;
                trim();
            }
            lock.lock();
            if (loading.seeks != seeksSeen || !sound.usable()) continue;  // what was made is stale
            // The source may have run dry while the sound was decoded: a buffer queued on a stopped
            // source would count as heard (and the clock jump over it) before it plays.
            sound.reclaim();
            const int frames = std::min(chunk, static_cast<int>(pcm.size() / 2));
            if (frames > 0) {
                const ALuint buffer = sound.idle.back();
                alBufferData(buffer, AL_FORMAT_STEREO16, pcm.data(), frames * 4, rate);
                alSourceQueueBuffers(sound.source, 1, &buffer);
                sound.idle.pop_back();
                if (sound.queued.empty()) sound.queueStart = pcmStart;
                sound.queued.push_back(SoundQueue::Queued{buffer, frames});
                sound.queuedFrames += frames;
                pcm.erase(pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(frames) * 2);
                pcmStart += static_cast<double>(frames) / rate;
            }
            continue;
        }
        if (ended && pcm.empty() && sound.queued.empty()) {
            // Played out: the clock runs on by itself until the next seek.
            if (sound.leads) {
                loading.stopLeading(Clock::now());
                tellPlayer();
            }
            loading.changed.wait(lock);
            continue;
        }
        if (!(loading.rate > 0.0f)) {
            loading.changed.wait(lock);  // paused with the queue full
        } else {
            // OpenAL Soft tells nobody when a buffer has played: a look every few milliseconds.
            loading.changed.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
}

MediaPlayer::CurrentPicture MediaPlayer::currentPicture() const {
    std::lock_guard<std::mutex> lock(_loading->mutex);
    return _loading->picture;
}

uint64_t MediaPlayer::picturesShown() const {
    std::lock_guard<std::mutex> lock(_loading->mutex);
    return _loading->shown;
}

MediaPlayer::SoundState MediaPlayer::soundState() const {
    std::lock_guard<std::mutex> lock(_loading->mutex);
    SoundQueue& sound = _loading->sound;
    SoundState state;
    state.leads = sound.leads;
    ALint playing = AL_STOPPED;
    if (sound.started && sound.usable()) alGetSourcei(sound.source, AL_SOURCE_STATE, &playing);
    // A source that ran dry waits for a full queue before it plays on: nothing is on its way yet.
    if (playing == AL_PLAYING || playing == AL_PAUSED)
        state.queued = std::max(0.0, sound.queueEnd() - sound.clock(_loading->position));
    return state;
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
    if (_sound.joinable()) _sound.join();
    if (_loading) releaseSound();
}

void MediaPlayer::releaseSound() {
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        SoundQueue& sound = _loading->sound;
        if (!sound.source) return;
        ALCcontext* previous = alcGetCurrentContext();
        if (previous != sound.context) alcMakeContextCurrent(sound.context);
        _loading->stopLeading(Clock::now());
        sound.available = false;
        alSourceStop(sound.source);
        alSourcei(sound.source, AL_BUFFER, 0);
        alDeleteSources(1, &sound.source);
        alDeleteBuffers(kSoundBuffers, sound.buffers);
        if (previous != sound.context) alcMakeContextCurrent(previous);
        sound.source = 0;
        sound.context = nullptr;
        _loading->changed.notify_all();
    }
    os::AudioOutput::shared().removeCloseObserver(this);
}

void MediaPlayer::startLoading(const std::string& location, bool isFile, FileCheck fileCheck) {
    _loading = std::make_shared<Loading>();
    _location = location;
    _isFile = isFile;
    _fileCheck = fileCheck;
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
    if (!ok) _rate = 0.0f;
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        _loading->position = 0.0;
        _loading->anchor = Clock::now();
        _loading->rate = _rate;
        _loading->changed.notify_all();
    }
    if (ok && _media.hasAudio) startSound();
    scheduleEnd();
    if (_statusObserver) {
        std::function<void(Status)> observer = _statusObserver;  // the observer may replace itself
        observer(_status);
    }
}

void MediaPlayer::startSound() {
    os::AudioOutput& output = os::AudioOutput::shared();
    if (!output.open()) {
        engine::log("MediaPlayer: no sound output; the video plays without sound");
        return;
    }
    if (!alcGetCurrentContext()) alcMakeContextCurrent(output.context());
    if (alcGetCurrentContext() != output.context()) {
        engine::log("MediaPlayer: the sound output is not in use now; the video plays without sound");
        return;
    }
    SoundQueue& sound = _loading->sound;
    alGetError();
    alGenSources(1, &sound.source);
    if (alGetError() != AL_NO_ERROR) {
        sound.source = 0;
        engine::log("MediaPlayer: the sound output has no source to spare; the video plays without sound");
        return;
    }
    alGenBuffers(kSoundBuffers, sound.buffers);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &sound.source);
        sound.source = 0;
        engine::log("MediaPlayer: the sound output has no buffers to spare; the video plays without sound");
        return;
    }
    // Not placed in space: the sound plays as it is, at the listener.
    alSourcei(sound.source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(sound.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(sound.source, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(sound.source, AL_PITCH, _rate > 0.0f ? _rate : 1.0f);
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        sound.context = output.context();
        sound.available = true;
        sound.leads = true;
        sound.reset(_loading->position);
    }
    // The output closing under the video (the audio engine ending): the video plays on without
    // sound.
    output.addCloseObserver(this, [this] {
        engine::log("MediaPlayer: the sound output closes; the video plays on without sound");
        releaseSound();
        scheduleEnd();
    });
    std::shared_ptr<Loading> loading = _loading;
    std::weak_ptr<MediaPlayer> weak = shared_from_this();
    _sound = std::thread([loading, weak, location = _location, isFile = _isFile, fileCheck = _fileCheck] {
        playSound(*loading, weak, location, isFile, fileCheck);
    });
}

double MediaPlayer::currentTime() const {
    if (_status != Status::ReadyToPlay) return 0.0;
    double t = 0.0;
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        t = _loading->clock(Clock::now());
    }
    if (_media.duration > 0.0) t = std::min(t, _media.duration);
    return t;
}

void MediaPlayer::setRate(float rate) {
    if (!(rate > 0.0f)) rate = 0.0f;  // no reverse play; NaN stops
    _rate = rate;
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        Loading& l = *_loading;
        SoundQueue& sound = l.sound;
        const bool sounding = sound.usable();
        // Paused first, so that the clock is where the sound stopped.
        if (sounding && rate == 0.0f) alSourcePause(sound.source);
        const Clock::time_point now = Clock::now();
        l.position = l.clock(now);
        l.anchor = now;
        l.rate = rate;
        if (sounding && rate > 0.0f) {
            alSourcef(sound.source, AL_PITCH, rate);
            ALint state = AL_STOPPED;
            alGetSourcei(sound.source, AL_SOURCE_STATE, &state);
            if (sound.leads && sound.started && state == AL_PAUSED) alSourcePlay(sound.source);
        }
        l.changed.notify_all();
    }
    scheduleEnd();
}

void MediaPlayer::seek(double seconds) {
    if (_status != Status::ReadyToPlay) return;
    if (!(seconds > 0.0)) seconds = 0.0;
    if (_media.duration > 0.0) seconds = std::min(seconds, _media.duration);
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        Loading& l = *_loading;
        l.position = seconds;
        l.anchor = Clock::now();
        ++l.seeks;
        // The sound leads again from the new point; what played before it stops at once.
        if (l.sound.available) {
            l.sound.leads = true;
            l.sound.reset(seconds);
        }
        l.changed.notify_all();
    }
    scheduleEnd();
}

void MediaPlayer::scheduleEnd() {
    const uint64_t generation = ++_endGeneration;
    if (_status != Status::ReadyToPlay || !(_rate > 0.0f) || !(_media.duration > 0.0)) return;
    double remaining = 0.0;
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        if (_loading->sound.leads) return;  // the sound's playing out arms it
        remaining = std::max(0.0, (_media.duration - _loading->clock(Clock::now())) / _rate);
    }
    std::weak_ptr<MediaPlayer> weak = shared_from_this();
    RunLoop::main().postAfter(remaining, [weak, generation] {
        if (std::shared_ptr<MediaPlayer> player = weak.lock()) player->reachedEnd(generation);
    });
}

void MediaPlayer::reachedEnd(uint64_t generation) {
    if (generation != _endGeneration) return;  // paused, seeked or replayed since
    _rate = 0.0f;
    {
        std::lock_guard<std::mutex> lock(_loading->mutex);
        _loading->position = _media.duration;
        _loading->anchor = Clock::now();
        _loading->rate = 0.0f;
        if (_loading->sound.usable()) alSourcePause(_loading->sound.source);
        _loading->changed.notify_all();
    }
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

void PlayerView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    _controller->controlsView().setFrame(Rect{0.0f, 0.0f, frame.width, frame.height});
}

void PlayerView::touchBegan(const ViewTouch& touch) { _controller->touchBegan(touch); }
void PlayerView::touchMoved(const ViewTouch& touch) { _controller->touchMoved(touch); }
void PlayerView::touchEnded(const ViewTouch& touch) { _controller->touchEnded(touch); }
void PlayerView::touchCancelled(const ViewTouch& touch) { _controller->touchCancelled(touch); }

namespace {

bool contains(const Rect& rect, float x, float y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Premultiplied BGRA pixels of the controls.
struct Paint {
    uint8_t blue, green, red, alpha;
};
constexpr Paint kStripPaint{0, 0, 0, 140};
constexpr Paint kWhite{255, 255, 255, 255};
constexpr Paint kUnplayedPaint{150, 150, 150, 255};
constexpr float kTrackPoints = 3.0f;
constexpr float kKnobPoints = 6.0f;
// The widest controls strip drawn, in pixels: a wider frame (one no screen has, as a script may
// set) gets its strip drawn at the smaller scale that fits, its shapes kept, stretched over it.
constexpr float kMaxControlsPixels = 4096.0f;

class PixelCanvas {
public:
    PixelCanvas(int width, int height) : _picture(std::make_shared<Picture>()) {
        _picture->width = width;
        _picture->height = height;
        _picture->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    }
    void set(int x, int y, Paint paint) {
        if (x < 0 || y < 0 || x >= _picture->width || y >= _picture->height) return;
        uint8_t* p = &_picture->pixels[(static_cast<size_t>(y) * static_cast<size_t>(_picture->width) + x) * 4];
        p[0] = paint.blue;
        p[1] = paint.green;
        p[2] = paint.red;
        p[3] = paint.alpha;
    }
    // Every pixel whose centre `inside` takes, within the box.
    template <typename Inside>
    void fill(float left, float top, float right, float bottom, Paint paint, Inside inside) {
        for (int y = std::max(0, static_cast<int>(std::floor(top))); y < std::min(_picture->height, static_cast<int>(std::ceil(bottom))); ++y)
            for (int x = std::max(0, static_cast<int>(std::floor(left))); x < std::min(_picture->width, static_cast<int>(std::ceil(right))); ++x)
                if (inside(x + 0.5f, y + 0.5f)) set(x, y, paint);
    }
    void fillRect(float left, float top, float right, float bottom, Paint paint) {
        fill(left, top, right, bottom, paint, [&](float x, float y) { return x >= left && x < right && y >= top && y < bottom; });
    }
    std::shared_ptr<const Picture> picture() { return _picture; }

private:
    std::shared_ptr<Picture> _picture;
};

}  // namespace

PlaybackControlsView::Layout PlaybackControlsView::layout(float width, float height) {
    Layout layout;
    const float strip = std::max(0.0f, std::min(40.0f, height / 3.0f));
    layout.strip = Rect{0.0f, height - strip, std::max(0.0f, width), strip};
    layout.button = Rect{0.0f, height - strip, strip, strip};
    const float left = strip * 1.25f;
    const float right = width - strip * 0.5f;
    layout.bar = Rect{left, height - strip, std::max(0.0f, right - left), strip};
    return layout;
}

ViewContents PlaybackControlsView::contents(float scale) {
    if (!_controller->controlsShown()) return ViewContents();
    MediaPlayer* player = _controller->player();
    const float width = frame().width;
    const float height = frame().height;
    const Layout parts = layout(width, height);
    if (!(parts.strip.width * scale <= kMaxControlsPixels)) {
        if (!std::isfinite(parts.strip.width)) return ViewContents();
        scale = kMaxControlsPixels / parts.strip.width;
    }
    const int pixelWidth = static_cast<int>(std::lround(parts.strip.width * scale));
    const int pixelHeight = static_cast<int>(std::lround(parts.strip.height * scale));
    if (pixelWidth <= 0 || pixelHeight <= 0) return ViewContents();
    const bool playing = player->rate() > 0.0f;
    const double duration = player->duration();
    const double fraction = duration > 0.0 ? std::min(1.0, std::max(0.0, player->currentTime() / duration)) : 0.0;
    const float barLeft = parts.bar.x * scale;
    const float barRight = (parts.bar.x + parts.bar.width) * scale;
    const int knob = static_cast<int>(std::lround(barLeft + (barRight - barLeft) * fraction));
    if (!_drawing || _drawnWidth != width || _drawnHeight != height || _drawnScale != scale || _drawnPlaying != playing ||
        _drawnKnob != knob) {
        PixelCanvas canvas(pixelWidth, pixelHeight);
        canvas.fillRect(0.0f, 0.0f, static_cast<float>(pixelWidth), static_cast<float>(pixelHeight), kStripPaint);
        // The button: two bars while playing (it pauses), a triangle pointing ahead while paused.
        const float side = parts.button.width * scale;
        const float cx = side / 2.0f;
        const float cy = pixelHeight / 2.0f;
        const float icon = side * 0.4f;
        if (playing) {
            const float bar = icon * 0.3f;
            canvas.fillRect(cx - icon * 0.45f, cy - icon / 2.0f, cx - icon * 0.45f + bar, cy + icon / 2.0f, kWhite);
            canvas.fillRect(cx + icon * 0.45f - bar, cy - icon / 2.0f, cx + icon * 0.45f, cy + icon / 2.0f, kWhite);
        } else {
            const float x0 = cx - icon * 0.4f;
            const float x1 = cx + icon * 0.5f;
            canvas.fill(x0, cy - icon / 2.0f, x1, cy + icon / 2.0f, kWhite, [&](float x, float y) {
                return x >= x0 && x <= x1 && std::fabs(y - cy) <= (icon / 2.0f) * (x1 - x) / (x1 - x0);
            });
        }
        // The bar: played up to the knob, the rest lighter.
        if (barRight > barLeft) {
            const float track = std::max(1.0f, kTrackPoints * scale) / 2.0f;
            canvas.fillRect(barLeft, cy - track, static_cast<float>(knob), cy + track, kWhite);
            canvas.fillRect(static_cast<float>(knob), cy - track, barRight, cy + track, kUnplayedPaint);
            const float radius = kKnobPoints * scale;
            canvas.fill(knob - radius, cy - radius, knob + radius, cy + radius, kWhite, [&](float x, float y) {
                return (x - knob) * (x - knob) + (y - cy) * (y - cy) <= radius * radius;
            });
        }
        _drawing = canvas.picture();
        _drawnWidth = width;
        _drawnHeight = height;
        _drawnScale = scale;
        _drawnPlaying = playing;
        _drawnKnob = knob;
    }
    return ViewContents{_drawing, parts.strip};
}

bool PlayerViewController::controlsShown() const {
    if (!_showsPlaybackControls || !_player || _player->status() != MediaPlayer::Status::ReadyToPlay) return false;
    return !(_player->rate() > 0.0f) || RunLoop::now() < _controlsUntil;
}

double PlayerViewController::barTime(float x) const {
    const Rect& bounds = _view.frame();
    const PlaybackControlsView::Layout parts = PlaybackControlsView::layout(bounds.width, bounds.height);
    if (!_player || parts.bar.width <= 0.0f) return 0.0;
    const double fraction = std::min(1.0, std::max(0.0, static_cast<double>(x - parts.bar.x) / parts.bar.width));
    return fraction * _player->duration();
}

void PlayerViewController::touchBegan(const ViewTouch& touch) {
    if (_gesture != Gesture::None) return;  // one finger works the view at a time
    _finger = touch.finger;
    const bool shown = controlsShown();
    _controlsUntil = RunLoop::now() + kControlsSeconds;
    const Rect& bounds = _view.frame();
    const PlaybackControlsView::Layout parts = PlaybackControlsView::layout(bounds.width, bounds.height);
    if (shown && contains(parts.button, touch.x, touch.y)) {
        _gesture = Gesture::Button;
    } else if (shown && parts.bar.width > 0.0f && contains(parts.bar, touch.x, touch.y)) {
        _gesture = Gesture::Bar;
        if (_actions.seekDragged) _actions.seekDragged(barTime(touch.x));
    } else {
        _gesture = Gesture::Tap;
    }
}

void PlayerViewController::touchMoved(const ViewTouch& touch) {
    if (_gesture == Gesture::None || touch.finger != _finger) return;
    _controlsUntil = RunLoop::now() + kControlsSeconds;
    if (_gesture == Gesture::Bar && _actions.seekDragged) _actions.seekDragged(barTime(touch.x));
}

void PlayerViewController::touchEnded(const ViewTouch& touch) {
    if (_gesture == Gesture::None || touch.finger != _finger) return;
    const Gesture gesture = _gesture;
    _gesture = Gesture::None;
    _controlsUntil = RunLoop::now() + kControlsSeconds;
    const Rect& bounds = _view.frame();
    const PlaybackControlsView::Layout parts = PlaybackControlsView::layout(bounds.width, bounds.height);
    // The actions may drop this controller: nothing of it is used after one.
    if (gesture == Gesture::Button) {
        if (contains(parts.button, touch.x, touch.y) && _actions.playPauseTapped) {
            std::function<void()> action = _actions.playPauseTapped;
            action();
        }
    } else if (gesture == Gesture::Bar) {
        if (_actions.seekDragged) {
            std::function<void(double)> action = _actions.seekDragged;
            action(barTime(touch.x));
        }
    } else if (contains(Rect{0.0f, 0.0f, bounds.width, bounds.height}, touch.x, touch.y) && _actions.tapped) {
        std::function<void()> action = _actions.tapped;
        action();
    }
}

void PlayerViewController::touchCancelled(const ViewTouch& touch) {
    if (touch.finger == _finger) _gesture = Gesture::None;
}

}  // namespace ui
}  // namespace os
}  // namespace engine
