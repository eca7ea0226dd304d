#pragma once

// The one thread that refills the buffers of every streamed player. A pass serves each player
// whose source has finished with queued buffers (see AudioPlayer::refillProcessedBuffers); between
// passes the thread sleeps 75 ms unless it is woken sooner (a buffers-processed notice, or a player
// added). With no streamed player it sleeps until one is added. A caller that needs the refills
// done before it goes on (the loopback device after a render) runs a pass on its own thread instead
// of waking this one and waiting: the same pass, without handing the work to another core and back.
//
// Players are added on the thread that starts them and removed on the engine thread; a removal
// returns only once no pass is inside that player.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class AudioPlayer;

class AudioStreamingThread {
public:
    static constexpr int kSleepMs = 75;

    AudioStreamingThread() = default;
    // Stops and joins the thread. Every player must have been removed.
    ~AudioStreamingThread();
    AudioStreamingThread(const AudioStreamingThread&) = delete;
    AudioStreamingThread& operator=(const AudioStreamingThread&) = delete;

    // Serves `player` from the next pass on; starts the thread on first use. False when no thread
    // can be started.
    bool add(AudioPlayer* player);
    // Serves `player` no more; waits for a pass in progress.
    void remove(AudioPlayer* player);
    // Any thread: asks for a pass now.
    void wakeup();
    // Any thread: runs a pass on the calling thread (after a pass in progress) and returns when it is
    // done. It serves every wake-up asked before it.
    void serveNow();

private:
    void run();
    // One pass over the players; _passMutex held. False when the thread is to stop.
    bool servePass();

    std::mutex _mutex;  // guards everything below but the pass's own members
    std::condition_variable _sleepCondition;
    std::vector<AudioPlayer*> _players;
    bool _wakeupPending = false;
    bool _stop = false;
    bool _started = false;
    std::thread _thread;

    // Held for a whole pass: a removal waits on it.
    std::mutex _passMutex;
    // The pass's copy of the players and the PCM of one refill (one player is served at a time);
    // kept from pass to pass so that a pass allocates nothing.
    std::vector<AudioPlayer*> _passPlayers;
    std::vector<AudioPlayer*> _endedPlayers;
    std::vector<char> _pcm;
};

}  // namespace engine
