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

// The scene a message goes to: a chat session or the WeChat timeline.
constexpr int kSceneSession = 0;
constexpr int kSceneTimeline = 1;

// A media message: title, description, thumbnail bytes and one media object (an image object with
// its bytes, or a web-page object with its page URL).
struct MediaMessage {
    enum class MediaObject { None, Image, WebPage };
    std::string title;
    std::string description;
    std::string thumbnail;
    MediaObject mediaObject = MediaObject::None;
    std::string imageBytes;  // Image
    std::string pageURL;     // WebPage
};

// A send-message request: the message, text mode (off for media messages) and the scene.
struct SendMessageRequest {
    bool textMode = false;
    MediaMessage message;
    int scene = kSceneSession;
};

// A pay request, from the fields of a pay order.
struct PayRequest {
    std::string partnerId;
    std::string prepayId;
    std::string nonce;
    uint32_t timeStamp = 0;
    std::string package;
    std::string sign;
};

// A response of WeChat: its kind, an error code (0 = success) and an error text.
struct WeChatResponse {
    enum class Kind { SendMessage, Pay, Other };
    Kind kind = Kind::Other;
    int errorCode = 0;
    std::string errorText;
};

// Receives WeChat's responses to the requests (`onResp`).
class WeChatDelegate {
public:
    virtual ~WeChatDelegate() = default;
    virtual void onResp(const WeChatResponse& response) = 0;
};

class WeChatApi {
public:
    virtual ~WeChatApi() = default;

    // True when WeChat accepted the request.
    virtual bool sendReq(const SendMessageRequest& request) = 0;
    virtual bool sendReq(const PayRequest& request) = 0;
    // True when the URL was WeChat's; its responses go to the delegate.
    virtual bool handleOpenURL(const std::string& url, WeChatDelegate* delegate) = 0;

    static WeChatApi& shared();
    // Replaces it (tests); null restores the default. The caller keeps ownership.
    static void setShared(WeChatApi* api);
};

// Keeps every request; a re-entry URL is handled (answered `handlesURLs`) and delivers the queued
// responses to the delegate.
class RecordingWeChatApi : public WeChatApi {
public:
    bool sendReq(const SendMessageRequest& request) override;
    bool sendReq(const PayRequest& request) override;
    bool handleOpenURL(const std::string& url, WeChatDelegate* delegate) override;

    std::vector<SendMessageRequest> shareRequests;
    std::vector<PayRequest> payRequests;
    std::vector<std::string> handledURLs;
    bool handlesURLs = true;
    std::deque<WeChatResponse> responses;  // delivered at the next handled URL
};

}  // namespace os
}  // namespace engine
