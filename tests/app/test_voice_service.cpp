// Voice messages from scripts: a test tone recorded to CAF, converted to M4A and answered as base64;
// received messages played on OpenAL Soft's loopback device. Sound files come from the ffmpeg
// command (tests/audio support).

#include "tests/app/AppServicesFixture.h"

#include <AL/alc.h>

#include <dirent.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "engine/audio/AudioDecoder.h"
#include "engine/foundation/Base64.h"
#include "os/audio/AudioExporter.h"
#include "os/audio/AudioOutput.h"
#include "os/audio/AudioRecorder.h"
#include "os/audio/VoicePlayer.h"
#include "tests/audio/support/AudioFixture.h"
#include "tests/audio/support/AudioMedia.h"

using namespace apptest;
using testing::HasSubstr;

namespace {

// Sample rate shared by the capture source, the decoded checks and the correlation reference; for
// example, 0.5 seconds of tone is 4000 frames at this rate.
constexpr int kVoiceRate = 8000;

// A capture source that gives `seconds` of the test signal, then nothing.
struct ToneSource {
    // Held through a shared pointer so the callback returned by source() and this object count the
    // same frames; done() can then see on the test thread what the capture side advanced.
    std::shared_ptr<std::atomic<size_t>> given = std::make_shared<std::atomic<size_t>>(0);
    size_t total;
    // The frame count is truncated toward zero; for example, 1.5 seconds gives 12000 frames.
    explicit ToneSource(double seconds) : total(static_cast<size_t>(seconds * kVoiceRate)) {}
    eos::AudioRecorder::CaptureSource source() const {
        auto counter = given;
        size_t limit = total;
        // The callback fills at most `frames` samples and returns how many it wrote, which is zero
        // once `limit` frames have been given.
        return [counter, limit](int16_t* out, size_t frames) {
            size_t start = *counter;
            // The counter never passes `limit`, so `limit - start` does not wrap.
            size_t n = std::min(frames, limit - start);
            // Each sample is taken at its absolute time (start + i) / rate, so consecutive calls
            // continue the waveform without a jump; it is scaled to the int16 full scale.
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<int16_t>(audiotest::signal(0, static_cast<double>(start + i) / kVoiceRate) * 32767);
            *counter = start + n;
            // Stores the new count before returning, so done() turns true only after the last
            // partial block.
            return n;
        };
    }
    bool done() const { return *given == total; }
};

// Result of decode(); when the data cannot be opened, ok stays false and every other field stays
// zero or empty.
struct Decoded {
    bool ok = false;
    int rate = 0;
    int channels = 0;
    uint64_t totalFrames = 0;
    std::vector<int16_t> pcm;
};

// Decodes a whole in-memory file through engine::AudioDecoder, 4096 frames at a time.
Decoded decode(const std::string& bytes) {
    Decoded d;
    engine::AudioDecoder decoder;
    if (!decoder.openData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) return d;
    d.ok = true;
    d.rate = static_cast<int>(decoder.getSampleRate());
    d.channels = static_cast<int>(decoder.getChannelCount());
    d.totalFrames = decoder.getTotalFrames();
    std::vector<int16_t> chunk(4096 * static_cast<size_t>(d.channels));
    // Reading stops when readFrames returns 0; n frames append n * channels interleaved samples,
    // so for mono pcm.size() equals the frame count.
    while (uint32_t n = decoder.readFrames(4096, reinterpret_cast<char*>(chunk.data())))
        d.pcm.insert(d.pcm.end(), chunk.begin(), chunk.begin() + n * d.channels);
    return d;
}

// The best normalised correlation of mono PCM at the voice rate with the test signal, over lags.
double toneCorrelation(const std::vector<int16_t>& pcm, int maxLag) {
    double best = 0;
    // Skips the first 2048 samples and compares 4000 samples, which is half a second at the voice
    // rate.
    const size_t from = 2048, count = 4000;
    // Positive lags read up to index from + count + maxLag - 1; with maxLag 2048 that needs 8096
    // samples, which a 1.5 second recording (12000) has. Too short a recording scores 0 and fails
    // the caller's threshold.
    if (pcm.size() < from + count + maxLag) return 0;
    // The lag lets the recording be shifted against the reference, since the conversion may delay
    // the tone.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, rr = 0, ee = 0;
        for (size_t i = 0; i < count; ++i) {
            const double r = pcm[from + i + lag];
            const double e = audiotest::signal(0, static_cast<double>(from + i) / kVoiceRate);
            dot += r * e;
            rr += r * r;
            ee += e * e;
        }
        // Normalised dot product: it does not depend on gain, and 1 means the same shape at this
        // lag.
        if (rr > 0 && ee > 0) best = std::max(best, dot / std::sqrt(rr * ee));
    }
    return best;
}

class VoiceTest : public AppServicesTest {
protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        // Loopback mode is set before open, so no sound advances until the test pulls it with
        // render() in playUntil.
        eos::AudioOutput::shared().setMode(eos::AudioOutput::Mode::Loopback, audiotest::kOutputRate);
        ASSERT_TRUE(eos::AudioOutput::shared().open());
        // Makes the loopback context current, so OpenAL calls made by the code under test act on
        // it.
        alcMakeContextCurrent(eos::AudioOutput::shared().context());
    }
    void TearDown() override {
        // The capture source is cleared and the exporter shut down before the base teardown. The
        // context is released before the device is closed, and the mode is then set back to
        // Default for later tests.
        eos::AudioRecorder::setCaptureSource(nullptr);
        eos::AudioExporter::shutdown();
        AppServicesTest::TearDown();
        alcMakeContextCurrent(nullptr);
        eos::AudioOutput::shared().close();
        eos::AudioOutput::shared().setMode(eos::AudioOutput::Mode::Default);
    }
    // Joins by plain concatenation, with no separator added.
    std::string caches(const char* name) { return os::cachesDirectory() + name; }

    // Renders sound and turns the run loop until the script condition holds.
    bool playUntil(const std::string& condition, std::vector<float>* output = nullptr) {
        // Each turn renders one block of sound and then evaluates the script condition, for up to
        // 30 seconds.
        return eos::RunLoop::main().runUntil(
            [&] {
                // Two floats for each of the 2205 frames rendered.
                std::vector<float> block(2 * 2205);
                eos::AudioOutput::shared().render(2205, block.data());
                // Keeps every rendered block when asked, so bestMatch can later analyse the whole
                // playback.
                if (output) output->insert(output->end(), block.begin(), block.end());
                return evalBool(condition);
            },
            30.0);
    }
    // The file reaches the script as base64, whose alphabet holds no quote, so it fits inside the
    // single-quoted literal.
    void playFile(const std::string& path) {
        std::string bytes = audiotest::readFile(path);
        eval("call('AppController', 'playVoice:', '" +
             base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) + "')");
    }
};

audiotest::MediaSpec voiceM4a(double seconds = 1.0) {
    // The name carries the duration through std::to_string; for example, 0.5 gives
    // "voice8k-0.500000.m4a", so each duration gets its own media file.
    return audiotest::MediaSpec{"voice8k-" + std::to_string(seconds) + ".m4a", kVoiceRate, 1, seconds, "-c:a aac -b:a 32k"};
}

}  // namespace

TEST_F(VoiceTest, TheRecorderWritesEightKilohertzMonoLinearPcmCaf) {
    ToneSource tone(0.5);
    eos::AudioRecorder::setCaptureSource(tone.source());
    std::string error;
    eos::AudioRecorder recorder(root + "r.caf", eos::AudioRecorder::Settings(), &error);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(recorder.record());
    ASSERT_TRUE(waitUntil([&] { return tone.done(); }, 10.0));
    recorder.stop();
    const std::string caf = readAll(root + "r.caf");
    // 4000 mono 16-bit frames are 8000 bytes of samples, so any complete file is larger.
    ASSERT_GT(caf.size(), 8000u);
    EXPECT_EQ(caf.substr(0, 4), "caff");
    EXPECT_NE(caf.find("lpcm"), std::string::npos);
    Decoded d = decode(caf);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, 8000);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.pcm.size(), 4000u);
    // Exact equality holds because linear PCM keeps every sample unchanged.
    EXPECT_EQ(d.pcm[100], static_cast<int16_t>(audiotest::signal(0, 100.0 / kVoiceRate) * 32767));
}

TEST_F(VoiceTest, ARecordedToneArrivesAsBase64OfAnM4aThatDecodesBackToTheTone) {
    ToneSource tone(1.5);
    eos::AudioRecorder::setCaptureSource(tone.source());
    eval("call('AppController', 'startRecord')");
    EXPECT_EQ(eos::AudioSession::shared().category(), eos::audio_category::kPlayAndRecord);
    EXPECT_TRUE(eos::AudioSession::shared().outputOverriddenToSpeaker());
    ASSERT_TRUE(waitUntil([&] { return tone.done(); }, 10.0));
    // The call answers "wait" at once; the result arrives later as an entry in `answers`.
    EXPECT_EQ(evalString("call('AppController', 'stopRecord:', 0)"), "wait");
    ASSERT_TRUE(waitFor("answers.length === 1", 30.0));
    EXPECT_EQ(evalString("answers[0][1]"), "onRecordFinish");
    const std::string base64 = evalString("answers[0][2]");
    ASSERT_FALSE(base64.empty());
    EXPECT_EQ(base64.find_first_of("\n\r "), std::string::npos);
    unsigned char* raw = nullptr;
    int64_t length = base64Decode(reinterpret_cast<const unsigned char*>(base64.data()), base64.size(), &raw);
    // A negative decode length is clamped to 0, giving an empty string that fails the brand check
    // below.
    std::string m4a(reinterpret_cast<const char*>(raw), static_cast<size_t>(std::max<int64_t>(length, 0)));
    std::free(raw);
    // Bytes 4 to 11 of an MP4 container are the "ftyp" box type followed by its major brand.
    EXPECT_EQ(m4a.substr(4, 8), "ftypM4A ");

    Decoded d = decode(m4a);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, 8000);
    EXPECT_EQ(d.channels, 1);
    // Allows 0.2 seconds of padding that the encoder may add to the 1.5 seconds recorded.
    EXPECT_NEAR(static_cast<double>(d.totalFrames) / d.rate, 1.5, 0.2);
    EXPECT_GT(toneCorrelation(d.pcm, 2048), 0.9);

    // The files: the converted one went after answering, the recording after its conversion.
    EXPECT_FALSE(os::fileExistsAtPath(caches("aaaa.m4a")));
    EXPECT_FALSE(os::fileExistsAtPath(caches("text.caf")));
}

// The settings take any count of bytes as a voice message's bound, up to the largest size: a
// recording and its conversion (four times the bound may be read) still arrive under the largest.
TEST_F(VoiceTest, ARecordingArrivesUnderTheLargestVoiceBoundTheSettingsTake) {
    // Where size_t has 64 bits, four times each of these bounds exceeds SIZE_MAX; for example,
    // 2^62 × 4 = 2^64.
    const size_t bounds[] = {size_t{1} << 62, SIZE_MAX / 2 + 1, SIZE_MAX};
    for (size_t i = 0; i < sizeof(bounds) / sizeof(bounds[0]); ++i) {
        SCOPED_TRACE(bounds[i]);
        app::ServiceSettings settings = app::AppController::serviceSettings();
        settings.voiceMaxBytes = bounds[i];
        app::AppController::setServiceSettings(settings);
        ToneSource tone(0.5);
        eos::AudioRecorder::setCaptureSource(tone.source());
        eval("call('AppController', 'startRecord')");
        ASSERT_TRUE(waitUntil([&] { return tone.done(); }, 10.0));
        EXPECT_EQ(evalString("call('AppController', 'stopRecord:', 0)"), "wait");
        // Answers accumulate across iterations, so iteration i waits for i + 1 of them.
        ASSERT_TRUE(waitFor("answers.length === " + std::to_string(i + 1), 30.0));
        EXPECT_EQ(evalString("answers[" + std::to_string(i) + "][1]"), "onRecordFinish");
        EXPECT_FALSE(evalString("answers[" + std::to_string(i) + "][2]").empty());
    }
}

TEST_F(VoiceTest, StopsWithoutARecordingStaleFilesAndFailedExportsAnswerNothingOld) {
    // A stale conversion from before is never sent; stopping twice answers twice.
    writeAll(caches("aaaa.m4a"), audiotest::readFile(audiotest::media(voiceM4a())));
    EXPECT_EQ(evalString("call('AppController', 'stopRecord:', 0)"), "wait");
    // A non-numeric argument still answers.
    EXPECT_EQ(evalString("call('AppController', 'stopRecord:', 'x')"), "wait");
    ASSERT_TRUE(waitFor("answers.length === 2", 30.0));
    EXPECT_EQ(evalString("answers.map(function (a) { return a[1] + ':' + a[2]; }).join('|')"),
              "onRecordFinish:|onRecordFinish:");
    EXPECT_FALSE(os::fileExistsAtPath(caches("aaaa.m4a")));

    // The text is the base64 of the converted file, byte for byte.
    const std::string caf = audiotest::readFile(
        audiotest::media(audiotest::MediaSpec{"voice8k.caf", kVoiceRate, 1, 0.7, "-c:a pcm_s16le"}));
    writeAll(caches("text.caf"), caf);
    // The reference comes from the same exporter, so the answer can be compared with it byte for
    // byte.
    ASSERT_EQ(eos::AudioExporter::convert(caf, "expected", root + "expected.m4a"), "");
    const std::string expected = readAll(root + "expected.m4a");
    eval("answers = []; call('AppController', 'stopRecord:', 0)");
    ASSERT_TRUE(waitFor("answers.length === 1", 30.0));
    EXPECT_EQ(evalString("answers[0][2]"),
              base64Encode(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()));

    // A recording that cannot be converted answers an empty text and stays.
    writeAll(caches("text.caf"), "caff but not really");
    eval("answers = []; call('AppController', 'stopRecord:', 0)");
    ASSERT_TRUE(waitFor("answers.length === 1", 30.0));
    EXPECT_EQ(evalString("answers[0][2]"), "");
    EXPECT_TRUE(os::fileExistsAtPath(caches("text.caf")));
}

TEST_F(VoiceTest, ConversionsRunOneAtATimeEachAnsweringOnce) {
    ToneSource tone(0.6);
    eos::AudioRecorder::setCaptureSource(tone.source());
    eval("call('AppController', 'startRecord')");
    ASSERT_TRUE(waitUntil([&] { return tone.done(); }, 10.0));
    eval("call('AppController', 'stopRecord:', 0); call('AppController', 'stopRecord:', 0);");
    // Both stops are still queued right after the script returns; neither conversion finished
    // inside the call.
    EXPECT_EQ(app::AppController::voiceService().pendingConversions(), 2u);
    ASSERT_TRUE(waitFor("answers.length === 2", 30.0));
    // Each carries the recording as it was when stopped; the two conversions never mixed their files.
    EXPECT_GT(evalNumber("answers[0][2].length"), 100);
    // Both conversions read the same recording and must give identical text.
    EXPECT_TRUE(evalBool("answers[0][2] === answers[1][2]"));
    EXPECT_FALSE(os::fileExistsAtPath(caches("text.caf")));
    EXPECT_EQ(app::AppController::voiceService().pendingConversions(), 0u);
}

TEST_F(VoiceTest, MessagesPlayOnTheLoopbackDeviceAtTheOutputVolumeAndAlwaysAnswer) {
    const std::string voice = audiotest::media(voiceM4a(0.5));
    std::vector<float> loud, quiet;
    playFile(voice);
    EXPECT_EQ(eos::AudioSession::shared().category(), eos::audio_category::kPlayback);
    EXPECT_TRUE(eos::AudioSession::shared().isActive());
    ASSERT_TRUE(playUntil("answers.length === 1", &loud));
    // Array.join writes the undefined third field as an empty string, which leaves the trailing
    // "|".
    EXPECT_EQ(evalString("answers[0].join('|')"), "CallTableFunc|OnPlayFinish|");
    EXPECT_TRUE(evalBool("answers[0][2] === undefined"));
    // The player is released once it has answered.
    EXPECT_EQ(app::AppController::voiceService().playingCount(), 0u);  // let go after answering

    eos::AudioSession::shared().setOutputVolume(0.25f);
    playFile(voice);
    ASSERT_TRUE(playUntil("answers.length === 2", &quiet));
    const size_t from = 4410, count = 8820;
    auto signal = [](double t) { return audiotest::signal(0, t); };
    audiotest::Match a = audiotest::bestMatch(loud, 0, from, count, signal, 2000);
    audiotest::Match b = audiotest::bestMatch(quiet, 0, from, count, signal, 2000);
    EXPECT_GT(a.correlation, 0.8);
    EXPECT_GT(b.correlation, 0.8);
    // Both correlations must pass first, so the ratio compares gains of the same matched tone;
    // 0.25 is the volume set before the second playback.
    EXPECT_NEAR(b.gain / a.gain, 0.25, 0.03);

    // Overlapping messages each answer.
    playFile(voice);
    playFile(voice);
    // Both messages count as playing right after the calls, before any sound is rendered.
    EXPECT_EQ(eos::VoicePlayer::playingCount(), 2u);
    ASSERT_TRUE(playUntil("answers.length === 4"));
    EXPECT_EQ(eos::VoicePlayer::playingCount(), 0u);
}

TEST_F(VoiceTest, HostileOrUnplayableDataPlaysNothingAndStillAnswers) {
    // These are text that is not base64, a playlist and a concat list that each name a local file,
    // and MP3 and Ogg encodings.
    const std::vector<std::string> payloads = {
        "not base64 at all!",
        std::string("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://") + root + "secret.m4a\n#EXT-X-ENDLIST\n",
        "ffconcat version 1.0\nfile " + root + "secret.m4a\n",
        audiotest::readFile(audiotest::media(audiotest::MediaSpec{"voice8k.mp3", kVoiceRate, 1, 0.5, "-c:a libmp3lame"})),
        audiotest::readFile(audiotest::media(audiotest::MediaSpec{"voice8k.ogg", kVoiceRate, 1, 0.5, "-c:a libvorbis"})),
    };
    // The named file exists, so a refusal does not come from a missing file.
    writeAll(root + "secret.m4a", audiotest::readFile(audiotest::media(voiceM4a())));
    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::string& p = payloads[i];
        eval("call('AppController', 'playVoice:', '" +
             base64Encode(reinterpret_cast<const unsigned char*>(p.data()), p.size()) + "')");
        // Nothing starts playing for any payload, yet each one still gets an answer below.
        EXPECT_EQ(eos::VoicePlayer::playingCount(), 0u) << i;
        ASSERT_TRUE(playUntil("answers.length === " + std::to_string(i + 1))) << i;
    }
    // Larger or longer than allowed.
    app::ServiceSettings settings = app::AppController::serviceSettings();
    // The bound is shorter than the 0.5 second message played next.
    settings.voiceMaxSeconds = 0.25;
    app::AppController::setServiceSettings(settings);
    playFile(audiotest::media(voiceM4a(0.5)));
    EXPECT_EQ(eos::VoicePlayer::playingCount(), 0u);
    // Five answers from the payloads plus this one.
    ASSERT_TRUE(playUntil("answers.length === 6"));
}

TEST(VoiceDecoderTest, ReplaysTheFuzzSeedsAndFindings) {
    eos::VoicePlayer::Limits limits;
    size_t replayed = 0;
    for (const char* dir : {"/seeds", "/corpus"}) {
        // The seed root comes from the build as GAMEHOST_VOICE_SEEDS; a missing subdirectory is
        // skipped.
        const std::string path = std::string(GAMEHOST_VOICE_SEEDS) + dir;
        DIR* listing = opendir(path.c_str());
        if (!listing) continue;
        while (const dirent* entry = readdir(listing)) {
            // Skips ".", ".." and hidden entries.
            if (entry->d_name[0] == '.') continue;
            const std::string name = entry->d_name;
            std::string pcm, error;
            int rate = 0, channels = 0;
            bool ok = eos::VoicePlayer::decode(readAll(path + "/" + name), limits, &pcm, &rate, &channels, &error);
            ++replayed;
            // Only seeds have an expected outcome; corpus files only have to decode without
            // crashing the test.
            if (std::string(dir) == "/seeds") {
                // The containers voices come in decode; a playlist naming a file is refused.
                EXPECT_EQ(ok, name.find(".m3u8") == std::string::npos) << name << ": " << error;
            }
        }
        closedir(listing);
    }
    // At least four files were replayed across both directories, so an empty or missing tree
    // fails.
    EXPECT_GE(replayed, 4u);
}
