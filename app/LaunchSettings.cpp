#include "app/LaunchSettings.h"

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
    };
    for (const auto& entry : values) {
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
