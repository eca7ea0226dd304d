#pragma once

// Generation of one program variant's sources from a template: the define block, integer defines
// written into the text, and fixed-count loops unrolled. Hand-written scanners (no regular-expression
// engine), so template text of any length is handled in linear time without recursion.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/renderer/Pass.h"

namespace engine {
namespace renderer {
namespace shader {

// Define tables, earliest (lowest precedence) first, as Pass::extractDefines and the renderer build them.
using DefineTables = std::vector<const Pass::Defines*>;

// One "#define <name> <value>\n" line per name, the later tables first and names ascending within a
// table, each name once (the latest table's value wins); then an empty line. Booleans are written 1 or
// 0, other values as their unsigned integer.
std::string defineBlock(const DefineTables& tables);

// Every occurrence of the name of an integer define (its nearest integer value), matched literally and
// also inside longer words, replaced by the value's decimal text. Names are taken in ascending order. A
// name whose values would grow the text past kMaxUnrolledBytes is logged and left as written.
std::string substituteIntegerDefines(const std::string& source, const DefineTables& tables);

// Expands each "#pragma for <var> in range(<begin>, <end>) <body> #pragma endFor": the body once per
// value from begin up to end, with "{<var>}" replaced by the value. Spaces are allowed around the
// numbers. The expanded text is not searched again. A bound past the int range, or a loop that would
// grow the text past kMaxUnrolledBytes, is logged and expands to nothing.
std::string unrollLoops(const std::string& source);

constexpr size_t kMaxUnrolledBytes = size_t{8} << 20;

}  // namespace shader
}  // namespace renderer
}  // namespace engine
