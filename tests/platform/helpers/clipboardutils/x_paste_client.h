#pragma once
// A program on an X display that pastes from the CLIPBOARD as file managers do: it asks the
// owner which formats it offers and then for one of them, and keeps its own event loop
// turning while the owner takes its time (`pump` runs between two looks at the X queue).
// It can also copy (take the CLIPBOARD with a text), as another program would.
// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

class XPasteClient {
 public:
  // What an owner answered to one request.
  struct Answer {
    bool answered = false;  // a SelectionNotify came within the limit
    bool refused = false;   // ... and it said no (no property)
    QByteArray data;
    QString type;
  };

  explicit XPasteClient(const QString& display = QString()) {
    const QByteArray name = display.toLocal8Bit();
    display_ = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    property_ = XInternAtom(display_, "MORVANE_TEST_PASTE", False);
  }
  ~XPasteClient() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  XPasteClient(const XPasteClient&) = delete;
  XPasteClient& operator=(const XPasteClient&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The CLIPBOARD's owner window, 0 when nobody holds it.
  unsigned long owner() const { return XGetSelectionOwner(display_, clipboard_); }

  // The formats the owner offers (empty when there is no owner or no answer).
  QStringList targets(int limitMs, const std::function<void()>& pump) {
    const Answer a = convert(QStringLiteral("TARGETS"), limitMs, pump, true);
    QStringList names;
    if (!a.answered || a.refused) return names;
    const auto* atoms = reinterpret_cast<const long*>(a.data.constData());
    for (qsizetype i = 0; i < a.data.size() / qsizetype(sizeof(long)); ++i) {
      char* n = XGetAtomName(display_, Atom(atoms[i]));
      if (n) {
        names << QString::fromLatin1(n);
        XFree(n);
      }
    }
    return names;
  }

  // Asks for `format` and waits up to limitMs for the owner's answer.
  Answer convert(const QString& format, int limitMs, const std::function<void()>& pump, bool atoms = false) {
    Answer a;
    const Atom target = XInternAtom(display_, format.toLatin1().constData(), False);
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(display_);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limitMs) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == SelectionRequest) refuse(e.xselectionrequest);
        if (e.type != SelectionNotify || e.xselection.selection != clipboard_) continue;
        a.answered = true;
        if (e.xselection.property == None) {
          a.refused = true;
          return a;
        }
        take(a, atoms);
        return a;
      }
      if (pump) pump();
    }
    return a;
  }

  // Copies a text as another program would: takes the CLIPBOARD (and refuses to give the text
  // to anyone, which a test of ownership does not need).
  bool copy() {
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    return owner() == window_;
  }

 private:
  void refuse(const XSelectionRequestEvent& r) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = r.requestor;
    answer.selection = r.selection;
    answer.target = r.target;
    answer.time = r.time;
    answer.property = None;
    XSendEvent(display_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(display_);
  }
  void take(Answer& a, bool atoms) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count,
                           &left, &data) == Success &&
        data) {
      const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format == 16 ? 2 : 1;
      a.data = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count) * unit);
      if (!atoms && type) {
        char* n = XGetAtomName(display_, type);
        if (n) {
          a.type = QString::fromLatin1(n);
          XFree(n);
        }
      }
    }
    if (data) XFree(data);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, property_ = 0;
};

}  // namespace testsupport
