#pragma once
// A full-screen green window on the test's X server that has the focus: what a controller
// types on the host lands here, and where the host's pointer is can be read back.
// Include after the Qt headers (Xlib's macros clash with them) and before undefining any of
// Xlib's event names.

#include <QPoint>
#include <QString>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

class THostWindow {
 public:
  THostWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XColor green{};
    Colormap map = DefaultColormap(display_, screen);
    XParseColor(display_, map, "#00FF00", &green);
    XAllocColor(display_, map, &green);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                                  DisplayHeight(display_, screen), 0, green.pixel, green.pixel);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent e;
    do XNextEvent(display_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~THostWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Everything typed so far, read without waiting.
  QString typed() {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type != KeyPress) continue;
      char buffer[8] = {};
      KeySym sym = NoSymbol;
      if (XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr) > 0) text_ += QString::fromLatin1(buffer);
    }
    return text_;
  }
  // The pointer's position on the root window.
  QPoint pointer() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return QPoint(rootX, rootY);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  QString text_;
};
