// Feeds arbitrary template text and defines to the program library's source generation. The input's
// lines up to the first empty line are defines ("NAME" a boolean, "NAME=number" an integer); the rest
// is the template. Every input must come back as text, within the size limit, without recursion.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/renderer/ShaderSource.h"

using namespace engine;
using namespace engine::renderer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n\n");
    const std::string header = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string source = split == std::string::npos ? input : input.substr(split + 2);

    Pass::Defines pass;
    Pass::Defines renderer;
    size_t line = 0;
    for (size_t from = 0; from < header.size();) {
        size_t end = header.find('\n', from);
        if (end == std::string::npos) end = header.size();
        const std::string entry = header.substr(from, end - from);
        from = end + 1;
        Pass::Defines& table = (line++ % 2) ? renderer : pass;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            table[entry] = Value(true);
        } else {
            table[entry.substr(0, eq)] = Value(static_cast<int>(std::strtol(entry.c_str() + eq + 1, nullptr, 10)));
        }
    }
    const shader::DefineTables tables{&pass, &renderer};
    const std::string block = shader::defineBlock(tables);
    const std::string substituted = shader::substituteIntegerDefines(source, tables);
    const std::string unrolled = shader::unrollLoops(substituted);
    if (substituted.size() > shader::kMaxUnrolledBytes + source.size()) abort();
    if (unrolled.size() > shader::kMaxUnrolledBytes + substituted.size()) abort();
    if (substituted.find("#pragma for ") == std::string::npos && unrolled != substituted) abort();
    if (block.empty() || block.back() != '\n') abort();
    return 0;
}
