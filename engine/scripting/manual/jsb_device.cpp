#include "engine/scripting/manual/jsb_device.h"

#include "engine/platform/Device.h"
#include "engine/scripting/manual/jsb_classtype.h"
#include "engine/scripting/manual/jsb_conversions.h"

se::Class* jsb_Device_class = nullptr;
se::Object* jsb_Device_proto = nullptr;

using engine::Device;

namespace {

bool js_engine_Device_getDPI(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return int32_to_seval(Device::getDPI(), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getDPI)

bool js_engine_Device_getDevicePixelRatio(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return int32_to_seval(Device::getDevicePixelRatio(), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getDevicePixelRatio)

bool js_engine_Device_setAccelerometerEnabled(se::State& s) {
    SE_CHECK_ARGC(s, 1);
    bool enabled = false;
    SE_CHECK_ARGS(seval_to_boolean(s.args()[0], &enabled));
    Device::setAccelerometerEnabled(enabled);
    return true;
}
SE_BIND_FUNC(js_engine_Device_setAccelerometerEnabled)

bool js_engine_Device_setAccelerometerInterval(se::State& s) {
    SE_CHECK_ARGC(s, 1);
    float interval = 0.0f;
    SE_CHECK_ARGS(seval_to_float(s.args()[0], &interval));
    Device::setAccelerometerInterval(interval);
    return true;
}
SE_BIND_FUNC(js_engine_Device_setAccelerometerInterval)

bool js_engine_Device_getDeviceRotation(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return int32_to_seval(Device::getDeviceRotation(), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getDeviceRotation)

bool js_engine_Device_getDeviceModel(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return std_string_to_seval(Device::getDeviceModel(), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getDeviceModel)

bool js_engine_Device_setKeepScreenOn(se::State& s) {
    SE_CHECK_ARGC(s, 1);
    bool keepOn = false;
    SE_CHECK_ARGS(seval_to_boolean(s.args()[0], &keepOn));
    Device::setKeepScreenOn(keepOn);
    return true;
}
SE_BIND_FUNC(js_engine_Device_setKeepScreenOn)

bool js_engine_Device_vibrate(se::State& s) {
    SE_CHECK_ARGC(s, 1);
    float duration = 0.0f;
    SE_CHECK_ARGS(seval_to_float(s.args()[0], &duration));
    Device::vibrate(duration);
    return true;
}
SE_BIND_FUNC(js_engine_Device_vibrate)

bool js_engine_Device_getBatteryLevel(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return float_to_seval(Device::getBatteryLevel(), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getBatteryLevel)

bool js_engine_Device_getNetworkType(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return int32_to_seval(static_cast<int32_t>(Device::getNetworkType()), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getNetworkType)

bool js_engine_Device_getSafeAreaEdge(se::State& s) {
    SE_CHECK_ARGC(s, 0);
    return Vec4_to_seval(Device::getSafeAreaEdge(), &s.rval());
}
SE_BIND_FUNC(js_engine_Device_getSafeAreaEdge)

}  // namespace

bool js_register_engine_Device(se::Object* ns) {
    se::Class* cls = se::Class::create("Device", ns, nullptr, nullptr);
    if (!cls) return false;
    static const se::FunctionEntry kStatics[] = {
        {"getDPI", _SE(js_engine_Device_getDPI)},
        {"getDevicePixelRatio", _SE(js_engine_Device_getDevicePixelRatio)},
        {"setAccelerometerEnabled", _SE(js_engine_Device_setAccelerometerEnabled)},
        {"setAccelerometerInterval", _SE(js_engine_Device_setAccelerometerInterval)},
        {"getDeviceRotation", _SE(js_engine_Device_getDeviceRotation)},
        {"getDeviceModel", _SE(js_engine_Device_getDeviceModel)},
        {"setKeepScreenOn", _SE(js_engine_Device_setKeepScreenOn)},
        {"vibrate", _SE(js_engine_Device_vibrate)},
        {"getBatteryLevel", _SE(js_engine_Device_getBatteryLevel)},
        {"getNetworkType", _SE(js_engine_Device_getNetworkType)},
        {"getSafeAreaEdge", _SE(js_engine_Device_getSafeAreaEdge)},
    };
    cls->defineStaticFunctions(kStatics);
    cls->install();
    ClassTypeRegistry::registerClass<engine::Device>(cls);
    jsb_Device_proto = cls->getProto();
    jsb_Device_class = cls;
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
