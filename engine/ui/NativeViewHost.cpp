/*
 * Finds the application's GL view, then derives from it the parent for native views and their
 * pixel scale, each with a fallback when there is no view.
 */
#include "engine/ui/NativeViewHost.h"

#include "engine/platform/Application.h"
#include "engine/platform/GLView.h"

namespace engine {

GLView* nativeViewHost() {
    Application* application = Application::getInstance();
    return application ? application->getView() : nullptr;
}

os::ui::View* nativeViewParent() {
    GLView* view = nativeViewHost();
    return view ? &view->overlay() : nullptr;
}

float nativeViewScale() {
    GLView* view = nativeViewHost();
    // A zero or negative factor falls back to 1, since callers divide pixel frames by this scale.
    return view && view->contentScaleFactor() > 0.0f ? view->contentScaleFactor() : 1.0f;
}

}  // namespace engine
