#pragma once

// Where the native views (edit box, video players, web views) go: over the application's GL view.

namespace engine {

class GLView;

namespace os {
namespace ui {
class View;
}
}  // namespace os

// The application's GL view; null before there is an application.
GLView* nativeViewHost();
// The view the native views are added to (the GL view's overlay); null without a GL view.
os::ui::View* nativeViewParent();
// Pixels per point of the GL view; 1 without one.
float nativeViewScale();

}  // namespace engine
