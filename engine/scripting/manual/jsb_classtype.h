#pragma once

// From a native type to the script class registered for it. Keys are the compiler's
// type-name strings (for example "N6engine7network10DownloaderE"); the names are the
// compiler's own static strings, so keys and look-ups never allocate.

#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

namespace se {
class Class;
}

class ClassTypeRegistry {
public:
    // Creates the empty registry once; true when it exists. A before-init hook.
    static bool init();
    // Deletes the registry. An after-cleanup hook; a second call finds nothing.
    static void destroy();

    template <typename T>
    static void registerClass(se::Class* cls) {
        registerName(typeid(T).name(), cls);
    }

    // The class for a native object: by its dynamic type when T has virtual functions,
    // falling back to T's own; by T's alone otherwise. Null when neither is registered.
    template <typename T>
    static se::Class* findClass(const T* nativeObj) {
        if constexpr (std::is_polymorphic<T>::value) {
            if (nativeObj) {
                se::Class* cls = findByName(typeid(*nativeObj).name());
                if (cls) return cls;
            }
        }
        return findByName(typeid(T).name());
    }

    // The class registered for T itself.
    template <typename T>
    static se::Class* findStaticClass() {
        return findByName(typeid(T).name());
    }

    static void registerName(const char* typeName, se::Class* cls);
    static se::Class* findByName(const char* typeName);
    static bool isValid() { return s_map != nullptr; }

private:
    static std::unordered_map<std::string_view, se::Class*>* s_map;
};
