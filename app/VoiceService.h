#pragma once

// The app's voice messages: one service object the app owns. A recording goes to "text.caf" in the
// caches directory; stopping ends it and converts it to "aaaa.m4a", whose base64 text the scripts
// receive with "onRecordFinish" (an empty text when the conversion failed). A received message
// plays from its base64 text, and "OnPlayFinish" follows when it ends, played or not. Main thread
// only.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace os {
class AudioRecorder;
class VoicePlayer;
}  // namespace os
}  // namespace engine

namespace app {

class VoiceService {
public:
    static constexpr const char* kRecordingName = "text.caf";
    static constexpr const char* kExportName = "aaaa.m4a";

    VoiceService();
    ~VoiceService();

    // Starts a recording (a running one is ended and discarded first).
    void startVideo();
    // Ends the recording and queues its conversion; "wait". Conversions run one at a time; each
    // answers the scripts once.
    std::string stopVideo();
    // Plays a message from its base64 text (characters outside the alphabet are skipped).
    void playVoiceData(const std::string& base64);

    // Players still playing.
    size_t playingCount() const { return _players.size(); }
    // Conversions asked for and not answered yet.
    size_t pendingConversions() const { return _queue.size() + (_converting ? 1 : 0); }

private:
    void startNextConversion();
    void stopVideoCompleted(const std::string& error);

    std::unique_ptr<engine::os::AudioRecorder> _record;
    std::deque<std::string> _queue;  // recordings (CAF bytes) waiting for conversion
    bool _converting = false;
    std::vector<std::shared_ptr<engine::os::VoicePlayer>> _players;
};

}  // namespace app
