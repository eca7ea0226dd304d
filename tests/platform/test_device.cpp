/*
 * Checks the engine's Device, Reachability and MotionDispatcher statics against a fake OS layer:
 * each test writes fields of the shared os::device() record, the reachability factory or the
 * shared MotionManager, then calls the static under test and compares the result. That os state is
 * process-wide, so tests reset it first with os::resetDevice or manager.reset, and set factories
 * back to nullptr when done. Reachability and motion objects are kept between calls, so what one
 * call creates can outlive a later change to the factory or manager, and the tests rely on that.
 */
#include "engine/platform/Device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/AutoreleasePool.h"
#include "os/device/DeviceRecord.h"
#include "tests/os/app/PowerSupplyFolder.h"

using engine::Device;
using engine::MotionDispatcher;
using engine::Reachability;
namespace os = engine::os;

// Each row sets the scale and idiom and whether the record answers for them. The fifth row expects
// 163 for a phone at scale 3 because the scale is not answered. The fourth row differs from the
// second only in that the idiom is not answered, and it expects a different value.
TEST(DeviceTest, DensityFromScaleAndIdiom) {
    struct Case {
        float scale;
        bool answersScale;
        os::UserInterfaceIdiom idiom;
        bool answersIdiom;
        int expected;
    };
    const Case cases[] = {
        {3.0f, true, os::UserInterfaceIdiom::Phone, true, 489},
        {2.0f, true, os::UserInterfaceIdiom::Tablet, true, 264},
        {2.0f, true, os::UserInterfaceIdiom::Other, true, 320},
        {2.0f, true, os::UserInterfaceIdiom::Tablet, false, 326},
        {3.0f, false, os::UserInterfaceIdiom::Phone, true, 163},
    };
    for (const Case& c : cases) {
        os::DeviceRecord record;
        record.screenScale = c.scale;
        record.answersScale = c.answersScale;
        record.idiom = c.idiom;
        record.answersIdiom = c.answersIdiom;
        // The streamed scale and idiom label a failing row, since the loop gives no row number.
        EXPECT_EQ(Device::computeDPI(record), c.expected) << c.scale << " " << static_cast<int>(c.idiom);
    }
    // Only checks that repeated calls agree; no particular value is fixed for the live device.
    EXPECT_EQ(Device::getDPI(), Device::getDPI());
}

TEST(DeviceTest, RotationBatterySafeAreaVibrationAndKeepScreenOn) {
    os::resetDevice();
    // Unknown is expected to map to 0, the same value as Portrait.
    const std::pair<os::InterfaceOrientation, int> rotations[] = {
        {os::InterfaceOrientation::Portrait, 0},          {os::InterfaceOrientation::LandscapeLeft, 1},
        {os::InterfaceOrientation::PortraitUpsideDown, 2}, {os::InterfaceOrientation::LandscapeRight, 3},
        {os::InterfaceOrientation::Unknown, 0},
    };
    for (const auto& r : rotations) {
        os::device().statusBarOrientation = r.first;
        EXPECT_EQ(Device::getDeviceRotation(), r.second);
    }

    // The machine's battery once monitoring is on (here one at a quarter); -1 without a battery.
    devicetest::PowerSupplyFolder power({{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "25\n"}});
    // Battery data is read from this folder's BAT0 entries; pointing later at a folder that does
    // not exist is expected to give -1 again.
    os::device().powerSupplyFolder = power.path();
    // Monitoring is still off, so the level is -1 even though the folder holds a battery.
    EXPECT_FLOAT_EQ(Device::getBatteryLevel(), -1.0f);
    os::device().batteryMonitoringEnabled = true;
    // A capacity of 25 gives 25 / 100 = 0.25.
    EXPECT_FLOAT_EQ(Device::getBatteryLevel(), 0.25f);
    os::device().powerSupplyFolder = power.path() + "/none";
    EXPECT_FLOAT_EQ(Device::getBatteryLevel(), -1.0f);

    os::device().safeAreaInsets = os::EdgeInsets{44, 1, 34, 2};
    // Below 11.0 the insets are ignored and every edge is 0; at 11.0 they come back in x, y, z, w
    // order as 44, 1, 34, 2.
    os::device().systemVersion = "10.3";
    engine::Vec4 edge = Device::getSafeAreaEdge();
    EXPECT_FLOAT_EQ(edge.x + edge.y + edge.z + edge.w, 0.0f);
    os::device().systemVersion = "11.0";
    edge = Device::getSafeAreaEdge();
    EXPECT_FLOAT_EQ(edge.x, 44);
    EXPECT_FLOAT_EQ(edge.y, 1);
    EXPECT_FLOAT_EQ(edge.z, 34);
    EXPECT_FLOAT_EQ(edge.w, 2);

    // Both durations are expected to play the same sound id, so the duration does not change which
    // sound is played.
    Device::vibrate(0.5f);
    Device::vibrate(5.0f);
    EXPECT_EQ(os::device().playedSystemSounds, (std::vector<uint32_t>{4095, 4095}));
    Device::setKeepScreenOn(true);
    EXPECT_TRUE(os::device().idleTimerDisabled);
    Device::setKeepScreenOn(false);
    EXPECT_FALSE(os::device().idleTimerDisabled);
    EXPECT_EQ(Device::getDeviceModel(), os::device().machine);
}

TEST(DeviceTest, ReachabilityStatusFromFlags) {
    namespace r = os::reachability;
    struct Case {
        uint32_t flags;
        int expected;
    };
    // Unreachable gives 0 whatever else is set. WWAN gives 2 even when a connection is required. A
    // required connection without WWAN gives 0 unless it comes up on traffic, which gives 1.
    // Needing intervention gives 0 even when on-demand is set.
    const Case cases[] = {
        {0, 0},
        {r::kConnectionRequired, 0},
        {r::kReachable, 1},
        {r::kReachable | r::kIsWWAN, 2},
        {r::kReachable | r::kIsWWAN | r::kConnectionRequired, 2},
        {r::kReachable | r::kConnectionRequired, 0},
        {r::kReachable | r::kConnectionRequired | r::kConnectionOnTraffic, 1},
        {r::kReachable | r::kConnectionRequired | r::kConnectionOnDemand | r::kInterventionRequired, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Reachability::statusForFlags(c.flags), c.expected) << std::hex << c.flags;
}

namespace {
// Reports a fixed flag word, and lets a test make readFlags fail through readable while still
// filling in the flags.
struct FixedFlags : os::ReachabilityTarget {
    uint32_t flags;
    bool readable;
    FixedFlags(uint32_t f, bool ok) : flags(f), readable(ok) {}
    bool readFlags(uint32_t* out) override {
        *out = flags;
        return readable;
    }
};
}  // namespace

TEST(DeviceTest, NetworkTypeIsNoneWhenReachabilityCannotBeCreatedAndFollowsStatusOnceItCan) {
    int creations = 0;
    // The factory counts creation attempts and returns nullptr, so no Reachability can be made.
    os::setReachabilityFactory([&](const void*, size_t length) -> std::unique_ptr<os::ReachabilityTarget> {
        ++creations;
        EXPECT_EQ(length, 16u);  // the zero IPv4 address
        return nullptr;
    });
    EXPECT_EQ(Device::getNetworkType(), Device::NetworkType::NONE);
    EXPECT_EQ(Device::getNetworkType(), Device::NetworkType::NONE);
    // Two calls make two attempts, so a failed creation is not cached.
    EXPECT_EQ(creations, 2);

    uint32_t flags = os::reachability::kReachable | os::reachability::kIsWWAN;
    os::setReachabilityFactory([&](const void*, size_t) -> std::unique_ptr<os::ReachabilityTarget> {
        return std::make_unique<FixedFlags>(flags, true);
    });
    EXPECT_EQ(Device::getNetworkType(), Device::NetworkType::WIDE_AREA_NETWORK);
    os::setReachabilityFactory(nullptr);  // the first reference made is kept
    EXPECT_EQ(Device::getNetworkType(), Device::NetworkType::WIDE_AREA_NETWORK);
    // Drains the current autorelease pool so objects made above are released before the next part.
    engine::PoolManager::getInstance()->getCurrentPool()->clear();

    Reachability* unreadable = nullptr;
    os::setReachabilityFactory([](const void*, size_t) -> std::unique_ptr<os::ReachabilityTarget> {
        return std::make_unique<FixedFlags>(os::reachability::kReachable, false);
    });
    // Creating one directly uses the factory installed just above.
    unreadable = Reachability::createForInternetConnection();
    ASSERT_NE(unreadable, nullptr);
    // The flags say reachable, but readFlags reports failure, so the status is expected to be 0.
    EXPECT_EQ(unreadable->getCurrentReachabilityStatus(), 0);
    os::setReachabilityFactory(nullptr);
    engine::PoolManager::getInstance()->getCurrentPool()->clear();
}

TEST(DeviceTest, MotionStartsOnceAppliesIntervalsAndScalesSamples) {
    os::MotionManager& manager = os::MotionManager::shared();
    manager.reset();
    manager.deviceMotionAvailable = true;
    MotionDispatcher* dispatcher = MotionDispatcher::sharedMotionDispatcher();
    // Starting from off makes the start counters meaningful.
    Device::setAccelerometerEnabled(false);

    Device::setAccelerometerInterval(0.1f);  // stored while off
    EXPECT_EQ(manager.deviceMotionStarts, 0);
    // Enabling twice starts device motion only once, and the interval stored while it was off is
    // applied when it starts.
    Device::setAccelerometerEnabled(true);
    Device::setAccelerometerEnabled(true);
    EXPECT_EQ(manager.deviceMotionStarts, 1);
    EXPECT_NEAR(manager.deviceMotionUpdateInterval, 0.1, 1e-6);
    Device::setAccelerometerInterval(0.05f);  // applied at once while on
    EXPECT_NEAR(manager.deviceMotionUpdateInterval, 0.05, 1e-6);

    manager.latestDeviceMotion.userAcceleration[0] = 0.5;
    manager.latestDeviceMotion.gravity[0] = -1.0;
    manager.latestDeviceMotion.rotationRate[2] = 1.0;
    // Samples are in g and are scaled by standard gravity, 9.80665. The user acceleration of 0.5
    // plus gravity of -1 gives -0.5 g for the gravity-included value. A rotation rate of 1 rad/s
    // about z becomes 57.29578 degrees/s for gamma.
    const Device::MotionValue& value = Device::getDeviceMotionValue();
    EXPECT_NEAR(value.accelerationX, 0.5 * 9.80665, 1e-4);
    EXPECT_NEAR(value.accelerationIncludingGravityX, -0.5 * 9.80665, 1e-4);
    EXPECT_NEAR(value.rotationRateGamma, 57.29578, 1e-3);
    EXPECT_EQ(&value, dispatcher->getMotionValue());  // the same storage every time

    Device::setAccelerometerEnabled(false);
    // Disabling is expected to stop device-motion updates.
    EXPECT_FALSE(manager.deviceMotionActive);

    // Without device motion, the accelerometer gives gravity-included values only.
    manager.reset();
    manager.accelerometerAvailable = true;
    manager.latestAcceleration[1] = 1.0;
    Device::setAccelerometerEnabled(true);
    EXPECT_EQ(manager.accelerometerStarts, 1);
    EXPECT_NEAR(Device::getDeviceMotionValue().accelerationIncludingGravityY, 9.80665, 1e-4);
    EXPECT_NEAR(Device::getDeviceMotionValue().accelerationX, 0.5 * 9.80665, 1e-4);  // kept from before
    Device::setAccelerometerEnabled(false);
    // Leaves the shared manager fresh for later tests.
    manager.reset();
}
