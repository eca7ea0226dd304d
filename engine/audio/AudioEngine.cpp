#include "engine/audio/AudioEngine.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/audio/AudioEngineImpl.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Utils.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/storage/FileUtils.h"

namespace engine {

std::unordered_map<int, AudioEngine::AudioInfo> AudioEngine::_audioIDInfoMap;
std::unordered_map<std::string, std::list<int>> AudioEngine::_audioPathIDMap;
std::unordered_map<std::string, AudioEngine::ProfileHelper> AudioEngine::_audioPathProfileHelperMap;
AudioEngine::ProfileHelper* AudioEngine::_defaultProfileHelper = nullptr;
AudioEngineImpl* AudioEngine::_audioEngineImpl = nullptr;
AudioEngine::AudioEngineThreadPool* AudioEngine::_threadPool = nullptr;
int AudioEngine::_maxInstances = AudioEngine::kDefaultMaxInstances;
bool AudioEngine::_isEnabled = true;
uint32_t AudioEngine::_onPauseListenerID = 0;
uint32_t AudioEngine::_onResumeListenerID = 0;
std::vector<int> AudioEngine::_breakAudioID;

namespace {

AudioEngine::Clock& clock() {
    static AudioEngine::Clock current = nullptr;
    return current;
}

double now() { return clock() ? clock()() : utils::gettime(); }

}  // namespace

void AudioEngine::setClock(Clock clock_) { clock() = clock_; }

// ---------------------------------------------------------------------------------------------
// Worker pool

AudioEngine::AudioEngineThreadPool::AudioEngineThreadPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        try {
            _workers.emplace_back(&AudioEngineThreadPool::threadFunc, this);
        } catch (const std::system_error&) {
            break;  // fewer workers
        }
    }
}

AudioEngine::AudioEngineThreadPool::~AudioEngineThreadPool() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _stop = true;
    }
    _taskCondition.notify_all();
    for (std::thread& worker : _workers) worker.join();
    // Tasks no worker took are dropped here (a dropped decode lets its cache go).
    std::queue<std::function<void()>>().swap(_taskQueue);
}

void AudioEngine::AudioEngineThreadPool::addTask(const std::function<void()>& task) {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _taskQueue.push(task);
    }
    _taskCondition.notify_one();
}

void AudioEngine::AudioEngineThreadPool::threadFunc() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _taskCondition.wait(lock, [this] { return _stop || !_taskQueue.empty(); });
            if (_stop) return;
            task = std::move(_taskQueue.front());
            _taskQueue.pop();
        }
        task();
    }
}

// ---------------------------------------------------------------------------------------------
// Life

bool AudioEngine::lazyInit() {
    if (!_audioEngineImpl) {
        auto* impl = new (std::nothrow) AudioEngineImpl();
        if (!impl) return false;
        if (!impl->init()) {
            impl->release();
            return false;
        }
        _audioEngineImpl = impl;
        _onPauseListenerID =
            EventDispatcher::addCustomEventListener(EVENT_ON_PAUSE, [](const CustomEvent&) { onEnterBackground(); });
        _onResumeListenerID =
            EventDispatcher::addCustomEventListener(EVENT_ON_RESUME, [](const CustomEvent&) { onEnterForeground(); });
    }
    if (_audioEngineImpl && !_threadPool) _threadPool = new (std::nothrow) AudioEngineThreadPool(4);
    return true;
}

void AudioEngine::end() {
    stopAll();
    delete _threadPool;  // joins the workers; queued decodes are dropped
    _threadPool = nullptr;
    if (_audioEngineImpl) {
        _audioEngineImpl->release();
        _audioEngineImpl = nullptr;
    }
    delete _defaultProfileHelper;
    _defaultProfileHelper = nullptr;
    if (_onPauseListenerID) {
        EventDispatcher::removeCustomEventListener(EVENT_ON_PAUSE, _onPauseListenerID);
        _onPauseListenerID = 0;
    }
    if (_onResumeListenerID) {
        EventDispatcher::removeCustomEventListener(EVENT_ON_RESUME, _onResumeListenerID);
        _onResumeListenerID = 0;
    }
    _breakAudioID.clear();
}

void AudioEngine::onSchedulerReset() {
    if (_audioEngineImpl) _audioEngineImpl->onSchedulerReset();
}

void AudioEngine::postTask(const std::function<void()>& task) {
    lazyInit();
    if (_audioEngineImpl && _threadPool) _threadPool->addTask(task);
}

// ---------------------------------------------------------------------------------------------
// Playing

int AudioEngine::play2d(const std::string& filePath, bool loop, float volume, const AudioProfile* profile) {
    int audioID = INVALID_AUDIO_ID;
    do {
        if (!_isEnabled || !lazyInit()) break;
        FileUtils* files = FileUtils::getInstance();
        if (!files || !files->isFileExist(filePath)) break;

        ProfileHelper* helper = _defaultProfileHelper;
        if (profile && (!helper || profile != &helper->profile)) {
            helper = &_audioPathProfileHelperMap[profile->name];
            helper->profile = *profile;
        }
        if (static_cast<int>(_audioIDInfoMap.size()) >= _maxInstances) {
            log("Fail to play %s cause by limited max instance of AudioEngine", filePath.c_str());
            break;
        }
        if (helper) {
            if (helper->profile.maxInstances != 0 && helper->audioIDs.size() >= helper->profile.maxInstances) {
                log("Fail to play %s cause by limited max instance of AudioProfile", filePath.c_str());
                break;
            }
            if (helper->profile.minDelay > 0.0001 && helper->lastPlayTime > 0.0001 &&
                now() - helper->lastPlayTime <= helper->profile.minDelay) {
                log("Fail to play %s cause by limited minimum delay", filePath.c_str());
                break;
            }
        }
        volume = std::max(0.0f, std::min(1.0f, volume));

        audioID = _audioEngineImpl->play2d(filePath, loop, volume);
        if (audioID == INVALID_AUDIO_ID) break;

        _audioPathIDMap[filePath].push_back(audioID);
        auto path = _audioPathIDMap.find(filePath);
        AudioInfo& info = _audioIDInfoMap[audioID];
        info.volume = volume;
        info.loop = loop;
        info.filePath = &path->first;
        if (helper) {
            helper->lastPlayTime = now();
            helper->audioIDs.push_back(audioID);
        }
        info.profileHelper = helper;
    } while (false);
    return audioID;
}

void AudioEngine::setLoop(int audioID, bool loop) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it != _audioIDInfoMap.end() && it->second.loop != loop) {
        _audioEngineImpl->setLoop(audioID, loop);
        it->second.loop = loop;
    }
}

void AudioEngine::setVolume(int audioID, float volume) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it == _audioIDInfoMap.end()) return;
    volume = std::max(0.0f, std::min(1.0f, volume));
    if (it->second.volume != volume) {
        _audioEngineImpl->setVolume(audioID, volume);
        it->second.volume = volume;
    }
}

void AudioEngine::pause(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it != _audioIDInfoMap.end() && it->second.state == AudioState::PLAYING) {
        _audioEngineImpl->pause(audioID);
        it->second.state = AudioState::PAUSED;
    }
}

void AudioEngine::pauseAll() {
    for (auto& entry : _audioIDInfoMap) {
        if (entry.second.state == AudioState::PLAYING) {
            _audioEngineImpl->pause(entry.first);
            entry.second.state = AudioState::PAUSED;
        }
    }
}

void AudioEngine::resume(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it != _audioIDInfoMap.end() && it->second.state == AudioState::PAUSED) {
        _audioEngineImpl->resume(audioID);
        it->second.state = AudioState::PLAYING;
    }
}

void AudioEngine::resumeAll() {
    for (auto& entry : _audioIDInfoMap) {
        if (entry.second.state == AudioState::PAUSED) {
            _audioEngineImpl->resume(entry.first);
            entry.second.state = AudioState::PLAYING;
        }
    }
}

void AudioEngine::onEnterBackground() {
    for (auto& entry : _audioIDInfoMap) {
        if (entry.second.state == AudioState::PLAYING) {
            _audioEngineImpl->pause(entry.first);
            _breakAudioID.push_back(entry.first);
        }
    }
}

void AudioEngine::onEnterForeground() {
    // Only what still plays: an instance the script paused or stopped meanwhile stays so.
    for (int audioID : _breakAudioID) {
        auto it = _audioIDInfoMap.find(audioID);
        if (it != _audioIDInfoMap.end() && it->second.state == AudioState::PLAYING && _audioEngineImpl)
            _audioEngineImpl->resume(audioID);
    }
    _breakAudioID.clear();
}

void AudioEngine::stop(int audioID) {
    if (_audioIDInfoMap.find(audioID) == _audioIDInfoMap.end()) return;
    _audioEngineImpl->stop(audioID);
    removeInstanceRecord(audioID);  // looked up again: the backend may have dropped it already
}

void AudioEngine::removeInstanceRecord(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it == _audioIDInfoMap.end()) return;
    if (it->second.profileHelper) it->second.profileHelper->audioIDs.remove(audioID);
    if (it->second.filePath) _audioPathIDMap[*it->second.filePath].remove(audioID);
    _audioIDInfoMap.erase(it);
}

void AudioEngine::stopAll() {
    if (!_audioEngineImpl) return;
    _audioEngineImpl->stopAll();
    for (auto& entry : _audioIDInfoMap) {
        if (entry.second.profileHelper) entry.second.profileHelper->audioIDs.remove(entry.first);
    }
    _audioPathIDMap.clear();
    _audioIDInfoMap.clear();
}

void AudioEngine::uncache(const std::string& filePath) {
    auto path = _audioPathIDMap.find(filePath);
    if (path != _audioPathIDMap.end()) {
        // A copy: stopping runs the backend's update, which edits the path's list and drops records.
        const std::vector<int> ids(path->second.begin(), path->second.end());
        for (int audioID : ids) {
            if (_audioEngineImpl) _audioEngineImpl->stop(audioID);
            removeInstanceRecord(audioID);
        }
        _audioPathIDMap.erase(filePath);
    }
    if (_audioEngineImpl) _audioEngineImpl->uncache(filePath);
}

void AudioEngine::uncacheAll() {
    if (!_audioEngineImpl) return;
    stopAll();
    _audioEngineImpl->uncacheAll();
}

// ---------------------------------------------------------------------------------------------
// Queries

float AudioEngine::getDuration(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it == _audioIDInfoMap.end() || it->second.state == AudioState::INITIALIZING) return TIME_UNKNOWN;
    if (it->second.duration == TIME_UNKNOWN) it->second.duration = _audioEngineImpl->getDuration(audioID);
    return it->second.duration;
}

float AudioEngine::getDurationFromFile(const std::string& filePath) {
    lazyInit();
    return _audioEngineImpl ? _audioEngineImpl->getDurationByFile(filePath) : TIME_UNKNOWN;
}

bool AudioEngine::setCurrentTime(int audioID, float seconds) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it == _audioIDInfoMap.end() || it->second.state == AudioState::INITIALIZING) return false;
    return _audioEngineImpl->setCurrentTime(audioID, seconds);
}

float AudioEngine::getCurrentTime(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it == _audioIDInfoMap.end() || it->second.state == AudioState::INITIALIZING) return 0.0f;
    return _audioEngineImpl->getCurrentTime(audioID);
}

void AudioEngine::setFinishCallback(int audioID, const std::function<void(int, const std::string&)>& callback) {
    if (_audioIDInfoMap.find(audioID) != _audioIDInfoMap.end()) _audioEngineImpl->setFinishCallback(audioID, callback);
}

bool AudioEngine::setMaxAudioInstance(int maxInstances) {
    if (maxInstances > 0 && maxInstances <= AudioEngineImpl::MAX_AUDIOINSTANCES) {
        _maxInstances = maxInstances;
        return true;
    }
    return false;
}

bool AudioEngine::isLoop(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it != _audioIDInfoMap.end()) return it->second.loop;
    log("AudioEngine::isLoop-->The audio instance %d is non-existent", audioID);
    return false;
}

float AudioEngine::getVolume(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it != _audioIDInfoMap.end()) return it->second.volume;
    log("AudioEngine::getVolume-->The audio instance %d is non-existent", audioID);
    return 0.0f;
}

AudioEngine::AudioState AudioEngine::getState(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    return it != _audioIDInfoMap.end() ? it->second.state : AudioState::ERROR;
}

AudioProfile* AudioEngine::getProfile(int audioID) {
    auto it = _audioIDInfoMap.find(audioID);
    if (it == _audioIDInfoMap.end() || !it->second.profileHelper) return nullptr;
    return &it->second.profileHelper->profile;
}

AudioProfile* AudioEngine::getDefaultProfile() {
    if (!_defaultProfileHelper) _defaultProfileHelper = new (std::nothrow) ProfileHelper();
    return _defaultProfileHelper ? &_defaultProfileHelper->profile : nullptr;
}

AudioProfile* AudioEngine::getProfile(const std::string& profileName) {
    auto it = _audioPathProfileHelperMap.find(profileName);
    return it != _audioPathProfileHelperMap.end() ? &it->second.profile : nullptr;
}

void AudioEngine::preload(const std::string& filePath, const std::function<void(bool)>& callback) {
    if (!_isEnabled) {
        if (callback) callback(false);
        return;
    }
    lazyInit();
    if (!_audioEngineImpl) return;
    FileUtils* files = FileUtils::getInstance();
    if (!files || !files->isFileExist(filePath)) {
        if (callback) callback(false);
        return;
    }
    _audioEngineImpl->preload(filePath, callback);
}

int AudioEngine::getPlayingAudioCount() { return static_cast<int>(_audioIDInfoMap.size()); }

void AudioEngine::setEnabled(bool isEnabled) {
    if (_isEnabled == isEnabled) return;
    _isEnabled = isEnabled;
    if (!_isEnabled) stopAll();
}

bool AudioEngine::isEnabled() { return _isEnabled; }

}  // namespace engine
