#include "os/files/PropertyListSerialization.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/files/PlatformFiles.h"

namespace os {
namespace {

// ---------------------------------------------------------------------------------------
// XML lists: element nesting, measured on the text before libplist reads it.

bool startsWith(const char* p, const char* end, const char* prefix) {
    size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// The first occurrence of `token` at or after p, or end.
const char* findToken(const char* p, const char* end, const char* token) {
    size_t n = std::strlen(token);
    for (; static_cast<size_t>(end - p) >= n; ++p)
        if (std::memcmp(p, token, n) == 0) return p;
    return end;
}

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

// Counts element depth over an XML text. Start tags open a level, end tags close one. Text the
// reader skips (comments, processing instructions, declarations, CDATA sections, quoted
// attribute values) closes nothing here but every start tag inside it still opens a level: where
// this scan and the reader might disagree on where such text ends, the depth found is never less
// than the reader's.
class XmlDepth {
public:
    explicit XmlDepth(size_t limit) : _limit(limit) {}

    // False as soon as the depth passes the limit.
    bool scan(const char* p, const char* end) {
        while (p < end && !_tooDeep) {
            if (*p != '<') {
                ++p;
            } else if (startsWith(p, end, "<!--")) {
                p = skipped(p + 4, findToken(p + 4, end, "-->"), end, 3);
            } else if (startsWith(p, end, "<![CDATA[")) {
                p = skipped(p + 9, findToken(p + 9, end, "]]>"), end, 3);
            } else if (startsWith(p, end, "<?")) {
                p = skipped(p + 2, quotedEnd(p + 2, end, "?>", false), end, 2);
            } else if (startsWith(p, end, "<!")) {
                p = skipped(p + 2, quotedEnd(p + 2, end, ">", true), end, 1);
            } else if (startsWith(p, end, "</")) {
                const char* close = quotedEnd(p + 2, end, ">", false);
                countOpenings(p + 2, close);
                if (_depth > 0) --_depth;
                p = close == end ? end : close + 1;
            } else {
                const char* close = quotedEnd(p + 1, end, ">", false);
                countOpenings(p + 1, close);
                if (isNameStart(p[1]) && !(close != end && close[-1] == '/')) open();
                p = close == end ? end : close + 1;
            }
        }
        return !_tooDeep;
    }

private:
    void open() {
        if (++_depth > _limit) _tooDeep = true;
    }

    // Every "<name" in skipped text counts as a start tag that is never closed.
    void countOpenings(const char* p, const char* end) {
        for (; p + 1 < end; ++p)
            if (*p == '<' && isNameStart(p[1])) open();
    }

    const char* skipped(const char* from, const char* stop, const char* end, size_t tokenLength) {
        countOpenings(from, stop);
        return stop == end ? end : stop + tokenLength;
    }

    // The first `token` at or after p outside double-quoted text (and, for declarations, outside
    // an internal subset in brackets), or end.
    static const char* quotedEnd(const char* p, const char* end, const char* token, bool brackets) {
        bool quoted = false;
        int subset = 0;
        for (; p < end; ++p) {
            if (*p == '"') quoted = !quoted;
            if (quoted) continue;
            if (brackets && *p == '[') ++subset;
            if (brackets && *p == ']' && subset > 0) --subset;
            if (subset == 0 && startsWith(p, end, token)) return p;
        }
        return end;
    }

    size_t _limit;
    size_t _depth = 0;
    bool _tooDeep = false;
};

// ---------------------------------------------------------------------------------------
// Binary lists: the object graph, walked from its trailer before libplist reads it.

uint64_t readBigEndian(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

enum class BinaryVerdict { Readable, Malformed, TooDeep, TooLarge, Cyclic };

// The nesting and node count of a binary list as libplist would build it, every reference to an
// object making a copy of it. Lists that are Malformed here are left to libplist to reject.
class BinaryShape {
public:
    BinaryShape(const uint8_t* bytes, size_t size) : _bytes(bytes), _size(size) {}

    BinaryVerdict measure() {
        if (_size < 8 + 32) return BinaryVerdict::Malformed;
        const uint8_t* trailer = _bytes + _size - 32;
        _offsetWidth = trailer[6];
        _refWidth = trailer[7];
        const uint64_t count = readBigEndian(trailer + 8, 8);
        const uint64_t top = readBigEndian(trailer + 16, 8);
        _tableOffset = readBigEndian(trailer + 24, 8);
        const uint64_t objectsEnd = _size - 32;
        if (_offsetWidth < 1 || _offsetWidth > 8 || _refWidth < 1 || _refWidth > 8) return BinaryVerdict::Malformed;
        if (count == 0 || top >= count || _tableOffset < 8 || _tableOffset > objectsEnd) return BinaryVerdict::Malformed;
        if (count > (objectsEnd - _tableOffset) / _offsetWidth) return BinaryVerdict::Malformed;
        _count = static_cast<size_t>(count);

        // Depth-first over the graph with an explicit stack; each object is measured once.
        std::vector<uint8_t> state(_count, kUnvisited);
        std::vector<uint32_t> height(_count, 0);   // containers on the longest path down
        std::vector<uint64_t> nodes(_count, 0);    // nodes built for one use of the object
        struct Frame {
            size_t object;
            std::vector<size_t> children;
            size_t next;
        };
        std::vector<Frame> stack;
        auto enter = [&](size_t object) -> BinaryVerdict {
            Frame frame{object, {}, 0};
            bool container = false;
            if (!children(object, &frame.children, &container)) return BinaryVerdict::Malformed;
            state[object] = kActive;
            height[object] = container ? 1 : 0;
            nodes[object] = 1;
            stack.push_back(std::move(frame));
            if (stack.size() > kMaxPropertyListNesting + 1) return BinaryVerdict::TooDeep;
            return BinaryVerdict::Readable;
        };
        BinaryVerdict verdict = enter(static_cast<size_t>(top));
        while (verdict == BinaryVerdict::Readable && !stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                state[frame.object] = kDone;
                stack.pop_back();
                continue;
            }
            const size_t child = frame.children[frame.next];
            if (state[child] == kActive) return BinaryVerdict::Cyclic;
            if (state[child] == kUnvisited) {
                verdict = enter(child);
                continue;
            }
            // The child is measured: add one use of it to its parent.
            ++frame.next;
            const size_t parent = frame.object;
            if (height[child] + 1 > height[parent]) height[parent] = height[child] + 1;
            nodes[parent] += nodes[child];
            if (height[parent] > kMaxPropertyListNesting) return BinaryVerdict::TooDeep;
            if (nodes[parent] > kMaxPropertyListNodes) return BinaryVerdict::TooLarge;
        }
        return verdict;
    }

private:
    static constexpr uint8_t kUnvisited = 0, kActive = 1, kDone = 2;

    // The objects an array, set or dictionary refers to (a dictionary's keys, then its values);
    // none for other objects. False when the object or a reference lies outside the list.
    bool children(size_t object, std::vector<size_t>* out, bool* container) const {
        const uint64_t entry = _tableOffset + static_cast<uint64_t>(object) * _offsetWidth;
        const uint64_t offset = readBigEndian(_bytes + entry, _offsetWidth);
        if (offset < 8 || offset >= _tableOffset) return false;
        const uint8_t marker = _bytes[offset];
        const uint8_t type = marker >> 4;
        *container = type == 0xA || type == 0xC || type == 0xD;
        if (!*container) return true;
        uint64_t pos = offset + 1;
        uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            if (pos >= _tableOffset || (_bytes[pos] >> 4) != 0x1) return false;
            const size_t width = size_t{1} << (_bytes[pos] & 0x0F);
            if (width > 8 || pos + 1 + width > _tableOffset) return false;
            count = readBigEndian(_bytes + pos + 1, width);
            pos += 1 + width;
        }
        if (type == 0xD) {
            if (count > UINT64_MAX / 2) return false;
            count *= 2;
        }
        if (count > (_tableOffset - pos) / _refWidth) return false;
        out->reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t ref = readBigEndian(_bytes + pos + i * _refWidth, _refWidth);
            if (ref >= _count) return false;
            out->push_back(static_cast<size_t>(ref));
        }
        return true;
    }

    const uint8_t* _bytes;
    size_t _size;
    size_t _offsetWidth = 0;
    size_t _refWidth = 0;
    uint64_t _tableOffset = 0;
    size_t _count = 0;
};

// Why the list must not be handed to libplist, or empty when it may.
std::string refusalFor(const uint8_t* bytes, size_t size) {
    char text[160];
    if (size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        switch (BinaryShape(bytes, size).measure()) {
            case BinaryVerdict::TooDeep:
                std::snprintf(text, sizeof(text), "the property list nests deeper than %zu levels",
                              kMaxPropertyListNesting);
                return text;
            case BinaryVerdict::TooLarge:
                std::snprintf(text, sizeof(text), "the property list holds more than %zu values",
                              kMaxPropertyListNodes);
                return text;
            case BinaryVerdict::Cyclic:
                return "the property list contains itself";
            case BinaryVerdict::Readable:
            case BinaryVerdict::Malformed:
                return std::string();
        }
        return std::string();
    }
    // The plist element and a leaf element (key, string, number...) frame the containers.
    const char* text0 = reinterpret_cast<const char*>(bytes);
    if (!XmlDepth(kMaxPropertyListNesting + 2).scan(text0, text0 + size)) {
        std::snprintf(text, sizeof(text), "the property list nests deeper than %zu levels", kMaxPropertyListNesting);
        return text;
    }
    return std::string();
}

}  // namespace

plist_t propertyListFromData(const void* bytes, size_t size, std::string* refusal) {
    if (refusal) refusal->clear();
    if (!bytes || size == 0 || size > UINT32_MAX) return nullptr;
    std::string why = refusalFor(static_cast<const uint8_t*>(bytes), size);
    if (!why.empty()) {
        if (refusal) *refusal = std::move(why);
        return nullptr;
    }
    plist_t list = nullptr;
    plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(size), &list);
    return list;
}

bool writePropertyListToFile(plist_t list, const std::string& path, PropertyListFormat format) {
    if (!list) return false;
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary) {
        plist_to_bin(list, &out, &length);
    } else {
        plist_to_xml(list, &out, &length);
    }
    if (!out || length == 0) {
        std::free(out);
        return false;
    }
    bool ok = writeFileAtomically(path, out, length);
    if (format == PropertyListFormat::Binary) {
        plist_to_bin_free(out);
    } else {
        plist_to_xml_free(out);
    }
    return ok;
}

}  // namespace os
