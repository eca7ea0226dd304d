#include "engine/scripting/manual/jsb_device.h"

#include "engine/platform/Device.h"
#include "engine/scripting/manual/jsb_binding.h"

se::Class* jsb_Device_class = nullptr;
se::Object* jsb_Device_proto = nullptr;

using engine::Device;

namespace {

SE_BIND_STATIC_AUTO(js_engine_Device_getDPI, &Device::getDPI)
SE_BIND_STATIC_AUTO(js_engine_Device_getDevicePixelRatio, &Device::getDevicePixelRatio)
SE_BIND_STATIC_AUTO(js_engine_Device_setAccelerometerEnabled, &Device::setAccelerometerEnabled)
SE_BIND_STATIC_AUTO(js_engine_Device_setAccelerometerInterval, &Device::setAccelerometerInterval)
SE_BIND_STATIC_AUTO(js_engine_Device_getDeviceRotation, &Device::getDeviceRotation)
SE_BIND_STATIC_AUTO(js_engine_Device_getDeviceModel, &Device::getDeviceModel)
SE_BIND_STATIC_AUTO(js_engine_Device_setKeepScreenOn, &Device::setKeepScreenOn)
SE_BIND_STATIC_AUTO(js_engine_Device_vibrate, &Device::vibrate)
SE_BIND_STATIC_AUTO(js_engine_Device_getBatteryLevel, &Device::getBatteryLevel)
SE_BIND_STATIC_AUTO(js_engine_Device_getNetworkType, &Device::getNetworkType)
SE_BIND_STATIC_AUTO(js_engine_Device_getSafeAreaEdge, &Device::getSafeAreaEdge)

const se::FunctionEntry kStatics[] = {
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

}  // namespace

bool js_register_engine_Device(se::Object* ns) {
    return jsb_binding::ClassRegistration<Device>("Device", ns).statics(kStatics).install(&jsb_Device_class,
                                                                                          &jsb_Device_proto);
}
