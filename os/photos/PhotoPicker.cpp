#include "os/photos/PhotoPicker.h"

#include <algorithm>

namespace engine {
namespace os {

namespace {

std::vector<PhotoPicker*>& onScreen() {
    static auto* pickers = new std::vector<PhotoPicker*>();  // lives until the process ends
    return *pickers;
}

}  // namespace

PhotoPicker::~PhotoPicker() { dismiss(false); }

void PhotoPicker::present(void* presenter, bool) {
    if (_presented) return;
    _presented = true;
    _presenter = presenter;
    onScreen().push_back(this);
}

void PhotoPicker::dismiss(bool) {
    if (!_presented) return;
    _presented = false;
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
