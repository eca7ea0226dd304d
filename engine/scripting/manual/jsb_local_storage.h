#pragma once

// `sys.localStorage` for scripts: getItem, removeItem, setItem, clear, key and the `length` getter
// over the key/value store, opened at "<writable path>/jsb.sqlite" when the object is registered and
// closed before the script engine cleans up. A store that refuses a write (setItem, removeItem,
// clear) fails the bound call. Engine thread only.

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Makes `sys` when it is missing, installs `sys.localStorage` and opens the store; true.
bool jsb_register_local_storage(se::Object* global);
