/*
 * Records voice to a CAF file in the caches directory, converts each finished recording to M4A one
 * at a time, and plays received base64 messages. stopVideo reads the recording's bytes into the
 * FIFO _queue. startNextConversion takes the front entry and hands it to AudioExporter. The
 * exporter's callback, stopVideoCompleted, answers the scripts, deletes the M4A, clears
 * _converting and starts the next conversion, so each queued recording gets exactly one answer.
 * _players keeps each player alive until its completion callback removes it.
 */
#include "app/VoiceService.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/AppController.h"
#include "app/ScriptAnswers.h"
#include "engine/foundation/Base64.h"
#include "engine/foundation/Log.h"
#include "os/audio/AudioExporter.h"
#include "os/audio/AudioRecorder.h"
#include "os/audio/AudioSession.h"
#include "os/audio/VoicePlayer.h"
#include "os/files/PlatformFiles.h"

namespace app {

namespace {

std::string cachesPath(const char* name) { return os::cachesDirectory() + name; }

// The size comes from tellg after opening at the end. An empty file succeeds with empty output. An
// unreadable file or one over maxBytes gives false.
bool readWhole(const std::string& path, size_t maxBytes, std::string* out) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    std::streamoff size = file.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) return false;
    file.seekg(0);
    out->assign(static_cast<size_t>(size), '\0');
    return static_cast<bool>(file.read(&(*out)[0], size));
}

// The most a recording's file, or its conversion, may hold: four times the voice message's bound,
// which may be as large as a size (the settings take any count of bytes).
size_t voiceFileBound() {
    const size_t maxBytes = AppController::serviceSettings().voiceMaxBytes;
    // For example, a bound of 1000 gives 4000. Anything above SIZE_MAX / 4 becomes SIZE_MAX
    // instead of wrapping around.
    return maxBytes > SIZE_MAX / 4 ? SIZE_MAX : maxBytes * 4;
}

engine::os::VoicePlayer::Limits voiceLimits() {
    engine::os::VoicePlayer::Limits limits;
    limits.maxBytes = AppController::serviceSettings().voiceMaxBytes;
    limits.maxSeconds = AppController::serviceSettings().voiceMaxSeconds;
    return limits;
}

}  // namespace

VoiceService::VoiceService() = default;
VoiceService::~VoiceService() = default;

void VoiceService::startVideo() {
    const std::string path = cachesPath(kRecordingName);
    engine::os::AudioSession& session = engine::os::AudioSession::shared();
    session.setCategory(engine::os::audio_category::kPlayAndRecord);
    session.overrideOutputToSpeaker(true);
    if (_record) _record->stop();  // a recording left running is ended, its file replaced
    std::string error;
    engine::os::AudioRecorder::Settings settings;  // 8 kHz mono linear PCM
    _record = std::make_unique<engine::os::AudioRecorder>(path, settings, &error);
    // The error is only logged.
    if (!error.empty()) engine::log("error:%s", error.c_str());
    _record->prepareToRecord();
    _record->record();
    engine::log("开始录音");
}

std::string VoiceService::stopVideo() {
    // The recording ends here, so the conversion reads a finished file.
    if (_record) {
        _record->stop();
        _record.reset();
    }
    std::string recording;
    // An unreadable or oversized recording is queued as empty text, so a conversion still runs and
    // the scripts still get their one answer.
    if (!readWhole(cachesPath(kRecordingName), voiceFileBound(), &recording)) recording.clear();
    _queue.push_back(std::move(recording));
    // While a conversion runs, stopVideoCompleted starts this one later.
    if (!_converting) startNextConversion();
    return "wait";
}

void VoiceService::startNextConversion() {
    if (_queue.empty()) return;
    std::string recording = std::move(_queue.front());
    _queue.pop_front();
    _converting = true;
    // An earlier conversion's file never stands in for this one.
    const std::string destination = cachesPath(kExportName);
    std::remove(destination.c_str());
    // The callback captures `this`, so the service must outlive every conversion it starts.
    engine::os::AudioExporter::exportToM4A(std::move(recording), kRecordingName, destination,
                                           [this](const std::string& error) { stopVideoCompleted(error); });
}

void VoiceService::stopVideoCompleted(const std::string& error) {
    const std::string destination = cachesPath(kExportName);
    std::string payload;
    if (error.empty()) {
        std::string m4a;
        // The payload stays empty when the export reports an error or its file cannot be read.
        if (readWhole(destination, voiceFileBound(), &m4a)) {
            payload = base64Encode(reinterpret_cast<const unsigned char*>(m4a.data()), m4a.size());
        }
        // The recording is converted: its CAF goes, unless a new recording writes it now.
        const std::string source = cachesPath(kRecordingName);
        // `_record` set means a new recording has begun writing to the same path, so that file is
        // kept.
        if (!_record && os::fileExistsAtPath(source)) {
            if (std::remove(source.c_str()) == 0) engine::log("删除老录音caf文件:%s成功", source.c_str());
            else engine::log("删除老录音caf文件失败:%s", source.c_str());
        }
    }
    // The payload is not logged, since it may be long base64 text.
    answerScripts(kCallTableFunc, {"onRecordFinish", payload}, false);
    std::remove(destination.c_str());
    _converting = false;
    startNextConversion();
}

void VoiceService::playVoiceData(const std::string& base64) {
    engine::log("!----------------------playVoiceData");
    unsigned char* decoded = nullptr;
    // The decoder allocates `decoded`, which is released with free. A zero or negative length
    // gives empty data.
    int64_t length = base64Decode(reinterpret_cast<const unsigned char*>(base64.data()), base64.size(), &decoded);
    std::string data(reinterpret_cast<const char*>(decoded), length > 0 ? static_cast<size_t>(length) : 0);
    std::free(decoded);
    engine::os::AudioSession& session = engine::os::AudioSession::shared();
    session.setCategory(engine::os::audio_category::kPlayback);
    session.setActive(true);
    // Each player answers once and is let go then.
    auto self = std::make_shared<engine::os::VoicePlayer*>(nullptr);
    std::shared_ptr<engine::os::VoicePlayer> player = engine::os::VoicePlayer::play(
        std::move(data), session.outputVolume(), voiceLimits(), [this, self](bool) {
            answerScripts(kCallTableFunc, {"OnPlayFinish"}, false);
            // Removing the entry drops this list's reference to the finished player.
            _players.erase(std::remove_if(_players.begin(), _players.end(),
                                          [&](const std::shared_ptr<engine::os::VoicePlayer>& p) {
                                              return p.get() == *self;
                                          }),
                           _players.end());
        });
    *self = player.get();
    _players.push_back(std::move(player));
}

}  // namespace app
