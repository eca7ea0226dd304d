/*
 * Supplies the process's social-login service. It is a settable pointer that, when null, falls
 * back to an offline recorder. The offline recorder keeps keys and registrations but fails every
 * profile request at once. The recording double logs each call in order and queues profile
 * completions for a test to finish, oldest first, through completeNext.
 */
#include "os/social/SocialService.h"

namespace engine {
namespace os {

namespace {

// No outside service is reachable from this host: keys and registrations are kept, and every
// request for the user's profile fails.
class OfflineSocialService : public RecordingSocialService {
public:
    void getUserInfo(int platform, void* presenter, UserInfoCompletion completion) override {
        calls.push_back("getUserInfo:" + std::to_string(platform));
        // The completion runs synchronously inside getUserInfo, with an empty profile and a
        // non-empty error.
        if (completion) completion(UserInfo(), "the social-login service is not available on this host");
    }
};

// Not owned; set by setShared.
SocialService* g_service = nullptr;

}  // namespace

SocialService& SocialService::shared() {
    // Created on the first call and never deleted, even while a replacement is installed.
    static OfflineSocialService* offline = new OfflineSocialService();
    // Checked on each call, so setShared affects later shared() calls. References taken earlier
    // stay bound to the old service.
    return g_service ? *g_service : *offline;
}

void SocialService::setShared(SocialService* service) { g_service = service; }

void RecordingSocialService::setAppKey(const std::string& key) {
    appKey = key;
    ++appKeyCalls;
    calls.push_back("setAppKey");
}

void RecordingSocialService::registerPlatform(int platform, const std::string& appId, const std::string& appSecret,
                                              const std::string& redirectURL) {
    registrations[platform] = Registration{appId, appSecret, redirectURL};
    calls.push_back("registerPlatform:" + std::to_string(platform));
}

void RecordingSocialService::getUserInfo(int platform, void* presenter, UserInfoCompletion completion) {
    calls.push_back("getUserInfo:" + std::to_string(platform));
    // Nothing answers here; the completion waits for completeNext. A null completion is queued too
    // and is skipped there.
    _pending.push_back(std::move(completion));
}

bool RecordingSocialService::handleOpenURL(const std::string& url) {
    calls.push_back("handleOpenURL");
    openedURLs.push_back(url);
    // The URL is always recorded; the answer is only the consumeURLs flag.
    return consumeURLs;
}

bool RecordingSocialService::completeNext(const UserInfo& info, const std::string& error) {
    if (_pending.empty()) return false;
    UserInfoCompletion completion = std::move(_pending.front());
    // Removed before it is called, so a completion that starts another request sees the queue
    // without itself.
    _pending.erase(_pending.begin());
    if (completion) completion(info, error);
    return true;
}

}  // namespace os
}  // namespace engine
