#include "engine/scripting/manual/jsb_engine_manual.h"

#include "engine/scripting/manual/jsb_canvas.h"
#include "engine/scripting/manual/jsb_device.h"
#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/scripting/manual/jsb_label.h"
#include "engine/scripting/manual/jsb_local_storage.h"
#include "engine/scripting/manual/jsb_on_error.h"
#include "engine/scripting/manual/jsb_plist_parser.h"

// The steps run in this order. Each step is one call to the registration function of its domain's
// binding file.
bool register_all_engine_manual(se::Object* global) {
    // 1. jsb.PlistParser.getInstance and jsb.PlistParser.prototype.parse.
    jsb_register_plist_parser_manual();

    // 2. sys.localStorage (getItem, removeItem, setItem, clear, key, length), opened at the writable
    //    path, closed by a before-cleanup hook.
    jsb_register_local_storage(global);

    // 3. jsb.Device.getDeviceMotionValue and its before-cleanup hook.
    jsb_register_device_manual();

    // 4. The canvas property accessors, _setCanvasBufferUpdatedCallback and _setPremultiply.
    jsb_register_canvas_manual();

    // 5. jsb.FileUtils.prototype.listFilesRecursively.
    jsb_register_file_utils_manual();

    // 6. jsb.LabelRenderer.prototype.init with the two shared records.
    jsb_register_label_init();

    // 7. The record layout descriptor: jsb.__isLittleEndian__, jsb.LabelRenderer._cfgFields and
    //    jsb.LabelRenderer._layoutFields.
    jsb_register_label_layout_descriptor(global);

    // 8. jsb.onError, creating the global "jsb" first when it is absent.
    jsb_register_on_error(global);

    return true;
}
