#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/social/LocationServices.h"

namespace engine {
namespace os {

// The outside social-login and share service: it holds the WeChat registration and turns a WeChat
// authorisation into the user's profile. Main thread only.
class SocialService {
public:
    static constexpr int kPlatformWeChat = 1;

    // The user's profile as the service answers it.
    struct UserInfo {
        std::string uid;  // the WeChat union id
        std::string openid;
        std::string accessToken;
        std::string refreshToken;
        std::string expiration;
        std::string name;
        std::string iconURL;
        std::string gender;
        std::map<std::string, std::string> originalResponse;
    };
    // Called once, on the main thread: the profile when `error` is empty.
    using UserInfoCompletion = std::function<void(const UserInfo& info, const std::string& error)>;

    virtual ~SocialService() = default;

    virtual void setAppKey(const std::string& appKey) = 0;
    // A later registration of the same platform replaces the earlier one.
    virtual void registerPlatform(int platform, const std::string& appId, const std::string& appSecret,
                                  const std::string& redirectURL) = 0;
    // `presenter` is the presenting view controller; callers pass none.
    virtual void getUserInfo(int platform, void* presenter, UserInfoCompletion completion) = 0;
    // True when the service consumed the re-entry URL.
    virtual bool handleOpenURL(const std::string& url) = 0;

    // The process's service: by default one with no connection to the outside service, which keeps
    // what it is given and answers every user-information request with an error.
    static SocialService& shared();
    // Replaces it (tests); null restores the default. The caller keeps ownership.
    static void setShared(SocialService* service);
};

// A stand-in that records what it is given and lets a test complete the requests.
class RecordingSocialService : public SocialService {
public:
    struct Registration {
        std::string appId;
        std::string appSecret;
        std::string redirectURL;
    };

    void setAppKey(const std::string& appKey) override;
    void registerPlatform(int platform, const std::string& appId, const std::string& appSecret,
                          const std::string& redirectURL) override;
    void getUserInfo(int platform, void* presenter, UserInfoCompletion completion) override;
    bool handleOpenURL(const std::string& url) override;

    // Finishes the oldest waiting request. False when none waits.
    bool completeNext(const UserInfo& info, const std::string& error = std::string());

    std::string appKey;
    int appKeyCalls = 0;
    std::map<int, Registration> registrations;
    std::vector<std::string> calls;  // "setAppKey", "registerPlatform:<n>", "getUserInfo:<n>", "handleOpenURL"
    std::vector<std::string> openedURLs;
    bool consumeURLs = false;  // what handleOpenURL answers
    size_t pendingRequests() const { return _pending.size(); }

private:
    std::vector<UserInfoCompletion> _pending;
};

}  // namespace os
}  // namespace engine
