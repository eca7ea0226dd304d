#include "engine/ui/VideoPlayer.h"

#include <cmath>
#include <cstdint>

#include "engine/foundation/Log.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#include "engine/ui/NativeViewHost.h"
#include "os/ui/MediaPlayer.h"

namespace engine {

namespace ui = os::ui;

// The platform side of a video player: it owns the player view controller and its player, keeps
// the playback state and turns the player's notifications into the player's events.
class UIVideoViewWrapperIos {
public:
    enum State : int64_t { IDLE = 0, PAUSED = 1, STOPPED = 2, PLAYING = 3, COMPLETED = 4 };

    explicit UIVideoViewWrapperIos(VideoPlayer* videoPlayer) : _videoPlayer(videoPlayer) { initPlayerController(); }

    ~UIVideoViewWrapperIos() {
        _videoPlayer = nullptr;
        cleanup();
    }

    void setFrame(int x, int y, int width, int height) {
        if (_left == x && _top == y && _width == width && _height == height) return;
        _left = x;
        _top = y;
        _width = width;
        _height = height;
        applyFrame();
    }

    // `name` is what a failure names: the URL, the file's full path, or the name the scripts gave
    // where no file was found for it.
    void setURL(int kind, const std::string& url, const std::string& name) {
        cleanup();
        _name = name;
        initPlayerController();
        ui::MediaPlayer::FileCheck fileCheck;
        if (_videoPlayer && _videoPlayer->isConfinedToAppFolders()) {
            // The folders as they are now: the check runs on the player's own thread.
            fileCheck = [folders = FileSandbox::readableFolders()](const std::string& path) {
                return FileSandbox::permitsIn(folders, path, "VideoPlayer");
            };
        }
        _playerController->setPlayer(kind == 1 ? ui::MediaPlayer::playerWithURL(url, std::move(fileCheck))
                                               : ui::MediaPlayer::playerWithFile(url, std::move(fileCheck)));
        registerPlayerEventListener();
    }

    void play() {
        ui::MediaPlayer* player = this->player();
        if (!player || isPlaying()) return;
        if (player->status() == ui::MediaPlayer::Status::Failed) {
            log("VideoPlayer: the video failed to load, play refused");
            return;
        }
        // Asked while the game is paused, the clip plays for the scripts and is held as the
        // pause holds a playing one: it starts when the game resumes.
        if (EventDispatcher::isGamePaused()) {
            _heldByGame = true;
        } else {
            player->play();
        }
        _state = PLAYING;
        send(VideoPlayer::EventType::PLAY);
    }

    void pause() {
        if (!isPlaying()) return;
        player()->pause();
        _heldByGame = false;
        _state = PAUSED;
        send(VideoPlayer::EventType::PAUSE);
    }

    void resume() {
        if (player() && _state == PAUSED) play();
    }

    void stop() {
        ui::MediaPlayer* player = this->player();
        if (!player || _state == STOPPED) return;
        player->seek(0.0);
        player->pause();
        _heldByGame = false;
        _state = STOPPED;
        send(VideoPlayer::EventType::STOP);
    }

    void seekTo(float seconds) {
        // Whole 1/600 s steps, as the platform's time scale counts them.
        if (ui::MediaPlayer* player = this->player())
            player->seek(static_cast<double>(static_cast<int64_t>(seconds * 600.0f)) / 600.0);
    }

    float currentTime() const {
        ui::MediaPlayer* player = this->player();
        return player ? static_cast<float>(player->currentTime()) : -1.0f;
    }
    float duration() const {
        ui::MediaPlayer* player = this->player();
        return player ? static_cast<float>(player->duration()) : -1.0f;
    }
    // A clip the game's pause holds still plays as far as the scripts are concerned.
    bool isPlaying() const {
        ui::MediaPlayer* player = this->player();
        return player && (player->rate() != 0.0f || _heldByGame);
    }

    // The game's pause holds a playing clip where it is, and its resume lets it go on (or start,
    // when it was asked to play during the pause); the scripts hear nothing of either, as of the
    // sounds the audio engine holds meanwhile. A clip the scripts pause or stop meanwhile stays so.
    void pauseWithGame() {
        ui::MediaPlayer* player = this->player();
        if (!player || !(player->rate() != 0.0f)) return;
        player->pause();
        _heldByGame = true;
    }
    void resumeWithGame() {
        if (!_heldByGame) return;
        _heldByGame = false;
        ui::MediaPlayer* player = this->player();
        if (player && _state == PLAYING && player->status() != ui::MediaPlayer::Status::Failed) player->play();
    }

    void setVisible(bool visible) {
        _playerController->view().setHidden(!visible);
        if (!visible) pause();
    }

    void setKeepRatioEnabled(bool enabled) {
        _keepRatioEnabled = enabled;
        _playerController->setVideoGravity(enabled ? ui::VideoGravity::ResizeAspectFill : ui::VideoGravity::Resize);
    }

    void showPlaybackControls(bool show) { _playerController->setShowsPlaybackControls(show); }
    void setFullScreenEnabled(bool) {}
    bool isFullScreenEnabled() const { return false; }

private:
    ui::MediaPlayer* player() const { return _playerController ? _playerController->player() : nullptr; }

    void send(VideoPlayer::EventType event) {
        if (_videoPlayer) _videoPlayer->onPlayEvent(static_cast<int>(event));
    }

    void applyFrame() {
        _playerController->view().setFrame(ui::Rect{static_cast<float>(_left), static_cast<float>(_top),
                                                     static_cast<float>(_width), static_cast<float>(_height)});
    }

    void initPlayerController() {
        _playerController.reset(new ui::PlayerViewController());
        applyFrame();
        _playerController->setShowsPlaybackControls(true);
        // A person's touches: a tap on the pictures is the game's "click"; the controls play,
        // pause and seek as the scripts' calls do, with the same events.
        ui::PlayerViewController::Actions actions;
        actions.tapped = [this] { send(VideoPlayer::EventType::CLICK); };
        actions.playPauseTapped = [this] {
            if (isPlaying()) pause();
            else play();
        };
        actions.seekDragged = [this](double seconds) { seekTo(static_cast<float>(seconds)); };
        _playerController->setActions(std::move(actions));
        setKeepRatioEnabled(_keepRatioEnabled);
        _heldByGame = false;
        _state = IDLE;
    }

    void registerPlayerEventListener() {
        ui::MediaPlayer* player = this->player();
        if (!player) return;
        player->setPlayedToEndObserver([this] { videoFinished(); });
        player->setStatusObserver([this, player](ui::MediaPlayer::Status status) { statusChanged(player, status); });
    }

    void removePlayerEventListener() {
        ui::MediaPlayer* player = this->player();
        if (!player) return;
        player->setPlayedToEndObserver(nullptr);
        player->setStatusObserver(nullptr);
    }

    void cleanup() {
        if (!_playerController) return;
        stop();
        removePlayerEventListener();
        _playerController->view().removeFromSuperview();
        _playerController.reset();
    }

    void videoFinished() {
        if (!_videoPlayer) return;
        // The clip is complete and back at its start before the scripts hear "ended": what its
        // listener does (play it round again, seek, stop, set another clip) then stands. Set after
        // the event, the completion took the place of the listener's play, so that the clip,
        // playing, counted as not playing: the game's pause held it and its resume left it held.
        _state = COMPLETED;
        if (ui::MediaPlayer* player = this->player()) player->seek(0.0);
        send(VideoPlayer::EventType::ENDED);
    }

    void statusChanged(ui::MediaPlayer* observed, ui::MediaPlayer::Status status) {
        if (observed != player()) return;
        if (status == ui::MediaPlayer::Status::ReadyToPlay) {
            addPlayerControllerSubView();
            send(VideoPlayer::EventType::LOADED_METADATA);
            send(VideoPlayer::EventType::SUSPEND);
        } else if (status == ui::MediaPlayer::Status::Failed) {
            // The game hears it: a player that cannot play is stopped, whether or not play was asked.
            const std::string& why = observed->error();
            log("Failed to load video \"%s\"%s%s", _name.c_str(), why.empty() ? "" : ": ", why.c_str());
            _heldByGame = false;  // nothing to start when the game resumes
            _state = STOPPED;
            send(VideoPlayer::EventType::STOP);
        }
    }

    void addPlayerControllerSubView() {
        if (ui::View* parent = nativeViewParent()) parent->addSubview(&_playerController->view());
    }

    int _left = 0;
    int _top = 0;
    int _width = 0;
    int _height = 0;
    bool _keepRatioEnabled = false;
    [[maybe_unused]] bool _fullscreen = false;  // not used on this platform
    ui::Rect _restoreRect;     // not used on this platform
    int64_t _state = IDLE;
    bool _heldByGame = false;  // playing, paused by the game's pause until its resume
    std::string _name;  // the video as a failure names it
    VideoPlayer* _videoPlayer;
    std::unique_ptr<ui::PlayerViewController> _playerController;
};

namespace {

const char* eventName(int event) {
    static const char* const kNames[] = {"play", "pause", "stoped", "ended", "loadedmetadata", "click", "suspend"};
    return event >= 0 && event < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[event] : nullptr;
}

}  // namespace

VideoPlayer::VideoPlayer() : _view(new UIVideoViewWrapperIos(this)) {
    _pauseListenerID =
        EventDispatcher::addCustomEventListener(kPauseEventName, [this](const CustomEvent&) { _view->pauseWithGame(); });
    _resumeListenerID =
        EventDispatcher::addCustomEventListener(kResumeEventName, [this](const CustomEvent&) { _view->resumeWithGame(); });
}

VideoPlayer::~VideoPlayer() {
    EventDispatcher::removeCustomEventListener(kPauseEventName, _pauseListenerID);
    EventDispatcher::removeCustomEventListener(kResumeEventName, _resumeListenerID);
    _view.reset();
}

void VideoPlayer::setURL(const std::string& url) {
    if (url.find("://") != std::string::npos) {
        _url = url;
        _urlKind = 1;
    } else {
        FileUtils* files = FileUtils::getInstance();
        _url = files ? files->fullPathForFilename(url) : std::string();
        _urlKind = 0;
    }
    _view->setURL(_urlKind, _url, _url.empty() ? url : _url);
}

void VideoPlayer::play() {
    if (!_url.empty() && _visible) _view->play();
}

void VideoPlayer::pause() {
    if (!_url.empty()) _view->pause();
}

void VideoPlayer::stop() {
    if (!_url.empty()) _view->stop();
}

void VideoPlayer::seekTo(float seconds) {
    // The clock counts whole 1/600 s steps in 64 bits: a time beyond them (an infinite one) is no
    // place in any clip.
    if (!(std::fabs(seconds) < 1.5e16f)) {
        log("VideoPlayer: seekTo(%g) refused: not a time the player can seek to", static_cast<double>(seconds));
        return;
    }
    if (!_url.empty()) _view->seekTo(seconds);
}

void VideoPlayer::setKeepAspectRatioEnabled(bool enabled) {
    if (_keepAspectRatio == enabled) return;
    _keepAspectRatio = enabled;
    _view->setKeepRatioEnabled(enabled);
}

void VideoPlayer::setFullScreenEnabled(bool enabled) { _view->setFullScreenEnabled(enabled); }

void VideoPlayer::addEventListener(const std::string& name, std::function<void()> callback) {
    _listeners[name] = std::move(callback);
}

void VideoPlayer::onPlayEvent(int event) {
    const char* name = eventName(event);
    if (!name) return;
    auto it = _listeners.find(name);
    if (it == _listeners.end() || !it->second) return;
    // A copy: the callback may replace its own listener.
    std::function<void()> callback = it->second;
    callback();
}

void VideoPlayer::setVisible(bool visible) {
    _visible = visible;
    _view->setVisible(visible);
}

void VideoPlayer::setFrame(float x, float y, float width, float height) {
    const float scale = nativeViewScale();
    const float points[4] = {x / scale, y / scale, width / scale, height / scale};
    // The view's frame is whole points that an int holds; anything else leaves the frame as it was.
    for (float value : points) {
        if (!(value > -2147483648.0f && value < 2147483648.0f)) {
            log("VideoPlayer: setFrame(%g, %g, %g, %g) refused: not a frame in whole points of the screen",
                static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                static_cast<double>(height));
            return;
        }
    }
    _view->setFrame(static_cast<int>(points[0]), static_cast<int>(points[1]), static_cast<int>(points[2]),
                    static_cast<int>(points[3]));
}

float VideoPlayer::currentTime() const { return _view->currentTime(); }
float VideoPlayer::duration() const { return _view->duration(); }

}  // namespace engine
