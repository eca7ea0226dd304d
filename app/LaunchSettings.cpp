#include "app/LaunchSettings.h"

#include <cstdlib>
#include <map>

#include "os/settings/SettingsFile.h"

namespace app {

LaunchSettings LaunchSettings::load(const std::string& path, std::string* error) {
    LaunchSettings settings;
    if (error) error->clear();
    if (path.empty()) return settings;
    std::map<std::string, std::string> values;
    std::string problem;
    using Status = engine::os::SettingsFile::Status;
    Status status = engine::os::SettingsFile::load(path, &values, &problem);
    if (status == Status::Missing) return settings;
    if (status != Status::Loaded) {
        if (error) *error = problem + "; using the built-in settings";
        return settings;
    }
    std::string notes;
    std::map<std::string, std::string*> fields = {
        {"script_key", &settings.scriptKey},           {"map_key", &settings.mapKey},
        {"share_key", &settings.shareKey},             {"wechat_app_secret", &settings.wechatAppSecret},
        {"wechat_app_id", &settings.wechatAppId},      {"wechat_redirect_url", &settings.wechatRedirectURL},
        {"trusted_ca_file", &settings.trustedCaFile},  {"websocket_max_message_bytes", &settings.websocketMaxMessageBytes},
        {"http_max_response_bytes", &settings.httpMaxResponseBytes},
        {"wechat_bundle_id", &settings.services.wechatBundleId},
        {"wifi_probe_host", &settings.services.wifiProbeHost},
        {"share_thumbnail", &settings.services.shareThumbnail},
        {"wechat_pay_sample_url", &settings.services.paySampleURL},
    };
    ServiceSettings& services = settings.services;
    std::map<std::string, double*> seconds = {
        {"share_image_timeout", &services.shareImageTimeout}, {"pay_sample_timeout", &services.paySampleTimeout},
        {"upload_timeout", &services.uploadTimeout},           {"voice_max_seconds", &services.voiceMaxSeconds},
        {"location_timeout", &services.locationTimeout},       {"regeocode_timeout", &services.reGeocodeTimeout},
        {"web_page_unresponsive_timeout", &settings.webPageUnresponsiveTimeout},
    };
    std::map<std::string, size_t*> sizes = {
        {"share_image_max_bytes", &services.shareImageMaxBytes},
        {"pay_sample_max_bytes", &services.paySampleMaxBytes},
        {"upload_max_image_bytes", &services.uploadMaxImageBytes},
        {"upload_max_response_bytes", &services.uploadMaxResponseBytes},
        {"voice_max_bytes", &services.voiceMaxBytes},
    };
    for (const auto& entry : values) {
        auto secondsField = seconds.find(entry.first);
        auto sizeField = sizes.find(entry.first);
        if (secondsField != seconds.end() || sizeField != sizes.end()) {
            char* end = nullptr;
            double number = std::strtod(entry.second.c_str(), &end);
            if (entry.second.empty() || *end != '\0' || !(number > 0) || number > 1e15) {
                notes += (notes.empty() ? "" : "; ") + std::string("setting \"") + entry.first +
                         "\" is not a positive number; the built-in value is kept";
            } else if (secondsField != seconds.end()) {
                *secondsField->second = number;
            } else {
                *sizeField->second = static_cast<size_t>(number);
            }
            continue;
        }
        auto field = fields.find(entry.first);
        if (field == fields.end()) {
            notes += (notes.empty() ? "" : "; ") + std::string("unknown setting \"") + entry.first + "\" ignored";
            continue;
        }
        *field->second = entry.second;
    }
    if (engine::os::SettingsFile::readableByOthers(path)) {
        notes += (notes.empty() ? "" : "; ") + path + " holds secrets and is readable by other users";
    }
    if (error) *error = notes;
    return settings;
}

}  // namespace app
