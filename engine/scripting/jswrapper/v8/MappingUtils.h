#pragma once

// Process-wide tables that tie native objects to script objects.

#include <cstddef>
#include <unordered_map>

namespace se {

class Object;

// The script object bound to each native pointer. An entry exists exactly while a
// script object is bound to the pointer and owns the wrapper's creation reference. Erasing an
// entry ends the binding for the bound calls under way too (internal::CallFrame).
class NativePtrToSeObjectMap {
public:
    using Map = std::unordered_map<void*, Object*>;

    static bool init();
    static void destroy();
    static void emplace(void* nativeObj, Object* seObj);
    static Map::iterator find(void* nativeObj);
    static Map::iterator erase(Map::iterator iter);
    static void erase(void* nativeObj);
    // Ends the binding of the script object bound to a native that is going away: its later calls
    // fail cleanly instead of reaching the freed native, and no entry keeps the address.
    static void unbind(void* nativeObj);
    static void clear();
    static size_t size();
    static Map::iterator begin();
    static Map::iterator end();
    static const Map& instance();
    static bool isValid() { return s_objectMap != nullptr; }

private:
    static Map* s_objectMap;
};

// Natives of classes without engine reference counting that a script constructor
// created; only those may be deleted by their script object's finaliser.
class ScriptOwnedNativePtrMap {
public:
    using Map = std::unordered_map<void*, bool>;

    static bool init();
    static void destroy();
    static void emplace(void* nativeObj);
    static Map::iterator find(void* nativeObj);
    static Map::iterator erase(Map::iterator iter);
    static void clear();
    static size_t size();
    static Map::iterator end();
    static bool isValid() { return s_ownedMap != nullptr; }

private:
    static Map* s_ownedMap;
};

}  // namespace se
