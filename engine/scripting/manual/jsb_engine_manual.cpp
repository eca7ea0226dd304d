#include "engine/scripting/manual/jsb_engine_manual.h"

#include "engine/scripting/manual/jsb_canvas.h"
#include "engine/scripting/manual/jsb_label.h"

// The steps run in this order. Each step is one call to the registration function of its domain's
// binding file; the steps still marked "not built yet" get theirs when their domain comes.
bool register_all_engine_manual(se::Object* global) {
    // 1. jsb.PlistParser.getInstance and jsb.PlistParser.prototype.parse: not built yet.

    // 2. sys.localStorage (getItem, removeItem, setItem, clear, key, length), opened at the writable
    //    path, closed by a before-cleanup hook: not built yet.

    // 3. jsb.Device.getDeviceMotionValue and its before-cleanup hook: not built yet.

    // 4. The canvas property accessors, _setCanvasBufferUpdatedCallback and _setPremultiply.
    jsb_register_canvas_manual();

    // 5. jsb.FileUtils.prototype.listFilesRecursively: not built yet.

    // 6. jsb.LabelRenderer.prototype.init with the two shared records.
    jsb_register_label_init();

    // 7. The record layout descriptor: jsb.__isLittleEndian__, jsb.LabelRenderer._cfgFields and
    //    jsb.LabelRenderer._layoutFields.
    jsb_register_label_layout_descriptor(global);

    // 8. jsb.onError, creating the global "jsb" first when it is absent: not built yet.

    return true;
}
