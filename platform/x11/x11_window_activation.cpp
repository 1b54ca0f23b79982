#include "platform/x11/x11_window_activation.h"

#include <X11/Xlib.h>

#include <limits>
#include <mutex>

namespace {

// Xlib reports a request on a window that is gone through the process's error handler, which
// would end the program; during our calls errors are only noted.
std::mutex errorHandlerLock;  // guards the handler swap and errorSeen
bool errorSeen = false;

int noteError(Display*, XErrorEvent*) {
  errorSeen = true;
  return 0;
}

}  // namespace

bool X11ActivateWindow(uint64_t window, QString* error) {
  auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  if (window == 0 || window > std::numeric_limits<uint32_t>::max()) return fail(QStringLiteral("not a window"));
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail(QStringLiteral("no X display"));
  const Window target = Window(window);
  bool ok = false;
  QString reason;
  {
    std::lock_guard<std::mutex> lock(errorHandlerLock);
    errorSeen = false;
    XErrorHandler previous = XSetErrorHandler(noteError);
    XWindowAttributes attributes{};
    const Status found = XGetWindowAttributes(display, target, &attributes);
    XSync(display, False);
    if (!found || errorSeen) {
      reason = QStringLiteral("no such window");
    } else if (attributes.map_state != IsViewable) {
      reason = QStringLiteral("the window is not shown");
    } else {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.display = display;
      event.xclient.window = target;
      event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // source: a pager, i.e. the user asked for it
      event.xclient.data.l[1] = CurrentTime;
      event.xclient.data.l[2] = 0;
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
      XRaiseWindow(display, target);
      XSync(display, False);
      ok = !errorSeen;
      if (!ok) reason = QStringLiteral("the X server refused the request");
    }
    XSetErrorHandler(previous);
  }
  XCloseDisplay(display);
  return ok ? true : fail(reason);
}
