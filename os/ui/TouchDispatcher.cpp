/*
 * Routes each screen finger either to the view it first came down on or, when no view takes it, to
 * the receiver under the views. touchesBegan hit-tests the root, records the finger against its
 * view with a fresh number in `_onViews`, and sends the begin in that view's points. Later steps
 * go through dispatch, which looks the finger up and re-derives its point from the view's current
 * place under the root. Touches never recorded are gathered and passed on together to `_under`.
 */
#include "os/ui/TouchDispatcher.h"

namespace engine {
namespace os {
namespace ui {

namespace {

// Whether `view` lies anywhere under `root`, found by address alone: a view that went away is
// never touched.
bool holds(const View& root, const View* view) {
    // Depth-first search through every level of subviews, comparing pointers only.
    for (const View* subview : root.subviews())
        if (subview == view || holds(*subview, view)) return true;
    return false;
}

}  // namespace

bool TouchDispatcher::locate(const View* view, float x, float y, float* viewX, float* viewY) const {
    // The root counts as under itself; any other view must still be found in the tree before its
    // superview chain is walked.
    if (view != &_root && !holds(_root, view)) return false;
    // Each frame origin is taken off on the way up to the root, e.g. root point (30, 40) in a view
    // at (10, 10) inside a subview at (5, 5) becomes (15, 25).
    for (const View* v = view; v != &_root; v = v->superview()) {
        x -= v->frame().x;
        y -= v->frame().y;
    }
    *viewX = x;
    *viewY = y;
    return true;
}

View* TouchDispatcher::viewAt(float x, float y, float* viewX, float* viewY) {
    View* view = _root.hitTest(x, y);
    float ownX = 0.0f, ownY = 0.0f;
    // The hit view's own point is found the same way later steps will find it.
    if (!view || !locate(view, x, y, &ownX, &ownY)) return nullptr;
    if (viewX) *viewX = ownX;
    if (viewY) *viewY = ownY;
    return view;
}

void TouchDispatcher::touchesBegan(const TouchSet& touches) {
    TouchSet under;
    for (Touch* touch : touches) {
        // A touch already on a view keeps its view and number.
        if (_onViews.count(touch)) continue;  // already down
        float x = 0.0f, y = 0.0f;
        View* view = viewAt(touch->x, touch->y, &x, &y);
        if (!view) {
            under.push_back(touch);
            continue;
        }
        const Finger finger{view, _nextNumber};
        // Wraps to 0 after the largest int, so numbers stay non-negative.
        _nextNumber = _nextNumber == 0x7fffffff ? 0 : _nextNumber + 1;
        _onViews[touch] = finger;
        view->touchBegan(ViewTouch{finger.number, x, y, touch->press});
    }
    // All touches that missed every view go to `_under` in one call.
    if (!under.empty()) _under.touchesBegan(under);
}

void TouchDispatcher::dispatch(const TouchSet& touches, Step step) {
    TouchSet under;
    for (Touch* touch : touches) {
        auto it = _onViews.find(touch);
        if (it == _onViews.end()) {
            under.push_back(touch);
            continue;
        }
        // Copied because the entry may be erased just below.
        const Finger finger = it->second;
        float x = 0.0f, y = 0.0f;
        // A view cleared by an earlier move never counts as on screen again.
        const bool onScreen = finger.view && locate(finger.view, touch->x, touch->y, &x, &y);
        // Ended and Cancelled drop the finger whether or not its view is still shown.
        if (step != Step::Moved) {
            _onViews.erase(it);
        } else if (!onScreen) {
            // The view left the screen under the finger: the finger stays its, to no one.
            it->second.view = nullptr;
        }
        // A dropped step reaches neither the view nor `_under`.
        if (!onScreen) continue;
        const ViewTouch onView{finger.number, x, y, touch->press};
        switch (step) {
            case Step::Moved: finger.view->touchMoved(onView); break;
            case Step::Ended: finger.view->touchEnded(onView); break;
            case Step::Cancelled: finger.view->touchCancelled(onView); break;
        }
    }
    // `_under` gets only touches that began off every view, with the same step.
    if (under.empty()) return;
    switch (step) {
        case Step::Moved: _under.touchesMoved(under); break;
        case Step::Ended: _under.touchesEnded(under); break;
        case Step::Cancelled: _under.touchesCancelled(under); break;
    }
}

void TouchDispatcher::touchesMoved(const TouchSet& touches) { dispatch(touches, Step::Moved); }
void TouchDispatcher::touchesEnded(const TouchSet& touches) { dispatch(touches, Step::Ended); }
void TouchDispatcher::touchesCancelled(const TouchSet& touches) { dispatch(touches, Step::Cancelled); }

}  // namespace ui
}  // namespace os
}  // namespace engine
