#pragma once

// The photo picker: presented over a view controller, it answers its delegate once, with the picked
// item or a cancellation. This host has no photo library: where the desktop offers a chooser (a run
// in a window) the picker shows it and the user's choice answers; otherwise a picker stays presented
// until someone picks for the user (a test hands it an image file with its media type and reference
// URL) or cancels. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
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

// The desktop's chooser of image files that stands in for the photo library.
class ImageFileChooser {
public:
    virtual ~ImageFileChooser() = default;
    // Shows a chooser; `answer` runs once, later, on the main thread, with the chosen file's path or
    // an empty path when the user cancelled. Returns a number that close takes.
    virtual uint64_t choose(std::function<void(const std::string& path)> answer) = 0;
    // Takes the chooser away; its answer no longer matters.
    virtual void close(uint64_t chooser) = 0;
};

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
    // Whether the user still has the picker to pick or cancel in: a presented picker, unless the
    // desktop's chooser that stood for it has answered (and so closed).
    bool userCanAnswer() const { return _presented && (!_showsChooser || _chooser); }
    void* presenter() const { return _presenter; }

    // The chooser that presented pickers show from now on (null: none, pickers wait for pick or
    // cancel). Not owned; whoever sets it clears it before it goes.
    static void setFileChooser(ImageFileChooser* chooser);
    static ImageFileChooser* fileChooser();

    // The pickers on screen, the most recently presented last.
    static const std::vector<PhotoPicker*>& presented();
    // Hands the item to the frontmost picker's delegate; false when no picker is presented.
    static bool pick(const PickedMedia& media);
    // The user cancels the frontmost picker; false when none is presented.
    static bool cancel();

private:
    // The chooser answered: the file as a picked photo, or a cancel.
    void chooserAnswered(const std::string& path);

    bool _presented = false;
    void* _presenter = nullptr;
    ImageFileChooser* _chooser = nullptr;  // the chooser shown for this picker, while it is
    uint64_t _chooserId = 0;
    bool _showsChooser = false;  // presented through the desktop's chooser
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace os
}  // namespace engine
