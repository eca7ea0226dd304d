#pragma once

#include <cstddef>
#include <string>

namespace app {

// A count of bytes as the settings file gives it: digits only, more than 0, within a size. False for
// anything else (an empty text, a sign, a point, an exponent, a unit, a count past a size).
bool positiveByteCount(const std::string& text, size_t* bytes);

// A number of seconds as the settings file gives it: digits, with a fraction after a point, more
// than 0 and at most kMostSettingSeconds. False for anything else (an empty text, a sign, an
// exponent, a hexadecimal number, a unit).
constexpr double kMostSettingSeconds = 86400.0;  // a day
bool positiveSeconds(const std::string& text, double* seconds);

// Deployment values of the app's services: where they reach, how long they wait and how much they
// take. Counts of bytes and seconds are read as above; others are reported and the built-in value
// kept.
struct ServiceSettings {
    std::string wechatBundleId = "com.tencent.xin";  // the WeChat app, as a source of re-entry URLs
    std::string wifiProbeHost = "www.apple.com";     // the host whose reachability tells Wi-Fi
    std::string shareThumbnail = "icon-40";          // bundle image shown with shared web pages
    std::string paySampleURL;                        // the sample pay order's endpoint; none by default
    double shareImageTimeout = 10.0;                 // seconds for an image to share
    size_t shareImageMaxBytes = 10u << 20;
    double paySampleTimeout = 10.0;
    size_t paySampleMaxBytes = 64u << 10;
    double uploadTimeout = 60.0;                     // seconds without progress of a photo upload
    size_t uploadMaxImageBytes = 32u << 20;          // picked image files larger than this are refused
    size_t uploadMaxResponseBytes = 1u << 20;
    size_t voiceMaxBytes = 8u << 20;                 // a voice message's decoded audio file
    double voiceMaxSeconds = 300.0;                  // a voice message's length
    double locationTimeout = 6.0;                    // seconds for a position
    double reGeocodeTimeout = 3.0;                   // seconds for its address
};

// The keys and secrets the launch hands to the script loader and the outside services. They come
// from the host's settings file; what the file does not set keeps the built-in value. Never logged.
struct LaunchSettings {
    std::string scriptKey = "3c7d9e41-f05a-7b";  // decryption key of ".jsc" scripts
    std::string mapKey = "d2e8b0c4a6f19e37c5a2d80b4e6f17a3";  // map/location service API key
    std::string shareKey = "e4a0c9b27d16f3a8b5e2d70c9f41a6b3";  // social-share service app key
    std::string wechatAppSecret = "7b2f5e0a9c84d1e6a3b70f2c5d98e14a";
    std::string wechatAppId;  // assigned to the deployment by WeChat
    std::string wechatRedirectURL;  // registered with the social-share service
    // A PEM file of CA certificates that TLS connections trust beside the system's roots.
    std::string trustedCaFile;
    // The largest WebSocket message accepted, in bytes; 0: the default (16 MiB).
    size_t websocketMaxMessageBytes = 0;
    // The largest HTTP response body the scripts' requests take, in bytes; 0: the default (64 MiB).
    size_t httpMaxResponseBytes = 0;
    // The bytes render targets (shadow maps, render textures, render buffers) may hold at once; 0: the
    // default, chosen from the machine's memory and GL.
    size_t renderTargetsMaxBytes = 0;
    // Seconds a web page may go without answering before its process is ended.
    double webPageUnresponsiveTimeout = 10.0;
    ServiceSettings services;

    // The settings of the file at `path` (keys "script_key", "map_key", "share_key",
    // "wechat_app_secret", "wechat_app_id", "wechat_redirect_url", "trusted_ca_file",
    // "websocket_max_message_bytes", "http_max_response_bytes", "render_targets_max_bytes",
    // "web_page_unresponsive_timeout",
    // and the service settings
    // "wechat_bundle_id", "wifi_probe_host", "share_thumbnail", "wechat_pay_sample_url",
    // "share_image_timeout", "share_image_max_bytes", "pay_sample_timeout", "pay_sample_max_bytes",
    // "upload_timeout", "upload_max_image_bytes", "upload_max_response_bytes", "voice_max_bytes",
    // "voice_max_seconds", "location_timeout", "regeocode_timeout") over the built-in values. A
    // missing file gives the built-in values; an unreadable or malformed one, an unknown key, or a
    // count of bytes or seconds that is not one (an empty value too), is reported in `error` (the
    // values are still usable: the built-in ones where the file or the value failed).
    // A file that others may read is reported as a warning in `error` too.
    static LaunchSettings load(const std::string& path, std::string* error);
};

}  // namespace app
