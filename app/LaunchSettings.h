#pragma once

#include <string>

namespace app {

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
    // The largest WebSocket message accepted, in bytes; empty: the default (16 MiB).
    std::string websocketMaxMessageBytes;

    // The settings of the file at `path` (keys "script_key", "map_key", "share_key",
    // "wechat_app_secret", "wechat_app_id", "wechat_redirect_url", "trusted_ca_file",
    // "websocket_max_message_bytes") over the
    // built-in values. A
    // missing file gives the built-in values; an unreadable or malformed one, or an unknown key, is
    // reported in `error` (the values are still usable: the built-in ones where the file failed).
    // A file that others may read is reported as a warning in `error` too.
    static LaunchSettings load(const std::string& path, std::string* error);
};

}  // namespace app
