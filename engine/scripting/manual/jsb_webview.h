#pragma once

// The web view class in namespace "jsb": WebView (`jsb.WebView.create()` or `new jsb.WebView()`),
// its operations bound one to one. The four callbacks receive the web view and a URL; each is a
// native reference of the web view's script object (see jsb_script_callback.h), so a web view that
// scripts dropped is collected with its callbacks. should-start-loading vetoes a navigation by
// returning a false value; null or undefined removes a callback, and the getters answer the
// function set (null when none).

#include "engine/scripting/jswrapper/v8/SeApi.h"

extern se::Class* jsb_WebView_class;
extern se::Object* jsb_WebView_proto;

bool register_all_webview(se::Object* global);
