#pragma once

// The platform's media player and its player view controller, standing in for the phone's.
//
// A player loads one item, a file or an http(s) URL, on a thread of its own with FFmpeg's
// libraries: the container is opened, its streams read and the first picture (or, in a file
// without pictures, the first sound) decoded. The item is then ready to play with the duration the
// media gives, or it failed (a missing, unreadable or corrupt file, a server that refuses, a
// certificate that does not verify). https is verified against the platform trust store.
//
// Playback keeps the media's clock: while the rate is not 0 the current time runs at that rate from
// where it was set; it stops at the end of the item, where the rate drops to 0 and the "played to
// the end" observer runs. The same thread then decodes the pictures as the clock reaches them (at
// the video's own rate, whatever the game's frame rate; nothing while paused) and keeps the one for
// the current time, which the player view shows.
//
// Sound plays through the process's sound output (AudioOutput: the audio engine's OpenAL device and
// context, opened if nobody has yet), decoded on a thread of its own, converted to 16-bit stereo at
// the media's rate and queued a few tenths of a second ahead on one source. While there is sound
// to play, the sound leads: the clock is where the output has got to in it (it waits while the
// sound is loading or runs dry), and the pictures follow it. Pause, seek, the rate and the end
// move the sound with the pictures. Once the sound has played out (a video longer than its sound),
// or when it cannot be played (no sound output, a sound the player cannot decode), the clock runs
// on by itself, as it does for a video without sound.
//
// Media is read from MP4 and QuickTime files (also M4A and 3GP), HTTP live streams with their
// transport-stream or MP4 segments, MPEG transport streams, and MP3, AAC, WAV and AIFF sound, with
// H.264, HEVC or MPEG-4 pictures and AAC, MP3, ALAC or PCM sound, as the phone's player reads them;
// other containers (WebM, AVI, Matroska...) and codecs fail like unreadable media.
//
// Observers run on the main run loop (RunLoop::main()), like the phone's notifications on the main
// queue. Main thread only, except where noted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "os/ui/View.h"

namespace engine {
namespace os {
namespace ui {

class MediaPlayer : public std::enable_shared_from_this<MediaPlayer> {
public:
    enum class Status { Unknown, ReadyToPlay, Failed };

    // What an item holds once it is ready.
    struct Media {
        double duration = 0.0;  // seconds; 0 when the media does not say (a live stream)
        bool hasVideo = false;
        bool hasAudio = false;
        int width = 0;  // of the pictures, in pixels
        int height = 0;
        std::string container;  // the demuxer's name
    };

    // Whether a local file may be read for the item: asked on the player's own thread with the
    // absolute path of every file the media libraries open for it (the item itself, and the
    // segments, keys and playlists a playlist names). Without one any local file may be read.
    using FileCheck = std::function<bool(const std::string& path)>;

    // A player for a URL given as text: http and https load from the network, file URLs from the
    // disk, anything else fails. Loading starts at once. Remote media reads nothing but http(s),
    // whatever its playlists name or its server redirects to.
    static std::shared_ptr<MediaPlayer> playerWithURL(const std::string& url, FileCheck fileCheck = nullptr);
    // A player for a file path. Local media reads local files only.
    static std::shared_ptr<MediaPlayer> playerWithFile(const std::string& path, FileCheck fileCheck = nullptr);

    // Stops the loading (a network open is interrupted) and waits for its thread.
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    Status status() const { return _status; }
    // Why the item failed (empty otherwise).
    const std::string& error() const { return _error; }
    const Media& media() const { return _media; }

    // Called on the main run loop when the status leaves Unknown.
    void setStatusObserver(std::function<void(Status)> observer) { _statusObserver = std::move(observer); }
    // Called on the main run loop when playback reaches the end of the item.
    void setPlayedToEndObserver(std::function<void()> observer) { _endObserver = std::move(observer); }

    void play() { setRate(1.0f); }
    void pause() { setRate(0.0f); }
    float rate() const { return _rate; }
    void setRate(float rate);
    // Moves to `seconds` exactly (no tolerance), within [0, duration].
    void seek(double seconds);
    // Seconds from the start of the item; 0 until it is ready.
    double currentTime() const;
    // The item's duration in seconds; 0 until it is ready.
    double duration() const { return _status == Status::ReadyToPlay ? _media.duration : 0.0; }

    // What the sound is doing: whether it leads the clock now, and how much of it is queued on the
    // output ahead of what has been heard (seconds of media; 0 while the output is not playing it:
    // before it starts, and after it ran dry until it starts again). Any thread.
    struct SoundState {
        bool leads = false;
        double queued = 0.0;
    };
    SoundState soundState() const;

    // The picture for the current time and its time in the media (seconds); no picture before the
    // first one is decoded, or for media without pictures. Any thread.
    struct CurrentPicture {
        std::shared_ptr<const Picture> picture;
        double time = 0.0;
    };
    CurrentPicture currentPicture() const;
    // How many pictures were decoded and shown (what tests wait on). Any thread.
    uint64_t picturesShown() const;

    // How long the loading may wait for the network without a byte (seconds). Any thread; players
    // made afterwards use it.
    static void setNetworkTimeout(double seconds);
    // How long the loading may take in all (seconds; 60 unless set): a load that is not ready by
    // then fails. Any thread; players made afterwards use it.
    static void setLoadTimeout(double seconds);
    // How many items of the process finished loading, ready or failed (what tests wait on).
    static uint64_t loadsFinished();

private:
    using Clock = std::chrono::steady_clock;
    struct Loading;
    struct Decoding;
    // The loading thread's second life: the pictures of the opened media as the clock reaches them.
    static void decodePictures(Decoding& decoding, Loading& loading);
    // The sound thread: opens the media again for its sound and keeps the output's queue filled.
    static void playSound(Loading& loading, std::weak_ptr<MediaPlayer> player, std::string location, bool isFile,
                          FileCheck fileCheck);

    MediaPlayer() = default;
    void startLoading(const std::string& location, bool isFile, FileCheck fileCheck);
    void finishLoading(bool ok, const Media& media, const std::string& error);
    // Gives the sound a source on the sound output and starts its thread; without an output the
    // clock runs by itself.
    void startSound();
    // Lets go of the sound's source and buffers; the clock runs by itself from there.
    void releaseSound();
    // Arms the end of the item for the current position and rate (while the sound leads, its
    // playing out arms it).
    void scheduleEnd();
    void reachedEnd(uint64_t generation);

    Status _status = Status::Unknown;
    std::string _error;
    Media _media;
    float _rate = 0.0f;
    uint64_t _endGeneration = 0;
    std::function<void(Status)> _statusObserver;
    std::function<void()> _endObserver;
    std::shared_ptr<Loading> _loading;
    std::thread _loader;
    std::thread _sound;
    // Where the item is, for the sound thread's own opening of it.
    std::string _location;
    bool _isFile = false;
    FileCheck _fileCheck;
};

// How a player view fits the pictures into its bounds.
enum class VideoGravity { ResizeAspect, ResizeAspectFill, Resize };

class PlayerViewController;

// The playback controls over a player view's pictures: a translucent strip along the bottom with
// the play/pause button at its left and the position bar (the part played, a knob where the clock
// is). Drawn only: the player view takes the touches and asks the controller where they fall.
class PlaybackControlsView : public View {
public:
    explicit PlaybackControlsView(PlayerViewController* controller) : _controller(controller) {
        setBackgroundColor(Color::clear());
        setOpaque(false);
    }
    // Where the controls lie in a player view of `size` (its own points): the strip, the button
    // in it and the bar, whose touch area is the strip's height.
    struct Layout {
        Rect strip;
        Rect button;
        Rect bar;
    };
    static Layout layout(float width, float height);
    // Nothing while the controls are hidden.
    ViewContents contents(float scale) override;

private:
    PlayerViewController* _controller;
    std::shared_ptr<const Picture> _drawing;
    // What the drawing shows: size, scale, the button's face, the knob's pixel.
    float _drawnWidth = -1.0f;
    float _drawnHeight = -1.0f;
    float _drawnScale = 0.0f;
    bool _drawnPlaying = false;
    int _drawnKnob = -1;
};

// The view of a player view controller: black, with the player's current picture laid in as the
// controller's video gravity says and the playback controls over it. It takes the touches laid on
// it and hands them to its controller.
class PlayerView : public View {
public:
    explicit PlayerView(PlayerViewController* controller) : _controller(controller) {
        setBackgroundColor(Color::black());
    }
    PlayerViewController* controller() const { return _controller; }
    ViewContents contents(float scale) override;
    void setFrame(const Rect& frame) override;

    bool takesTouches() const override { return true; }
    void touchBegan(const ViewTouch& touch) override;
    void touchMoved(const ViewTouch& touch) override;
    void touchEnded(const ViewTouch& touch) override;
    void touchCancelled(const ViewTouch& touch) override;

private:
    PlayerViewController* _controller;
};

// The platform's player view controller: a view that shows a player's pictures, with or without
// playback controls.
//
// The controls show while the player is ready and paused, and for a few seconds after each touch
// while it plays. A touch on them works them: the button plays or pauses, a touch on the bar (and
// the drag that follows) moves the player to that point of the item. A tap anywhere else on the
// pictures is a tap on the video (and brings the controls back). What the touches ask for goes to
// the controller's actions; whoever owns the controller acts on it.
class PlayerViewController {
public:
    struct Actions {
        std::function<void()> tapped;                     // a tap on the pictures
        std::function<void()> playPauseTapped;            // the button
        std::function<void(double seconds)> seekDragged;  // the bar, at that time of the item
    };
    // How long the controls stay after a touch while the player plays (seconds).
    static constexpr double kControlsSeconds = 3.0;

    PlayerViewController() : _view(this), _controls(this) { _view.addSubview(&_controls); }
    PlayerView& view() { return _view; }
    const PlayerView& view() const { return _view; }
    PlaybackControlsView& controlsView() { return _controls; }
    void setPlayer(std::shared_ptr<MediaPlayer> player) { _player = std::move(player); }
    MediaPlayer* player() const { return _player.get(); }
    bool showsPlaybackControls() const { return _showsPlaybackControls; }
    void setShowsPlaybackControls(bool shows) { _showsPlaybackControls = shows; }
    VideoGravity videoGravity() const { return _gravity; }
    void setVideoGravity(VideoGravity gravity) { _gravity = gravity; }
    void setActions(Actions actions) { _actions = std::move(actions); }

    // Whether the controls show now.
    bool controlsShown() const;

    // The view's touches, in its points.
    void touchBegan(const ViewTouch& touch);
    void touchMoved(const ViewTouch& touch);
    void touchEnded(const ViewTouch& touch);
    void touchCancelled(const ViewTouch& touch);

private:
    enum class Gesture { None, Tap, Button, Bar };
    // The item's time under `x` on the bar.
    double barTime(float x) const;

    PlayerView _view;
    PlaybackControlsView _controls;
    std::shared_ptr<MediaPlayer> _player;
    bool _showsPlaybackControls = true;
    VideoGravity _gravity = VideoGravity::ResizeAspect;
    Actions _actions;
    double _controlsUntil = 0.0;  // RunLoop::now() seconds
    Gesture _gesture = Gesture::None;
    int _finger = 0;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
