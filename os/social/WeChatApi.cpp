/*
 * Provides the WeChat SDK entry point. It is a settable pointer that falls back to an absent
 * implementation, which logs and refuses requests and handles no URL. The recording double keeps
 * every request and, on a handled URL, drains its queued responses to the delegate.
 */
#include "os/social/WeChatApi.h"

#include "engine/foundation/Log.h"

namespace engine {
namespace os {

namespace {

class AbsentWeChatApi : public WeChatApi {
public:
    // Nothing is kept; the request is logged and refused.
    bool sendReq(const SendMessageRequest&) override {
        engine::log("WeChat: the WeChat app is not on this host; the share request is dropped");
        return false;
    }
    bool sendReq(const PayRequest&) override {
        engine::log("WeChat: the WeChat app is not on this host; the pay request is dropped");
        return false;
    }
    bool handleOpenURL(const std::string&, WeChatDelegate*) override { return false; }
};

WeChatApi* g_api = nullptr;

}  // namespace

WeChatApi& WeChatApi::shared() {
    // Never deleted, so no destructor runs at process exit.
    static AbsentWeChatApi* absent = new AbsentWeChatApi();  // lives until the process ends
    return g_api ? *g_api : *absent;
}

void WeChatApi::setShared(WeChatApi* api) { g_api = api; }

bool RecordingWeChatApi::sendReq(const SendMessageRequest& request) {
    shareRequests.push_back(request);
    return true;
}

bool RecordingWeChatApi::sendReq(const PayRequest& request) {
    payRequests.push_back(request);
    return true;
}

bool RecordingWeChatApi::handleOpenURL(const std::string& url, WeChatDelegate* delegate) {
    handledURLs.push_back(url);
    // The URL is recorded even when not handled, and the queued responses then wait for a later
    // URL.
    if (!handlesURLs) return false;
    // Every queued response is delivered in order. Each is popped even when the delegate is null,
    // so a null delegate discards them.
    while (!responses.empty()) {
        WeChatResponse response = responses.front();
        responses.pop_front();
        if (delegate) delegate->onResp(response);
    }
    return true;
}

}  // namespace os
}  // namespace engine
