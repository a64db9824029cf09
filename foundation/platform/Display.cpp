/*
 * A QT_QPA_PLATFORM choice other than xcb needs no display server. Otherwise a trial connection to
 * the DISPLAY server is opened and dropped at once.
 */
#include "foundation/platform/Display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

// The first platform of a list such as "xcb;offscreen".
std::string ChosenWindowPlatform() {
    const char* value = std::getenv("QT_QPA_PLATFORM");
    if (value == nullptr) return "";
    const std::string list = value;
    return list.substr(0, list.find_first_of(";:"));
}

bool XDisplayAccepts() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    // xcb_connect hands back a connection object even when it fails, so the error is read from
    // that object and it is disconnected either way.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

}  // namespace

bool DisplayAvailable() {
    const std::string chosen = ChosenWindowPlatform();
    if (!chosen.empty() && chosen != "xcb") return true;
    return XDisplayAccepts();
}

}  // namespace platform
