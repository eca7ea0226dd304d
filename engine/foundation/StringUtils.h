#pragma once

// Text helpers: printf-style formatting into a string, UTF-8 repair and conversion.

#include <string>

namespace engine {
namespace StringUtils {

// printf rules into a string of whatever length the output needs; the empty string
// when the format cannot be applied or the memory cannot be had.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string format(const char* format, ...);

// Strict conversion. On success out is replaced and the result is true; at the first
// ill-formed or truncated sequence the result is false and out is left unchanged.
bool UTF8ToUTF32(const std::string& utf8, std::u32string& out);

// Appends to out every well-formed UTF-8 sequence of the input, in order, dropping
// each byte that does not start one.
void copyValidUTF8(const std::string& input, std::string& out);

}  // namespace StringUtils
}  // namespace engine
