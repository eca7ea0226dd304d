/*
 * Wraps a std::string of UTF-8 bytes behind a small interface. A null char pointer becomes the
 * empty string both when constructing and when comparing, so a String never holds a null buffer.
 * Appends, prefix and suffix tests, equality and ordering all work on the byte contents, with
 * ordering following std::string's byte-wise compare.
 */
#pragma once

// The runtime's string: UTF-8 bytes. An empty string also stands for "no string" (a missing
// attachment name, an event without a string value).

#include <cstring>
#include <string>

namespace spine {

class String {
public:
    String() = default;
    String(const char* chars) : _s(chars ? chars : "") {}
    // A null pointer gives an empty string even when length is nonzero; otherwise exactly length
    // bytes are copied, embedded zero bytes included.
    String(const char* chars, size_t length) : _s(chars ? std::string(chars, length) : std::string()) {}
    String(const std::string& s) : _s(s) {}
    String(std::string&& s) : _s(std::move(s)) {}

    const char* buffer() const { return _s.c_str(); }
    size_t length() const { return _s.size(); }
    bool isEmpty() const { return _s.empty(); }
    const std::string& str() const { return _s; }

    String& append(const String& other) {
        _s += other._s;
        return *this;
    }
    String& append(const char* chars) {
        if (chars) _s += chars;
        return *this;
    }
    // A prefix longer than the string compares unequal, so the result is false; an empty prefix
    // gives true for any string.
    bool startsWith(const String& prefix) const { return _s.compare(0, prefix._s.size(), prefix._s) == 0; }
    bool endsWith(const String& suffix) const {
        return _s.size() >= suffix._s.size() &&
               _s.compare(_s.size() - suffix._s.size(), suffix._s.size(), suffix._s) == 0;
    }
    // Returns the byte position of the last c, or -1 when c does not occur; e.g. "a/b/c" with '/'
    // gives 3.
    int lastIndexOf(char c) const {
        const size_t at = _s.rfind(c);
        return at == std::string::npos ? -1 : static_cast<int>(at);
    }

    friend bool operator==(const String& a, const String& b) { return a._s == b._s; }
    friend bool operator!=(const String& a, const String& b) { return a._s != b._s; }
    friend bool operator==(const String& a, const char* b) { return a._s == (b ? b : ""); }
    friend bool operator!=(const String& a, const char* b) { return !(a == b); }
    friend bool operator<(const String& a, const String& b) { return a._s < b._s; }

private:
    std::string _s;
};

}  // namespace spine
