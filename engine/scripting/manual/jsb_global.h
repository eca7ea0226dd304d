#pragma once

// The first module registration callback: the global script functions.
//
// On the global object: require, requireModule, __getPlatform, __getOS ("iOS"),
// __getOSVersion, __getCurrentLanguage, __getCurrentLanguageCode, __getVersion, __restartVM,
// __cleanScript, __isObjectValid, close and performance.now. On the script namespace `jsb`:
// garbageCollect, dumpNativePtrToSeObjectMap, loadImage, saveImageData, setDebugViewText,
// openDebugView, disableBatchGLCommandsToNative, openURL, copyTextToClipboard,
// setPreferredFramesPerSecond, showInputBox, hideInputBox and updateInputBoxRect. Also the
// script object `__gl` (an instance of "WebGLRenderingContext") on which the WebGL binding
// defines its functions, and the image thread pool of `jsb.loadImage`.
//
// The platform answers and actions go to the application shell's services
// (jsb_app_services.h). Engine thread only.

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Registration callback; always true. Adds a before-cleanup hook (image thread pool stopped,
// unfinished image loads forgotten, autorelease pool drained) and an after-cleanup hook
// (autorelease pool drained, module cache emptied, `jsb` and `__gl` released).
bool jsb_register_global_variables(se::Object* global);

// The script object `jsb` of the current engine cycle; null outside one.
se::Object* jsb_get_jsb_object();
// The script object `__gl` of the current engine cycle; null outside one.
se::Object* jsb_get_gl_object();

// The namespace object `name` of the global object, made (a plain object) when it is missing; held
// by `holder`.
se::Object* jsb_get_or_create_namespace(se::Object* global, const char* name, se::Value* holder);

// Gives the class `className` of the namespace `nsName` on the global object the function
// cc.Class.extend of the scripts, as its "extend". False, changing nothing, when any of
// these objects is missing.
bool jsb_copy_class_extend(const char* nsName, const char* className);

// The language name scripts receive for an application language number ("du" for Dutch);
// "unknown" outside the table.
const char* jsb_language_name(int language);

// Where jsb.saveImageData may write `path`: inside the writable directory only. A relative
// path is taken under it; an absolute one must already be inside it; ".." is refused
// everywhere; the directory the file goes into must exist and, with symbolic links
// resolved, lie under the writable directory (the result names it by that real path).
// False when the path is refused.
bool jsb_resolve_save_path(const std::string& path, std::string* fullPath);
