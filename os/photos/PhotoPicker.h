#pragma once

// The photo picker: presented over a view controller, it answers its delegate once, with the picked
// item or a cancellation. This host has no photo library: a picker stays presented until someone
// picks for the user (a test hands it an image file with its media type and reference URL) or
// cancels. Main thread only.

#include <string>
#include <vector>

namespace engine {
namespace os {

// What the picker answers for a picked item.
struct PickedMedia {
    std::string mediaType;     // "public.image" for a photo
    std::string referenceURL;  // the item in the library
    std::string imagePath;     // the file holding the unedited image
};

class PhotoPicker;

class PhotoPickerDelegate {
public:
    virtual ~PhotoPickerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(PhotoPicker& picker, const PickedMedia& media) = 0;
    virtual void imagePickerControllerDidCancel(PhotoPicker& picker) = 0;
};

class PhotoPicker {
public:
    enum class SourceType { PhotoLibrary, Camera, SavedPhotosAlbum };

    PhotoPicker() = default;
    ~PhotoPicker();
    PhotoPicker(const PhotoPicker&) = delete;
    PhotoPicker& operator=(const PhotoPicker&) = delete;

    SourceType sourceType = SourceType::PhotoLibrary;
    bool allowsEditing = false;
    PhotoPickerDelegate* delegate = nullptr;

    // Shows the picker over the view controller.
    void present(void* presenter, bool animated);
    void dismiss(bool animated);
    bool isPresented() const { return _presented; }
    void* presenter() const { return _presenter; }

    // The pickers on screen, the most recently presented last.
    static const std::vector<PhotoPicker*>& presented();
    // Hands the item to the frontmost picker's delegate; false when no picker is presented.
    static bool pick(const PickedMedia& media);
    // The user cancels the frontmost picker; false when none is presented.
    static bool cancel();

private:
    bool _presented = false;
    void* _presenter = nullptr;
};

}  // namespace os
}  // namespace engine
