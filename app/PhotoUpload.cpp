// Photo pick and upload: RootViewController's class method and the picker's delegate.

#include <ctime>
#include <fstream>
#include <vector>

#include "app/AppController.h"
#include "app/ScriptAnswers.h"
#include "engine/foundation/Log.h"
#include "engine/image/Image.h"
#include "os/defaults/UserDefaults.h"
#include "os/http/HttpSession.h"

namespace app {

using engine::os::PlatformObject;

namespace {

// The controllers that drive a picker (or an upload) until they end.
std::vector<std::unique_ptr<RootViewController>>& activeControllers() {
    // The list is allocated on the heap and never freed, so it is still there for any controller
    // that ends late in the process. A controller stays owned here from pickImg until its finish()
    // takes it out. While it is owned, it can serve as the picker's delegate and as `this` in the
    // upload callbacks.
    static auto* controllers = new std::vector<std::unique_ptr<RootViewController>>();
    return *controllers;
}

// Local time as "yyyyMMddHHmmss".
std::string timestamp() {
    // The format gives fourteen digits, which fit easily in the 32-byte buffer together with the
    // terminator.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    return text;
}

// A string value is sent as its own text. Any other value, such as a number or a dictionary, is
// sent as its description.
std::string textOf(const PlatformObject& value) { return value.isString() ? value.text() : value.description(); }

// The picked image as PNG bytes (JPEG of the lowest quality when PNG gives nothing).
bool imageBytes(const std::string& path, size_t maxBytes, std::string* out) {
    // Opening at the end lets tellg report the size. That size is checked against maxBytes before
    // anything is allocated, so an oversized file is never read into memory.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    std::streamoff size = file.tellg();
    if (size <= 0 || static_cast<uint64_t>(size) > maxBytes) {
        engine::log("photo upload: the picked image is empty or larger than %zu bytes", maxBytes);
        return false;
    }
    file.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!file.read(&bytes[0], size)) return false;
    // `out` is filled only after the bytes decode. The second encoding runs only when the first
    // one returns false. The image is ended with release() rather than delete.
    engine::Image* image = new engine::Image();
    bool ok = image->initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int64_t>(bytes.size()));
    if (ok) ok = image->encodeToData(true, 0, out) || image->encodeToData(false, 1, out);
    image->release();
    return ok;
}

}  // namespace

void* RootViewController::getCurrentVC() { return engine::os::ui::Windows::shared().currentViewController(); }

// The parameters are kept in the user defaults under "jsonDic" because a different controller, the
// one created below, reads them when the pick ends. Text that is not JSON is stored as an empty
// object, and that later stops the upload for lack of "URL". The second argument is ignored.
void RootViewController::pickImg(const std::string& json, const PlatformObject&) {
    PlatformObject parameters;
    if (!PlatformObject::fromJSON(json, &parameters)) {
        engine::log("pickImg: the upload parameters are not JSON");
        parameters = PlatformObject();
    }
    engine::os::UserDefaults::standard().setObject("jsonDic", parameters);
    auto picker = std::make_unique<engine::os::PhotoPicker>();
    picker->sourceType = engine::os::PhotoPicker::SourceType::PhotoLibrary;
    picker->allowsEditing = true;
    activeControllers().push_back(std::make_unique<RootViewController>());
    activeControllers().back()->aaa(std::move(picker));
    engine::log("-(void)localPhoto();");
}

// Takes the picker, becomes its delegate and shows it over the current view controller. The caller
// must already have placed this controller in activeControllers, because finish() looks for it
// there.
void RootViewController::aaa(std::unique_ptr<engine::os::PhotoPicker> picker) {
    _picker = std::move(picker);
    _picker->delegate = this;
    _picker->present(getCurrentVC(), true);
}

// Only ends the controller once no upload is running and the picker no longer reports being
// presented. If the controller is not in the list, as on a second call, nothing happens.
void RootViewController::finish() {
    if (_uploading || (_picker && _picker->isPresented())) return;
    auto& controllers = activeControllers();
    for (auto it = controllers.begin(); it != controllers.end(); ++it) {
        if (it->get() == this) {
            std::unique_ptr<RootViewController> self = std::move(*it);
            controllers.erase(it);
            return;  // `self` ends this controller here
        }
    }
}

// The picker is dismissed before finish(), because finish() returns early while the picker still
// reports being presented.
void RootViewController::imagePickerControllerDidCancel(engine::os::PhotoPicker& picker) {
    engine::log("您取消了选择图片");
    picker.dismiss(true);
    finish();
}

void RootViewController::imagePickerControllerDidFinishPickingMediaWithInfo(engine::os::PhotoPicker& picker,
                                                                            const engine::os::PickedMedia& media) {
    engine::log("%s", media.referenceURL.c_str());
    engine::log("QQQQQQQQQ:::::%s", media.referenceURL.c_str());
    // The scripts hear "OnPhotoPickEnd" before any check, so they get it even when nothing is
    // uploaded.
    answerScripts(kCallUploadSuccess, {"OnPhotoPickEnd"});
    if (media.mediaType != "public.image") return;

    const ServiceSettings& settings = AppController::serviceSettings();
    PlatformObject parameters = engine::os::UserDefaults::standard().objectForKey("jsonDic");
    // The upload needs the stored parameters to be a dictionary whose "URL" is a non-empty string.
    const PlatformObject* url = parameters.isDictionary() ? parameters.objectForKey("URL") : nullptr;
    if (!url || !url->isString() || url->text().empty()) {
        engine::log("photo upload: the parameters are no object with a text \"URL\"; nothing is uploaded");
        return;
    }
    std::string bytes;
    // The file's size is bounded by settings.uploadMaxImageBytes before it is read.
    if (!imageBytes(media.imagePath, settings.uploadMaxImageBytes, &bytes)) {
        engine::log("photo upload: the picked image cannot be read; nothing is uploaded");
        return;
    }
    // At most three entries, in the order the script's JSON lists them, then the file name; the file
    // part carries the same name.
    const std::string fileName = timestamp() + ".jpg";
    engine::os::HttpSession::Fields fields;
    for (const auto& entry : parameters.entries()) {
        // Every entry counts, including "URL" itself. For example, stored entries URL, uid, room,
        // seat and level send URL, uid and room, then the file name.
        if (fields.size() == 3) break;
        fields.emplace_back(entry.first, textOf(entry.second));
    }
    fields.emplace_back("filename", fileName);
    for (const auto& field : fields) engine::log("%s = %s", field.first.c_str(), field.second.c_str());
    engine::log("%zu", parameters.entries().size());
    for (const auto& field : fields) engine::log("key = %s and obj = %s", field.first.c_str(), field.second.c_str());

    engine::os::HttpSession::FilePart file{"file", fileName, "image/jpeg", std::move(bytes)};
    // This is set before the request, so a finish() reached meanwhile keeps the controller, and
    // with it `this` in the callbacks, alive. Both callbacks clear it before calling finish().
    _uploading = true;
    engine::os::PhotoPicker* shown = &picker;
    engine::os::HttpSession::shared().postMultipart(
        url->text(), fields, file, engine::os::HttpSession::defaultAcceptedContentTypes(), settings.uploadTimeout,
        settings.uploadMaxResponseBytes,
        [this, shown](const std::string& body) {
            PlatformObject answer;
            // The parse result is ignored. A body that is not JSON leaves `answer` empty, both
            // lookups give null, and the pick still ends the same way.
            PlatformObject::fromJSON(body, &answer);
            const PlatformObject* code = answer.isDictionary() ? answer.objectForKey("code") : nullptr;
            const PlatformObject* message = answer.isDictionary() ? answer.objectForKey("message") : nullptr;
            (void)code;  // every code ends alike
            shown->dismiss(true);
            engine::log("+++>%s", answer.description().c_str());
            engine::log("--->%s", message ? textOf(*message).c_str() : "(null)");
            _uploading = false;
            finish();
        },
        [this, shown](const engine::os::HttpSession::Failure& failure) {
            engine::log("服务器的错误原因:%s", failure.body.c_str());
            engine::log("--->%s", failure.error.c_str());
            _uploading = false;
            // The picker stays for the user to cancel; but one whose desktop chooser closed with the
            // pick is no longer there to cancel, so the pick ends here.
            if (!shown->userCanAnswer()) shown->dismiss(true);
            finish();
        });
}

}  // namespace app
