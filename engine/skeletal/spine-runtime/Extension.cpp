/*
 * Holds the process-wide current extension, created lazily through createDefaultExtension, and
 * implements the default extension over the C allocator and stdio. FileBytes and
 * ExtensionAllocated fetch the current extension at each call rather than remembering it. A block
 * allocated before setInstance is therefore freed through whichever extension is current when it
 * is freed.
 */
#include "engine/skeletal/spine-runtime/Extension.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/skeletal/spine-runtime/SpineString.h"

namespace spine {

namespace {
// Not owned here: neither setInstance nor anything in this file deletes it, including the one
// createDefaultExtension made.
SpineExtension* g_extension = nullptr;

// Files larger than this are refused: skeleton and atlas files are a few megabytes at most.
constexpr long kMaxFileSize = 256L * 1024 * 1024;
}  // namespace

SpineExtension::~SpineExtension() = default;

SpineExtension* SpineExtension::getInstance() {
    if (!g_extension) g_extension = createDefaultExtension();
    return g_extension;
}

void SpineExtension::setInstance(SpineExtension* extension) { g_extension = extension; }

// A zero-size request asks for one byte, so success is never answered with null, which
// ExtensionAllocated::operator new treats as failure.
void* DefaultSpineExtension::alloc(size_t size, const char*, int) { return std::malloc(size ? size : 1); }

void* DefaultSpineExtension::calloc(size_t size, const char*, int) { return std::calloc(1, size ? size : 1); }

void* DefaultSpineExtension::realloc(void* ptr, size_t size, const char*, int) {
    // Size 0 is raised to 1 here as well, so realloc never receives a zero size.
    return std::realloc(ptr, size ? size : 1);
}

void DefaultSpineExtension::free(void* mem, const char*, int) { std::free(mem); }

char* DefaultSpineExtension::readFile(const String& path, int* length) {
    if (length) *length = 0;
    FILE* file = std::fopen(path.buffer(), "rb");
    if (!file) return nullptr;
    char* bytes = nullptr;
    long size = -1;
    // ftell returns -1 on failure, and the size > 0 test then skips reading; an empty file also
    // ends with null and length 0.
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size > 0 && size <= kMaxFileSize && std::fseek(file, 0, SEEK_SET) == 0) {
        // Allocated with this extension's own alloc, matching FileBytes, which frees through the
        // current extension's free.
        bytes = static_cast<char*>(alloc(static_cast<size_t>(size), __FILE__, __LINE__));
        if (bytes && std::fread(bytes, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
            free(bytes, __FILE__, __LINE__);
            bytes = nullptr;
        }
    }
    std::fclose(file);
    // The length is only set on success; otherwise it stays at the 0 set on entry. The size fits
    // an int because it is at most kMaxFileSize.
    if (bytes && length) *length = static_cast<int>(size);
    return bytes;
}

FileBytes::FileBytes(const String& path) { _data = SpineExtension::getInstance()->readFile(path, &_length); }

FileBytes::~FileBytes() {
    if (_data) SpineExtension::getInstance()->free(_data, __FILE__, __LINE__);
}

// Weak, so a strong definition of the same function elsewhere in the link replaces it.
__attribute__((weak)) SpineExtension* createDefaultExtension() { return new DefaultSpineExtension(); }

ExtensionAllocated::~ExtensionAllocated() = default;

void* ExtensionAllocated::operator new(size_t size) {
    void* p = SpineExtension::getInstance()->alloc(size, __FILE__, __LINE__);
    // Aborts instead of returning null, since callers of new use the result without checking it.
    if (!p) std::abort();
    return p;
}

void ExtensionAllocated::operator delete(void* p) {
    if (p) SpineExtension::getInstance()->free(p, __FILE__, __LINE__);
}

void logLine(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters; vsnprintf always ends the buffer with a null
    // character.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "spine: %s\n", line);
}

}  // namespace spine
