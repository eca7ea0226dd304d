#pragma once

// A thin counting layer between the code under test and GL. Test and benchmark binaries define every
// function of GlTraceFunctions.inc themselves (exported, ahead of GL's in every library's lookup), so
// each of those calls goes through a wrapper that counts it and, while recording, keeps its name and
// arguments before calling GL's library.

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace gltrace {

struct Call {
    std::string name;
    std::string args;  // "770, 771"; pointers as "ptr" or "null"
    std::string text() const { return name + "(" + args + ")"; }
};

// Clears the record and starts keeping calls.
void start();
// Stops keeping calls; the record stays readable.
void stop();
bool recording();

const std::vector<Call>& calls();
std::vector<std::string> names();  // call names in order
std::vector<std::string> texts();  // "name(args)" in order
size_t count(const std::string& name);

// Every traced call counts here, recording or not (cheap enough for benchmarks).
uint64_t totalCalls();
void resetTotalCalls();

// Called around every traced call's GL part (null: nothing), e.g. to tell the driver's own work
// from the caller's in a benchmark's allocation count.
using CallHook = void (*)();
void setCallHooks(CallHook enter, CallHook leave);

// Replaced answers, for running code against a context other than the one at hand. A faked
// glGetString name answers the given text (null allowed); a faked glGetIntegerv name writes the given
// values. Calls are still traced. clearFakes() returns to GL's own answers.
void fakeString(unsigned int name, const char* value);
void fakeIntegers(unsigned int pname, std::vector<int> values);
void clearFakes();

// Records for the lifetime of the scope.
class Recorder {
public:
    Recorder() { start(); }
    ~Recorder() { stop(); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
};

namespace detail {

inline void appendArg(std::string& out, const void* p) { out += p ? "ptr" : "null"; }
inline void appendArg(std::string& out, double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g", v);
    out += buf;
}
template <typename T>
void appendArg(std::string& out, T v) {
    if constexpr (std::is_null_pointer_v<T>) {
        appendArg(out, static_cast<const void*>(nullptr));
    } else if constexpr (std::is_pointer_v<T>) {
        appendArg(out, static_cast<const void*>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        appendArg(out, static_cast<double>(v));
    } else if constexpr (std::is_signed_v<T>) {
        out += std::to_string(static_cast<long long>(v));
    } else {
        out += std::to_string(static_cast<unsigned long long>(v));
    }
}

template <typename... Args>
std::string formatArgs(const Args&... args) {
    std::string out;
    bool first = true;
    ((out += first ? "" : ", ", first = false, appendArg(out, args)), ...);
    return out;
}

extern bool gRecording;
extern uint64_t gTotalCalls;
extern CallHook gEnter;
extern CallHook gLeave;
void record(const char* name, std::string args);

// Brackets the GL part of a traced call with the call hooks.
struct HookScope {
    HookScope() {
        if (gEnter) gEnter();
    }
    ~HookScope() {
        if (gLeave) gLeave();
    }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

struct Noter {
    const char* name;
    template <typename... Args>
    void operator()(const Args&... args) const {
        ++gTotalCalls;
        if (gRecording) record(name, formatArgs(args...));
    }
};

}  // namespace detail

// The text a call with these arguments is recorded as: call("glBlendFunc", GL_ONE, GL_ZERO).
template <typename... Args>
std::string call(const std::string& name, const Args&... args) {
    return name + "(" + detail::formatArgs(args...) + ")";
}

}  // namespace gltrace
