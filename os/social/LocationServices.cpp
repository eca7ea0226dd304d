/*
 * Routes one-shot location requests. start records the completion under a fresh id, arms a
 * time-out on the main run loop, and hands the request to the installed source or posts a failure.
 * Whichever of the answer, failure or time-out reaches finish first removes the pending entry and
 * posts the completion. Later calls for that id return false.
 */
#include "os/social/LocationServices.h"

#include "os/runloop/RunLoop.h"

namespace engine {
namespace os {

LocationServices& LocationServices::shared() {
    // Never deleted, so no destructor runs at process exit.
    static LocationServices* services = new LocationServices();  // lives until the process ends
    return *services;
}

uint64_t LocationServices::start(const LocationRequest& request, double timeoutSeconds, LocationCompletion completion) {
    LocationRequest started = request;
    // Ids start at 1 and only increase, so an id is not reused within the process.
    started.id = _nextId++;
    _pending[started.id] = std::move(completion);
    const uint64_t id = started.id;
    // The time-out is armed even when a source answers at once. It then reaches finish after the
    // id is gone and does nothing. It captures only the id and goes through shared().
    RunLoop::main().postAfter(timeoutSeconds, [id] {
        LocationServices::shared().finish(id, std::nullopt, std::nullopt,
                                          LocationError{kLocationErrorTimedOut, "the location request timed out"});
    });
    if (_source) {
        // The source gets a copy that carries the id and must answer through finish with it.
        _source->start(started);
    } else {
        // With no source, the failure reaches finish on a later turn of the run loop rather than
        // inside start.
        RunLoop::main().post([id] {
            LocationServices::shared().finish(id, std::nullopt, std::nullopt,
                                              LocationError{kLocationErrorLocateFailed, "this host has no position source"});
        });
    }
    return id;
}

bool LocationServices::finish(uint64_t id, const std::optional<Location>& location,
                              const std::optional<ReGeocode>& regeocode, const std::optional<LocationError>& error) {
    auto it = _pending.find(id);
    if (it == _pending.end()) return false;
    // The completion is moved out and erased before posting, so a second finish for this id, such
    // as the later time-out, returns false.
    LocationCompletion completion = std::move(it->second);
    _pending.erase(it);
    // The completion runs on a later turn, never inside finish.
    RunLoop::main().post([completion = std::move(completion), location, regeocode, error] {
        if (completion) completion(location, regeocode, error);
    });
    return true;
}

void LocationManager::requestLocation(bool withReGeocode, LocationCompletion completion) {
    LocationRequest request;
    request.desiredAccuracy = desiredAccuracy;
    request.withReGeocode = withReGeocode;
    // With the defaults, a request with an address times out after 10 + 5 = 15 seconds, and one
    // without after 10.
    double timeout = locationTimeout + (withReGeocode ? reGeocodeTimeout : 0.0);
    LocationServices::shared().start(request, timeout, std::move(completion));
}

bool RecordingLocationSource::deliver(const Location& location, const std::optional<ReGeocode>& regeocode) {
    // Kept requests that already ended, for example by time-out, are dropped and the next one is
    // tried. A call answers at most one live request.
    while (!requests.empty()) {
        LocationRequest request = requests.front();
        requests.erase(requests.begin());
        // The address is passed only when the request asked for one.
        if (LocationServices::shared().finish(request.id, location, request.withReGeocode ? regeocode : std::nullopt,
                                              std::nullopt))
            return true;
    }
    return false;
}

bool RecordingLocationSource::fail(int code, const std::string& text, const std::optional<Location>& location) {
    while (!requests.empty()) {
        LocationRequest request = requests.front();
        requests.erase(requests.begin());
        // A location may accompany the error.
        if (LocationServices::shared().finish(request.id, location, std::nullopt, LocationError{code, text})) return true;
    }
    return false;
}

}  // namespace os
}  // namespace engine
