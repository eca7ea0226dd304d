/*
 * Binds the engine's WebView into scripts as the class "WebView" inside the "jsb" namespace
 * object. Most operations go straight through the binding macros. The four callback setters and
 * getters go through local helpers instead: a setter wraps the script function in a std::function
 * tied to the web view's script object, and a getter recovers that function again.
 * register_all_webview builds the method and static tables, installs the class and stores the
 * class and prototype in the two globals.
 */
#include "engine/scripting/manual/jsb_webview.h"

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_script_callback.h"
#include "engine/ui/WebView.h"

using engine::WebView;

// Both stay nullptr until register_all_webview's install fills them.
se::Class* jsb_WebView_class = nullptr;
se::Object* jsb_WebView_proto = nullptr;

namespace {

// Callback arguments: the web view's script object and the URL.
struct WebViewAndUrl {
    // Builds the two arguments each script callback receives: index 0 is the web view converted to
    // its script value, index 1 is the URL string.
    void operator()(se::ValueArray* values, WebView* view, const std::string& url) const {
        values->resize(2);
        native_ptr_to_seval(view, &(*values)[0]);
        (*values)[1].setString(url);
    }
};
// Should-start-loading: the script's answer as a condition; a callback that gave none (it threw, or
// its web view or engine is gone) vetoes nothing.
struct Allowed {
    // allowed starts at true and is converted from the result only when the call happened, so a
    // callback that never ran lets the navigation go on. For example, a script that returns false
    // gives false, and a script that threw gives true.
    bool operator()(const se::Value& result, bool called) const {
        bool allowed = true;
        if (called) seval_to_boolean(result, &allowed);
        return allowed;
    }
};

using Veto = WebView::ShouldStartLoading;
using Notice = WebView::Callback;
// The owner passed on is the web view's script object, or nullptr when the web view has none; the
// wrapped function is the argument's function member.
template <typename Signature, typename Result>
std::function<Signature> callbackFor(WebView* self, const JsbFunctionArgument& function) {
    se::Value owner = jsb_script_object_of(self);
    return jsb_make_script_callback<Signature, WebViewAndUrl, Result>(owner.isObject() ? owner.toObject() : nullptr,
                                                                     function.function);
}
// Asks for the script function behind a std::function that was built with the same Signature,
// WebViewAndUrl and Result, and gives Null when there is none.
template <typename Signature, typename Result>
se::Value functionOf(const std::function<Signature>& callback) {
    se::Object* function = jsb_script_function_of<Signature, WebViewAndUrl, Result>(callback);
    return function ? se::Value(function) : se::Value::Null;
}

// Should-start-loading is the only callback whose std::function returns bool (through Allowed);
// the other three use JsbNoResult and return void.
void setOnShouldStartLoading(WebView* self, const JsbFunctionArgument& f) {
    self->setOnShouldStartLoading(callbackFor<bool(WebView*, const std::string&), Allowed>(self, f));
}
void setOnDidFinishLoading(WebView* self, const JsbFunctionArgument& f) {
    self->setOnDidFinishLoading(callbackFor<void(WebView*, const std::string&), JsbNoResult>(self, f));
}
void setOnDidFailLoading(WebView* self, const JsbFunctionArgument& f) {
    self->setOnDidFailLoading(callbackFor<void(WebView*, const std::string&), JsbNoResult>(self, f));
}
void setOnJSCallback(WebView* self, const JsbFunctionArgument& f) {
    self->setOnJSCallback(callbackFor<void(WebView*, const std::string&), JsbNoResult>(self, f));
}
// Each getter uses the same Signature and Result pair that its setter used to build the callback.
se::Value getOnShouldStartLoading(WebView* self) { return functionOf<bool(WebView*, const std::string&), Allowed>(self->getOnShouldStartLoading()); }
se::Value getOnDidFinishLoading(WebView* self) { return functionOf<void(WebView*, const std::string&), JsbNoResult>(self->getOnDidFinishLoading()); }
se::Value getOnDidFailLoading(WebView* self) { return functionOf<void(WebView*, const std::string&), JsbNoResult>(self->getOnDidFailLoading()); }
se::Value getOnJSCallback(WebView* self) { return functionOf<void(WebView*, const std::string&), JsbNoResult>(self->getOnJSCallback()); }

}  // namespace

// The constructor binding is handed the finaliser wrapper, so objects made with `new` and through
// `create` share one finaliser.
JSB_BIND_REF_FINALIZER(js_webview_WebView_finalize, WebView)
JSB_BIND_REF_CONSTRUCTOR(js_webview_WebView_constructor, WebView, SCRIPT_WRAPPER(js_webview_WebView_finalize))
JSB_BIND_STATIC(js_webview_WebView_create, &WebView::create)

#define WEBVIEW_METHOD(name) JSB_BIND_METHOD(js_webview_WebView_##name, &WebView::name)
WEBVIEW_METHOD(setJavascriptInterfaceScheme)
// Loads reach local files only inside the app's folders: the web view puts every navigation, and
// every local file a page reads, to the app-folder sandbox.
WEBVIEW_METHOD(loadData)
WEBVIEW_METHOD(loadHTMLString)
WEBVIEW_METHOD(loadURL)
WEBVIEW_METHOD(loadFile)
WEBVIEW_METHOD(stopLoading)
WEBVIEW_METHOD(reload)
WEBVIEW_METHOD(canGoBack)
WEBVIEW_METHOD(canGoForward)
WEBVIEW_METHOD(goBack)
WEBVIEW_METHOD(goForward)
WEBVIEW_METHOD(evaluateJS)
WEBVIEW_METHOD(setScalesPageToFit)
WEBVIEW_METHOD(setBounces)
WEBVIEW_METHOD(setVisible)
WEBVIEW_METHOD(setFrame)
WEBVIEW_METHOD(setBackgroundTransparent)
#undef WEBVIEW_METHOD
JSB_BIND_METHOD(js_webview_WebView_setOnShouldStartLoading, &setOnShouldStartLoading)
JSB_BIND_METHOD(js_webview_WebView_setOnDidFinishLoading, &setOnDidFinishLoading)
JSB_BIND_METHOD(js_webview_WebView_setOnDidFailLoading, &setOnDidFailLoading)
JSB_BIND_METHOD(js_webview_WebView_setOnJSCallback, &setOnJSCallback)
JSB_BIND_METHOD(js_webview_WebView_getOnShouldStartLoading, &getOnShouldStartLoading)
JSB_BIND_METHOD(js_webview_WebView_getOnDidFinishLoading, &getOnDidFinishLoading)
JSB_BIND_METHOD(js_webview_WebView_getOnDidFailLoading, &getOnDidFailLoading)
JSB_BIND_METHOD(js_webview_WebView_getOnJSCallback, &getOnJSCallback)

bool register_all_webview(se::Object* global) {
    // holder receives the value of the namespace object that is found or created under global;
    // registration fails only when no namespace can be had.
    se::Value holder;
    se::Object* ns = jsb_get_or_create_namespace(global, "jsb", &holder);
    if (!ns) return false;
// ROW pairs a script-visible name with the wrapper of js_webview_WebView_<name>, so each name must
// match a bound function above.
#define ROW(name) {#name, SCRIPT_WRAPPER(js_webview_WebView_##name)}
    // Static, so the table is built once and stays valid for as long as the class can use it.
    static const se::FunctionEntry kMethods[] = {
        ROW(setJavascriptInterfaceScheme),
        ROW(loadData),
        ROW(loadHTMLString),
        ROW(loadURL),
        ROW(loadFile),
        ROW(stopLoading),
        ROW(reload),
        ROW(canGoBack),
        ROW(canGoForward),
        ROW(goBack),
        ROW(goForward),
        ROW(evaluateJS),
        ROW(setScalesPageToFit),
        ROW(setBounces),
        ROW(setVisible),
        ROW(setFrame),
        ROW(setBackgroundTransparent),
        ROW(setOnShouldStartLoading),
        ROW(setOnDidFinishLoading),
        ROW(setOnDidFailLoading),
        ROW(setOnJSCallback),
        ROW(getOnShouldStartLoading),
        ROW(getOnDidFinishLoading),
        ROW(getOnDidFailLoading),
        ROW(getOnJSCallback),
    };
    // create is the only static; everything else sits on the prototype.
    static const se::FunctionEntry kStatics[] = {ROW(create)};
#undef ROW
    // The class has no parent (nullptr) and is installed into the namespace object rather than
    // into global; install writes jsb_WebView_class and jsb_WebView_proto.
    jsb_binding::ClassRegistration<WebView>("WebView", ns, nullptr, SCRIPT_WRAPPER(js_webview_WebView_constructor))
        .functions(kMethods)
        .statics(kStatics)
        .finalizer(SCRIPT_WRAPPER(js_webview_WebView_finalize))
        .extendable("jsb")
        .install(&jsb_WebView_class, &jsb_WebView_proto);
    return true;
}
