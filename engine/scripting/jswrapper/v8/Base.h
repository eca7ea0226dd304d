#pragma once

// V8 headers as the script wrapper uses them. Debian's V8 is built without pointer
// compression: no compression macros may be defined here.

#include <v8.h>

namespace se {

// Internal fields of every instance of a bound class: the native pointer and the
// class that made the instance.
constexpr int kInternalFieldNative = 0;
constexpr int kInternalFieldClass = 1;
constexpr int kInternalFieldCount = 2;

// A handle scope for engine calls made outside a bound function.
class EngineHandleScope final {
public:
    EngineHandleScope();
    ~EngineHandleScope();
    EngineHandleScope(const EngineHandleScope&) = delete;
    EngineHandleScope& operator=(const EngineHandleScope&) = delete;

private:
    v8::HandleScope _handleScope;
};

}  // namespace se
