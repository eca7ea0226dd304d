/*
 * An event record handed to the assets manager's callback. The constructor copies the code, asset
 * id, message and two numeric codes, and takes a reference on the manager that the destructor
 * gives back. The progress getters ask that manager for its current values each time they are
 * called, and each returns 0 or false when the event was built without a manager.
 */
#include "engine/assets-manager/EventAssetsManagerEx.h"

#include <algorithm>

#include "engine/assets-manager/AssetsManagerEx.h"

namespace engine {
namespace extension {

EventAssetsManagerEx::EventAssetsManagerEx(const std::string& /*eventName*/, AssetsManagerEx* manager,
                                           const EventCode& code, const std::string& assetId,
                                           const std::string& message, int curleCode, int curlmCode)
    : _code(code),
      _manager(manager),
      _message(message),
      _assetId(assetId),
      _curleCode(curleCode),
      _curlmCode(curlmCode) {
    if (_manager) _manager->retain();
}

EventAssetsManagerEx::~EventAssetsManagerEx() {
    if (_manager) _manager->release();
}

bool EventAssetsManagerEx::isResuming() const { return _manager && _manager->isResuming(); }

float EventAssetsManagerEx::getPercent() const {
    // A total of zero or less returns 0 before any division. Otherwise the ratio is clamped, so
    // 150 of 100 bytes reports 1.0 and a negative count reports 0.
    if (!_manager || _manager->getTotalBytes() <= 0) return 0;
    const double ratio = _manager->getDownloadedBytes() / _manager->getTotalBytes();
    return static_cast<float>(std::min(1.0, std::max(0.0, ratio)));
}

float EventAssetsManagerEx::getPercentByFile() const {
    if (!_manager || _manager->getTotalFiles() <= 0) return 0;
    // The cast makes the division fractional: 3 of 4 files gives 0.75, where integer division
    // would give 0.
    const double ratio = static_cast<double>(_manager->getDownloadedFiles()) / _manager->getTotalFiles();
    return static_cast<float>(std::min(1.0, std::max(0.0, ratio)));
}

double EventAssetsManagerEx::getDownloadedBytes() const { return _manager ? _manager->getDownloadedBytes() : 0; }

double EventAssetsManagerEx::getTotalBytes() const { return _manager ? _manager->getTotalBytes() : 0; }

int EventAssetsManagerEx::getDownloadedFiles() const { return _manager ? _manager->getDownloadedFiles() : 0; }

int EventAssetsManagerEx::getTotalFiles() const { return _manager ? _manager->getTotalFiles() : 0; }

}  // namespace extension
}  // namespace engine
