/*
 * Builds LaunchSettings from the settings file that SettingsFile::load reads into a map of
 * strings, starting from the built-in values. Three tables route each key: seconds keys go through
 * positiveSeconds, byte keys through positiveByteCount, and the rest are copied as text. A value
 * that fails its check leaves the built-in one in place. Every problem becomes a note, and the
 * notes are joined into `error`, so an empty `error` means nothing to report.
 */
#include "app/LaunchSettings.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "os/settings/SettingsFile.h"

namespace app {

bool positiveByteCount(const std::string& text, size_t* bytes) {
    // Checking digits first rejects what strtoull alone would take: a sign ("-1" would wrap
    // around), leading spaces or a "0x" prefix.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // ERANGE catches counts beyond unsigned long long, and the SIZE_MAX test catches counts beyond
    // a narrower size_t. "0" is refused, while "65536" gives 65536.
    if (errno == ERANGE || value == 0 || value > SIZE_MAX) return false;
    *bytes = static_cast<size_t>(value);
    return true;
}

bool positiveSeconds(const std::string& text, double* seconds) {
    // Splits at the first point: "2.5" gives "2" and "5". ".5" fails because the whole part is
    // empty, "5." fails because the fraction is empty, and "1.2.3" fails because "2.3" is not all
    // digits.
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(whole) || (point != std::string::npos && !digits(fraction))) return false;
    // Read as written whatever the process's locale (whose decimal point may be a comma).
    double value = 0;
    // The text is already only digits with at most one point, so from_chars reads all of it.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return false;
    // Written as !(value > 0) so "0" and "0.0" are refused. The upper bound admits "86400" but
    // refuses "86400.5".
    if (!(value > 0) || value > kMostSettingSeconds) return false;
    *seconds = value;
    return true;
}

LaunchSettings LaunchSettings::load(const std::string& path, std::string* error) {
    LaunchSettings settings;
    // Cleared up front so a message from an earlier call is never mistaken for this load's.
    if (error) error->clear();
    if (path.empty()) return settings;
    std::map<std::string, std::string> values;
    std::string problem;
    using Status = engine::os::SettingsFile::Status;
    Status status = engine::os::SettingsFile::load(path, &values, &problem);
    // A missing file is not a problem: the built-in values come back with no note.
    if (status == Status::Missing) return settings;
    if (status != Status::Loaded) {
        if (error) *error = problem + "; using the built-in settings";
        return settings;
    }
    std::string notes;
    // Joins the notes with "; ", so two problems read "a; b" on one line.
    auto note = [&notes](const std::string& line) { notes += (notes.empty() ? "" : "; ") + line; };
    std::map<std::string, std::string*> fields = {
        {"script_key", &settings.scriptKey},           {"map_key", &settings.mapKey},
        {"share_key", &settings.shareKey},             {"wechat_app_secret", &settings.wechatAppSecret},
        {"wechat_app_id", &settings.wechatAppId},      {"wechat_redirect_url", &settings.wechatRedirectURL},
        {"trusted_ca_file", &settings.trustedCaFile},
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
        {"websocket_max_message_bytes", &settings.websocketMaxMessageBytes},
        {"http_max_response_bytes", &settings.httpMaxResponseBytes},
        {"render_targets_max_bytes", &settings.renderTargetsMaxBytes},
        {"share_image_max_bytes", &services.shareImageMaxBytes},
        {"pay_sample_max_bytes", &services.paySampleMaxBytes},
        {"upload_max_image_bytes", &services.uploadMaxImageBytes},
        {"upload_max_response_bytes", &services.uploadMaxResponseBytes},
        {"voice_max_bytes", &services.voiceMaxBytes},
    };
    // The map iterates in key order, so the notes come out sorted by key. Each key sits in exactly
    // one table, and the tables are tried in the order seconds, bytes, then text.
    for (const auto& entry : values) {
        auto secondsField = seconds.find(entry.first);
        if (secondsField != seconds.end()) {
            if (!positiveSeconds(entry.second, secondsField->second))
                note("setting \"" + entry.first +
                     "\" is not a number of seconds (digits, a fraction after a point, more than 0, at most a day); "
                     "the built-in value is kept");
            continue;
        }
        auto sizeField = sizes.find(entry.first);
        if (sizeField != sizes.end()) {
            if (!positiveByteCount(entry.second, sizeField->second))
                note("setting \"" + entry.first +
                     "\" is not a count of bytes (digits only, more than 0, within a size); the built-in value is "
                     "kept");
            continue;
        }
        auto field = fields.find(entry.first);
        if (field == fields.end()) {
            note("unknown setting \"" + entry.first + "\" ignored");
            continue;
        }
        *field->second = entry.second;
    }
    // Checked only after a successful load, and reported even when every value was accepted.
    if (engine::os::SettingsFile::readableByOthers(path)) {
        note(path + " holds secrets and is readable by other users");
    }
    // Always assigned, so an empty string here means a clean load.
    if (error) *error = notes;
    return settings;
}

}  // namespace app
