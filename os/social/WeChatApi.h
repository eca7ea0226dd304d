#pragma once

// The WeChat app SDK: share and pay requests to the WeChat app, and the re-entry URL through which
// WeChat opens the game again, handed to a delegate that receives WeChat's responses (`onResp`).
// This host has no WeChat app: by default requests are refused with a log line and no URL is
// handled. Tests install the recording double, which keeps the requests and answers re-entry URLs
// with the responses they queue. Main thread only.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace engine {
namespace os {

// WeChat scenes.
constexpr int kWXSceneSession = 0;
constexpr int kWXSceneTimeline = 1;

// A media message: title, description, thumbnail bytes and one media object (image bytes or a web
// page address).
struct WXMediaMessage {
    enum class MediaKind { None, Image, Webpage };
    std::string title;
    std::string description;
    std::string thumbData;
    MediaKind mediaKind = MediaKind::None;
    std::string imageData;   // Image
    std::string webpageUrl;  // Webpage
};

struct SendMessageToWXReq {
    bool bText = false;
    std::string text;
    WXMediaMessage message;
    int scene = kWXSceneSession;
};

struct PayReq {
    std::string partnerId;
    std::string prepayId;
    std::string nonceStr;
    uint32_t timeStamp = 0;
    std::string package;
    std::string sign;
};

// A response of WeChat. Pay responses have kind Pay.
struct WXBaseResp {
    enum class Kind { SendMessage, Pay, Other };
    Kind kind = Kind::Other;
    int errCode = 0;
    std::string errStr;
};

class WXApiDelegate {
public:
    virtual ~WXApiDelegate() = default;
    virtual void onResp(const WXBaseResp& response) = 0;
};

class WeChatApi {
public:
    virtual ~WeChatApi() = default;

    // True when WeChat accepted the request.
    virtual bool sendReq(const SendMessageToWXReq& request) = 0;
    virtual bool sendReq(const PayReq& request) = 0;
    // True when the URL was WeChat's; its responses go to the delegate.
    virtual bool handleOpenURL(const std::string& url, WXApiDelegate* delegate) = 0;

    static WeChatApi& shared();
    // Replaces it (tests); null restores the default. The caller keeps ownership.
    static void setShared(WeChatApi* api);
};

// Keeps every request; a re-entry URL is handled (answered `handlesURLs`) and delivers the queued
// responses to the delegate.
class RecordingWeChatApi : public WeChatApi {
public:
    bool sendReq(const SendMessageToWXReq& request) override;
    bool sendReq(const PayReq& request) override;
    bool handleOpenURL(const std::string& url, WXApiDelegate* delegate) override;

    std::vector<SendMessageToWXReq> shareRequests;
    std::vector<PayReq> payRequests;
    std::vector<std::string> handledURLs;
    bool handlesURLs = true;
    std::deque<WXBaseResp> responses;  // delivered at the next handled URL
};

}  // namespace os
}  // namespace engine
