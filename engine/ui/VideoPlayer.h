#pragma once

// A video played in a native player view laid over the GL view, at a rectangle scripts give in
// pixels, its sound through the process's sound output in step with its pictures. Scripts register
// one callback per event name; the player reports "play", "pause", "stoped", "ended",
// "loadedmetadata", "click" and "suspend" through them. A tap on the view's pictures is "click";
// its playback controls play and pause (with "play" and "pause") and seek. A video that cannot be
// loaded reports "stoped" (after "play" when play was asked while it loaded) and refuses to play.
// A playing clip pauses while the game is paused ("event_on_pause") and goes on when it resumes
// ("event_on_resume"), with no event to the scripts; one asked to play during the pause sends
// "play" and starts when the game resumes. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/foundation/Ref.h"

namespace engine {

class UIVideoViewWrapperIos;

class VideoPlayer : public Ref {
public:
    // The argument of onPlayEvent; each code calls the callback of one event name.
    enum class EventType : int {
        PLAY = 0,             // "play"
        PAUSE = 1,            // "pause"
        STOP = 2,             // "stoped"
        ENDED = 3,            // "ended"
        LOADED_METADATA = 4,  // "loadedmetadata"
        CLICK = 5,            // "click" (a tap on the view)
        SUSPEND = 6           // "suspend"
    };

    VideoPlayer();
    ~VideoPlayer() override;

    // A URL with "://" plays from the network; anything else is a file found through the search
    // paths.
    virtual void setURL(const std::string& url);
    // Plays once a URL is set and the player is visible.
    virtual void play();
    virtual void pause();
    // Back to the start, paused.
    virtual void stop();
    virtual void seekTo(float seconds);
    virtual void setKeepAspectRatioEnabled(bool enabled);
    virtual bool isKeepAspectRatioEnabled() const { return _keepAspectRatio; }
    // Has no effect on this platform.
    virtual void setFullScreenEnabled(bool enabled);
    // Registers the callback of an event name, replacing an earlier one.
    virtual void addEventListener(const std::string& name, std::function<void()> callback);
    // Calls the callback registered for the event's name; nothing without one.
    virtual void onPlayEvent(int event);
    virtual void setVisible(bool visible);
    // The rectangle in pixels.
    virtual void setFrame(float x, float y, float width, float height);

    // Seconds; -1 without a player.
    float currentTime() const;
    float duration() const;

    bool isVisible() const { return _visible; }
    const std::string& url() const { return _url; }

    // From the next setURL on, every file the player reads for its media (the file itself, and the
    // segments, keys and playlists a playlist names) must lie in the app's folders, as for the
    // files scripts name; the script binding asks for it.
    void confineToAppFolders() { _appFoldersOnly = true; }
    bool isConfinedToAppFolders() const { return _appFoldersOnly; }

private:
    bool _visible = false;  // scripts make the player visible before they play it
    bool _keepAspectRatio = false;
    std::string _url;
    int _urlKind = 0;  // 1 remote, 0 local file
    std::map<std::string, std::function<void()>> _listeners;
    std::unique_ptr<UIVideoViewWrapperIos> _view;
    bool _appFoldersOnly = false;
    // The game's pause and resume.
    uint32_t _pauseListenerID = 0;
    uint32_t _resumeListenerID = 0;
};

}  // namespace engine
