#pragma once

// The location service: its API key, and one-shot location requests with an optional reverse-
// geocoded address. Every request ends in exactly one completion, on the main run loop, with a
// location, an address (when one was asked for and found) and an error, each optional. A request
// nobody answers in its time (location time-out plus address time-out) ends with
// kLocationErrorTimedOut.
//
// Positions come from a source. This host has none by default: every request fails with
// kLocationErrorLocateFailed on the next turn. Tests install a source that keeps the requests and
// answers or fails them. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {
namespace os {

struct Location {
    double latitude = 0.0;
    double longitude = 0.0;
};

struct ReGeocode {
    std::string formattedAddress;
};

struct LocationError {
    int code = 0;
    std::string text;
};

// Error codes of the location service.
constexpr int kLocationErrorUnknown = 1;
constexpr int kLocationErrorCancelled = 2;
constexpr int kLocationErrorLocateFailed = 3;
constexpr int kLocationErrorReGeocodeFailed = 4;
constexpr int kLocationErrorTimedOut = 5;

using LocationCompletion = std::function<void(const std::optional<Location>& location,
                                              const std::optional<ReGeocode>& regeocode,
                                              const std::optional<LocationError>& error)>;

// One request as a position source sees it.
struct LocationRequest {
    uint64_t id = 0;
    double desiredAccuracy = 0.0;  // metres
    bool withReGeocode = false;
};

// Where positions come from: told of each request, it answers through LocationServices::finish.
class LocationSource {
public:
    virtual ~LocationSource() = default;
    virtual void start(const LocationRequest& request) = 0;
};

// A source that keeps the requests for a test to answer.
class RecordingLocationSource : public LocationSource {
public:
    void start(const LocationRequest& request) override { requests.push_back(request); }
    std::vector<LocationRequest> requests;
    // Answers or fails the oldest request still kept; false when none is.
    bool deliver(const Location& location, const std::optional<ReGeocode>& regeocode = std::nullopt);
    bool fail(int code, const std::string& text, const std::optional<Location>& location = std::nullopt);
};

// A location manager: the settings of the requests it makes.
class LocationManager {
public:
    double desiredAccuracy = 100.0;   // metres
    double locationTimeout = 10.0;    // seconds
    double reGeocodeTimeout = 5.0;    // seconds
    // Asks for one location; the completion runs once, on the main run loop.
    void requestLocation(bool withReGeocode, LocationCompletion completion);
};

class LocationServices {
public:
    static LocationServices& shared();

    void setApiKey(const std::string& key) { _apiKey = key; }
    const std::string& apiKey() const { return _apiKey; }

    // The source of positions; null restores the default (none). The caller keeps ownership.
    void setSource(LocationSource* source) { _source = source; }

    // Starts a request (LocationManager does). The completion runs once, on the main run loop.
    uint64_t start(const LocationRequest& request, double timeoutSeconds, LocationCompletion completion);
    // A source's answer: the request's completion is posted to the main run loop. False when the
    // request has ended already (answered, failed or timed out): a second answer is dropped.
    bool finish(uint64_t id, const std::optional<Location>& location, const std::optional<ReGeocode>& regeocode,
                const std::optional<LocationError>& error);
    size_t pendingCount() const { return _pending.size(); }

private:
    LocationServices() = default;

    std::string _apiKey;
    LocationSource* _source = nullptr;
    uint64_t _nextId = 1;
    std::map<uint64_t, LocationCompletion> _pending;
};

}  // namespace os
}  // namespace engine
