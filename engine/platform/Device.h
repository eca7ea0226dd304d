#pragma once

#include <cstddef>
#include <string>

#include "engine/foundation/Ref.h"
#include "engine/foundation/Vec4.h"

namespace engine {

namespace os {
struct DeviceRecord;
class ReachabilityTarget;
}

// Static queries and switches about the device, for the script bindings. Main thread only.
class Device {
public:
    // Motion as scripts see it: acceleration without and with gravity in m/s^2, rotation rates in
    // degrees per second.
    struct MotionValue {
        float accelerationX = 0.0f;
        float accelerationY = 0.0f;
        float accelerationZ = 0.0f;
        float accelerationIncludingGravityX = 0.0f;
        float accelerationIncludingGravityY = 0.0f;
        float accelerationIncludingGravityZ = 0.0f;
        float rotationRateAlpha = 0.0f;
        float rotationRateBeta = 0.0f;
        float rotationRateGamma = 0.0f;
    };

    // None, a local network (Wi-Fi) or a wide-area (cellular) network.
    enum class NetworkType : int { NONE = 0, LOCAL_NETWORK = 1, WIDE_AREA_NETWORK = 2 };

    // Screen density: scale times 132 (tablet), 163 (phone, or no idiom answer) or 160; computed once.
    static int getDPI();
    static void setAccelerometerEnabled(bool enabled);
    static void setAccelerometerInterval(float seconds);
    static const MotionValue& getDeviceMotionValue();
    // Status-bar orientation: 0 portrait (and anything else), 1 landscape left, 2 upside down,
    // 3 landscape right.
    static int getDeviceRotation();
    static std::string getDeviceModel();
    static void setKeepScreenOn(bool keepScreenOn);
    // Plays the vibration sound; the duration is not used.
    static void vibrate(float duration);
    // 0.0 to 1.0, or -1.0 while battery monitoring is off.
    static float getBatteryLevel();
    static NetworkType getNetworkType();
    // Safe-area insets (top, left, bottom, right) in points; zeros below system version 11.
    static Vec4 getSafeAreaEdge();
    // The view's content scale factor, truncated.
    static int getDevicePixelRatio();

    // The uncached density of a device record.
    static int computeDPI(const os::DeviceRecord& record);
};

// The motion sensors as the device queries use them: device motion when available, else the
// accelerometer. A process-wide singleton created on first use. Main thread only.
class MotionDispatcher {
public:
    static MotionDispatcher* sharedMotionDispatcher();

    void setMotionEnabled(bool enabled);
    void setMotionInterval(float seconds);
    // Refreshes the record from the latest samples and returns it (always the same storage).
    Device::MotionValue* getMotionValue();

    bool isEnabled() const { return _enabled; }
    float interval() const { return _interval; }

private:
    MotionDispatcher() = default;
    Device::MotionValue _motionValue;
    float _interval = 1.0f / 60.0f;
    bool _enabled = false;
};

// Network reachability of an address.
class Reachability : public Ref {
public:
    enum Status { NOT_REACHABLE = 0, REACHABLE_VIA_LOCAL_NETWORK = 1, REACHABLE_VIA_WIDE_AREA_NETWORK = 2 };

    // Autoreleased; null when the platform cannot make a reachability reference for the address.
    static Reachability* createWithAddress(const void* socketAddress, size_t length);
    // For the zero IPv4 address: the internet in general.
    static Reachability* createForInternetConnection();
    int getCurrentReachabilityStatus() const;
    // The status for a set of reachability flags.
    static int statusForFlags(uint32_t flags);

    ~Reachability() override;

private:
    Reachability() = default;
    os::ReachabilityTarget* _target = nullptr;
};

}  // namespace engine
