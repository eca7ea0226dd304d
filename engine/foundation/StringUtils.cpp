/*
 * Formats printf-style text into a std::string and converts or filters UTF-8 through the
 * ConvertUTF routines. format owns the buffer that vasprintf allocates and frees it after copying.
 * The UTF-8 functions walk the raw bytes between a start pointer and an end pointer.
 */
#include "engine/foundation/StringUtils.h"

#include "engine/foundation/ConvertUTF.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace engine {
namespace StringUtils {

std::string format(const char* fmt, ...) {
    // vasprintf sizes its buffer as it formats, in one pass over the arguments; counting
    // first and formatting again costs several times more on long output.
    char* formatted = nullptr;
    va_list args;
    va_start(args, fmt);
    int n = vasprintf(&formatted, fmt, args);
    va_end(args);
    // A negative count means formatting failed; the result is the empty string.
    if (n < 0) return std::string();
    std::string out;
    try {
        out.assign(formatted, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    free(formatted);
    return out;
}

bool UTF8ToUTF32(const std::string& utf8, std::u32string& out) {
    if (utf8.empty()) {
        out.clear();
        return true;
    }
    // Each UTF-8 sequence yields one code point, so the byte count bounds the output: "é" takes 2
    // bytes and gives 1 code point, and the resize below trims the unused slot.
    std::u32string working(utf8.size(), U'\0');
    const unsigned char* source = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* sourceEnd = source + utf8.size();
    char32_t* target = &working[0];
    char32_t* targetEnd = target + working.size();
    // Writing into working leaves out unchanged when the conversion stops at a bad sequence.
    if (convertUTF8toUTF32(&source, sourceEnd, &target, targetEnd, true) != Utf8ConversionResult::OK) {
        return false;
    }
    working.resize(static_cast<size_t>(target - &working[0]));
    out = std::move(working);
    return true;
}

void copyValidUTF8(const std::string& input, std::string& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(input.data());
    const unsigned char* end = p + input.size();
    while (p < end) {
        int length = getNumBytesForUTF8(*p);
        if (isLegalUTF8Sequence(p, end)) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
            p += length;
        } else {
            // A bad lead byte or a truncated sequence drops one byte and retries at the next one:
            // the bytes C3 41 keep only 41.
            ++p;
        }
    }
}

}  // namespace StringUtils
}  // namespace engine
