#pragma once

#include <map>

#include "os/touch/Touch.h"
#include "os/ui/View.h"

namespace engine {
namespace os {
namespace ui {

// Sends each finger from the screen to what it came down on: the frontmost shown view under it that
// takes touches (see View::hitTest), in that view's own points, for the finger's whole life; or,
// when no such view is there, the receiver under the views (the game). Touch locations are in the
// root view's own points. Main thread only.
//
// A finger's view may leave the root (or go away) while the finger is down: the finger's later
// steps are then dropped, neither the view nor the game sees them.
class TouchDispatcher : public TouchReceiver {
public:
    TouchDispatcher(View& root, TouchReceiver& under) : _root(root), _under(under) {}

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

    // The view a finger coming down at (x, y), the root's points, would go to, with the point in
    // that view's own points; null when it would go to the receiver under the views.
    View* viewAt(float x, float y, float* viewX = nullptr, float* viewY = nullptr);
    // How many fingers are down on views.
    size_t fingersOnViews() const { return _onViews.size(); }

private:
    struct Finger {
        View* view = nullptr;
        int number = 0;
    };
    enum class Step { Moved, Ended, Cancelled };
    void dispatch(const TouchSet& touches, Step step);
    // Where (x, y) of the root lies in `view`'s points; false when the view is no longer under the root.
    bool locate(const View* view, float x, float y, float* viewX, float* viewY) const;

    View& _root;
    TouchReceiver& _under;
    std::map<const Touch*, Finger> _onViews;
    int _nextNumber = 0;
};

}  // namespace ui
}  // namespace os
}  // namespace engine
