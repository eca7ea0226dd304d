#pragma once

// Memory and file hooks of the spine runtime, and the base of every runtime object.
//
// Every object the runtime creates for its users (data, attachments, skeletons, track entries,
// events, effects ...) is allocated and freed through the current extension, so a host can see
// each free (for instance to detach script wrappers from the freed address). Files are read only
// through the extension's readFile.

#include <cstddef>

namespace spine {

class String;

class SpineExtension {
public:
    virtual ~SpineExtension();

    // The current extension; created with createDefaultExtension() on first use.
    static SpineExtension* getInstance();
    // Replaces the current extension (not deleted: the caller keeps ownership). Null goes back to
    // creating one with createDefaultExtension() at the next use.
    static void setInstance(SpineExtension* extension);

    virtual void* alloc(size_t size, const char* file, int line) = 0;
    virtual void* calloc(size_t size, const char* file, int line) = 0;
    virtual void* realloc(void* ptr, size_t size, const char* file, int line) = 0;
    virtual void free(void* mem, const char* file, int line) = 0;
    // The whole file in a block that the caller hands back to free(); null (length 0) when the
    // file cannot be read.
    virtual char* readFile(const String& path, int* length) = 0;
};

// malloc/free and the C library's file reading.
class DefaultSpineExtension : public SpineExtension {
public:
    void* alloc(size_t size, const char* file, int line) override;
    void* calloc(size_t size, const char* file, int line) override;
    void* realloc(void* ptr, size_t size, const char* file, int line) override;
    void free(void* mem, const char* file, int line) override;
    char* readFile(const String& path, int* length) override;
};

// A whole file read through the current extension's readFile, freed through it when done.
class FileBytes {
public:
    explicit FileBytes(const String& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Null (and length 0) when the file could not be read or is empty.
    const char* data() const { return _length > 0 ? _data : nullptr; }
    int length() const { return _data ? _length : 0; }

private:
    char* _data = nullptr;
    int _length = 0;
};

// The extension the runtime creates when none was set. The runtime's own definition is weak and
// returns a new DefaultSpineExtension; a host defines this function to put its own in place.
SpineExtension* createDefaultExtension();

// Base of the runtime's objects: new and delete go through the current extension.
class ExtensionAllocated {
public:
    virtual ~ExtensionAllocated();

    static void* operator new(size_t size);
    static void* operator new(size_t size, void* where) { return where; }
    static void operator delete(void* p);
    static void operator delete(void*, void*) {}
};

// One line on standard error, prefixed with "spine: ".
void logLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace spine
