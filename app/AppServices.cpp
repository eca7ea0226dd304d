// The app's services for scripts: device and utility services, location with address, WeChat login,
// share, pay and re-entry URLs, and the registration of every class method the reflection bridge
// reaches.

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/AppController.h"
#include "app/ScriptAnswers.h"
#include "app/VoiceService.h"
#include "engine/foundation/Log.h"
#include "engine/image/Image.h"
#include "engine/platform/Device.h"
#include "engine/storage/FileSandbox.h"
#include "engine/storage/FileUtils.h"
#include "os/defaults/UserDefaults.h"
#include "os/device/DeviceRecord.h"
#include "os/files/PlatformFiles.h"
#include "os/http/HttpSession.h"
#include "os/social/LocationServices.h"
#include "os/social/SocialService.h"

namespace app {

using engine::os::PlatformObject;

namespace {

// Written by setServiceSettings at launch and read by every service below; timeouts, size caps,
// the probe host and the bundle id all come from here.
ServiceSettings& settings() {
    static auto* values = new ServiceSettings();  // lives until the process ends
    return *values;
}

// Set at launch from the settings; initSDK passes it on when it registers the WeChat platform
// again.
std::string& redirectURL() {
    static auto* url = new std::string();
    return *url;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The host of a URL ("scheme://host[:port]/..."); empty when there is none.
std::string hostOf(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::string();
    size_t begin = scheme + 3;
    size_t end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    size_t colon = authority.find(':');
    if (colon != std::string::npos) authority.resize(colon);
    return authority;
}

std::string readFile(const std::string& path, size_t maxBytes, bool* ok) {
    *ok = false;
    // Opened at the end so tellg gives the size. An open failure, an unknown size, a size over
    // maxBytes or a short read returns empty with ok false; an empty file returns ok with no
    // bytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return std::string();
    std::streamoff size = file.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) return std::string();
    file.seekg(0);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!file.read(&bytes[0], size)) return std::string();
    *ok = true;
    return bytes;
}

// The image file's pixels encoded again: JPEG of the quality, or PNG.
bool encodeImageFile(const std::string& path, size_t maxBytes, bool png, int jpegQuality, std::string* out) {
    bool read = false;
    // The read is capped at maxBytes before decoding. The image is released whether decoding and
    // encoding succeed or not.
    std::string bytes = readFile(path, maxBytes, &read);
    if (!read) return false;
    engine::Image* image = new engine::Image();
    bool ok = image->initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int64_t>(bytes.size())) &&
              image->encodeToData(png, jpegQuality, out);
    image->release();
    return ok;
}

}  // namespace

const ServiceSettings& AppController::serviceSettings() { return settings(); }
void AppController::setServiceSettings(const ServiceSettings& values) { settings() = values; }
void AppController::setWeChatRedirectURL(const std::string& url) { redirectURL() = url; }

// ---------------------------------------------------------------------------------------
// Device and utility services

float AppController::GetBatteryLv() {
    // Monitoring is turned on at each call before the level is read. The level is rounded to two
    // decimals by printing and parsing it again, so 0.876 becomes 0.88.
    engine::os::device().batteryMonitoringEnabled = true;
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", engine::Device::getBatteryLevel());
    return std::strtof(text, nullptr);
}

void AppController::CopyClipper(const std::string& text) {
    engine::log("执行了点击事件");
    engine::os::setPasteboardString(text);
    engine::log("~~~~~~~~~~~%s", engine::os::device().pasteboard.c_str());
    engine::os::ui::Alert alert;
    alert.message = engine::os::ui::localizedString("复制成功");
    alert.buttons = {engine::os::ui::localizedString("确定")};
    engine::os::ui::showAlert(alert);
}

void AppController::OpenUrl(const std::string& url) {
    // Text that is not recognised as a URL is logged and dropped, so nothing is opened.
    if (!engine::os::looksLikeUrl(url)) {
        engine::log("OpenUrl: not a URL; nothing is opened");
        return;
    }
    engine::os::urlOpener().open(url);
}

std::string AppController::isWifi() {
    // The reachability of a host name is answered without a lookup here.
    std::unique_ptr<engine::os::ReachabilityTarget> target =
        engine::os::createReachabilityTargetForHost(settings().wifiProbeHost);
    uint32_t flags = 0;
    // Answers the text "1" only when the flags for the configured probe host map to reachability
    // over the local network. A missing target or unreadable flags gives "0".
    if (!target || !target->readFlags(&flags)) return "0";
    return engine::Reachability::statusForFlags(flags) == engine::Reachability::REACHABLE_VIA_LOCAL_NETWORK ? "1" : "0";
}

void AppController::initSDK(const std::string& appId, const std::string& appSecret, const std::string& shareKey,
                            const std::string& mapKey) {
    // The keys go to the services only: never to the log, never to a file.
    engine::os::LocationServices::shared().setApiKey(mapKey);
    // Repeats the launch's registration with keys from the scripts, keeping the redirect URL taken
    // from the launch settings.
    engine::os::SocialService& social = engine::os::SocialService::shared();
    social.setAppKey(shareKey);
    social.registerPlatform(engine::os::SocialService::kPlatformWeChat, appId, appSecret, redirectURL());
}

// ---------------------------------------------------------------------------------------
// Location with address

void AppController::getAddress() {
    engine::log("123123123");
    engine::os::LocationManager manager;
    // The timeouts come from the service settings; the true argument asks for an address along
    // with the position.
    manager.desiredAccuracy = 100.0;
    manager.locationTimeout = settings().locationTimeout;
    manager.reGeocodeTimeout = settings().reGeocodeTimeout;
    manager.requestLocation(true, [](const std::optional<engine::os::Location>& location,
                                     const std::optional<engine::os::ReGeocode>& regeocode,
                                     const std::optional<engine::os::LocationError>& error) {
        // A cancelled request ends without any answer. Other errors are logged, and if a location
        // came anyway, the success payload below is still sent.
        if (error) {
            engine::log("locError:{%d - %s};", error->code, error->text.c_str());
            if (error->code == engine::os::kLocationErrorCancelled) return;
        }
        // The scripts always get the same six string fields, with zeroed coordinates and the
        // error's code and text.
        if (error && !location) {
            // No position: the error is the answer.
            std::string payload = jsonObjectOfStrings({{"berror", "true"},
                                                       {"longitude", "0.000000"},
                                                       {"latitude", "0.000000"},
                                                       {"code", std::to_string(error->code)},
                                                       {"address", "(null)"},
                                                       {"msg", error->text}});
            engine::log("QQQQQQQQQ:::::%s", payload.c_str());
            answerScripts(kCallLobbyFunc, {"onUpdateGPS", payload});
            return;
        }
        char longitude[64], latitude[64];
        // %f gives six decimals, for example 31.2 becomes "31.200000". The address is "(null)"
        // when no reverse geocode came.
        std::snprintf(longitude, sizeof(longitude), "%f", location->longitude);
        std::snprintf(latitude, sizeof(latitude), "%f", location->latitude);
        engine::log("location:%f   %f", location->latitude, location->longitude);
        if (regeocode) engine::log("reGeocode:%s", regeocode->formattedAddress.c_str());
        std::string payload = jsonObjectOfStrings({{"berror", "false"},
                                                   {"longitude", longitude},
                                                   {"latitude", latitude},
                                                   {"code", "0"},
                                                   {"address", regeocode ? regeocode->formattedAddress : "(null)"},
                                                   {"msg", "success"}});
        engine::log("QQQQQQQQQ:::::%s", payload.c_str());
        answerScripts(kCallLobbyFunc, {"onUpdateGPS", payload});
    });
}

void AppController::getAddressInLobby() { getAddress(); }

// ---------------------------------------------------------------------------------------
// WeChat login, share and pay

void AppController::sendWXLogin() {
    engine::os::SocialService::shared().getUserInfo(
        engine::os::SocialService::kPlatformWeChat, nullptr,
        [](const engine::os::SocialService::UserInfo& info, const std::string& error) {
            // On failure no answer is sent, so the scripts rely on their own time-out.
            if (!error.empty()) return;  // the scripts time out on their own
            // Tokens and the service's original response are never logged.
            engine::log("Wechat uid: %s", info.uid.c_str());
            engine::log("Wechat openid: %s", info.openid.c_str());
            engine::log("Wechat expiration: %s", info.expiration.c_str());
            engine::log("Wechat name: %s", info.name.c_str());
            engine::log("Wechat iconurl: %s", info.iconURL.c_str());
            engine::log("Wechat gender: %s", info.gender.c_str());
            {
                rapidjson::StringBuffer buffer;
                // A pretty-printed copy of five profile fields goes to the log only. The scripts
                // get a separate payload and the nickname as a third argument.
                rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
                writer.StartObject();
                const std::pair<const char*, const std::string*> fields[] = {
                    {"unionid", &info.uid}, {"openid", &info.openid}, {"nickname", &info.name},
                    {"sex", &info.gender},  {"headimgurl", &info.iconURL}};
                for (const auto& field : fields) {
                    writer.Key(field.first);
                    writer.String(field.second->data(), static_cast<rapidjson::SizeType>(field.second->size()));
                }
                writer.EndObject();
                engine::log("%s", buffer.GetString());
            }
            // The openid is kept in the user defaults before the scripts hear of the login.
            engine::os::UserDefaults::standard().setObject("openid", PlatformObject::string(info.openid));
            std::string payload = jsonObjectOfStrings({{"headimgurl", info.iconURL},
                                                       {"sex", info.gender},
                                                       {"unionid", info.uid},
                                                       {"openid", info.openid},
                                                       {"nickname", info.name}});
            engine::log("QQQQQQQQQ:::::%s", payload.c_str());
            answerScripts(kCallLoginFunc, {"onWXCode", payload, info.name});
        });
}

namespace {

int sceneOf(const PlatformObject& timeline) {
    // Only the value 1 selects the timeline scene; any other value, including a missing one,
    // selects a session.
    return timeline.intValue() == 1 ? engine::os::kSceneTimeline : engine::os::kSceneSession;
}

// The bundle image of that name (with its scale suffixes), as bytes; empty when none is there.
std::string bundleImage(const std::string& name) {
    const std::string base = os::mainBundleResourcePath() + name;
    for (const char* suffix : {".png", "@2x.png", "@3x.png", ".jpg"}) {
        bool ok = false;
        std::string bytes = readFile(base + suffix, 1u << 20, &ok);
        if (ok) return bytes;
    }
    engine::log("WeChat: no bundle image %s for the thumbnail", name.c_str());
    return std::string();
}

engine::os::PayRequest payRequestOf(const PlatformObject& order) {
    auto text = [&order](const char* key) {
        const PlatformObject* value = order.objectForKey(key);
        // A missing key gives an empty string, and a non-string value gives its description text.
        return value ? (value->isString() ? value->text() : value->description()) : std::string();
    };
    engine::os::PayRequest request;
    request.partnerId = text("partnerid");
    request.prepayId = text("prepayid");
    request.nonce = text("noncestr");
    const PlatformObject* stamp = order.objectForKey("timestamp");
    // A missing timestamp gives 0, and the value is cast to 32 bits.
    request.timeStamp = stamp ? static_cast<uint32_t>(stamp->longLongValue()) : 0;
    request.package = text("package");
    request.sign = text("sign");
    // The appid is only logged; the request carries no field for it.
    engine::log("appid=%s\npartid=%s\nprepayid=%s\nnoncestr=%s\ntimestamp=%ld\npackage=%s\nsign=%s",
                text("appid").c_str(), request.partnerId.c_str(), request.prepayId.c_str(), request.nonce.c_str(),
                static_cast<long>(request.timeStamp), request.package.c_str(), request.sign.c_str());
    return request;
}

}  // namespace

void AppController::WXShareTex(const std::string& pathOrURL, const PlatformObject& timeline) {
    const int scene = sceneOf(timeline);
    std::string bytes;
    // The "http" prefix also matches "https". The download is bounded by the share time-out and
    // the byte cap.
    if (startsWith(pathOrURL, "http")) {
        // A bounded wait: the image must come within the time-out and the size cap.
        std::string error;
        if (!engine::os::HttpSession::shared().getSync(pathOrURL, settings().shareImageTimeout,
                                                       settings().shareImageMaxBytes, &bytes, &error)) {
            engine::log("WeChat: the image to share did not come: %s", error.c_str());
            // The bytes are cleared on failure, and the share request below is still sent with
            // them empty.
            bytes.clear();
        }
        if (scene == engine::os::kSceneTimeline) engine::log("开头为字母B");
    } else {
        // The path comes from scripts: a relative one is a name the file layer looks up in the
        // app's folders (never one taken from the working directory), and only an image inside
        // them is shared.
        std::string path = pathOrURL;
        // Absolute paths are used as given. A relative one is looked up by fullPathForFilename,
        // and an empty result counts as refused.
        if (!path.empty() && path[0] != '/') {
            engine::FileUtils* files = engine::FileUtils::getInstance();
            path = files ? files->fullPathForFilename(pathOrURL) : std::string();
            if (path.empty()) engine::log("WXShareTex: no image file \"%s\" in the app's folders, refused", pathOrURL.c_str());
        }
        // The sandbox must permit the read, and the file is re-encoded as JPEG at quality 50
        // within the share byte cap.
        if (path.empty() || !engine::FileSandbox::permits(engine::FileSandbox::Access::READ, path, "WXShareTex") ||
            !encodeImageFile(path, settings().shareImageMaxBytes, false, 50, &bytes)) {
            engine::log("WeChat: the image file to share cannot be read");
            bytes.clear();
        }
        if (scene == engine::os::kSceneTimeline) engine::log("开头不为字母B");
    }
    engine::os::SendMessageRequest request;
    request.textMode = false;
    request.scene = scene;
    request.message.mediaObject = engine::os::MediaMessage::MediaObject::Image;
    request.message.imageBytes = std::move(bytes);
    engine::os::WeChatApi::shared().sendReq(request);
}

void AppController::WXSharetitle(const std::string& title, const std::string& description, const std::string& url,
                                 const PlatformObject& timeline) {
    engine::os::SendMessageRequest request;
    request.message.title = title;
    request.message.description = description;
    // The thumbnail is the bundle image named in the settings; it is empty when none of its
    // variants can be read.
    request.message.thumbnail = bundleImage(settings().shareThumbnail);
    request.message.mediaObject = engine::os::MediaMessage::MediaObject::WebPage;
    request.message.pageURL = url;
    request.textMode = false;
    request.scene = sceneOf(timeline);
    engine::os::WeChatApi::shared().sendReq(request);
}

void AppController::WXPay(const std::string& order) {
    PlatformObject parsed;
    engine::log("url:%s", order.c_str());
    // The order must parse to a dictionary. A nonzero retcode stops here, while a missing one is
    // treated as success.
    if (!PlatformObject::fromJSON(order, &parsed) || !parsed.isDictionary()) return;
    const PlatformObject* retcode = parsed.objectForKey("retcode");
    if (retcode && retcode->longLongValue() != 0) return;
    engine::os::WeChatApi::shared().sendReq(payRequestOf(parsed));
}

void AppController::onResp(const engine::os::WeChatResponse& response) {
    // Only pay responses raise an alert; other kinds are ignored here.
    if (response.kind != engine::os::WeChatResponse::Kind::Pay) return;
    engine::os::ui::Alert alert;
    alert.title = engine::os::ui::localizedString("支付结果");
    alert.message = engine::os::ui::localizedString(response.errorCode == 0 ? "支付结果：成功！" : "支付结果：失败");
    alert.buttons = {"OK"};
    alert.delegate = this;
    engine::os::ui::showAlert(alert);
    if (response.errorCode == 0) engine::log("支付成功－PaySuccess，retcode = %d", response.errorCode);
    else engine::log("错误，retcode = %d, retstr = %s", response.errorCode, response.errorText.c_str());
}

bool AppController::applicationOpenURL(const std::string& url, const engine::os::OpenURLOptions& options) {
    engine::os::SocialService::shared().handleOpenURL(url);
    // The social service always sees the URL first. A "safepay" host then returns true without
    // reaching WeChat.
    if (hostOf(url) == "safepay") return true;
    engine::os::WeChatApi& weChat = engine::os::WeChatApi::shared();
    // Pay returns from the configured bundle with "pay" in the URL go straight to WeChat. Any
    // other URL first makes the scripts check for a share reward.
    if (options.sourceApplication == settings().wechatBundleId && url.find("pay") != std::string::npos) {
        return weChat.handleOpenURL(url, this);
    }
    // Any other return (a share, or another app opening this one): the scripts check for a reward.
    answerScripts(kCallLobbyFunc, {"CheckShareFunc", "1"});
    return weChat.handleOpenURL(url, this);
}

bool AppController::applicationOpenURL(const std::string& url, const std::string&, const std::string&) {
    // This older entry does not notify the scripts: the social service is tried first, and WeChat
    // only when that one declines.
    if (engine::os::SocialService::shared().handleOpenURL(url)) return true;
    return engine::os::WeChatApi::shared().handleOpenURL(url, this);
}

// The sample pay flow: the order comes from the configured endpoint.
namespace {

// Returns an empty string once a pay request is sent, or error text for display. With no endpoint
// configured, no request is made.
std::string jumpToBizPay() {
    const std::string& endpoint = settings().paySampleURL;
    engine::log("url:%s", endpoint.c_str());
    if (endpoint.empty()) return "服务器返回错误";  // no endpoint is configured: no request
    std::string body, error;
    if (!engine::os::HttpSession::shared().getSync(endpoint, settings().paySampleTimeout, settings().paySampleMaxBytes,
                                                   &body, &error) ||
        body.empty()) {
        if (!error.empty()) engine::log("jumpToBizPay: %s", error.c_str());
        return "服务器返回错误";
    }
    PlatformObject order;
    if (!PlatformObject::fromJSON(body, &order) || !order.isDictionary()) return "服务器返回错误，未获取到json对象";
    const PlatformObject* retcode = order.objectForKey("retcode");
    // With a nonzero retcode the order's retmsg is returned as text, or an empty string when there
    // is none.
    if (retcode && retcode->longLongValue() != 0) {
        const PlatformObject* message = order.objectForKey("retmsg");
        return message ? message->isString() ? message->text() : message->description() : std::string();
    }
    engine::os::WeChatApi::shared().sendReq(payRequestOf(order));
    return std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Voice messages

VoiceService& AppController::voiceService() {
    static auto* service = new VoiceService();  // lives until the process ends
    return *service;
}

// The voice calls all go to the one VoiceService; stopRecord hands the scripts the string that
// stopVideo returns.
void AppController::startRecord() { voiceService().startVideo(); }

std::string AppController::stopRecord(const PlatformObject&) {
    std::string wait = voiceService().stopVideo();
    engine::log("qqqqqqqqqqqqqqqqqqqq%s", wait.c_str());
    return wait;
}

void AppController::playVoice(const std::string& base64) { voiceService().playVoiceData(base64); }

// ---------------------------------------------------------------------------------------

void AppController::registerClassMethods() {
    using engine::os::ClassMethod;
    engine::os::ServiceRegistry& registry = engine::os::ServiceRegistry::shared();
    // Each colon in a selector stands for one argument. For example,
    // "initSDK:weiXinSecret:vantaKey:quillKey:" has four colons for initSDK's four strings, and
    // "GetBatteryLv" has none.
    const std::pair<const char*, ClassMethod> controllerMethods[] = {
        {"GetBatteryLv", ClassMethod::of(&GetBatteryLv)},
        {"getAddress", ClassMethod::of(&getAddress)},
        {"getAddressInLobby", ClassMethod::of(&getAddressInLobby)},
        {"CopyClipper:", ClassMethod::of(&CopyClipper)},
        {"OpenUrl:", ClassMethod::of(&OpenUrl)},
        {"isWifi", ClassMethod::of(&isWifi)},
        {"initSDK:weiXinSecret:vantaKey:quillKey:", ClassMethod::of(&initSDK)},
        {"sendWXLogin", ClassMethod::of(&sendWXLogin)},
        {"WXShareTex:IsTimeLine:", ClassMethod::of(&WXShareTex)},
        {"WXSharetitle:description:url:IsTimeLine:", ClassMethod::of(&WXSharetitle)},
        {"WXPay:", ClassMethod::of(&WXPay)},
        {"startRecord", ClassMethod::of(&startRecord)},
        {"stopRecord:", ClassMethod::of(&stopRecord)},
        {"playVoice:", ClassMethod::of(&playVoice)},
    };
    // All of these are registered under the class name "AppController"; the two below go under
    // their own class names.
    for (const auto& method : controllerMethods) registry.registerClassMethod("AppController", method.first, method.second);
    registry.registerClassMethod("RootViewController", "pickImg:description:",
                                 ClassMethod::of(&RootViewController::pickImg));
    registry.registerClassMethod("WXApiRequestHandler", "jumpToBizPay", ClassMethod::of(&jumpToBizPay));
}

}  // namespace app
