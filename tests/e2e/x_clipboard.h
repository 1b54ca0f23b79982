#pragma once
// The CLIPBOARD selection of one of the pair's displays, as a program on it copies and pastes
// text: set() takes the selection with a text (answered from here while serve() or read()
// runs, as a program answers from its event loop), read() asks the owner for its text.
// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include "tests/e2e/installation_pair.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace e2e {

class XClipboard {
 public:
  explicit XClipboard(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData())) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    property_ = XInternAtom(display_, "MORVANE_E2E_PASTE", False);
  }
  ~XClipboard() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  XClipboard(const XClipboard&) = delete;
  XClipboard& operator=(const XClipboard&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Copies `text`: this side owns the CLIPBOARD from now on (false when the server refused).
  bool set(const QString& text) {
    text_ = text.toUtf8();
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
    return owned_;
  }
  // Whether this side still owns the CLIPBOARD (a program that copies takes it away).
  bool owns() {
    serve();
    return owned_;
  }

  // Answers what other programs asked of the text this side holds.
  void serve() {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      handle(e);
    }
  }

  // The CLIPBOARD's text as its owner gives it; empty when there is none or no answer came
  // within the limit.
  QString read(int limitMs = 2000) {
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, utf8_, property_, window_, CurrentTime);
    XFlush(display_);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limitMs) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != SelectionNotify || e.xselection.selection != clipboard_) {
          handle(e);
          continue;
        }
        if (e.xselection.property == 0) return {};  // no owner, or no text to give
        return takeProperty();
      }
      waitUntil([] { return false; }, 10);
    }
    return {};
  }

 private:
  void handle(XEvent& e) {
    if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
      owned_ = false;
      return;
    }
    if (e.type != SelectionRequest) return;
    const XSelectionRequestEvent& r = e.xselectionrequest;
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = r.requestor;
    answer.selection = r.selection;
    answer.target = r.target;
    answer.time = r.time;
    answer.property = 0;  // refused unless filled below
    const Atom property = r.property ? r.property : r.target;
    if (owned_ && r.selection == clipboard_) {
      if (r.target == targets_) {
        const Atom offered[] = {targets_, utf8_, XA_STRING};
        XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        answer.property = property;
      } else if (r.target == utf8_ || r.target == XA_STRING) {
        XChangeProperty(display_, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text_.constData()), int(text_.size()));
        answer.property = property;
      }
    }
    XSendEvent(display_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(display_);
  }

  QString takeProperty() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    QString text;
    if (XGetWindowProperty(display_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &left, &data) == Success &&
        data && format == 8)
      text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data) XFree(data);
    return text;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, targets_ = 0, property_ = 0;
  QByteArray text_;
  bool owned_ = false;
};

}  // namespace e2e
