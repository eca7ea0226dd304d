/*
 * Keeps two process-wide hash tables that init creates and destroy deletes: one maps a native
 * pointer to its bound script Object, and the other records natives a script constructor created.
 * Each accessor first checks whether its table exists. Before init or after destroy, calls do
 * nothing, report size 0, or return the end of an always-empty static map. Erasing from the
 * binding table also tells internal::CallFrame that the binding ended.
 */
#include "engine/scripting/jswrapper/v8/MappingUtils.h"

#include <new>

#include "engine/scripting/jswrapper/v8/Utils.h"

namespace se {

// Every operation but init works on an existing map: init runs when the engine starts.
// Outside an engine cycle, look-ups see an empty stand-in so callers never crash.
namespace {
// When there is no table, find, begin and end all return iterators from this one map, so find() ==
// end() holds and a begin-to-end walk runs zero times.
NativePtrToSeObjectMap::Map& emptyObjectMap() {
    static NativePtrToSeObjectMap::Map m;
    return m;
}
ScriptOwnedNativePtrMap::Map& emptyOwnedMap() {
    static ScriptOwnedNativePtrMap::Map m;
    return m;
}
}  // namespace

NativePtrToSeObjectMap::Map* NativePtrToSeObjectMap::s_objectMap = nullptr;

// Calling init again keeps the existing table; it returns false only when allocation fails.
bool NativePtrToSeObjectMap::init() {
    if (!s_objectMap) {
        s_objectMap = new (std::nothrow) Map();
        if (s_objectMap) s_objectMap->max_load_factor(1.0f);
    }
    return s_objectMap != nullptr;
}
void NativePtrToSeObjectMap::destroy() {
    delete s_objectMap;
    s_objectMap = nullptr;
}
void NativePtrToSeObjectMap::emplace(void* nativeObj, Object* seObj) {
    if (s_objectMap) s_objectMap->emplace(nativeObj, seObj);
}
NativePtrToSeObjectMap::Map::iterator NativePtrToSeObjectMap::find(void* nativeObj) {
    return s_objectMap ? s_objectMap->find(nativeObj) : emptyObjectMap().end();
}
// An entry that goes ends its binding: a bound call that took its native must not use it any more.
NativePtrToSeObjectMap::Map::iterator NativePtrToSeObjectMap::erase(Map::iterator iter) {
    if (!s_objectMap) return emptyObjectMap().end();
    // This is reported before the erase because iter->first cannot be read once the entry is gone.
    internal::CallFrame::bindingEnded(iter->first);
    return s_objectMap->erase(iter);
}
void NativePtrToSeObjectMap::erase(void* nativeObj) {
    // A pointer with no entry ends no binding.
    if (s_objectMap && s_objectMap->erase(nativeObj) > 0) internal::CallFrame::bindingEnded(nativeObj);
}
void NativePtrToSeObjectMap::unbind(void* nativeObj) {
    if (!s_objectMap) return;
    auto it = s_objectMap->find(nativeObj);
    if (it == s_objectMap->end()) return;
    // The pointer is read before clearPrivateData, which erases this entry through erase(iter)
    // when it still maps to obj, leaving the iterator invalid.
    Object* obj = it->second;
    obj->clearPrivateData(true);
    obj->decRef();  // the reference the map entry owned
}
// Unlike erase, this ends no bindings and releases no references; Object::cleanup copies the
// entries out before calling it.
void NativePtrToSeObjectMap::clear() {
    if (s_objectMap) s_objectMap->clear();
}
size_t NativePtrToSeObjectMap::size() { return s_objectMap ? s_objectMap->size() : 0; }
NativePtrToSeObjectMap::Map::iterator NativePtrToSeObjectMap::begin() {
    return s_objectMap ? s_objectMap->begin() : emptyObjectMap().end();
}
NativePtrToSeObjectMap::Map::iterator NativePtrToSeObjectMap::end() {
    return s_objectMap ? s_objectMap->end() : emptyObjectMap().end();
}
const NativePtrToSeObjectMap::Map& NativePtrToSeObjectMap::instance() {
    return s_objectMap ? *s_objectMap : emptyObjectMap();
}

ScriptOwnedNativePtrMap::Map* ScriptOwnedNativePtrMap::s_ownedMap = nullptr;

bool ScriptOwnedNativePtrMap::init() {
    if (!s_ownedMap) {
        s_ownedMap = new (std::nothrow) Map();
        if (s_ownedMap) s_ownedMap->max_load_factor(1.0f);
    }
    return s_ownedMap != nullptr;
}
void ScriptOwnedNativePtrMap::destroy() {
    delete s_ownedMap;
    s_ownedMap = nullptr;
}
void ScriptOwnedNativePtrMap::emplace(void* nativeObj) {
    // The value stored is always true, and a pointer already present keeps its existing entry.
    if (s_ownedMap) s_ownedMap->emplace(nativeObj, true);
}
ScriptOwnedNativePtrMap::Map::iterator ScriptOwnedNativePtrMap::find(void* nativeObj) {
    return s_ownedMap ? s_ownedMap->find(nativeObj) : emptyOwnedMap().end();
}
ScriptOwnedNativePtrMap::Map::iterator ScriptOwnedNativePtrMap::erase(Map::iterator iter) {
    return s_ownedMap ? s_ownedMap->erase(iter) : emptyOwnedMap().end();
}
void ScriptOwnedNativePtrMap::clear() {
    if (s_ownedMap) s_ownedMap->clear();
}
size_t ScriptOwnedNativePtrMap::size() { return s_ownedMap ? s_ownedMap->size() : 0; }
ScriptOwnedNativePtrMap::Map::iterator ScriptOwnedNativePtrMap::end() {
    return s_ownedMap ? s_ownedMap->end() : emptyOwnedMap().end();
}

}  // namespace se
