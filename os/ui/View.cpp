/*
 * Keeps the view tree's links consistent in both directions, finds the frontmost view taking
 * touches by walking subviews back to front in each one's own coordinates, and holds the single
 * first responder in a file-level pointer, telling the keyboard whenever it changes or its holder
 * is destroyed.
 */
#include "os/ui/View.h"

#include <algorithm>

#include "os/ui/Keyboard.h"

namespace engine {
namespace os {
namespace ui {

namespace {
View* g_firstResponder = nullptr;
}

View::~View() {
    if (g_firstResponder == this) {
        g_firstResponder = nullptr;
        Keyboard::shared().responderDestroyed(this);
    }
    removeFromSuperview();
    // Subviews are not deleted, only detached: they become roots still kept by whoever made them.
    for (View* subview : _subviews) subview->_superview = nullptr;
}

void View::addSubview(View* view) {
    // Adding this view or one of its ancestors would close a loop in the tree, so it is refused.
    if (!view || view == this || isDescendantOf(view)) return;
    view->removeFromSuperview();
    view->_superview = this;
    _subviews.push_back(view);
}

void View::removeFromSuperview() {
    if (!_superview) return;
    std::vector<View*>& siblings = _superview->_subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    _superview = nullptr;
}

bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->_superview)
        if (v == view) return true;
    return false;
}

View* View::hitTest(float x, float y) {
    if (_hidden || !(x >= 0.0f && y >= 0.0f && x < _frame.width && y < _frame.height)) return nullptr;
    for (auto it = _subviews.rbegin(); it != _subviews.rend(); ++it) {
        View* subview = *it;
        // A point at (30, 20) here lies at (20, 15) in a subview whose frame starts at (10, 5).
        if (View* hit = subview->hitTest(x - subview->_frame.x, y - subview->_frame.y)) return hit;
    }
    return takesTouches() ? this : nullptr;
}

View* View::firstResponder() { return g_firstResponder; }

bool View::becomeFirstResponder() {
    if (g_firstResponder == this) return true;
    if (!canBecomeFirstResponder()) return false;
    View* previous = g_firstResponder;
    g_firstResponder = this;
    if (previous) previous->didResignFirstResponder();
    didBecomeFirstResponder();
    Keyboard::shared().responderChanged(this);
    return true;
}

bool View::resignFirstResponder() {
    if (g_firstResponder != this) return false;
    g_firstResponder = nullptr;
    didResignFirstResponder();
    Keyboard::shared().responderChanged(nullptr);
    return true;
}

}  // namespace ui
}  // namespace os
}  // namespace engine
