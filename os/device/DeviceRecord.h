#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
namespace os {

enum class DeviceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, FaceUp, FaceDown };
enum class InterfaceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };
// The kind of device the interface is laid out for: a phone, a tablet or anything else.
enum class UserInterfaceIdiom { Phone, Tablet, Other };

struct EdgeInsets {
    float top = 0.0f;
    float left = 0.0f;
    float bottom = 0.0f;
    float right = 0.0f;
};

// What the host knows of the device it pretends to be. Filled with defaults (a phone) and the
// language list of the environment; the command line and tests change it. Main thread only.
struct DeviceRecord {
    std::string systemVersion = "12.4";
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    bool answersIdiom = true;  // whether the device answers the idiom query
    float screenScale = 2.0f;
    bool answersScale = true;  // whether the screen answers the scale query
    float screenWidth = 375.0f;  // main-screen bounds in points
    float screenHeight = 667.0f;
    DeviceOrientation orientation = DeviceOrientation::Portrait;
    InterfaceOrientation statusBarOrientation = InterfaceOrientation::Portrait;
    bool generatingOrientationNotifications = false;
    bool statusBarHidden = false;
    std::vector<std::string> languages;  // preferred languages, as language tags ("zh-Hant-TW")
    bool batteryMonitoringEnabled = false;
    // Where the machine's batteries are described: the kernel's power-supply class.
    std::string powerSupplyFolder = "/sys/class/power_supply";
    EdgeInsets safeAreaInsets;
    bool idleTimerDisabled = false;  // set through setIdleTimerDisabled
    std::string machine;  // hardware identifier, from uname
    std::string pasteboard;  // the general pasteboard's text, set through setPasteboardString
    std::vector<uint32_t> playedSystemSounds;
};

// The record of this process; reset by resetDevice().
DeviceRecord& device();
// Back to the defaults, the environment's languages and the machine name.
void resetDevice();

// The general pasteboard's text becomes `text`: kept in the record, and put on the desktop's
// clipboard where the run has a desktop.
void setPasteboardString(const std::string& text);
// Disables (true) or re-enables the idle timer: recorded, and the desktop's idle held off while it
// is disabled where the run has a desktop.
void setIdleTimerDisabled(bool disabled);

// The level of the machine's battery, 0.0 to 1.0, from the batteries the record's power-supply
// folder describes (the system's own; a device's, such as a mouse's, does not count): the energy
// (or charge) left over the full one, else the capacity in percent, of all of them together. -1.0
// when the machine has no battery or none says its level.
float readBatteryLevel(const std::string& powerSupplyFolder);

// The preferred-language list of a POSIX environment: LANGUAGE (colon-separated), else LC_ALL,
// LC_MESSAGES, LANG; "zh_TW.UTF-8" becomes "zh-TW"; "C", "POSIX" or nothing give {"en"}.
std::vector<std::string> languagesFromEnvironment(const std::function<const char*(const char*)>& getenvFunction);

// Hands URLs to the desktop. Never through a shell.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the URL was handed over.
    virtual bool open(const std::string& url) = 0;
};
// The process's opener: by default one that starts "xdg-open" with the URL as its only argument
// when a desktop session exists, and otherwise only logs that it cannot.
UrlOpener& urlOpener();
// Replaces the opener (tests); null restores the default. The caller keeps ownership.
void setUrlOpener(UrlOpener* opener);
// Whether the text has a URL scheme ("name:" with letters, digits, "+", "-", "." after a letter)
// and no control characters.
bool looksLikeUrl(const std::string& text);

// Reachability flags of the platform's network reachability service.
namespace reachability {
constexpr uint32_t kReachable = 0x2;
constexpr uint32_t kConnectionRequired = 0x4;
constexpr uint32_t kConnectionOnTraffic = 0x8;
constexpr uint32_t kInterventionRequired = 0x10;
constexpr uint32_t kConnectionOnDemand = 0x20;
constexpr uint32_t kIsWWAN = 0x40000;
}  // namespace reachability

// A reachability reference for one address.
class ReachabilityTarget {
public:
    virtual ~ReachabilityTarget() = default;
    // False when the flags cannot be read.
    virtual bool readFlags(uint32_t* flags) = 0;
};
// Makes reachability references; null when one cannot be made.
using ReachabilityFactory = std::function<std::unique_ptr<ReachabilityTarget>(const void* socketAddress, size_t length)>;
// The process's factory. The default answers "reachable" when a non-loopback interface is up and
// running with an IPv4 or IPv6 address, else no flags.
std::unique_ptr<ReachabilityTarget> createReachabilityTarget(const void* socketAddress, size_t length);
// Replaces the factory (tests); an empty function restores the default.
void setReachabilityFactory(ReachabilityFactory factory);
// A reachability reference for a host name. The name is never resolved here (no lookup blocks the
// caller): the default answers from the interfaces as for an address. Null when none can be made.
using ReachabilityHostFactory = std::function<std::unique_ptr<ReachabilityTarget>(const std::string& host)>;
std::unique_ptr<ReachabilityTarget> createReachabilityTargetForHost(const std::string& host);
// Replaces the host-name factory (tests); an empty function restores the default.
void setReachabilityHostFactory(ReachabilityHostFactory factory);

// The motion sensors. The host machine has none: both kinds are unavailable unless a test makes
// them available and feeds samples.
class MotionManager {
public:
    struct DeviceMotion {
        double userAcceleration[3] = {0, 0, 0};  // in g
        double gravity[3] = {0, 0, 0};           // in g
        double rotationRate[3] = {0, 0, 0};      // radians per second
    };

    static MotionManager& shared();

    bool deviceMotionAvailable = false;
    bool accelerometerAvailable = false;
    DeviceMotion latestDeviceMotion;
    double latestAcceleration[3] = {0, 0, 0};  // raw accelerometer sample, in g

    bool deviceMotionActive = false;
    bool accelerometerActive = false;
    double deviceMotionUpdateInterval = 0.0;
    double accelerometerUpdateInterval = 0.0;
    int deviceMotionStarts = 0;
    int accelerometerStarts = 0;

    void startDeviceMotionUpdates();
    void stopDeviceMotionUpdates() { deviceMotionActive = false; }
    void startAccelerometerUpdates();
    void stopAccelerometerUpdates() { accelerometerActive = false; }
    // Back to no sensors, nothing running.
    void reset() { *this = MotionManager(); }
};

// Plays a system sound (recorded in the device record; the host has no speaker).
void playSystemSound(uint32_t soundId);

}  // namespace os
}  // namespace engine
