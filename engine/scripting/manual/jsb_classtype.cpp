/*
 * Holds the one map from type-name strings to script classes: init creates it once, and
 * registrations or look-ups made before init or after destroy do nothing and find null.
 */
#include "engine/scripting/manual/jsb_classtype.h"

#include <new>

std::unordered_map<std::string_view, se::Class*>* ClassTypeRegistry::s_map = nullptr;

bool ClassTypeRegistry::init() {
    if (!s_map) {
        s_map = new (std::nothrow) std::unordered_map<std::string_view, se::Class*>();
        if (s_map) s_map->max_load_factor(1.0f);
    }
    return s_map != nullptr;
}

void ClassTypeRegistry::destroy() {
    delete s_map;
    s_map = nullptr;
}

void ClassTypeRegistry::registerName(const char* typeName, se::Class* cls) {
    // emplace keeps the first class registered under a name, so a later registration of the same
    // name is dropped.
    if (s_map) s_map->emplace(typeName, cls);
}

se::Class* ClassTypeRegistry::findByName(const char* typeName) {
    if (!s_map) return nullptr;
    auto it = s_map->find(typeName);
    return it == s_map->end() ? nullptr : it->second;
}
