// Asks a top-level window to close the way a window manager does when the user presses the
// title bar's close button or the close key: a WM_PROTOCOLS client message holding
// WM_DELETE_WINDOW, sent to the window itself. The end-to-end journeys use it to close the real
// window from outside the page (under Xvfb no window manager runs to do it).
//
//   kavrel-window-close WINDOW_ID        (e.g. 0x1a00003, as xwininfo prints it)
//
// Exit code 0 when the message was sent, 1 on a usage or display error, 2 when the window does
// not take WM_DELETE_WINDOW (it lists no such protocol, or it is gone).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0; // a window gone meanwhile shows as a failed property read
}

// Whether the window lists WM_DELETE_WINDOW among its WM_PROTOCOLS: only then does a window
// manager send the message (else it destroys the window).
bool takes_delete_window(Display* display, Window window, Atom delete_window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count)) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < count; ++i) {
        found = found || protocols[i] == delete_window;
    }
    XFree(protocols);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavrel-window-close WINDOW_ID\n");
        return 1;
    }
    char* end = nullptr;
    unsigned long id = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || id == 0) {
        std::fprintf(stderr, "kavrel-window-close: not a window id: %s\n", argv[1]);
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "kavrel-window-close: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    auto window = static_cast<Window>(id);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (!takes_delete_window(display, window, delete_window)) {
        std::fprintf(stderr, "kavrel-window-close: window %s takes no WM_DELETE_WINDOW\n", argv[1]);
        XCloseDisplay(display);
        return 2;
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
