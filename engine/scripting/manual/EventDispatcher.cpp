/*
 * Delivers platform events to script: touch, resize and orientation data are written into cached,
 * rooted script objects and passed to the matching function of the jsb object, a tick calls the
 * global gameTick with elapsed milliseconds, and custom events go to native listeners kept by
 * name. The cached objects and the tick function live for one engine cycle: init registers destroy
 * as a before-cleanup hook that unroots and releases them, and each dispatcher recreates what is
 * missing on its next use. Script dispatch does nothing while the engine is invalid or cleaning
 * up. Pause and resume go through both paths and also set the flag read by isGamePaused.
 */
#include "engine/scripting/manual/EventDispatcher.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/jsb_global.h"

namespace engine {

const char* const kPauseEventName = "event_on_pause";
const char* const kResumeEventName = "event_on_resume";

// Every argument slot starts zeroed.
CustomEvent::CustomEvent() { std::memset(arguments, 0, sizeof(arguments)); }

CustomEvent::CustomEvent(const std::string& eventName) : CustomEvent() { name = eventName; }

CustomEvent::~CustomEvent() = default;

namespace {

// Script objects of one engine cycle; each is rooted and holds one reference.
std::vector<se::Object*> s_touchPool;
se::Object* s_touchArray = nullptr;
se::Object* s_resizeEvent = nullptr;
se::Object* s_orientationEvent = nullptr;
// Holds a reference to the cached gameTick function between ticks; destroy drops it with
// setUndefined.
se::Value s_tickFunction;

struct Listener {
    // Nonzero and unique until the counter wraps; removal and the registration check during
    // dispatch match on it.
    uint32_t id;
    // Shared so that a listener removed while it runs stays alive until it returns.
    std::shared_ptr<EventDispatcher::CustomEventListener> function;
};

std::unordered_map<std::string, std::vector<Listener>>& listeners() {
    // Allocated once and never destroyed.
    static auto* map = [] {
        auto* m = new std::unordered_map<std::string, std::vector<Listener>>();
        m->max_load_factor(1.0f);
        return m;
    }();
    return *map;
}

uint32_t s_listenerIdCounter = 0;
bool s_gamePaused = false;

void releaseObject(se::Object** obj) {
    // Does nothing for an empty slot and clears the slot, so a second call is a no-op.
    if (!*obj) return;
    (*obj)->unroot();
    (*obj)->decRef();
    *obj = nullptr;
}

se::Object* createRooted(se::Object* obj) {
    // Only adds a root; the reference is the one the creator returned, later dropped by decRef in
    // destroy or releaseObject.
    if (obj) obj->root();
    return obj;
}

bool engineValid() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // No script object is cached or called during cleanup.
    return engine->isValid() && !engine->isInCleanup();
}

// The callable property `name` of the jsb object, or null.
se::Object* jsbFunction(const char* name, se::Value* holder) {
    // holder receives the property and keeps the function referenced, so callers keep holder alive
    // across the call.
    se::Object* jsb = jsb_get_jsb_object();
    if (!jsb || !jsb->getProperty(name, holder) || !holder->isObject()) return nullptr;
    se::Object* fn = holder->toObject();
    return fn->isFunction() ? fn : nullptr;
}

const char* touchFunctionName(TouchEvent::Type type) {
    switch (type) {
        case TouchEvent::Type::BEGIN: return "onTouchStart";
        case TouchEvent::Type::MOVE: return "onTouchMove";
        case TouchEvent::Type::END: return "onTouchEnd";
        case TouchEvent::Type::CANCEL: return "onTouchCancel";
    }
    // Reached only for a value outside the four enumerators; the caller then calls nothing.
    return nullptr;
}

}  // namespace

void EventDispatcher::init() { se::ScriptEngine::getInstance()->addBeforeCleanupHook([] { EventDispatcher::destroy(); }); }

void EventDispatcher::destroy() {
    for (se::Object* obj : s_touchPool) {
        obj->unroot();
        obj->decRef();
    }
    s_touchPool.clear();
    releaseObject(&s_touchArray);
    releaseObject(&s_resizeEvent);
    releaseObject(&s_orientationEvent);
    s_tickFunction.setUndefined();
}

void EventDispatcher::dispatchTouchEvent(const TouchEvent& touchEvent) {
    if (!engineValid()) return;
    se::EngineHandleScope scope;

    if (!s_touchArray) {
        s_touchArray = createRooted(se::Object::createArrayObject(0));
        if (!s_touchArray) return;
    }
    const uint32_t count = static_cast<uint32_t>(touchEvent.touches.size());
    // Setting length first trims elements left over from a larger earlier event; pool objects past
    // count stay cached.
    s_touchArray->setProperty("length", se::Value(count));

    // The pool grows to the largest touch count seen and never shrinks; a failed creation returns
    // with the array only partly refreshed and calls nothing.
    while (s_touchPool.size() < count) {
        se::Object* obj = createRooted(se::Object::createPlainObject());
        if (!obj) return;
        s_touchPool.push_back(obj);
    }

    for (uint32_t i = 0; i < count; ++i) {
        const TouchPoint& touch = touchEvent.touches[i];
        se::Object* obj = s_touchPool[i];
        obj->setProperty("identifier", se::Value(touch.id));
        obj->setProperty("clientX", se::Value(touch.x));
        obj->setProperty("clientY", se::Value(touch.y));
        obj->setProperty("pageX", se::Value(touch.x));
        obj->setProperty("pageY", se::Value(touch.y));
        // The same pooled objects are reused, so script that keeps a touch from an earlier event
        // sees it rewritten by the next one.
        s_touchArray->setArrayElement(i, se::Value(obj));
    }

    const char* name = touchFunctionName(touchEvent.type);
    if (!name) return;
    se::Value holder;
    if (se::Object* fn = jsbFunction(name, &holder)) {
        se::ValueArray args;
        args.emplace_back(s_touchArray);
        fn->call(args, nullptr);
    }
}

void EventDispatcher::dispatchTickEvent(float /*dt*/) {
    if (!engineValid()) return;
    se::EngineHandleScope scope;

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // Looked up once per engine cycle; a missing or non-callable gameTick is looked up
    // again at the next tick instead of being called.
    if (!(s_tickFunction.isObject() && s_tickFunction.toObject()->isFunction())) {
        s_tickFunction.setUndefined();
        se::Value fn;
        se::Object* global = engine->getGlobalObject();
        if (!global || !global->getProperty("gameTick", &fn) || !fn.isObject() || !fn.toObject()->isFunction()) return;
        s_tickFunction = fn;
    }

    const auto now = std::chrono::steady_clock::now();
    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - engine->getStartTime()).count();
    // Integer division first cuts to whole microseconds, then scaling gives milliseconds:
    // 1234567891 ns becomes 1234567 us and 1234.567 ms.
    const double millis = static_cast<double>(nanos / 1000) * 0.001;

    // One argument list for every tick, so that a tick allocates nothing once warm.
    static se::ValueArray args;
    args.clear();
    args.emplace_back(millis);
    s_tickFunction.toObject()->call(args, nullptr);
}

void EventDispatcher::dispatchResizeEvent(int width, int height) {
    if (!engineValid()) return;
    se::EngineHandleScope scope;

    if (!s_resizeEvent) {
        s_resizeEvent = createRooted(se::Object::createPlainObject());
        if (!s_resizeEvent) return;
    }
    se::Value holder;
    if (se::Object* fn = jsbFunction("onResize", &holder)) {
        // Width and height are written only when onResize exists, so otherwise the cached object
        // keeps the last delivered size.
        s_resizeEvent->setProperty("width", se::Value(static_cast<int32_t>(width)));
        s_resizeEvent->setProperty("height", se::Value(static_cast<int32_t>(height)));
        se::ValueArray args;
        args.emplace_back(s_resizeEvent);
        fn->call(args, nullptr);
    }
}

void EventDispatcher::dispatchOrientationChangeEvent(int rotation) {
    if (!engineValid()) return;
    se::EngineHandleScope scope;

    if (!s_orientationEvent) {
        s_orientationEvent = createRooted(se::Object::createPlainObject());
        if (!s_orientationEvent) return;
    }
    se::Value holder;
    if (se::Object* fn = jsbFunction("onOrientationChanged", &holder)) {
        s_orientationEvent->setProperty("rotation", se::Value(static_cast<int32_t>(rotation)));
        se::ValueArray args;
        args.emplace_back(s_orientationEvent);
        fn->call(args, nullptr);
    }
}

void EventDispatcher::dispatchOnPauseEvent() {
    // The custom event is dispatched whether or not the engine is valid; only the jsb call is
    // skipped then.
    CustomEvent event(kPauseEventName);
    dispatchCustomEvent(event);
    callJsbObjectFunction("onPause");
}

void EventDispatcher::dispatchOnResumeEvent() {
    CustomEvent event(kResumeEventName);
    dispatchCustomEvent(event);
    callJsbObjectFunction("onResume");
}

void EventDispatcher::callJsbObjectFunction(const std::string& functionName) {
    if (!engineValid()) return;
    se::EngineHandleScope scope;
    se::Value holder;
    // Called with no arguments; a missing or non-callable property is ignored.
    if (se::Object* fn = jsbFunction(functionName.c_str(), &holder)) fn->call(se::EmptyValueArray, nullptr);
}

void EventDispatcher::dispatchCustomEvent(const CustomEvent& event) {
    // The flag changes even when no listener is registered for the event.
    if (event.name == kPauseEventName) {
        s_gamePaused = true;
    } else if (event.name == kResumeEventName) {
        s_gamePaused = false;
    }
    auto& map = listeners();
    auto it = map.find(event.name);
    if (it == map.end() || it->second.empty()) return;

    // Listeners may change the list while they run: walk a snapshot and call each one
    // only while it is still registered.
    const std::vector<Listener> snapshot = it->second;
    for (const Listener& l : snapshot) {
        auto cur = map.find(event.name);
        // A listener that removed the last entry for this name erased the whole list, so nothing
        // left in the snapshot is registered.
        if (cur == map.end()) break;
        bool registered = false;
        for (const Listener& c : cur->second) {
            if (c.id == l.id) {
                registered = true;
                break;
            }
        }
        // The snapshot's shared_ptr keeps this function alive even if the call removes it; an
        // empty std::function is skipped.
        if (registered && l.function && *l.function) (*l.function)(event);
    }
}

uint32_t EventDispatcher::addCustomEventListener(const std::string& eventName, const CustomEventListener& listener) {
    ++s_listenerIdCounter;
    // 0 is skipped on wrap because removeCustomEventListener treats it as no listener.
    if (s_listenerIdCounter == 0) s_listenerIdCounter = 1;
    const uint32_t id = s_listenerIdCounter;
    listeners()[eventName].push_back(Listener{id, std::make_shared<CustomEventListener>(listener)});
    return id;
}

bool EventDispatcher::isGamePaused() { return s_gamePaused; }

void EventDispatcher::removeCustomEventListener(const std::string& eventName, uint32_t listenerID) {
    // Id 0 is never handed out and an empty name is rejected; an unknown name or id is ignored.
    if (listenerID == 0 || eventName.empty()) return;
    auto& map = listeners();
    auto it = map.find(eventName);
    if (it == map.end()) return;
    auto& list = it->second;
    for (auto n = list.begin(); n != list.end(); ++n) {
        if (n->id == listenerID) {
            // Moved out first: the listener's captures are destroyed after the list is
            // consistent again, so their destructors may touch the dispatcher.
            Listener removed = std::move(*n);
            list.erase(n);
            // An emptied list is erased from the map, so dispatch then finds no entry for the
            // name.
            if (list.empty()) map.erase(it);
            return;
        }
    }
}

}  // namespace engine
