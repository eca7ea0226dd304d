#pragma once

// How script text reaches the script engine.
//
// Every script file is read through the engine's file-access delegate, which this file
// installs: an encrypted ".jsc" file beside the requested path is tried first
// (XXTEA with the script key, then inflated when the plain bytes are gzip data), the
// plain file after it. `require(path)` runs a whole file; `requireModule(path)` loads a
// module once per engine cycle and answers its exports.
//
// Modules: the module text runs as the body of a function that receives its own
// `module` and `exports` objects, the module's directory as `currentScriptDir`, and a
// `requireModule` that resolves relative to that directory. A module's exports are
// `module.exports` when the body left a truthy value there, else its `exports`
// object. Successful loads are cached by full path until the engine cleans up; a
// module that fails is not cached and is tried again by the next call; a module
// required again while it is still loading (a cycle) answers its exports so far.
//
// Engine thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"

// The XXTEA key of ".jsc" files: its bytes and its length in bytes.
void jsb_set_script_decrypt_key(const std::string& key);

// Installs the four file-access operations into the script engine. Only the first call
// of the process hands them over; later calls find the delegate set and return.
void jsb_init_file_operation_delegate();

// Runs a whole script file through the engine (text from the delegate, the path as file
// name). `result` (may be null) receives the completion value.
bool jsb_run_script_file(const std::string& path, se::Value* result = nullptr);

// The module loader behind `requireModule`. `requiringDir` is the directory of the
// requiring module (empty for a top-level call). On success `exportsOut` (may be null) holds
// the module's exports.
bool doModuleRequire(const std::string& path, se::Value* exportsOut, const std::string& requiringDir);

// Forgets every cached module (engine cleanup).
void jsb_clear_module_cache();

// The ".jsc" path of a script path: the last extension of the last path component is
// replaced by ".jsc" (appended when the component has none or starts with its only dot).
std::string jsb_bytecode_path(const std::string& path);

// A JavaScript string literal (double-quoted) holding the text.
std::string jsb_js_string_literal(const std::string& text);

// The script functions `require` and `requireModule` (bound as moduleRequire).
SCRIPT_DECLARE_METHOD_WRAPPER(require);
SCRIPT_DECLARE_METHOD_WRAPPER(moduleRequire);
