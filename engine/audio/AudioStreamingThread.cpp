/*
 * Two mutexes split the work. _mutex guards the player list and the flags. _passMutex is held for
 * a whole pass by run or serveNow, so passes never overlap and remove can wait one out. Each pass
 * copies the list, refills each player without _mutex held, then erases the players whose streams
 * ended.
 */
#include "engine/audio/AudioStreamingThread.h"

#include <algorithm>
#include <system_error>

#include "engine/audio/AudioPlayer.h"

namespace engine {

AudioStreamingThread::~AudioStreamingThread() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the lock so a sleeping wait sees it; the next servePass then returns false.
        _stop = true;
    }
    _sleepCondition.notify_all();
    if (_thread.joinable()) _thread.join();
}

bool AudioStreamingThread::add(AudioPlayer* player) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_started) {
        try {
            // The thread starts on the first add; when it cannot be created, the player is not
            // added.
            _thread = std::thread(&AudioStreamingThread::run, this);
        } catch (const std::system_error&) {
            return false;
        }
        _started = true;
    }
    _players.push_back(player);
    _wakeupPending = true;  // the new stream opens its decoder before its first buffer is used up
    _sleepCondition.notify_all();
    return true;
}

void AudioStreamingThread::remove(AudioPlayer* player) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _players.erase(std::remove(_players.begin(), _players.end(), player), _players.end());
    }
    // A pass that took the player before the erase ends before this returns.
    std::lock_guard<std::mutex> pass(_passMutex);
}

void AudioStreamingThread::wakeup() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _wakeupPending = true;
    }
    _sleepCondition.notify_all();
}

void AudioStreamingThread::serveNow() {
    std::lock_guard<std::mutex> pass(_passMutex);
    servePass();
}

bool AudioStreamingThread::servePass() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stop) return false;
        // Cleared before serving, so a wake-up asked during this pass brings another pass.
        _wakeupPending = false;
        // A copy lets add and remove run during the pass. A player removed after the copy is still
        // served this time, which is why remove waits on _passMutex.
        _passPlayers.assign(_players.begin(), _players.end());
    }
    _endedPlayers.clear();
    for (AudioPlayer* player : _passPlayers) {
        if (!player->refillProcessedBuffers(&_pcm)) _endedPlayers.push_back(player);
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Ended players leave the list; a player already removed is simply not found.
        for (AudioPlayer* ended : _endedPlayers)
            _players.erase(std::remove(_players.begin(), _players.end(), ended), _players.end());
    }
    return true;
}

void AudioStreamingThread::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> pass(_passMutex);
            if (!servePass()) break;
        }
        std::unique_lock<std::mutex> lock(_mutex);
        auto woken = [this] { return _wakeupPending || _stop; };
        // With no players there is no timed wake; only an add, a wake-up or stop ends the wait.
        if (_players.empty()) {
            _sleepCondition.wait(lock, [&] { return woken() || !_players.empty(); });
        } else {
            _sleepCondition.wait_for(lock, std::chrono::milliseconds(kSleepMs), woken);
        }
        if (_stop) break;
    }
}

}  // namespace engine
