#include "os/photos/PhotoPicker.h"

#include <algorithm>
#include <cctype>

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

namespace {

std::vector<PhotoPicker*>& onScreen() {
    static auto* pickers = new std::vector<PhotoPicker*>();  // lives until the process ends
    return *pickers;
}

ImageFileChooser* g_fileChooser = nullptr;

// A file URL of a local path, as the library's reference URL of the item: every byte outside the
// unreserved set and "/" percent-encoded.
std::string fileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace

void PhotoPicker::setFileChooser(ImageFileChooser* chooser) { g_fileChooser = chooser; }

ImageFileChooser* PhotoPicker::fileChooser() { return g_fileChooser; }

PhotoPicker::~PhotoPicker() { dismiss(false); }

void PhotoPicker::present(void* presenter, bool) {
    if (_presented) return;
    _presented = true;
    _presenter = presenter;
    onScreen().push_back(this);
    _showsChooser = g_fileChooser != nullptr;
    if (g_fileChooser) {
        std::weak_ptr<bool> alive = _alive;
        _chooser = g_fileChooser;
        _chooserId = _chooser->choose([this, alive](const std::string& path) {
            if (alive.expired()) return;
            chooserAnswered(path);
        });
    }
}

void PhotoPicker::chooserAnswered(const std::string& path) {
    _chooser = nullptr;
    _chooserId = 0;
    if (!_presented || !delegate) return;
    if (path.empty()) {
        delegate->imagePickerControllerDidCancel(*this);
        return;
    }
    PickedMedia media;
    media.mediaType = "public.image";
    media.referenceURL = fileURL(path);
    media.imagePath = path;
    delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*this, media);
}

void PhotoPicker::dismiss(bool) {
    if (!_presented) return;
    _presented = false;
    // A chooser still up goes with the picker (when it is still the one that showed it).
    if (_chooser && _chooser == g_fileChooser) _chooser->close(_chooserId);
    _chooser = nullptr;
    _chooserId = 0;
    // Told for whoever follows the run's log, as the chooser's showing is.
    if (_showsChooser) engine::log("photo picker: the picker is dismissed");
    auto& pickers = onScreen();
    pickers.erase(std::remove(pickers.begin(), pickers.end(), this), pickers.end());
}

const std::vector<PhotoPicker*>& PhotoPicker::presented() { return onScreen(); }

bool PhotoPicker::pick(const PickedMedia& media) {
    if (onScreen().empty()) return false;
    PhotoPicker* picker = onScreen().back();
    if (picker->delegate) picker->delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*picker, media);
    return true;
}

bool PhotoPicker::cancel() {
    if (onScreen().empty()) return false;
    PhotoPicker* picker = onScreen().back();
    if (picker->delegate) picker->delegate->imagePickerControllerDidCancel(*picker);
    return true;
}

}  // namespace os
}  // namespace engine
