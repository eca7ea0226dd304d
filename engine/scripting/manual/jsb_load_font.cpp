#include "engine/scripting/manual/jsb_load_font.h"

#include <string>

#include "engine/scripting/manual/jsb_conversions.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/storage/FileSandbox.h"
#include "engine/text/FontRegistry.h"
#include "engine/text/TextPatterns.h"

// loadFont(requested family, source): the family name the font file declares, or null when the font
// was not registered. A name asked before answers what it answered then, without reading anything; a
// call with only a name that was not asked before answers null.
static bool JSB_loadFont(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.empty()) {
        se::internal::reportArgc(__FILE__, __LINE__, 0, 1);
        return false;
    }
    s.rval().setNull();
    std::string requested;
    seval_to_std_string(args[0], &requested);
    if (const std::string* known = engine::findLoadedFontFamily(requested)) {
        s.rval().setString(*known);
        return true;
    }
    if (args.size() < 2) return true;
    std::string source;
    seval_to_std_string(args[1], &source);
    const std::string path = engine::fontSourcePath(source);
    if (!path.empty() && !engine::FileSandbox::permits(engine::FileSandbox::Access::READ, path, "jsb.loadFont")) {
        return true;
    }
    const std::string family = engine::loadFontFamily(requested, source);
    if (!family.empty()) s.rval().setString(family);
    return true;
}
SCRIPT_METHOD_WRAPPER(JSB_loadFont)

bool jsb_register_load_font(se::Object* global) {
    se::Object* jsb = jsb_get_jsb_object();
    se::Value jsbNamespace;
    if (!jsb && global->getProperty("jsb", &jsbNamespace) && jsbNamespace.isObject()) jsb = jsbNamespace.toObject();
    if (jsb) jsb->defineFunction("loadFont", SCRIPT_WRAPPER(JSB_loadFont));
    return true;
}
