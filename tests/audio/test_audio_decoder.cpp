/*
 * Exercises the audio decoder on generated media files and on fuzz inputs. Each case builds a file
 * through the AudioCases helpers and opens it with AudioDecoder, either by path or from bytes in
 * memory. It then checks the sample rate, the channel count, the 16-bit frame size, the length,
 * the decoded samples against the reference signal, seeks and the end of the stream. Failure paths
 * are checked by capturing stdout and searching it for the decoder's logged line. Two tests change
 * the process-wide decoder limits through setLimits and put the saved values back afterwards.
 */
#include "engine/audio/AudioDecoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/storage/FileUtils.h"
#include "tests/audio/AudioCases.h"

using engine::AudioDecoder;
using namespace audiotest;

namespace {

// Runs body under gtest's stdout capture and returns everything it printed. The decoder writes its
// error lines to stdout, so the tests search this text for an expected line.
std::string captureLog(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// Largest difference between decoded 16-bit frames and the signal at `firstFrame` on.
double worstError(const std::vector<short>& pcm, int channels, int rate, uint64_t firstFrame) {
    // The samples are interleaved, so the sample for frame i and channel c sits at index i *
    // channels + c. Dividing by 32768 maps a short onto [-1, 1), so a sample of 16384 becomes 0.5.
    // The callers' bound of 2.0 / 32768 allows two steps of 16-bit rounding.
    double worst = 0;
    for (size_t i = 0; i < pcm.size() / channels; ++i) {
        for (int c = 0; c < channels; ++c) {
            double expected = signal(c, static_cast<double>(firstFrame + i) / rate);
            worst = std::max(worst, std::fabs(pcm[i * channels + c] / 32768.0 - expected));
        }
    }
    return worst;
}

}  // namespace

// Every container and codec the phone reads opens with its own rate, channel count and length, and
// lossless ones decode to the very samples, also after a seek into the middle and past the end.
TEST(AudioDecoderTest, ReadsEachKindAtItsOwnRateAndChannelsAndSeeks) {
    // exact selects the sample and seek checks, and exactLength selects equality over the
    // tolerance check.
    struct Case {
        MediaSpec spec;
        bool exact;       // lossless: samples match within 16-bit rounding
        bool exactLength; // the container knows the length to the frame
    };
    const Case cases[] = {
        {wav16("dec_s16_stereo_44100.wav", 0.5), true, true},
        {MediaSpec{"dec_s24_mono_48000.wav", 48000, 1, 0.5, "-c:a pcm_s24le"}, true, true},
        {MediaSpec{"dec_f32_stereo_32000.wav", 32000, 2, 0.5, "-c:a pcm_f32le"}, true, true},
        {MediaSpec{"dec_u8_mono_22050.wav", 22050, 1, 0.5, "-c:a pcm_u8"}, false, true},
        {MediaSpec{"dec_adpcm_stereo_44100.wav", 44100, 2, 0.5, "-c:a adpcm_ima_wav"}, false, false},
        {MediaSpec{"dec_s16_stereo_44100.aiff", 44100, 2, 0.5, "-c:a pcm_s16be"}, true, true},
        {MediaSpec{"dec_flac_stereo_44100.flac", 44100, 2, 0.5, "-c:a flac"}, true, true},
        {MediaSpec{"dec_alac_stereo_44100.caf", 44100, 2, 0.5, "-c:a alac"}, true, false},
        {MediaSpec{"dec_alac_mono_44100.m4a", 44100, 1, 0.5, "-c:a alac"}, true, false},
        {MediaSpec{"dec_aac_stereo_44100.m4a", 44100, 2, 0.5, "-c:a aac -b:a 192k"}, false, false},
        {MediaSpec{"dec_mp3_stereo_44100.mp3", 44100, 2, 0.5, "-c:a libmp3lame -b:a 192k"}, false, false},
        {MediaSpec{"dec_vorbis_stereo_44100.ogg", 44100, 2, 0.5, "-c:a libvorbis -q:a 6"}, false, false},
        {MediaSpec{"dec_opus_stereo_48000.opus", 48000, 2, 0.5, "-c:a libopus -b:a 128k"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        const std::string path = media(c.spec);
        ASSERT_FALSE(path.empty());
        AudioDecoder decoder;
        ASSERT_TRUE(decoder.open(path.c_str()));
        EXPECT_EQ(decoder.getSampleRate(), static_cast<uint32_t>(c.spec.rate));
        EXPECT_EQ(decoder.getChannelCount(), static_cast<uint32_t>(c.spec.channels));
        // The decoder hands out 16-bit frames whatever the source format is, so 24-bit, float and
        // 8-bit files all report 2 bytes per channel.
        EXPECT_EQ(decoder.getBytesPerFrame(), 2u * c.spec.channels);
        // For 0.5 s at 44100 Hz this is 22050 frames.
        const uint64_t frames = static_cast<uint64_t>(c.spec.seconds * c.spec.rate);
        if (c.exactLength) {
            EXPECT_EQ(decoder.getTotalFrames(), frames);
        } else {
            // At 44100 Hz the tolerance is 2646 frames, about 60 ms of slack for codecs whose
            // container does not record the length to the frame.
            EXPECT_NEAR(static_cast<double>(decoder.getTotalFrames()), static_cast<double>(frames), 0.06 * c.spec.rate);
        }
        // Lossy and 8-bit cases stop after the header checks, because their samples cannot match
        // within two steps.
        if (!c.exact) continue;
        std::vector<short> pcm(1000 * c.spec.channels);
        ASSERT_EQ(decoder.readFixedFrames(1000, reinterpret_cast<char*>(pcm.data())), 1000u);
        EXPECT_LT(worstError(pcm, c.spec.channels, c.spec.rate, 0), 2.0 / 32768);
        // For a 44100 Hz file this seeks to 11042, an offset that is not a round number.
        // worstError is given the same first frame, so the expected signal lines up with the seek
        // target.
        ASSERT_TRUE(decoder.seek(frames / 2 + 17));
        ASSERT_EQ(decoder.readFixedFrames(1000, reinterpret_cast<char*>(pcm.data())), 1000u);
        EXPECT_LT(worstError(pcm, c.spec.channels, c.spec.rate, frames / 2 + 17), 2.0 / 32768);
        // The reported end: nothing beyond; the rest of a fixed read is zeros.
        ASSERT_TRUE(decoder.seek(frames - 10));
        // Filling the buffer with ones means a zero found later must have been written by the
        // decoder.
        std::fill(pcm.begin(), pcm.end(), 1);
        // A fixed read near the end returns only the 10 real frames and zero-fills the remainder
        // of the 1000.
        EXPECT_EQ(decoder.readFixedFrames(1000, reinterpret_cast<char*>(pcm.data())), 10u);
        // Index 10 * channels is the first sample after the real frames.
        EXPECT_EQ(pcm[10 * c.spec.channels], 0);
        EXPECT_EQ(pcm.back(), 0);
        ASSERT_TRUE(decoder.seek(frames));
        // Once positioned exactly at the reported end, a plain read yields no frames.
        EXPECT_EQ(decoder.readFrames(100, reinterpret_cast<char*>(pcm.data())), 0u);
    }
}

// A decoder over bytes in memory, as voice messages come.
TEST(AudioDecoderTest, DecodesFromMemory) {
    // With 0.25 s at 44100 Hz the file holds 11025 mono frames, which is the count checked below.
    const std::string bytes = readFile(media(wav16("dec_memory.wav", 0.25, 1)));
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.openData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "voice"));
    EXPECT_EQ(decoder.getTotalFrames(), 11025u);
    std::vector<short> pcm(11025);
    EXPECT_EQ(decoder.readFixedFrames(11025, reinterpret_cast<char*>(pcm.data())), 11025u);
    EXPECT_LT(worstError(pcm, 1, 44100, 0), 2.0 / 32768);
}

TEST(AudioDecoderTest, RefusesWhatItCannotPlayWithALine) {
    const std::string dir = mediaDirectory();
    // The extension says mp3 but the content is text, so the decoder must judge the file by its
    // content.
    writeFile(dir + "/dec_text.mp3", "this is not a sound file, only some text that looks like nothing at all\n");
    const std::string threeChannels =
        media(MediaSpec{"dec_three_channels.wav", 44100, 3, 0.1, "-c:a pcm_s16le"});
    const std::string flac = readFile(media(MediaSpec{"dec_claim.flac", 44100, 2, 0.2, "-c:a flac"}));
    // STREAMINFO's 36-bit sample count starts in the low nibble of byte 21: claim 2^32 more.
    std::string claim = flac;
    // Checking the magic first ensures byte 21 really lies inside STREAMINFO.
    ASSERT_EQ(claim.compare(0, 4, "fLaC"), 0);
    // Setting bit 32 of the count makes a 0.2 s file claim about 4.29e9 more samples. At 44100 Hz
    // that is roughly 97,000 seconds, far over the 21600-second limit named in the expected line.
    claim[21] = static_cast<char>((claim[21] & 0xF0) | 0x01);
    writeFile(dir + "/dec_claim_huge.flac", claim);

    struct Case {
        std::string path;
        const char* line;
    };
    // Each expected line only has to appear somewhere in the captured log. "Error = -" matches any
    // line carrying a negative error code.
    const Case cases[] = {
        {"", "E/AudioDecoder (57): (path == nullptr || strlen(path) == 0) failed, message: Invalid path!"},
        {dir + "/dec_missing.wav", "E/AudioDecoder (65): (status != noErr) failed, message: opening"},
        {"http://127.0.0.1:9/x.mp3", "E/AudioDecoder (65): (status != noErr) failed, message: opening"},
        {dir + "/dec_text.mp3", "Error = -"},
        {threeChannels,
         "E/AudioDecoder (73): (fileFormat.mChannelsPerFrame > 2) failed, message: Unsupported Format, channel count "
         "is greater than stereo!"},
        {dir + "/dec_claim_huge.flac", "seconds of sound, more than the limit of 21600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AudioDecoder decoder;
        std::string log = captureLog([&] { EXPECT_FALSE(decoder.open(c.path.c_str())); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // A failed open must leave the decoder closed.
        EXPECT_FALSE(decoder.isOpened());
    }
    AudioDecoder decoder;
    // Null inputs are refused without any log check.
    EXPECT_FALSE(decoder.open(nullptr));
    EXPECT_FALSE(decoder.openData(nullptr, 0));
}

TEST(AudioDecoderTest, ChecksItsArguments) {
    AudioDecoder decoder;
    char buffer[64];
    struct Case {
        std::function<void()> call;
        const char* line;
    };
    // On a decoder that was never opened, both reading and seeking must fail and log the
    // not-opened line.
    const Case closed[] = {
        {[&] { EXPECT_EQ(decoder.readFrames(4, buffer), 0u); },
         "E/AudioDecoder (136): (!isOpened()) failed, message: decoder isn't openned"},
        {[&] { EXPECT_FALSE(decoder.seek(0)); }, "E/AudioDecoder (179): (!isOpened()) failed, message: decoder isn't openned"},
    };
    // Each call's output is captured on its own, so one case's line cannot satisfy another case.
    for (const Case& c : closed) EXPECT_NE(captureLog(c.call).find(c.line), std::string::npos) << c.line;

    // The decoder is opened here so that the argument checks below are reached, instead of the
    // closed-decoder check.
    ASSERT_TRUE(decoder.open(media(wav16("dec_args.wav", 0.1, 1)).c_str()));
    const Case open[] = {
        {[&] { EXPECT_EQ(decoder.readFrames(AudioDecoder::INVALID_FRAME_INDEX, buffer), 0u); },
         "E/AudioDecoder (137): (framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is INVALID_FRAME_INDEX"},
        {[&] { EXPECT_EQ(decoder.readFrames(0, buffer), 0u); },
         "E/AudioDecoder (138): (framesToRead == 0) failed, message: frameToRead is 0"},
        {[&] { EXPECT_EQ(decoder.readFrames(4, nullptr), 0u); },
         "E/AudioDecoder (139): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr"},
        {[&] { EXPECT_FALSE(decoder.seek(AudioDecoder::INVALID_FRAME_INDEX)); },
         "E/AudioDecoder (180): (frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is INVALID_FRAME_INDEX"},
    };
    for (const Case& c : open) EXPECT_NE(captureLog(c.call).find(c.line), std::string::npos) << c.line;
}

// The limits are settings: a file longer than allowed is refused, and one within is read.
TEST(AudioDecoderTest, TheLengthLimitIsASetting) {
    const std::string path = media(wav16("dec_limit.wav", 0.5, 1));
    // limits() returns a value that is kept here so it can be restored.
    AudioDecoder::Limits limits = AudioDecoder::limits();
    AudioDecoder::Limits strict = limits;
    // A 0.25 s limit is half of the file's 0.5 s length.
    strict.maxDurationSeconds = 0.25;
    AudioDecoder::setLimits(strict);
    AudioDecoder decoder;
    EXPECT_FALSE(decoder.open(path.c_str()));
    // The limits are restored before the second open, which shows that the same decoder object can
    // open successfully after a refused open.
    AudioDecoder::setLimits(limits);
    EXPECT_TRUE(decoder.open(path.c_str()));
}

// A file may claim huge sizes for the library's own buffers (this one, found by the fuzz target, a
// 1 GB codec cookie in 415 bytes): no allocation of the library passes the buffer cap.
TEST(AudioDecoderTest, TheLibrarysAllocationsStayWithinTheBufferCap) {
    const AudioDecoder::Limits saved = AudioDecoder::limits();
    AudioDecoder::Limits capped = saved;
    // The cap is 33,554,432 bytes, far below the 1 GB that the input claims.
    capped.maxBufferBytes = 32ull * 1024 * 1024;
    AudioDecoder::setLimits(capped);
    const std::string bytes = readFile(std::string(std::getenv("GAMEHOST_TEST_DATA")) +
                                       "/corpus/oom-0014f116a1fe4bf7e6f7134413f47d17a72a788f");
    ASSERT_FALSE(bytes.empty());
    {
        AudioDecoder decoder;
        EXPECT_FALSE(decoder.openData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "cookie"));
    }
    // One byte over the cap shows that setting the limits also bounds av_malloc itself, not just
    // the decoder's own buffers.
    void* past = av_malloc(capped.maxBufferBytes + 1);
    EXPECT_EQ(past, nullptr);
    av_free(past);
    // Half the cap must still succeed, so the allocator has not been switched off altogether.
    void* within = av_malloc(capped.maxBufferBytes / 2);
    EXPECT_NE(within, nullptr);
    av_free(within);

    // The limits are restored before the last open. Its result is not checked; the call only has
    // to return.
    AudioDecoder::setLimits(saved);
    AudioDecoder decoder;
    decoder.openData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "cookie");
}

// Every seed of the fuzz target, and every input it ever found a fault with, decodes or fails
// cleanly.
TEST(AudioDecoderTest, ReplaysTheFuzzSeedsAndFindings) {
    const char* root = std::getenv("GAMEHOST_TEST_DATA");
    ASSERT_NE(root, nullptr);
    int files = 0;
    for (const char* sub : {"/seeds", "/corpus"}) {
        const std::string dir = std::string(root) + sub;
        for (const std::string& name : engine::FileUtils::getInstance()->listFiles(dir)) {
            // listFiles returns full paths and marks directories with a trailing slash, so
            // directories are skipped.
            if (name.back() == '/') continue;
            SCOPED_TRACE(name);
            const std::string bytes = readFile(name);
            AudioDecoder decoder;
            // Inputs that refuse to open are skipped and do not count toward the total.
            if (!decoder.openData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), name.c_str()))
                continue;
            ++files;
            std::vector<char> pcm(4096 * decoder.getBytesPerFrame());
            uint64_t frames = 0;
            while (uint32_t n = decoder.readFrames(4096, pcm.data())) frames += n;
            EXPECT_GT(frames, 0u);
            // A seek to half the reported length must succeed even after the stream was read to
            // its end.
            EXPECT_TRUE(decoder.seek(decoder.getTotalFrames() / 2));
        }
    }
    // At least 10 inputs must actually open, so that an empty or unreadable data directory does
    // not pass silently.
    EXPECT_GE(files, 10);
}
