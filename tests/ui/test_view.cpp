// Which view a finger lands on: the frontmost shown view that takes touches under the point, in
// the coordinates of each view's superview; hidden views and their subviews, views that let touches
// through and points outside a view (its edges included on the right and bottom) find nothing.

#include <gtest/gtest.h>

#include <string>

#include "os/ui/View.h"

using engine::os::ui::Rect;
using engine::os::ui::View;

namespace {

class TouchableView : public View {
public:
    TouchableView(const Rect& frame, bool takes) : View(frame), _takes(takes) {}
    bool takesTouches() const override { return _takes; }

private:
    bool _takes;
};

TEST(ViewHitTest, FindsTheFrontmostShownViewThatTakesTouches) {
    // root (0,0 300x300, lets touches through)
    //   back   (10,10 100x100, takes)
    //   panel  (50,50 200x200, lets through)
    //     front (20,20 50x50 in panel = 70,70 in root, takes)
    //   hidden (200,200 50x50, takes, hidden)
    TouchableView root({0, 0, 300, 300}, false);
    TouchableView back({10, 10, 100, 100}, true);
    TouchableView panel({50, 50, 200, 200}, false);
    TouchableView front({20, 20, 50, 50}, true);
    TouchableView hidden({200, 200, 50, 50}, true);
    root.addSubview(&back);
    root.addSubview(&panel);
    panel.addSubview(&front);
    root.addSubview(&hidden);
    hidden.setHidden(true);

    struct Case {
        const char* what;
        float x, y;
        View* expected;
    } cases[] = {
        {"on the back view only", 20, 20, &back},
        {"where the panel's subview covers the back view", 80, 80, &front},
        {"on the panel where it lets touches through, over the back view", 60, 60, &back},
        {"on the panel where it lets touches through, over nothing", 200, 120, nullptr},
        {"on a hidden view", 210, 210, nullptr},
        {"a view's right edge is outside it", 110, 20, nullptr},
        {"just inside its right edge", 109.9f, 20, &back},
        {"outside the root", 301, 5, nullptr},
        {"a negative point", -1, 5, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(root.hitTest(c.x, c.y), c.expected) << c.what;

    panel.setHidden(true);
    EXPECT_EQ(root.hitTest(80, 80), &back) << "a hidden superview hides its subviews from touches";
}

}  // namespace
