/*
 * Decodes one sound file or block of memory into 16-bit signed interleaved PCM at the stream's own
 * rate and channel count, using libavformat, libavcodec and libswresample. open and openData wrap
 * the bytes in a Source and openMedia feeds it to the demuxer through a custom AVIOContext, then
 * refuses the file unless its container, codec, channel count, rate and claimed length pass the
 * checks and the limits. readFrames serves frames from Media::pending and calls decodeNext, which
 * pumps packets through the decoder and converter and appends the PCM. seek moves the demuxer
 * back, flushes the decoder and sets skipUntil so that readFrames drops frames up to the exact
 * target. The limits are shared by every decoder under one mutex and copied at each open.
 */
#include "engine/audio/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/storage/FileUtils.h"

namespace engine {

namespace {

// The containers the phone's decoder reads. Anything else (text, images, playlists) is refused
// before a demuxer touches it.
constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,caf,mp3,wav,aiff,flac,ogg,aac";

// Packet size asked of WAV's demuxer (a streamed refill of 100 ms of 16-bit stereo at 44,100 Hz
// is 17,640 bytes), and the bytes read to complete a stream's parameters once its container is
// known.
constexpr int kWavPacketBytes = 65536;
constexpr int kStreamProbeBytes = 16384;

// Broken packets in a row after which a stream counts as ended.
constexpr int kMaxErrorsInARow = 64;

// Allocated once and never deleted, so the mutex still exists while static destructors run at
// exit.
std::mutex& limitsMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
// Process-wide limits, read and written only under limitsMutex through limits() and setLimits();
// they start at the defaults in Limits.
AudioDecoder::Limits& currentLimits() {
    static auto* limits = new AudioDecoder::Limits();
    return *limits;
}

// The buffer is zeroed, so the text is terminated even if av_strerror writes nothing into it.
std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(error, text, sizeof(text));
    return text;
}

// This is a second gate after the container whitelist: openMedia refuses a stream whose codec is
// not listed here, even when the library has a decoder for it. The range test relies on the order
// of the codec id enum, taking every id from PCM_S16LE up to, but not including, AMR_NB.
bool isAllowedCodec(AVCodecID id) {
    // Every PCM form (integer, float, A-law, mu-law) and every ADPCM form.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_AMR_NB) return true;
    switch (id) {
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_OPUS:
            return true;
        default:
            return false;
    }
}

// Leaves new elements uninitialised: decoded PCM is written over them at once.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    // rebind makes a container that rebinds its allocator get this allocator again, not
    // std::allocator.
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    // Default-initialises, so for uint8_t the bytes are not zeroed. A resize in decodeNext
    // therefore costs no memset, and the new bytes hold garbage until memcpy or swr_convert writes
    // them. The vector is then shrunk to what was actually converted.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    // Construction with arguments forwards them unchanged, so copies and explicit values behave as
    // with std::allocator.
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Where the bytes come from: a file or a block of memory.
class Source {
public:
    // Media owns the source through a unique_ptr, and the AVIOContext holds only a raw pointer to
    // it as its opaque value. Because of this the source must outlive the context.
    virtual ~Source() = default;
    // Bytes read, 0 at the end, negative on an error.
    virtual int read(uint8_t* buffer, int size) = 0;
    virtual int64_t size() = 0;
    // The new position, negative when it cannot be reached.
    virtual int64_t seek(int64_t offset, int whence) = 0;
};

// Owns the FILE* and closes it on destruction. open() hands the file over only after fopen
// succeeded, so _file is never null.
class FileSource final : public Source {
public:
    explicit FileSource(FILE* file) : _file(file) {}
    ~FileSource() override { std::fclose(_file); }
    // A short count is returned as it is. Zero with the stream's error flag set becomes -1, and
    // zero without it means the end.
    int read(uint8_t* buffer, int size) override {
        size_t n = std::fread(buffer, 1, static_cast<size_t>(size), _file);
        if (n == 0 && std::ferror(_file)) return -1;
        return static_cast<int>(n);
    }
    // Measures by seeking to the end and then returns to the earlier position. The result is -1
    // when the end cannot be reached.
    int64_t size() override {
        off_t here = ftello(_file);
        if (fseeko(_file, 0, SEEK_END) != 0) return -1;
        off_t end = ftello(_file);
        fseeko(_file, here, SEEK_SET);
        return end;
    }
    // Returns the position ftello reports after the move, which readSource's caller uses as the
    // new offset.
    int64_t seek(int64_t offset, int whence) override {
        if (fseeko(_file, static_cast<off_t>(offset), whence) != 0) return -1;
        return ftello(_file);
    }

private:
    FILE* _file;
};

// Reads the caller's bytes in place without copying them. openData passes size 0 when data is
// null, so every read then reports the end.
class MemorySource final : public Source {
public:
    MemorySource(const unsigned char* data, size_t size) : _data(data), _size(static_cast<int64_t>(size)) {}
    // Copies min(size, bytes left). Example: with _size 100, _pos 90 and size 32, it copies 10
    // bytes and _pos becomes 100. A position past the end gives a negative count, which is
    // returned as 0.
    int read(uint8_t* buffer, int size) override {
        int64_t n = std::min<int64_t>(size, _size - _pos);
        if (n <= 0) return 0;
        std::memcpy(buffer, _data + _pos, static_cast<size_t>(n));
        _pos += n;
        return static_cast<int>(n);
    }
    int64_t size() override { return _size; }
    // SEEK_SET counts from 0 and SEEK_CUR from _pos; every other value counts from _size. A target
    // past the end is accepted, and reads from there return 0.
    int64_t seek(int64_t offset, int whence) override {
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? _pos : _size;
        int64_t target = base + offset;
        if (target < 0) return -1;
        _pos = target;
        return _pos;
    }

private:
    const unsigned char* _data;
    int64_t _size;
    int64_t _pos = 0;
};

// Adapts Source to the avio read callback. A negative count becomes AVERROR(EIO), and 0 is
// reported as AVERROR_EOF because avio expects the end to be signalled that way.
int readSource(void* opaque, uint8_t* buffer, int size) {
    int n = static_cast<Source*>(opaque)->read(buffer, size);
    if (n < 0) return AVERROR(EIO);
    return n == 0 ? AVERROR_EOF : n;
}

// An AVSEEK_SIZE query returns the total size without moving. The AVSEEK_FORCE bit is stripped,
// and any other whence value is refused with -1.
int64_t seekSource(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    if (whence & AVSEEK_SIZE) return source->size();
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    return source->seek(offset, whence);
}

// Demuxers that would open further files or URLs (playlists, references) get nothing.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The library's own allocations stay possible however low the buffer cap is set.
constexpr uint64_t kLeastLibraryAllocation = 16ull * 1024 * 1024;

}  // namespace

// Everything one open builds, released together by the destructor. _media is null whenever nothing
// is open, and every failed open resets it.
struct AudioDecoder::Media {
    std::string name;
    std::unique_ptr<Source> source;
    // The context takes the 32 KiB buffer allocated in openMedia. The destructor frees that buffer
    // through io->buffer, the pointer the context currently holds.
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The audio stream chosen at open; decodeNext drops packets of every other stream.
    int streamIndex = -1;
    // The stream's time base, used by seek and decodeNext to convert between timestamps and frame
    // indices.
    AVRational timeBase{1, 1};
    // The stream's first timestamp. It is subtracted from frame timestamps and added to seek
    // targets, so frame 0 is the stream's start.
    int64_t startPts = 0;
    // The layout of the delivered PCM. It is the stream's own layout, or the default layout for
    // the channel count when the stream leaves the order unspecified.
    AVChannelLayout outLayout{};
    // What the resampler was set up for: the frames' rate, format and layout as they came.
    int swrRate = 0;
    int swrFormat = -1;
    AVChannelLayout swrLayout{};
    // Copied from the limits at open; it caps each decoded block and each resampler flush.
    uint64_t maxBufferBytes = 0;

    // Decoded PCM not delivered yet, from `pendingOffset` on; `position` is the frame index of
    // that first byte, and frames before `skipUntil` are dropped (after a seek).
    std::vector<uint8_t, DefaultInitAllocator<uint8_t>> pending;
    size_t pendingOffset = 0;
    uint64_t position = 0;
    uint64_t skipUntil = 0;
    // False from a seek until the first decoded frame gives its timestamp.
    bool positionKnown = true;
    // Set once av_read_frame fails and the decoder has been sent the draining null packet.
    bool inputEnded = false;
    // No more output until the next seek; while it is set, readFrames stops calling decodeNext.
    bool ended = false;
    // Ensures the samples the resampler holds back are drained only once per end.
    bool resamplerFlushed = false;
    // Consecutive decode or send failures; reset by each good frame and by seek.
    int errorsInARow = 0;

    // The format context is closed before io is freed. With AVFMT_FLAG_CUSTOM_IO,
    // avformat_close_input leaves pb alone, so io and its buffer are freed here. The free calls
    // take members that a failed open left null.
    ~Media() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&swrLayout);
    }
};

// Returns a copy taken under the lock, so a concurrent setLimits cannot tear it.
AudioDecoder::Limits AudioDecoder::limits() {
    std::lock_guard<std::mutex> lock(limitsMutex());
    return currentLimits();
}

// Only later opens see the change, because openMedia copies the limits at its start.
void AudioDecoder::setLimits(const Limits& limits) {
    std::lock_guard<std::mutex> lock(limitsMutex());
    currentLimits() = limits;
}

AudioDecoder::AudioDecoder() = default;

// Closing releases Media, with its file or source, codec and resampler.
AudioDecoder::~AudioDecoder() { close(); }

// Any earlier media is closed first, so a failed open leaves the decoder closed. When FileUtils
// finds no path, the error is reported as ENOENT; otherwise fopen's errno is used.
bool AudioDecoder::open(const char* path) {
    close();
    if (path == nullptr || std::strlen(path) == 0) {
        log("E/AudioDecoder (57): (path == nullptr || strlen(path) == 0) failed, message: Invalid path!");
        return false;
    }
    FileUtils* files = FileUtils::getInstance();
    std::string fullPath = files ? files->fullPathForFilename(path) : std::string();
    FILE* file = fullPath.empty() ? nullptr : std::fopen(files->getSuitableFOpen(fullPath).c_str(), "rb");
    if (!file) {
        int error = fullPath.empty() ? ENOENT : errno;
        log("E/AudioDecoder (65): (status != noErr) failed, message: opening %s FAILED, Error = %d: %s", path,
            AVERROR(error), errorText(AVERROR(error)).c_str());
        return false;
    }
    // A nothrow allocation; until a FileSource owns the file, each failure path closes it by hand.
    _media.reset(new (std::nothrow) Media());
    if (!_media) {
        std::fclose(file);
        return false;
    }
    _media->source.reset(new (std::nothrow) FileSource(file));
    if (!_media->source) {
        std::fclose(file);
        _media.reset();
        return false;
    }
    return openMedia(path);
}

// The bytes are not copied, so they must stay valid until close. A null name is replaced so that
// log lines still show something.
bool AudioDecoder::openData(const unsigned char* data, size_t size, const char* name) {
    close();
    if (!name) name = "<memory>";
    _media.reset(new (std::nothrow) Media());
    if (!_media) return false;
    _media->source.reset(new (std::nothrow) MemorySource(data, data ? size : 0));
    if (!_media->source) {
        _media.reset();
        return false;
    }
    return openMedia(name);
}

// Precondition: _media exists with its source set. _opened and the public stream fields are set
// only after every check has passed, and each failure resets _media through fail.
bool AudioDecoder::openMedia(const char* name) {
    static std::once_flag quiet;
    // Sets the library's global log level once per process; later opens leave it as it is.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });  // our own lines say what failed
    Media& m = *_media;
    m.name = name;
    const Limits bounds = limits();
    // Copied here so that setLimits does not change this decoder's cap while it decodes. The
    // library-wide cap below is clamped to the range from 16 MiB to INT32_MAX: a cap of 1 MiB
    // gives 16 MiB, and the default 64 MiB stays 64 MiB. That cap is global, so the most recent
    // open sets it for every decoder.
    m.maxBufferBytes = bounds.maxBufferBytes;
    // The library sizes some of its own buffers from what the file claims (a codec cookie of a
    // gigabyte in a few hundred bytes of file): no single allocation of it may pass the cap either.
    av_max_alloc(static_cast<size_t>(
        std::min<uint64_t>(std::max<uint64_t>(bounds.maxBufferBytes, kLeastLibraryAllocation), INT32_MAX)));

    // Resetting _media frees everything built so far through Media's destructor.
    auto fail = [this]() {
        _media.reset();
        return false;
    };
    auto failOpen = [&](int error) {
        log("E/AudioDecoder (65): (status != noErr) failed, message: opening %s FAILED, Error = %d: %s", name, error,
            errorText(error).c_str());
        return fail();
    };

    constexpr int kIoBufferSize = 32 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!ioBuffer) return failOpen(AVERROR(ENOMEM));
    // Read-only (write flag 0, no write callback). The Source is passed as the opaque value that
    // readSource and seekSource receive.
    m.io = avio_alloc_context(ioBuffer, kIoBufferSize, 0, m.source.get(), readSource, nullptr, seekSource);
    if (!m.io) {
        // No context owns the buffer yet, so it is freed here. Later failures free it through m.io
        // in the destructor.
        av_free(ioBuffer);
        return failOpen(AVERROR(ENOMEM));
    }
    m.format = avformat_alloc_context();
    if (!m.format) return failOpen(AVERROR(ENOMEM));
    m.format->pb = m.io;
    // With this flag, the library reads through m.io and leaves its freeing to Media.
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m.format->io_open = refuseNestedOpen;
    AVDictionary* options = nullptr;
    // setFormats narrows the accepted demuxers; an empty string falls back to the full whitelist.
    // Options the open does not consume are freed just after.
    av_dict_set(&options, "format_whitelist", _formats.empty() ? kFormatWhitelist : _formats.c_str(), 0);
    // WAV's demuxer cuts 4 KiB packets unless told otherwise: 1,024 stereo frames, a quarter of a
    // streamed refill, each with its own allocation and decoder round.
    av_dict_set(&options, "max_size", std::to_string(kWavPacketBytes).c_str(), 0);
    int error = avformat_open_input(&m.format, name, nullptr, &options);
    av_dict_free(&options);
    if (error < 0) return failOpen(error);  // the context is freed already

    // The container is known; what follows reads packets only to complete the stream's parameters.
    // Unbounded, it reads up to 5 MB of a WAV to probe its PCM as MP3 and the like: tens of
    // milliseconds at every open (each streamed start opens a decoder of its own).
    m.format->probesize = kStreamProbeBytes;
    error = avformat_find_stream_info(m.format, nullptr);
    if (error < 0) return failOpen(error);
    const AVCodec* decoder = nullptr;
    // Returns the stream index or a negative error code, which failOpen logs. It also stores the
    // decoder it picked for that stream.
    m.streamIndex = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m.streamIndex < 0) return failOpen(m.streamIndex);
    AVStream* stream = m.format->streams[m.streamIndex];
    AVCodecParameters* parameters = stream->codecpar;
    // decoder is null when the library has no decoder for the stream.
    if (!decoder || !isAllowedCodec(parameters->codec_id)) return failOpen(AVERROR_DECODER_NOT_FOUND);

    // More than two channels gets its own log line. Zero channels, a rate of 0 or less, or a rate
    // above maxSampleRate are refused with the other log line.
    const int channels = parameters->ch_layout.nb_channels;
    if (channels > 2) {
        log("E/AudioDecoder (73): (fileFormat.mChannelsPerFrame > 2) failed, message: Unsupported Format, channel "
            "count is greater than stereo!");
        return fail();
    }
    if (channels < 1 || parameters->sample_rate <= 0 ||
        static_cast<uint32_t>(parameters->sample_rate) > bounds.maxSampleRate) {
        log("E/AudioDecoder: %s has %d channels at %d Hz, which cannot be played", name, channels,
            parameters->sample_rate);
        return fail();
    }

    m.codec = avcodec_alloc_context3(decoder);
    if (!m.codec) return failOpen(AVERROR(ENOMEM));
    error = avcodec_parameters_to_context(m.codec, parameters);
    if (error >= 0) {
        // The decoder is given the stream's time base, which is the base of the frame timestamps
        // that decodeNext converts.
        m.codec->pkt_timebase = stream->time_base;
        error = avcodec_open2(m.codec, decoder, nullptr);
    }
    if (error < 0) return failOpen(error);
    // One packet and one frame are reused for every read and unreferenced after each use.
    m.packet = av_packet_alloc();
    m.frame = av_frame_alloc();
    if (!m.packet || !m.frame) return failOpen(AVERROR(ENOMEM));

    const uint32_t rate = static_cast<uint32_t>(parameters->sample_rate);
    if (parameters->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&m.outLayout, channels);
    } else if (av_channel_layout_copy(&m.outLayout, &parameters->ch_layout) < 0) {
        return failOpen(AVERROR(ENOMEM));
    }
    m.timeBase = stream->time_base;
    // A stream that reports no start time starts at 0.
    m.startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    // The length: the stream's duration, else the container's.
    int64_t totalFrames = 0;
    // Example: a duration of 90,000 in base 1/90,000 at 48,000 Hz gives 48,000 frames. The
    // container's duration is in microseconds, so 2,500,000 at 44,100 Hz gives 110,250 frames.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && m.timeBase.num > 0 && m.timeBase.den > 0) {
        totalFrames = av_rescale_q(stream->duration, m.timeBase, AVRational{1, static_cast<int>(rate)});
    } else if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0) {
        totalFrames = av_rescale_q(m.format->duration, AV_TIME_BASE_Q, AVRational{1, static_cast<int>(rate)});
    }
    if (totalFrames <= 0) {
        log("E/AudioDecoder (99): (totalFrames <= 0) failed, message: Total frames is 0, it's an invalid audio file: %s",
            name);
        return fail();
    }
    // Example: 110,250 frames at 44,100 Hz is 2.5 s, against the default limit of 21,600 s.
    const double seconds = static_cast<double>(totalFrames) / rate;
    if (seconds > bounds.maxDurationSeconds) {
        log("E/AudioDecoder: %s claims %.0f seconds of sound, more than the limit of %.0f", name, seconds,
            bounds.maxDurationSeconds);
        return fail();
    }

    _channelCount = static_cast<uint32_t>(channels);
    // Two bytes per sample times the channel count: 4 for stereo, 2 for mono.
    _bytesPerFrame = 2 * _channelCount;
    _sampleRate = rate;
    _totalFrames = static_cast<uint64_t>(totalFrames);
    _opened = true;
    return true;
}

// Nothing needs to be open; calling close again only clears the fields again.
void AudioDecoder::close() {
    _media.reset();
    _opened = false;
    _totalFrames = 0;
    _bytesPerFrame = 0;
    _sampleRate = 0;
    _channelCount = 0;
}

// Precondition: the decoder is open and ended is false. The loop takes a frame if the decoder has
// one. On EAGAIN it reads and sends one packet. When the input ends it sends the null packet to
// drain the decoder. AVERROR_EOF, too many errors in a row, or EAGAIN after the input ended all
// leave the loop to flush the resampler. The method returns true as soon as pending holds
// undelivered bytes.
bool AudioDecoder::decodeNext() {
    Media& m = *_media;
    for (;;) {
        int result = avcodec_receive_frame(m.codec, m.frame);
        if (result == 0) {
            AVFrame* frame = m.frame;
            bool ok = true;
            // Blocks that are already what is delivered (16-bit interleaved, the stream's channels and
            // rate) are copied as they are, as long as no resampler has been needed (it may hold
            // samples back).
            const bool direct = !m.swr && frame->format == AV_SAMPLE_FMT_S16 &&
                                frame->sample_rate == static_cast<int>(_sampleRate) &&
                                frame->ch_layout.nb_channels == static_cast<int>(_channelCount) &&
                                (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
                                 av_channel_layout_compare(&frame->ch_layout, &m.outLayout) == 0);
            // The resampler is rebuilt when conversion is needed and none exists, or when its
            // recorded input differs from this frame. Example: the first planar-float frame has no
            // resampler, so changed is true; the next identical frame compares equal and reuses
            // it.
            const bool changed = !direct && (!m.swr || frame->sample_rate != m.swrRate || frame->format != m.swrFormat ||
                                             av_channel_layout_compare(&frame->ch_layout, &m.swrLayout) != 0);
            if (changed && frame->nb_samples > 0) {
                // Same channel count and rate out whatever comes in: only the sample format changes,
                // unless the stream changes its layout or rate on the way.
                swr_free(&m.swr);
                // An unspecified order is replaced by the default layout for the count, so the
                // resampler gets a concrete input layout.
                AVChannelLayout inLayout{};
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
                else
                    av_channel_layout_copy(&inLayout, &frame->ch_layout);
                ok = inLayout.nb_channels > 0 && frame->sample_rate > 0 &&
                     swr_alloc_set_opts2(&m.swr, &m.outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(_sampleRate),
                                         &inLayout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                         nullptr) >= 0 &&
                     swr_init(m.swr) >= 0;
                // Cleared on both branches, so a failed setup leaves no stale layout behind to
                // compare against.
                av_channel_layout_uninit(&m.swrLayout);
                if (ok) {
                    // As the frames carry it (an unspecified order stays so), for the next comparison.
                    av_channel_layout_copy(&m.swrLayout, &frame->ch_layout);
                    m.swrRate = frame->sample_rate;
                    m.swrFormat = frame->format;
                } else {
                    swr_free(&m.swr);
                    // With rate 0 and format -1, the next frame would compare as changed. Here,
                    // though, ok is false and the sound ends.
                    m.swrRate = 0;
                    m.swrFormat = -1;
                }
                av_channel_layout_uninit(&inLayout);
            }
            if (ok && frame->nb_samples > 0) {
                // For a resampler, swr_get_out_samples gives an upper bound that includes delayed
                // samples. Example: 1,152 stereo frames need at most 4,608 bytes, which are
                // checked against the cap.
                const int outFrames = direct ? frame->nb_samples : swr_get_out_samples(m.swr, frame->nb_samples);
                const uint64_t bytes = static_cast<uint64_t>(std::max(outFrames, 0)) * _bytesPerFrame;
                ok = outFrames >= 0 && bytes <= m.maxBufferBytes;
                if (ok) {
                    // Delivered bytes are erased first, so the buffer holds only undelivered PCM
                    // before it grows.
                    if (m.pendingOffset > 0) {
                        m.pending.erase(m.pending.begin(), m.pending.begin() + static_cast<long>(m.pendingOffset));
                        m.pendingOffset = 0;
                    }
                    // Only when nothing is pending does the new frame's first sample become the
                    // next frame index. Example: pts 88,200 in 1/44,100 with startPts 0 gives
                    // position 88,200; with skipUntil at 100,000, readFrames then drops 11,800
                    // frames. Without a timestamp, the landing point is taken to be the target.
                    if (m.pending.empty() && !m.positionKnown) {
                        // The first frame after a seek says where the demuxer landed.
                        int64_t pts = frame->best_effort_timestamp;
                        int64_t at = pts != AV_NOPTS_VALUE
                                         ? av_rescale_q(pts - m.startPts, m.timeBase,
                                                        AVRational{1, static_cast<int>(_sampleRate)})
                                         : static_cast<int64_t>(m.skipUntil);
                        m.position = static_cast<uint64_t>(std::max<int64_t>(at, 0));
                        m.positionKnown = true;
                    }
                    const size_t old = m.pending.size();
                    // resize may throw bad_alloc or length_error; either ends the sound through ok
                    // = false.
                    try {
                        m.pending.resize(old + bytes);
                    } catch (...) {
                        ok = false;
                    }
                    if (ok) {
                        uint8_t* out = m.pending.data() + old;
                        // The resampler may write fewer frames than the bound, so pending is
                        // shrunk to the frames actually converted.
                        int converted = outFrames;
                        if (direct) {
                            std::memcpy(out, frame->data[0], static_cast<size_t>(bytes));
                        } else {
                            converted = swr_convert(m.swr, &out, outFrames,
                                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                        }
                        ok = converted >= 0;
                        m.pending.resize(old + static_cast<size_t>(std::max(converted, 0)) * _bytesPerFrame);
                    }
                }
            }
            // Unreferenced on every path, so m.frame can take the next frame.
            av_frame_unref(frame);
            if (!ok) {
                log("E/AudioDecoder: %s: a decoded block cannot be converted; the sound ends here", m.name.c_str());
                m.ended = true;
                return false;
            }
            m.errorsInARow = 0;
            // A frame may add no bytes, for instance while the resampler holds samples back; the
            // loop then asks for more.
            if (m.pending.size() > m.pendingOffset) return true;
            continue;
        }
        if (result == AVERROR_EOF) break;
        // Any other error is counted. After 64 in a row the stream is treated as ended, so a run
        // of corrupt data cannot loop forever.
        if (result != AVERROR(EAGAIN)) {
            if (++m.errorsInARow > kMaxErrorsInARow) break;
            continue;
        }
        if (m.inputEnded) break;
        result = av_read_frame(m.format, m.packet);
        if (result < 0) {
            m.inputEnded = true;
            // The null packet puts the decoder into draining: it hands over what it holds, then
            // returns AVERROR_EOF.
            avcodec_send_packet(m.codec, nullptr);  // drain what the decoder holds
            continue;
        }
        // Packets of other streams, such as cover art or a second track, are released without
        // decoding.
        if (m.packet->stream_index == m.streamIndex) {
            result = avcodec_send_packet(m.codec, m.packet);
            // A broken packet is skipped; too many in a row end the sound.
            if (result < 0 && result != AVERROR(EAGAIN) && ++m.errorsInARow > kMaxErrorsInARow) {
                av_packet_unref(m.packet);
                break;
            }
        }
        av_packet_unref(m.packet);
    }
    // The end: what the resampler still holds (only when it changes the rate).
    if (m.swr && !m.resamplerFlushed) {
        m.resamplerFlushed = true;
        const int outFrames = swr_get_out_samples(m.swr, 0);
        if (outFrames > 0 && static_cast<uint64_t>(outFrames) * _bytesPerFrame <= m.maxBufferBytes) {
            m.pending.erase(m.pending.begin(), m.pending.begin() + static_cast<long>(m.pendingOffset));
            m.pendingOffset = 0;
            const size_t old = m.pending.size();
            m.pending.resize(old + static_cast<size_t>(outFrames) * _bytesPerFrame);
            uint8_t* out = m.pending.data() + old;
            // Null input tells swr_convert to flush.
            int converted = swr_convert(m.swr, &out, outFrames, nullptr, 0);
            m.pending.resize(old + static_cast<size_t>(std::max(converted, 0)) * _bytesPerFrame);
            if (m.pending.size() > m.pendingOffset) return true;
        }
    }
    // Set on every way out, so readFrames stops decoding until a seek clears it.
    m.ended = true;
    return false;
}

// pcmBuf must hold framesToRead × getBytesPerFrame() bytes. Frames are copied from pending, which
// decodeNext refills when it runs empty, and frames before skipUntil are dropped first. The method
// returns fewer frames than asked only at the end or after an error.
uint32_t AudioDecoder::readFrames(uint32_t framesToRead, char* pcmBuf) {
    if (!isOpened()) {
        log("E/AudioDecoder (136): (!isOpened()) failed, message: decoder isn't openned");
        return 0;
    }
    if (framesToRead == INVALID_FRAME_INDEX) {
        log("E/AudioDecoder (137): (framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is "
            "INVALID_FRAME_INDEX");
        return 0;
    }
    if (framesToRead == 0) {
        log("E/AudioDecoder (138): (framesToRead == 0) failed, message: frameToRead is 0");
        return 0;
    }
    if (pcmBuf == nullptr) {
        log("E/AudioDecoder (139): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr");
        return 0;
    }
    Media& m = *_media;
    uint32_t delivered = 0;
    while (delivered < framesToRead) {
        // Whole frames only. Example: 10,000 pending bytes with offset 4,000 in stereo gives 1,500
        // frames.
        const uint64_t available = (m.pending.size() - m.pendingOffset) / _bytesPerFrame;
        if (available == 0) {
            m.pending.clear();
            m.pendingOffset = 0;
            if (m.ended || !decodeNext()) break;
            continue;
        }
        // Example: a backward seek lands at frame 0 with skipUntil 1,000, and the first block has
        // 1,152 frames. The first pass drops 1,000 frames, and the next pass delivers the
        // remaining 152.
        if (m.position < m.skipUntil) {
            const uint64_t drop = std::min(available, m.skipUntil - m.position);
            m.pendingOffset += static_cast<size_t>(drop) * _bytesPerFrame;
            m.position += drop;
            continue;
        }
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(available, framesToRead - delivered));
        std::memcpy(pcmBuf + static_cast<size_t>(delivered) * _bytesPerFrame, m.pending.data() + m.pendingOffset,
                    static_cast<size_t>(take) * _bytesPerFrame);
        m.pendingOffset += static_cast<size_t>(take) * _bytesPerFrame;
        m.position += take;
        delivered += take;
    }
    return delivered;
}

// The null pcmBuf is passed on, so readFrames logs it and returns 0. Example: asked for 1,024
// stereo frames and given 300, it zeroes 2,896 bytes starting at byte 1,200 and returns 300.
uint32_t AudioDecoder::readFixedFrames(uint32_t framesToRead, char* pcmBuf) {
    uint32_t framesRead = 0;
    while (framesRead < framesToRead) {
        uint32_t n = readFrames(framesToRead - framesRead,
                                pcmBuf ? pcmBuf + static_cast<size_t>(framesRead) * _bytesPerFrame : nullptr);
        if (n == 0) break;
        framesRead += n;
    }
    // _bytesPerFrame is 0 when nothing is open, and then nothing is zeroed.
    if (pcmBuf && framesRead < framesToRead && _bytesPerFrame > 0) {
        std::memset(pcmBuf + static_cast<size_t>(framesRead) * _bytesPerFrame, 0,
                    static_cast<size_t>(framesToRead - framesRead) * _bytesPerFrame);
    }
    return framesRead;
}

// Converts the frame to the stream's time base. Example: frame 44,100 at 44,100 Hz with base
// 1/90,000 and startPts 0 gives 90,000. AVSEEK_FLAG_BACKWARD lands at or before the target, and
// readFrames then drops the frames in between.
bool AudioDecoder::seek(uint64_t frameOffset) {
    if (!isOpened()) {
        log("E/AudioDecoder (179): (!isOpened()) failed, message: decoder isn't openned");
        return false;
    }
    if (frameOffset == INVALID_FRAME_INDEX) {
        log("E/AudioDecoder (180): (frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is "
            "INVALID_FRAME_INDEX");
        return false;
    }
    Media& m = *_media;
    const int64_t target = m.startPts + av_rescale_q(static_cast<int64_t>(frameOffset),
                                                     AVRational{1, static_cast<int>(_sampleRate)}, m.timeBase);
    int result = av_seek_frame(m.format, m.streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        // Back to the start and decode forward to the frame.
        result = av_seek_frame(m.format, m.streamIndex, m.startPts, AVSEEK_FLAG_BACKWARD);
        // Accepts any landing point from the lowest timestamp up to startPts.
        if (result < 0) result = avformat_seek_file(m.format, m.streamIndex, INT64_MIN, m.startPts, m.startPts, 0);
    }
    if (result < 0) {
        log("E/AudioDecoder: %s: seeking to frame %llu failed: %s", m.name.c_str(),
            static_cast<unsigned long long>(frameOffset), errorText(result).c_str());
        return false;
    }
    avcodec_flush_buffers(m.codec);
    // Re-initialising the resampler drops the samples it was holding back from before the seek.
    if (m.swr) swr_init(m.swr);  // drops what it held
    m.pending.clear();
    m.pendingOffset = 0;
    m.skipUntil = frameOffset;
    // This position is provisional; the first decoded frame's timestamp replaces it, since
    // positionKnown is now false.
    m.position = frameOffset;
    m.positionKnown = false;
    // Clears every end flag, so that decoding resumes from the new demuxer position.
    m.inputEnded = false;
    m.ended = false;
    m.resamplerFlushed = false;
    m.errorsInARow = 0;
    return true;
}

}  // namespace engine
