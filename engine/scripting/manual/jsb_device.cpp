/*
 * Makes the platform device queries and switches callable from scripts as static functions of a
 * Device class, then hangs one hand-written function, getDeviceMotionValue, on that class. The
 * order of calls matters: jsb_register_device_manual looks up jsb.Device on the global object, so
 * js_register_engine_Device must first have installed the class into the jsb namespace. The motion
 * function shares one rooted script array across all calls. The array is made on the first call
 * and refilled in place each time, and a cleanup hook unroots and releases it before the script
 * engine cleans up.
 */
#include "engine/scripting/manual/jsb_device.h"

#include "engine/platform/Device.h"
#include "engine/scripting/manual/jsb_binding.h"

se::Class* jsb_Device_class = nullptr;
se::Object* jsb_Device_proto = nullptr;

using engine::Device;

namespace {

// Each line defines the script entry named first, forwarding to the static Device method named
// second; kStatics lists these entries under the names scripts call.
JSB_BIND_STATIC(js_engine_Device_getDPI, &Device::getDPI)
JSB_BIND_STATIC(js_engine_Device_getDevicePixelRatio, &Device::getDevicePixelRatio)
JSB_BIND_STATIC(js_engine_Device_setAccelerometerEnabled, &Device::setAccelerometerEnabled)
JSB_BIND_STATIC(js_engine_Device_setAccelerometerInterval, &Device::setAccelerometerInterval)
JSB_BIND_STATIC(js_engine_Device_getDeviceRotation, &Device::getDeviceRotation)
JSB_BIND_STATIC(js_engine_Device_getDeviceModel, &Device::getDeviceModel)
JSB_BIND_STATIC(js_engine_Device_setKeepScreenOn, &Device::setKeepScreenOn)
JSB_BIND_STATIC(js_engine_Device_vibrate, &Device::vibrate)
JSB_BIND_STATIC(js_engine_Device_getBatteryLevel, &Device::getBatteryLevel)
JSB_BIND_STATIC(js_engine_Device_getNetworkType, &Device::getNetworkType)
JSB_BIND_STATIC(js_engine_Device_getSafeAreaEdge, &Device::getSafeAreaEdge)

const se::FunctionEntry kStatics[] = {
    {"getDPI", SCRIPT_WRAPPER(js_engine_Device_getDPI)},
    {"getDevicePixelRatio", SCRIPT_WRAPPER(js_engine_Device_getDevicePixelRatio)},
    {"setAccelerometerEnabled", SCRIPT_WRAPPER(js_engine_Device_setAccelerometerEnabled)},
    {"setAccelerometerInterval", SCRIPT_WRAPPER(js_engine_Device_setAccelerometerInterval)},
    {"getDeviceRotation", SCRIPT_WRAPPER(js_engine_Device_getDeviceRotation)},
    {"getDeviceModel", SCRIPT_WRAPPER(js_engine_Device_getDeviceModel)},
    {"setKeepScreenOn", SCRIPT_WRAPPER(js_engine_Device_setKeepScreenOn)},
    {"vibrate", SCRIPT_WRAPPER(js_engine_Device_vibrate)},
    {"getBatteryLevel", SCRIPT_WRAPPER(js_engine_Device_getBatteryLevel)},
    {"getNetworkType", SCRIPT_WRAPPER(js_engine_Device_getNetworkType)},
    {"getSafeAreaEdge", SCRIPT_WRAPPER(js_engine_Device_getSafeAreaEdge)},
};

}  // namespace

// Returns what install reports, which fills the two globals through their addresses. The class
// gets statics only, with no constructor and no instance functions.
bool js_register_engine_Device(se::Object* ns) {
    return jsb_binding::ClassRegistration<Device>("Device", ns).statics(kStatics).install(&jsb_Device_class,
                                                                                          &jsb_Device_proto);
}

// ---------------------------------------------------------------------------------------
// The motion values in one array that every call refreshes.

namespace {

// Shared by every call, so a script that keeps one result sees it overwritten by the next call.
se::Object* g_motionArray = nullptr;  // rooted from its first use to the next cleanup

static bool js_engine_Device_getDeviceMotionValue(se::State& s) {
    if (!g_motionArray) {
        g_motionArray = se::Object::createArrayObject(9);
        // When creation fails the pointer stays null, so the next call tries again rather than
        // using a missing array.
        SCRIPT_REQUIRE(g_motionArray, false, "getDeviceMotionValue : Out of memory");
        g_motionArray->root();
    }
    const Device::MotionValue& v = Device::getDeviceMotionValue();
    const float values[] = {v.accelerationX,
                            v.accelerationY,
                            v.accelerationZ,
                            v.accelerationIncludingGravityX,
                            v.accelerationIncludingGravityY,
                            v.accelerationIncludingGravityZ,
                            v.rotationRateAlpha,
                            v.rotationRateBeta,
                            v.rotationRateGamma};
    // Script numbers are doubles, so each float is widened. The order is acceleration x, y, z,
    // then acceleration with gravity x, y, z, then rotation rates alpha, beta, gamma.
    for (uint32_t i = 0; i < 9; ++i) g_motionArray->setArrayElement(i, se::Value(static_cast<double>(values[i])));
    s.rval().setObject(g_motionArray);
    return true;
}
SCRIPT_METHOD_WRAPPER(js_engine_Device_getDeviceMotionValue)

}  // namespace

bool jsb_register_device_manual() {
    se::Object* global = se::ScriptEngine::getInstance()->getGlobalObject();
    se::Value jsb, device;
    // Fails with a report, defining nothing and adding no hook, unless jsb and jsb.Device both
    // exist as objects.
    SCRIPT_REQUIRE(global && global->getProperty("jsb", &jsb) && jsb.isObject() &&
                         jsb.toObject()->getProperty("Device", &device) && device.isObject(),
                     false, "jsb.Device is not registered");
    device.toObject()->defineFunction("getDeviceMotionValue", SCRIPT_WRAPPER(js_engine_Device_getDeviceMotionValue));
    // Unroot and decRef undo the root and the reference taken at creation, and resetting to null
    // lets a call after cleanup make a fresh array. A second registration adds a second hook,
    // which finds null and returns.
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        if (!g_motionArray) return;
        g_motionArray->unroot();
        g_motionArray->decRef();
        g_motionArray = nullptr;
    });
    return true;
}
