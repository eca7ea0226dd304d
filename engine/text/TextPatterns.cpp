#include "engine/text/TextPatterns.h"

#include <algorithm>

namespace engine {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

size_t skipSpaces(const std::string& s, size_t p) {
    while (p < s.size() && isSpace(s[p])) ++p;
    return p;
}

size_t skipDigits(const std::string& s, size_t p) {
    while (p < s.size() && isDigit(s[p])) ++p;
    return p;
}

// One attempt of the font pattern at position i. `digitsEnd` receives the end of the run of spaces and
// digits the attempt read first: every later start inside that run ends the same way.
bool fontTextAt(const std::string& s, size_t i, bool bold, CanvasFontText* result, size_t* digitsEnd) {
    const size_t n = s.size();
    size_t p = skipSpaces(s, bold ? i + 4 : i);
    const size_t sizeStart = p;
    p = skipDigits(s, p);
    *digitsEnd = p;
    if (p == sizeStart) return false;
    if (p < n && s[p] == '.') {
        const size_t fraction = skipDigits(s, p + 1);
        if (fraction > p + 1 && s.compare(fraction, 2, "px") == 0) p = fraction;
    }
    const size_t sizeEnd = p;
    if (s.compare(p, 2, "px") != 0) return false;
    p += 2;
    const size_t familyStart = skipSpaces(s, p);
    if (familyStart == p || familyStart >= n) return false;
    p = familyStart;
    std::string family;
    if (isWord(s[p]) || s[p] == '-') {
        while (p < n && (isWord(s[p]) || s[p] == '-')) ++p;
        family = s.substr(familyStart, p - familyStart);
    } else if (s[p] == '"') {
        size_t q = p + 1;
        while (q < n && (isWord(s[q]) || s[q] == ' ' || s[q] == '-')) ++q;
        // A quoted family ends the text.
        if (q == p + 1 || q + 1 != n || s[q] != '"') return false;
        family = s.substr(p + 1, q - p - 1);
    } else {
        return false;
    }
    result->bold = bold;
    result->size = s.substr(sizeStart, sizeEnd - sizeStart);
    result->family = family;
    return true;
}

// Whether `\s*'\s*\)` matches at the end of a run of spaces, that is at r.
bool closesAfterSpaces(const std::string& s, size_t r) {
    if (r >= s.size() || s[r] != '\'') return false;
    const size_t p = skipSpaces(s, r + 1);
    return p < s.size() && s[p] == ')';
}

}  // namespace

bool parseCanvasFontText(const std::string& text, CanvasFontText* result) {
    for (size_t i = 0; i < text.size();) {
        size_t digitsEnd = i;
        if (text.compare(i, 4, "bold") == 0 && fontTextAt(text, i, true, result, &digitsEnd)) return true;
        if (fontTextAt(text, i, false, result, &digitsEnd)) return true;
        i = std::max(i + 1, digitsEnd);
    }
    return false;
}

std::string fontSourcePath(const std::string& source) {
    const size_t n = source.size();
    // Every end position up to here was already found not to close a path on its line.
    size_t failedUpTo = 0;
    bool anyFailed = false;
    for (size_t at = source.find("url("); at != std::string::npos; at = source.find("url(", at + 1)) {
        size_t p = skipSpaces(source, at + 4);
        if (p >= n || source[p] != '\'') continue;
        const size_t start = skipSpaces(source, p + 1);
        if (anyFailed && start <= failedUpTo) continue;
        // The shortest path: the first end position e where spaces, a quote, spaces and ')' follow.
        // The path never spans a line end.
        size_t e = start;
        for (;;) {
            const size_t runEnd = skipSpaces(source, e);
            if (closesAfterSpaces(source, runEnd)) return source.substr(start, e - start);
            // Every end inside the run of spaces closes the same way: skip it, up to a line end.
            const size_t lineEnd = std::find_if(source.begin() + static_cast<std::ptrdiff_t>(e),
                                                source.begin() + static_cast<std::ptrdiff_t>(runEnd),
                                                isLineEnd) - source.begin();
            if (lineEnd < runEnd || runEnd >= n || isLineEnd(source[runEnd])) {
                e = std::min(lineEnd, runEnd);
                break;
            }
            e = runEnd > e ? runEnd : e + 1;
        }
        failedUpTo = e;
        anyFailed = true;
    }
    return std::string();
}

}  // namespace engine
