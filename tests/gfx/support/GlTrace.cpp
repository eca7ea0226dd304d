/*
 * Defines the trace's shared state and the GL entry points that the test binaries export in place
 * of GL's own. Each wrapper made by GL_TRACE from GlTraceFunctions.inc looks up GL's function
 * once, counts the call and, while recording, keeps its name and formatted arguments. It then runs
 * GL's function between the enter and leave hooks. Entries marked GL_TRACE_FAKEABLE produce no
 * code here. glGetString and glGetIntegerv are written by hand so that answers registered with
 * fakeString and fakeIntegers can stand in for GL's.
 */
#include "tests/gfx/support/GlTrace.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace gltrace {

namespace detail {
bool gRecording = false;
uint64_t gTotalCalls = 0;
CallHook gEnter = nullptr;
CallHook gLeave = nullptr;
std::vector<Call> gCalls;

// Only reached from Noter while gRecording is set.
void record(const char* name, std::string args) { gCalls.push_back(Call{name, std::move(args)}); }
}  // namespace detail

void start() {
    detail::gCalls.clear();
    detail::gRecording = true;
}
void stop() { detail::gRecording = false; }
bool recording() { return detail::gRecording; }
const std::vector<Call>& calls() { return detail::gCalls; }

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Call& c : detail::gCalls) out.push_back(c.name);
    return out;
}

std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Call& c : detail::gCalls) out.push_back(c.text());
    return out;
}

size_t count(const std::string& name) {
    size_t n = 0;
    // The comparison adds 1 for each call with exactly that name, and 0 otherwise.
    for (const Call& c : detail::gCalls) n += c.name == name;
    return n;
}

namespace {
// Only the pointer is kept, so the text passed to fakeString must outlive its use.
std::map<unsigned int, const char*> gFakeStrings;
std::map<unsigned int, std::vector<int>> gFakeIntegers;
}  // namespace

void fakeString(unsigned int name, const char* value) { gFakeStrings[name] = value; }
void fakeIntegers(unsigned int pname, std::vector<int> values) { gFakeIntegers[pname] = std::move(values); }
void clearFakes() {
    gFakeStrings.clear();
    gFakeIntegers.clear();
}

void setCallHooks(CallHook enter, CallHook leave) {
    detail::gEnter = enter;
    detail::gLeave = leave;
}

uint64_t totalCalls() { return detail::gTotalCalls; }
void resetTotalCalls() { detail::gTotalCalls = 0; }

}  // namespace gltrace

namespace gltrace {
namespace detail {
// GL's own entry point `name`, from GL's library (whose calls never come back here): a program
// whose every GL call this layer defines does not load that library by itself.
void* glDefinition(const char* name) {
    // Opened once, on the first lookup. Asking this handle finds GL's definitions rather than the
    // wrappers with the same names.
    static void* const library = dlopen("libGLESv2.so.2", RTLD_LAZY | RTLD_LOCAL);
    void* real = library ? dlsym(library, name) : nullptr;
    // Without the library or the symbol, a wrapper has nothing to forward to, so the process stops
    // with the name and the loader's message.
    if (!real) {
        fprintf(stderr, "gltrace: no GL function %s: %s\n", name, dlerror());
        abort();
    }
    return real;
}
}  // namespace detail
}  // namespace gltrace

// The static local resolves each wrapper's target only once, on its first call.
#define GL_REAL(ret, name, params) \
    static const auto real = reinterpret_cast<ret(*) params>(gltrace::detail::glDefinition(#name))
// Counting happens before HookScope exists, so the hooks bracket only GL's work. The scope's
// destructor runs the leave hook after `real` returns.
#define GL_TRACE(ret, name, params, args)       \
    extern "C" ret name params {                \
        GL_REAL(ret, name, params);             \
        gltrace::detail::Noter{#name} args;     \
        gltrace::detail::HookScope hooks;       \
        return real args;                       \
    }
#define GL_TRACE_FAKEABLE(ret, name, params, args)
#include "tests/gfx/support/GlTraceFunctions.inc"
#undef GL_TRACE
#undef GL_TRACE_FAKEABLE

extern "C" const GLubyte* glGetString(GLenum name) {
    GL_REAL(const GLubyte*, glGetString, (GLenum));
    gltrace::detail::Noter{"glGetString"}(name);
    gltrace::detail::HookScope hooks;
    auto fake = gltrace::gFakeStrings.find(name);
    // A faked name skips GL, but it has already been counted and recorded.
    if (fake != gltrace::gFakeStrings.end()) return reinterpret_cast<const GLubyte*>(fake->second);
    return real(name);
}

extern "C" void glGetIntegerv(GLenum pname, GLint* data) {
    GL_REAL(void, glGetIntegerv, (GLenum, GLint*));
    gltrace::detail::Noter{"glGetIntegerv"}(pname, data);
    gltrace::detail::HookScope hooks;
    auto fake = gltrace::gFakeIntegers.find(pname);
    if (fake == gltrace::gFakeIntegers.end()) return real(pname, data);
    // Writes every faked value, so data must have room for them all. A null pointer or an empty
    // list writes nothing.
    if (data && !fake->second.empty()) memcpy(data, fake->second.data(), fake->second.size() * sizeof(GLint));
}
