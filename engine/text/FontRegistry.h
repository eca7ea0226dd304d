#pragma once

// Fonts registered by the game for the whole process: a font file named by a CSS-style source text is
// opened with FreeType, added to fontconfig's application fonts (so the canvas finds it) and its
// family remembered under the name the game asked with. Registered fonts and names live until the
// process ends, across script-engine restarts. Engine thread only.

#include <string>
#include <vector>

namespace engine {

// The family names of the installed and registered fonts, each once, in fontconfig's order.
std::vector<std::string> listFontFamilyNames();

// The family remembered under a requested name, or null.
const std::string* findLoadedFontFamily(const std::string& requested);

// Registers the font file of the source's url('...') and answers the family its face 0 declares,
// remembered under `requested` (an existing name keeps its family). Empty when nothing was registered,
// after one of these messages on standard error (no prefix; each ends its line): "Font (%s) doesn't exist!"
// (no url('...'), or a path that does not resolve), "load font (%s) failed!" (the file cannot be read;
// the source text), "Failed to load font: %s" (FreeType's reason, or fontconfig's refusal).
std::string loadFontFamily(const std::string& requested, const std::string& source);

}  // namespace engine
