/*
 * Records audio into a CAF file of 16-bit little-endian PCM. The Writer is a muxer fed raw
 * packets, with no encoder. record opens it and starts a thread that polls either the capture
 * source installed with setCaptureSource, copied at that moment, or the default OpenAL capture
 * device, writing at most 800 frames per packet. stop ends and joins the thread, then closes the
 * Writer, which writes the trailer; the destructor calls stop.
 */
#include "os/audio/AudioRecorder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

namespace {

std::mutex g_sourceMutex;
AudioRecorder::CaptureSource& installedSource() {
    static auto* source = new AudioRecorder::CaptureSource();  // lives until the process ends
    return *source;
}

constexpr size_t kChunkFrames = 800;  // 0.1 s at 8 kHz

}  // namespace

// The CAF file being written.
struct AudioRecorder::Writer {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    int64_t pts = 0;
    int channels = 1;
    bool headerWritten = false;

    ~Writer() { close(); }

    bool open(const std::string& path, const Settings& settings) {
        if (avformat_alloc_output_context2(&format, nullptr, "caf", path.c_str()) < 0 || !format) return false;
        stream = avformat_new_stream(format, nullptr);
        packet = av_packet_alloc();
        if (!stream || !packet) return false;
        channels = settings.channels;
        AVCodecParameters* p = stream->codecpar;
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        p->codec_id = AV_CODEC_ID_PCM_S16LE;
        p->sample_rate = settings.sampleRate;
        av_channel_layout_default(&p->ch_layout, settings.channels);
        p->bits_per_coded_sample = 16;
        // Bytes per frame: 2 for mono, 4 for stereo. bit_rate at 8 kHz mono is 8000 × 16 × 1 =
        // 128000.
        p->block_align = 2 * settings.channels;
        p->bit_rate = static_cast<int64_t>(settings.sampleRate) * 16 * settings.channels;
        stream->time_base = AVRational{1, settings.sampleRate};
        if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
        if (avformat_write_header(format, nullptr) < 0) return false;
        headerWritten = true;
        return true;
    }

    bool write(const int16_t* samples, size_t frames) {
        // With no frames, the result is true only for an open file.
        if (!headerWritten || frames == 0) return headerWritten;
        // 800 stereo frames make 800 × 2 × 2 = 3200 bytes.
        const int size = static_cast<int>(frames * sizeof(int16_t) * static_cast<size_t>(channels));
        if (av_new_packet(packet, size) < 0) return false;
        std::memcpy(packet->data, samples, static_cast<size_t>(size));
        packet->stream_index = stream->index;
        // Timestamps count frames at time base 1/sampleRate, so each packet starts where the last
        // ended.
        packet->pts = packet->dts = pts;
        packet->duration = static_cast<int64_t>(frames);
        pts += static_cast<int64_t>(frames);
        const bool ok = av_write_frame(format, packet) >= 0;
        av_packet_unref(packet);
        return ok;
    }

    // Can run twice: format is nulled and av_packet_free leaves null, so the destructor's call
    // after stop does nothing more. The trailer is written only after a header.
    void close() {
        if (format) {
            if (headerWritten) av_write_trailer(format);
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
        av_packet_free(&packet);
        headerWritten = false;
    }
};

void AudioRecorder::setCaptureSource(CaptureSource source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    installedSource() = std::move(source);
}

AudioRecorder::AudioRecorder(std::string path, Settings settings, std::string* error)
    : _path(std::move(path)), _settings(settings) {
    if (error) error->clear();
    // Bad settings fall back to the defaults and report an error, so Writer and run never see a
    // rate of 0 or more than two channels.
    if (_settings.sampleRate <= 0 || _settings.channels < 1 || _settings.channels > 2) {
        if (error) *error = "unsupported recorder settings";
        _settings = Settings();
    }
}

AudioRecorder::~AudioRecorder() { stop(); }

bool AudioRecorder::prepareToRecord() {
    // A second call keeps the open file; _frames restarts only with a new writer.
    if (_writer) return true;
    auto writer = std::make_unique<Writer>();
    if (!writer->open(_path, _settings)) {
        engine::log("AudioRecorder: cannot write %s", _path.c_str());
        return false;
    }
    _writer = std::move(writer);
    _frames = 0;
    return true;
}

bool AudioRecorder::record() {
    if (_recording) return true;
    if (!prepareToRecord()) return false;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        // A copy, so setCaptureSource during a recording changes only later ones.
        _source = installedSource();
    }
    _stopRequested = false;
    _recording = true;
    _thread = std::thread([this] { run(); });
    return true;
}

void AudioRecorder::run() {
    std::vector<int16_t> buffer(kChunkFrames * static_cast<size_t>(_settings.channels));
    ALCdevice* device = nullptr;
    if (!_source) {
        const ALCenum format = _settings.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
        // With no device the thread still runs until stop and writes nothing, leaving a file with
        // only its header.
        device = alcCaptureOpenDevice(nullptr, static_cast<ALCuint>(_settings.sampleRate), format,
                                      static_cast<ALCsizei>(_settings.sampleRate));  // one second of room
        if (device) alcCaptureStart(device);
        else engine::log("AudioRecorder: no capture device; the recording holds no sound");
    }
    // Takes what the source or the device has now; false when there was nothing.
    auto drain = [&]() {
        size_t frames = 0;
        if (_source) {
            frames = _source(buffer.data(), kChunkFrames);
        } else if (device) {
            ALCint available = 0;
            alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &available);
            // A negative count counts as zero; anything beyond one chunk waits for later drains.
            frames = std::min<size_t>(static_cast<size_t>(std::max(available, 0)), kChunkFrames);
            if (frames) alcCaptureSamples(device, buffer.data(), static_cast<ALCsizei>(frames));
        }
        // A source's answer above one chunk is cut to what the buffer holds.
        frames = std::min(frames, kChunkFrames);
        if (frames == 0) return false;
        // _frames counts only frames the Writer accepted; a failed write still returns true, so
        // draining goes on.
        if (_writer->write(buffer.data(), frames)) _frames += frames;
        return true;
    };
    // Sleeps only when a drain found nothing. After the stop, at most 100 more drains run, at most
    // 80000 frames.
    while (!_stopRequested) {
        if (!drain()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What was captured up to the stop is kept (a bounded amount).
    for (int i = 0; i < 100 && drain(); ++i) {
    }
    // The device is stopped and closed on the thread that opened it.
    if (device) {
        alcCaptureStop(device);
        alcCaptureCloseDevice(device);
    }
}

void AudioRecorder::stop() {
    if (_recording) {
        _stopRequested = true;
        // Joined before the writer closes, so no write overlaps the trailer.
        if (_thread.joinable()) _thread.join();
        _recording = false;
    }
    if (_writer) _writer->close();
    // The next record opens a new Writer, which writes the file at _path again.
    _writer.reset();
}

}  // namespace os
}  // namespace engine
