/*
 * Answers the script bindings' device queries from the platform's device record, its services and
 * the platform application's view. Motion queries pass through a process-wide MotionDispatcher,
 * which uses device motion where the device offers it and the accelerometer otherwise. That
 * dispatcher keeps the enabled flag and interval between calls, so an interval set before enabling
 * takes effect once updates start. Network queries share one Reachability for the zero IPv4
 * address, and statusForFlags turns its flags into a status. getMotionValue writes into the
 * dispatcher's one record on every call, so the reference getDeviceMotionValue returns is
 * overwritten by the next query.
 */
#include "engine/platform/Device.h"

#include <netinet/in.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "engine/platform/Application.h"
#include "engine/platform/GLView.h"
#include "os/device/DeviceRecord.h"

namespace engine {

namespace {

constexpr float kGravity = 9.80665f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr uint32_t kVibrationSound = 4095;

// strtof stops at the second dot, so "11.0.1" reads as 11.0 and "10.3" as 10.3; a string that does
// not start with a number reads as 0.
float systemVersion() { return std::strtof(os::device().systemVersion.c_str(), nullptr); }

}  // namespace

// The density is chosen first and then multiplied by the scale, and the product is truncated. A
// phone at scale 2 gives 326, a tablet at scale 2 gives 264, and another idiom at scale 3 gives
// 480. Without a scale answer the scale is 1, and without an idiom answer the density is the
// phone's 163.
int Device::computeDPI(const os::DeviceRecord& record) {
    float scale = record.answersScale ? record.screenScale : 1.0f;
    float density = 160.0f;
    if (!record.answersIdiom || record.idiom == os::UserInterfaceIdiom::Phone) density = 163.0f;
    else if (record.idiom == os::UserInterfaceIdiom::Tablet) density = 132.0f;
    return static_cast<int>(scale * density);
}

int Device::getDPI() {
    // -1 marks "not computed yet", so the record is read on the first call only and later changes
    // to the device record are not seen.
    static int dpi = -1;
    if (dpi == -1) dpi = computeDPI(os::device());
    return dpi;
}

void Device::setAccelerometerEnabled(bool enabled) { MotionDispatcher::sharedMotionDispatcher()->setMotionEnabled(enabled); }

void Device::setAccelerometerInterval(float seconds) {
    MotionDispatcher::sharedMotionDispatcher()->setMotionInterval(seconds);
}

const Device::MotionValue& Device::getDeviceMotionValue() {
    return *MotionDispatcher::sharedMotionDispatcher()->getMotionValue();
}

int Device::getDeviceRotation() {
    switch (os::device().statusBarOrientation) {
        case os::InterfaceOrientation::PortraitUpsideDown: return 2;
        case os::InterfaceOrientation::LandscapeLeft: return 1;
        case os::InterfaceOrientation::LandscapeRight: return 3;
        default: return 0;
    }
}

std::string Device::getDeviceModel() { return os::device().machine; }

void Device::setKeepScreenOn(bool keepScreenOn) { os::setIdleTimerDisabled(keepScreenOn); }

// The duration argument is ignored; every call plays the same system sound.
void Device::vibrate(float) { os::playSystemSound(kVibrationSound); }

float Device::getBatteryLevel() {
    const os::DeviceRecord& record = os::device();
    // The level is read only while monitoring is enabled, and -1 stands for "unknown" to callers.
    return record.batteryMonitoringEnabled ? os::readBatteryLevel(record.powerSupplyFolder) : -1.0f;
}

Device::NetworkType Device::getNetworkType() {
    // Created on first use and kept for the rest of the process. When the platform cannot make it,
    // the answer is "none" and the next call tries again.
    static Reachability* reachability = nullptr;
    if (!reachability) {
        reachability = Reachability::createForInternetConnection();
        if (!reachability) return NetworkType::NONE;
        // createWithAddress returns an autoreleased object, so this retain is what keeps the
        // cached pointer valid once the autorelease pool drains.
        reachability->retain();
    }
    switch (reachability->getCurrentReachabilityStatus()) {
        case Reachability::REACHABLE_VIA_LOCAL_NETWORK: return NetworkType::LOCAL_NETWORK;
        case Reachability::REACHABLE_VIA_WIDE_AREA_NETWORK: return NetworkType::WIDE_AREA_NETWORK;
        default: return NetworkType::NONE;
    }
}

Vec4 Device::getSafeAreaEdge() {
    // The insets are read only from system version 11 on; an unparseable version string also
    // yields zeros.
    if (systemVersion() < 11.0f) return Vec4(0.0f, 0.0f, 0.0f, 0.0f);
    const os::EdgeInsets& insets = os::device().safeAreaInsets;
    return Vec4(insets.top, insets.left, insets.bottom, insets.right);
}

int Device::getDevicePixelRatio() {
    Application* application = Application::getInstance();
    // Without an application or a view the ratio defaults to 1. Otherwise the scale is truncated,
    // so 2.6 becomes 2.
    if (!application || !application->getView()) return 1;
    return static_cast<int>(application->getView()->contentScaleFactor());
}

MotionDispatcher* MotionDispatcher::sharedMotionDispatcher() {
    // The dispatcher is created once on first call and never deleted, so its state lasts for the
    // process.
    static MotionDispatcher* dispatcher = new (std::nothrow) MotionDispatcher();
    return dispatcher;
}

void MotionDispatcher::setMotionEnabled(bool enabled) {
    // Repeating the current state does nothing, so updates are never restarted twice or stopped
    // when already stopped.
    if (enabled == _enabled) return;
    os::MotionManager& manager = os::MotionManager::shared();
    bool available = manager.deviceMotionAvailable;
    if (enabled) {
        // The source is chosen from deviceMotionAvailable at each call, and the stop branch makes
        // the same choice, so it stops the source that start began. The stored interval is applied
        // right after starting.
        if (available) {
            manager.startDeviceMotionUpdates();
            manager.deviceMotionUpdateInterval = _interval;
        } else {
            manager.startAccelerometerUpdates();
            manager.accelerometerUpdateInterval = _interval;
        }
    } else {
        if (available) manager.stopDeviceMotionUpdates();
        else manager.stopAccelerometerUpdates();
    }
    _enabled = enabled;
}

void MotionDispatcher::setMotionInterval(float seconds) {
    // The interval is stored even while disabled, and setMotionEnabled applies it at the next
    // start.
    _interval = seconds;
    if (!_enabled) return;
    os::MotionManager& manager = os::MotionManager::shared();
    if (manager.deviceMotionAvailable) manager.deviceMotionUpdateInterval = seconds;
    else manager.accelerometerUpdateInterval = seconds;
}

Device::MotionValue* MotionDispatcher::getMotionValue() {
    const os::MotionManager& manager = os::MotionManager::shared();
    const double g = kGravity;
    const double toDegrees = kRadiansToDegrees;
    // With device motion, the values are scaled from g to m/s^2 and from rad/s to degrees. For
    // example, userAcceleration x = 0.5 gives 4.903, a resting gravity y of -1 gives an
    // including-gravity y of -9.80665, and a rotation rate of 1 gives 57.29578.
    if (manager.deviceMotionAvailable) {
        const auto& motion = manager.latestDeviceMotion;
        _motionValue.accelerationX = static_cast<float>(motion.userAcceleration[0] * g);
        _motionValue.accelerationY = static_cast<float>(motion.userAcceleration[1] * g);
        _motionValue.accelerationZ = static_cast<float>(motion.userAcceleration[2] * g);
        _motionValue.accelerationIncludingGravityX =
            static_cast<float>((motion.userAcceleration[0] + motion.gravity[0]) * g);
        _motionValue.accelerationIncludingGravityY =
            static_cast<float>((motion.userAcceleration[1] + motion.gravity[1]) * g);
        _motionValue.accelerationIncludingGravityZ =
            static_cast<float>((motion.userAcceleration[2] + motion.gravity[2]) * g);
        _motionValue.rotationRateAlpha = static_cast<float>(motion.rotationRate[0] * toDegrees);
        _motionValue.rotationRateBeta = static_cast<float>(motion.rotationRate[1] * toDegrees);
        _motionValue.rotationRateGamma = static_cast<float>(motion.rotationRate[2] * toDegrees);
    } else if (manager.accelerometerAvailable) {
        _motionValue.accelerationIncludingGravityX = static_cast<float>(manager.latestAcceleration[0] * g);
        _motionValue.accelerationIncludingGravityY = static_cast<float>(manager.latestAcceleration[1] * g);
        _motionValue.accelerationIncludingGravityZ = static_cast<float>(manager.latestAcceleration[2] * g);
    }
    return &_motionValue;
}

Reachability* Reachability::createWithAddress(const void* socketAddress, size_t length) {
    std::unique_ptr<os::ReachabilityTarget> target = os::createReachabilityTarget(socketAddress, length);
    if (!target) return nullptr;
    Reachability* reachability = new (std::nothrow) Reachability();
    if (!reachability) return nullptr;  // the target is released with its holder
    // The Reachability takes ownership of the target here, and its destructor deletes it.
    reachability->_target = target.release();
    reachability->autorelease();
    return reachability;
}

Reachability* Reachability::createForInternetConnection() {
    // An all-zero sockaddr_in with only the family set asks about reachability in general, not
    // about one host.
    sockaddr_in zeroAddress{};
    zeroAddress.sin_family = AF_INET;
    return createWithAddress(&zeroAddress, sizeof(zeroAddress));
}

Reachability::~Reachability() { delete _target; }

// Some traces of this mapping: reachable + WWAN gives wide area; reachable alone gives local;
// reachable + connection required + on-demand without intervention gives local; reachable +
// connection required alone gives not reachable; any set without kReachable gives not reachable.
int Reachability::statusForFlags(uint32_t flags) {
    namespace r = os::reachability;
    if ((flags & r::kReachable) == 0) return NOT_REACHABLE;
    if (flags & r::kIsWWAN) return REACHABLE_VIA_WIDE_AREA_NETWORK;
    if ((flags & (r::kConnectionOnTraffic | r::kConnectionOnDemand)) && !(flags & r::kInterventionRequired)) {
        return REACHABLE_VIA_LOCAL_NETWORK;
    }
    return (flags & r::kConnectionRequired) == 0 ? REACHABLE_VIA_LOCAL_NETWORK : NOT_REACHABLE;
}

int Reachability::getCurrentReachabilityStatus() const {
    uint32_t flags = 0;
    // A missing target or a failed flag read counts as not reachable, the same answer that flags
    // of 0 would give.
    if (!_target || !_target->readFlags(&flags)) return NOT_REACHABLE;
    return statusForFlags(flags);
}

}  // namespace engine
