/*
 * Keeps the installed desktop as one unowned pointer: null until set, replaced by each
 * setDesktopServices.
 */
#include "os/desktop/DesktopServices.h"

namespace engine {
namespace os {

namespace {
DesktopServices* g_desktop = nullptr;
}  // namespace

DesktopServices* desktopServices() { return g_desktop; }

void setDesktopServices(DesktopServices* desktop) { g_desktop = desktop; }

}  // namespace os
}  // namespace engine
