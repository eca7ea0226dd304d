/*
 * Turns recording bytes into an M4A file. convertNow decodes them with AudioDecoder, limited to
 * the recording containers, and feeds 16-bit frames through FFmpeg's AAC encoder into the ipod
 * muxer. Encoder owns every FFmpeg object, so each early return frees them. convert deletes the
 * destination and logs on failure. exportToM4A queues convert on one lazily started Worker thread,
 * which runs jobs in arrival order and posts each result to the main run loop; shutdown takes the
 * worker, lets it finish its queue and joins it.
 */
#include "os/audio/AudioExporter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/AudioDecoder.h"
#include "engine/foundation/Log.h"
#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {

namespace {

// The containers a recording may come in.
constexpr const char* kRecordingFormats = "mov,mp4,m4a,3gp,3g2,mj2,caf,wav";

struct Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;

    // Each free call accepts a null member, so objects never allocated are skipped. The output
    // file is closed here, before convert removes it on failure.
    ~Encoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends one frame (null: the end) and writes what the encoder gives back.
    bool encode(AVFrame* input) {
        // A null input starts draining; the receive loop then ends with AVERROR_EOF once every
        // buffered packet is written.
        if (avcodec_send_frame(codec, input) < 0) return false;
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder needs more input before it has another packet.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return false;
            // Packet times are in the codec's 1/rate base, and avformat_write_header may have
            // changed the stream's time base, so they are rescaled.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (result < 0) return false;
        }
    }
};

std::string convertNow(const std::string& source, const std::string& name, const std::string& destination) {
    AudioDecoder decoder;
    decoder.setFormats(kRecordingFormats);
    if (!decoder.openData(reinterpret_cast<const unsigned char*>(source.data()), source.size(), name.c_str())) {
        return "the recording " + name + " cannot be read";
    }
    const int rate = static_cast<int>(decoder.getSampleRate());
    const int channels = static_cast<int>(decoder.getChannelCount());

    Encoder e;
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return "no AAC encoder";
    if (avformat_alloc_output_context2(&e.format, nullptr, "ipod", destination.c_str()) < 0 || !e.format) {
        return "no M4A writer";
    }
    e.codec = avcodec_alloc_context3(aac);
    e.stream = avformat_new_stream(e.format, nullptr);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.codec || !e.stream || !e.frame || !e.packet) return "out of memory";
    e.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e.codec->sample_rate = rate;
    av_channel_layout_default(&e.codec->ch_layout, channels);
    // 32 kbit/s per channel: 64000 for stereo.
    e.codec->bit_rate = 32000 * channels;
    e.codec->profile = FF_PROFILE_AAC_LOW;
    e.codec->time_base = AVRational{1, rate};
    // MP4-family containers carry the AAC configuration in the file header, so the encoder is told
    // to put it in extradata.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e.codec, aac, nullptr) < 0) return "the AAC encoder does not take " + std::to_string(rate) + " Hz";
    if (avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0) return "out of memory";
    e.stream->time_base = AVRational{1, rate};
    if (avio_open(&e.format->pb, destination.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot write " + destination;
    if (avformat_write_header(e.format, nullptr) < 0) return "cannot write the M4A header";
    e.headerWritten = true;

    // Encoders that take any frame length report 0; 1024 samples per frame is used then.
    const int frameSize = e.codec->frame_size > 0 ? e.codec->frame_size : 1024;
    std::vector<int16_t> pcm(static_cast<size_t>(frameSize) * static_cast<size_t>(channels));
    int64_t pts = 0;
    for (;;) {
        // Fills the buffer with up to frameSize interleaved 16-bit frames; fewer than asked means
        // the source ended.
        uint32_t frames = decoder.readFixedFrames(static_cast<uint32_t>(frameSize), reinterpret_cast<char*>(pcm.data()));
        if (frames == 0) break;
        // Unref drops the previous buffers, so each frame gets fresh planes from
        // av_frame_get_buffer.
        av_frame_unref(e.frame);
        e.frame->format = AV_SAMPLE_FMT_FLTP;
        e.frame->sample_rate = rate;
        av_channel_layout_default(&e.frame->ch_layout, channels);
        e.frame->nb_samples = static_cast<int>(frames);
        if (av_frame_get_buffer(e.frame, 0) < 0) return "out of memory";
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(e.frame->data[c]);
            // De-interleaves into the planar float layout FLTP needs, dividing by 32768: 16384
            // becomes 0.5 and -32768 becomes -1.0.
            for (uint32_t i = 0; i < frames; ++i) plane[i] = pcm[i * static_cast<size_t>(channels) + c] / 32768.0f;
        }
        // pts counts samples at time base 1/rate: 1024-sample frames get 0, 1024, 2048.
        e.frame->pts = pts;
        pts += frames;
        if (!e.encode(e.frame)) return "encoding failed";
        if (frames < static_cast<uint32_t>(frameSize)) break;
    }
    // A source that gave no frames fails before the flush and trailer, so convert removes the
    // file.
    if (pts == 0) return "the recording holds no sound";
    if (!e.encode(nullptr)) return "encoding failed";
    if (av_write_trailer(e.format) < 0) return "cannot finish " + destination;
    return std::string();
}

// The worker: exports in the order asked, one at a time.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::thread thread;
    bool stopping = false;

    // Jobs run outside the lock, so exportToM4A can queue more during a conversion. run returns
    // only with an empty queue, so stopping still lets every queued job finish.
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;  // stopping with nothing left
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

std::mutex g_workerMutex;
std::unique_ptr<Worker>& worker() {
    // Never deleted, so no static destructor destroys a Worker whose thread is still joinable at
    // exit.
    static auto* w = new std::unique_ptr<Worker>();  // lives until the process ends
    return *w;
}

}  // namespace

std::string AudioExporter::convert(const std::string& source, const std::string& name, const std::string& destination) {
    std::string error = convertNow(source, name, destination);
    if (!error.empty()) {
        std::remove(destination.c_str());
        engine::log("AudioExporter: %s", error.c_str());
    }
    return error;
}

void AudioExporter::exportToM4A(std::string source, std::string name, std::string destination, Completion completion) {
    // Held for the whole call, so shutdown cannot take the worker between its creation and the
    // push of this job.
    std::lock_guard<std::mutex> lock(g_workerMutex);
    std::unique_ptr<Worker>& w = worker();
    if (!w) {
        w = std::make_unique<Worker>();
        Worker* raw = w.get();
        // The raw pointer stays valid because shutdown joins the thread before destroying the
        // Worker.
        w->thread = std::thread([raw] { raw->run(); });
    }
    // mutable lets the completion be moved again into the main-loop callback, which gets the
    // error, empty on success.
    auto job = [source = std::move(source), name = std::move(name), destination = std::move(destination),
                completion = std::move(completion)]() mutable {
        std::string error = convert(source, name, destination);
        RunLoop::main().post([completion = std::move(completion), error = std::move(error)] {
            if (completion) completion(error);
        });
    };
    {
        std::lock_guard<std::mutex> jobsLock(w->mutex);
        w->jobs.push_back(std::move(job));
    }
    w->wake.notify_one();
}

void AudioExporter::shutdown() {
    std::unique_ptr<Worker> w;
    {
        std::lock_guard<std::mutex> lock(g_workerMutex);
        // Leaves null behind, so an export after this point starts a new worker.
        w = std::move(worker());
    }
    if (!w) return;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        // Set under the worker's mutex, so the thread cannot check the predicate, miss the flag
        // and then wait forever.
        w->stopping = true;
    }
    w->wake.notify_all();
    // Returns once every queued job has run; their completions are posted to the main run loop,
    // not run here.
    if (w->thread.joinable()) w->thread.join();
}

}  // namespace os
}  // namespace engine
