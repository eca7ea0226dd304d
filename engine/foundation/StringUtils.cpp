#include "engine/foundation/StringUtils.h"

#include "engine/foundation/ConvertUTF.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace engine {
namespace StringUtils {

std::string format(const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));

    // The output did not fit: format again into a buffer of exactly the reported size.
    std::string out;
    try {
        out.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    va_start(args, fmt);
    int again = vsnprintf(&out[0], out.size() + 1, fmt, args);
    va_end(args);
    if (again != n) return std::string();
    return out;
}

bool UTF8ToUTF32(const std::string& utf8, std::u32string& out) {
    if (utf8.empty()) {
        out.clear();
        return true;
    }
    std::u32string working(utf8.size(), U'\0');
    const UTF8* source = reinterpret_cast<const UTF8*>(utf8.data());
    const UTF8* sourceEnd = source + utf8.size();
    UTF32* target = &working[0];
    UTF32* targetEnd = target + working.size();
    if (convertUTF8toUTF32(&source, sourceEnd, &target, targetEnd, strictConversion) != conversionOK) {
        return false;
    }
    working.resize(static_cast<size_t>(target - &working[0]));
    out = std::move(working);
    return true;
}

void copyValidUTF8(const std::string& input, std::string& out) {
    const UTF8* p = reinterpret_cast<const UTF8*>(input.data());
    const UTF8* end = p + input.size();
    while (p < end) {
        int length = getNumBytesForUTF8(*p);
        if (isLegalUTF8Sequence(p, end)) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
            p += length;
        } else {
            ++p;
        }
    }
}

}  // namespace StringUtils
}  // namespace engine
