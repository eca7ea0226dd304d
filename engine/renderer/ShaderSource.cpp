/*
 * Builds the source text of one shader variant from a template in three separate steps, each a
 * pure function of its inputs with no shared state. defineBlock and substituteIntegerDefines both
 * walk the define tables from the last to the first, so the first value met for a name is the one
 * of highest precedence. unrollLoops scans for loop headers, parses each with parseHeader, finds
 * the matching end marker and lets appendExpansion write the copies. Wherever text can grow, the
 * growth is checked against kMaxUnrolledBytes before any of it is built.
 */
#include "engine/renderer/ShaderSource.h"

#include <climits>
#include <map>
#include <unordered_set>

#include "engine/foundation/Log.h"

namespace engine {
namespace renderer {
namespace shader {

namespace {

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Every occurrence of `what` (not empty) in `text`, left to right and without overlap, replaced by `with`.
std::string replaceAll(const std::string& text, const std::string& what, const std::string& with) {
    std::string out;
    size_t from = 0;
    // The search restarts at the end of the previous match, so "aaa" with "aa" has one match, not
    // two; the buffer is reserved only once the first match is found.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        if (out.empty()) out.reserve(text.size());
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    // With no match, from is still 0 and the text is returned without a copy; a match at 0 moves
    // from past it, since `what` is not empty.
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
}

size_t skipSpaces(const std::string& s, size_t p) {
    while (p < s.size() && isSpace(s[p])) ++p;
    return p;
}

// One or more digits at p; their value, or -1 past the int range. p moves past them; false when none.
bool readNumber(const std::string& s, size_t* p, long long* value) {
    size_t q = *p;
    long long v = 0;
    while (q < s.size() && isDigit(s[q])) {
        // Accumulation stops once v passes INT_MAX, so v*10+9 never overflows a long long; later
        // digits are still consumed, e.g. "3000000000" reads to its end and yields -1.
        if (v <= INT_MAX) v = v * 10 + (s[q] - '0');
        ++q;
    }
    if (q == *p) return false;
    *p = q;
    *value = v > INT_MAX ? -1 : v;
    return true;
}

struct Loop {
    size_t end = 0;  // one past "#pragma endFor"
    std::string variable;
    long long begin = 0, last = 0;
    size_t bodyBegin = 0, bodyEnd = 0;
};

const std::string kFor = "#pragma for ";
const std::string kInRange = " in range(";
const std::string kEndFor = "#pragma endFor";

// The loop whose header starts at `at`, when the header is well formed.
bool parseHeader(const std::string& s, size_t at, Loop* loop) {
    size_t p = at + kFor.size();
    const size_t varBegin = p;
    while (p < s.size() && isWordChar(s[p])) ++p;
    if (p == varBegin) return false;
    loop->variable.assign(s, varBegin, p - varBegin);
    if (s.compare(p, kInRange.size(), kInRange) != 0) return false;
    p = skipSpaces(s, p + kInRange.size());
    if (!readNumber(s, &p, &loop->begin)) return false;
    p = skipSpaces(s, p);
    if (p >= s.size() || s[p] != ',') return false;
    p = skipSpaces(s, p + 1);
    if (!readNumber(s, &p, &loop->last)) return false;
    p = skipSpaces(s, p);
    if (p >= s.size() || s[p] != ')') return false;
    loop->bodyBegin = p + 1;
    return true;
}

void appendExpansion(const std::string& s, const Loop& loop, std::string* out) {
    // Only readNumber's -1 for an oversized number can be negative here, since bounds are digits
    // only; the loop then expands to nothing.
    if (loop.begin < 0 || loop.last < 0) {
        engine::log("E/renderer (139): Unroll For Loops Error: begin and end of range must be an int num.");
        return;
    }
    // An empty or reversed range, e.g. range(3, 3), drops the loop and its body from the text
    // without a log line.
    if (loop.begin >= loop.last) return;
    const std::string body = s.substr(loop.bodyBegin, loop.bodyEnd - loop.bodyBegin);
    const auto copies = static_cast<unsigned long long>(loop.last - loop.begin);
    // Each copy grows by at most the digits of its index over the placeholder.
    if (out->size() + copies * (body.size() + 11) > kMaxUnrolledBytes) {
        engine::log("E/renderer: Unroll For Loops Error: the loop over %s would expand to more than %zu bytes.",
                    loop.variable.c_str(), kMaxUnrolledBytes);
        return;
    }
    const std::string placeholder = "{" + loop.variable + "}";
    // The end is exclusive: range(0, 3) writes the body three times, with "{i}" as 0, 1 and 2.
    for (long long i = loop.begin; i < loop.last; ++i) *out += replaceAll(body, placeholder, std::to_string(i));
}

}  // namespace

std::string defineBlock(const DefineTables& tables) {
    std::string block;
    std::unordered_set<std::string> seen;
    // Walking from the last table, the seen set keeps the first value met, which is the latest
    // table's; names follow each table's own iteration order.
    for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
        if (!*table) continue;
        for (const auto& entry : **table) {
            if (!seen.insert(entry.first).second) continue;
            const Value& value = entry.second;
            block += "#define ";
            block += entry.first;
            block += ' ';
            if (value.getType() == Value::Type::BOOLEAN) {
                block += value.asBool() ? '1' : '0';
            } else {
                block += std::to_string(value.asUnsignedInt());
            }
            block += '\n';
        }
    }
    block += '\n';
    return block;
}

// As in defineBlock, emplace keeps the first value inserted, which is the latest table's; the map
// then yields names in ascending order, so a name that prefixes another is replaced first: with
// A=1, "AB" becomes "1B" before AB is looked for.
std::string substituteIntegerDefines(const std::string& source, const DefineTables& tables) {
    std::map<std::string, const Value*> integers;
    for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
        if (!*table) continue;
        for (const auto& entry : **table) {
            const Value::Type type = entry.second.getType();
            if (type != Value::Type::INTEGER && type != Value::Type::UNSIGNED) continue;
            integers.emplace(entry.first, &entry.second);
        }
    }
    std::string text = source;
    for (const auto& entry : integers) {
        if (entry.first.empty()) continue;
        const std::string value = entry.second->asString();
        // Only a value longer than its name can grow the text; matches are counted without
        // overlap, as replaceAll makes them.
        if (value.size() > entry.first.size()) {
            size_t matches = 0;
            for (size_t at = text.find(entry.first); at != std::string::npos;
                 at = text.find(entry.first, at + entry.first.size()))
                ++matches;
            if (text.size() + matches * (value.size() - entry.first.size()) > kMaxUnrolledBytes) {
                engine::log("E/renderer: Define %s is not substituted: the source would grow past %zu bytes.",
                            entry.first.c_str(), kMaxUnrolledBytes);
                continue;
            }
        }
        text = replaceAll(text, entry.first, value);
    }
    return text;
}

std::string unrollLoops(const std::string& source) {
    std::string out;
    size_t copied = 0;  // source text up to here is in out
    size_t search = 0;
    while (true) {
        const size_t at = source.find(kFor, search);
        if (at == std::string::npos) break;
        Loop loop;
        if (!parseHeader(source, at, &loop)) {
            // A malformed header is skipped by one character, so a well-formed header starting
            // inside it is still found.
            search = at + 1;
            continue;
        }
        // The body holds at least one character and ends at the first "#pragma endFor" after it.
        const size_t close = source.find(kEndFor, loop.bodyBegin + 1);
        // Without an end marker the loop stays unexpanded and the rest of the source, from the
        // last expansion on, is copied as written.
        if (close == std::string::npos) break;
        loop.bodyEnd = close;
        out.append(source, copied, at - copied);
        appendExpansion(source, loop, &out);
        // Scanning resumes after the end marker, so the expanded text is never searched for nested
        // loops.
        copied = close + kEndFor.size();
        search = copied;
    }
    if (copied == 0) return source;
    out.append(source, copied, std::string::npos);
    return out;
}

}  // namespace shader
}  // namespace renderer
}  // namespace engine
