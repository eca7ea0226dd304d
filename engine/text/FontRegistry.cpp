/*
 * Keeps a process-wide registry of fonts the game registers. Listing asks fontconfig for every
 * installed or added family. Registering resolves a source to a file and opens its face 0 with the
 * shared FreeType library, only to read the family name. It then hands the file once to
 * fontconfig's application fonts and records the family under the requested name. Two heap
 * containers that are never freed hold the names and the files already added.
 */
#include "engine/text/FontRegistry.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/foundation/Data.h"
#include "engine/storage/FileUtils.h"
#include "engine/text/FontFreeType.h"
#include "engine/text/TextPatterns.h"

namespace engine {

namespace {

// Requested name -> family; entries are only added.
std::unordered_map<std::string, std::string>& familyMap() {
    // Never deleted, so the map outlives static destruction. Pointers returned by
    // findLoadedFontFamily stay valid because an unordered_map never moves its elements, even on
    // rehash.
    static auto* map = [] {
        auto* m = new std::unordered_map<std::string, std::string>();
        m->max_load_factor(1.0f);
        return m;
    }();
    return *map;
}

// Files already handed to fontconfig.
std::unordered_set<std::string>& addedFiles() {
    static auto* files = new std::unordered_set<std::string>();
    return *files;
}

// The message on a line of its own.
void printMessage(const char* format, const std::string& value) {
    fprintf(stderr, format, value.c_str());
    fputc('\n', stderr);
    fflush(stderr);
}

}  // namespace

std::vector<std::string> listFontFamilyNames() {
    std::vector<std::string> names;
    // An empty pattern matches every font, and the object set asks only for the family.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (fonts) {
        std::unordered_set<std::string> seen;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            // Only each font's first family string is read. The set keeps the first appearance of
            // a name, so the order follows fontconfig's list.
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
            std::string name(reinterpret_cast<const char*>(family));
            if (seen.insert(name).second) names.push_back(name);
        }
        FcFontSetDestroy(fonts);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return names;
}

const std::string* findLoadedFontFamily(const std::string& requested) {
    auto found = familyMap().find(requested);
    return found == familyMap().end() ? nullptr : &found->second;
}

std::string loadFontFamily(const std::string& requested, const std::string& source) {
    const std::string path = fontSourcePath(source);
    FileUtils* files = FileUtils::getInstance();
    // An empty path means the source had no url('...'), which ends in the same message as a path
    // that does not resolve.
    const std::string full = path.empty() ? std::string() : files->fullPathForFilename(path);
    if (full.empty()) {
        printMessage("Font (%s) doesn't exist!", path);
        return std::string();
    }
    const Data data = files->getDataFromFile(full);
    if (data.isNull()) {
        printMessage("load font (%s) failed!", source);
        return std::string();
    }

    // The family the file declares, read from face 0 as FreeType opens it.
    std::shared_ptr<FontFreeTypeLibrary> library = FontFreeTypeLibrary::shared();
    if (!library->get()) {
        printMessage("Failed to load font: %s", "FreeType is not available");
        return std::string();
    }
    FT_Face face = nullptr;
    // FreeType reads these bytes in place, so the face is closed below while data is still alive.
    const FT_Error error = FT_New_Memory_Face(library->get(), data.getBytes(), static_cast<FT_Long>(data.getSize()),
                                              0, &face);
    if (error != 0) {
        printMessage("Failed to load font: %s", freeTypeErrorText(error));
        return std::string();
    }
    const std::string family = face->family_name ? face->family_name : "";
    FT_Done_Face(face);

    // A file goes to fontconfig only once. A later request for the same file under another name
    // still gets the family read above.
    if (!addedFiles().count(full)) {
        if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(full.c_str()))) {
            printMessage("Failed to load font: %s", "fontconfig cannot read " + full);
            return std::string();
        }
        addedFiles().insert(full);
    }
    // A face without a family name stays added to fontconfig but is remembered under no name.
    if (family.empty()) return std::string();
    // emplace keeps an existing entry: a name asked for again keeps its first family, while this
    // call still answers the new file's family.
    familyMap().emplace(requested, family);
    return family;
}

}  // namespace engine
