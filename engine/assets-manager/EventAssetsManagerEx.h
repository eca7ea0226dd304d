#pragma once

// The record the assets manager hands to its event callback for every step of a check or an
// update: a code, the asset concerned, a message and two numeric codes, plus the manager's live
// progress, read when asked. An event holds a reference on its manager, so it stays usable for
// as long as it is kept.

#include <string>

#include "engine/foundation/Ref.h"

namespace engine {
namespace extension {

class AssetsManagerEx;

class EventAssetsManagerEx : public Ref {
public:
    enum class EventCode {
        ERROR_NO_LOCAL_MANIFEST = 0,
        ERROR_DOWNLOAD_MANIFEST = 1,
        ERROR_PARSE_MANIFEST = 2,
        NEW_VERSION_FOUND = 3,
        ALREADY_UP_TO_DATE = 4,
        UPDATE_PROGRESSION = 5,
        ASSET_UPDATED = 6,
        ERROR_UPDATING = 7,
        UPDATE_FINISHED = 8,
        UPDATE_FAILED = 9,
        ERROR_DECOMPRESS = 10,
    };

    // The event name is not kept.
    EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, const EventCode& code,
                         const std::string& assetId = "", const std::string& message = "", int curleCode = 0,
                         int curlmCode = 0);
    ~EventAssetsManagerEx() override;

    EventCode getEventCode() const { return _code; }
    AssetsManagerEx* getAssetsManagerEx() const { return _manager; }
    const std::string& getAssetId() const { return _assetId; }
    const std::string& getMessage() const { return _message; }
    int getCURLECode() const { return _curleCode; }
    int getCURLMCode() const { return _curlmCode; }

    // Live values of the manager (0 when the event has none).
    bool isResuming() const;
    // Fractions from 0 to 1; 0 while the total is 0.
    float getPercent() const;
    float getPercentByFile() const;
    double getDownloadedBytes() const;
    double getTotalBytes() const;
    int getDownloadedFiles() const;
    int getTotalFiles() const;

private:
    EventCode _code;
    AssetsManagerEx* _manager;
    std::string _message;
    std::string _assetId;
    int _curleCode;
    int _curlmCode;
};

}  // namespace extension
}  // namespace engine
