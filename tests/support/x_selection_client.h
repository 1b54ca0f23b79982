#pragma once
// One program's side of an X selection (the CLIPBOARD unless told otherwise), for tests that
// copy and paste on a display as the programs there do. It holds its own display connection
// and a small window of its own.
//
// As an owner it takes the selection with a set of formats ("targets") and their bytes, and
// answers what others ask for, "TARGETS" included, whenever its queue is looked at: serve(),
// owns(), and while it waits for an answer of its own, as a program answers from its event
// loop. Once another program takes the selection it refuses, as the owner it no longer is.
//
// As a requestor it asks the owner for one format and waits, bounded, for the answer to that
// request (a late answer to an earlier one of another format is not taken for it); `pump`
// runs between two looks at the X queue, for the work the waiting thread itself has to do.
// Data always goes in one property: neither these tests nor the programs they meet send
// anything large enough for the incremental (INCR) form. An answer that came in that form
// shows as type "INCR" rather than as data.
//
// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <poll.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

class XSelectionClient {
 public:
  // One format an owner gives, as 8-bit data of the format's own type.
  struct Offer {
    QString target;
    QByteArray data;
  };

  // What an owner answered to one request.
  struct Answer {
    bool answered = false;  // the owner (or the server, for a selection nobody owns) answered in time
    bool refused = false;   // ... and it said no (no property)
    QByteArray data;        // 32-bit items are Xlib's: one `long` each
    QString type;           // the property's type, e.g. "text/uri-list", "ATOM"
    int format = 0;         // 8, 16 or 32
  };

  // `display` empty: the one DISPLAY names.
  explicit XSelectionClient(const QString& display = QString(), const QString& selection = QStringLiteral("CLIPBOARD")) {
    const QByteArray name = display.toLocal8Bit();
    display_ = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = atom(selection);
    targets_ = atom(QStringLiteral("TARGETS"));
    property_ = atom(QStringLiteral("MORVANE_TEST_SELECTION"));
  }
  ~XSelectionClient() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  XSelectionClient(const XSelectionClient&) = delete;
  XSelectionClient& operator=(const XSelectionClient&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  Atom atom(const QString& name) const { return XInternAtom(display_, name.toLatin1().constData(), False); }
  QString atomName(Atom a) const {
    if (a == None) return {};
    char* n = XGetAtomName(display_, a);
    if (!n) return {};
    const QString name = QString::fromLatin1(n);
    XFree(n);
    return name;
  }

  // The selection's owner window as the server has it, 0 when nobody holds it.
  unsigned long owner() const { return XGetSelectionOwner(display_, selection_); }

  // Takes the selection with `offers`; false when the server did not give it. With none it is
  // held and everything asked for refused but "TARGETS", which then lists only itself.
  bool own(const QList<Offer>& offers) {
    offers_.clear();
    for (const Offer& o : offers) offers_.push_back({atom(o.target), o.data});
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XSync(display_, False);
    owned_ = owner() == window_;
    return owned_;
  }

  // Whether this side still holds the selection (another program's copy takes it away).
  bool owns() {
    serve();
    return owned_;
  }

  // Answers what others asked for until now. Events that are no part of the selection (a
  // drag-and-drop peer's client messages, say) go to `other` when given.
  void serve(const std::function<void(const XEvent&)>& other = {}) {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (!handle(e) && other) other(e);
    }
  }

  // Asks the owner for `target` and waits up to limitMs for its answer.
  Answer request(const QString& target, int limitMs, const std::function<void()>& pump = {}) {
    Answer a;
    const Atom wanted = atom(target);
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, selection_, wanted, property_, window_, CurrentTime);
    XFlush(display_);
    QElapsedTimer t;
    t.start();
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != SelectionNotify || e.xselection.requestor != window_ || e.xselection.selection != selection_ ||
            e.xselection.target != wanted) {
          handle(e);
          continue;
        }
        a.answered = true;
        if (e.xselection.property == None) {
          a.refused = true;
          return a;
        }
        take(e.xselection.property, a);
        return a;
      }
      if (t.elapsed() >= limitMs) return a;
      if (pump) pump();
      waitForEvents(5);
    }
  }

  // The formats the owner offers (empty when there is none or no answer came in time).
  QStringList targets(int limitMs, const std::function<void()>& pump = {}) {
    const Answer a = request(QStringLiteral("TARGETS"), limitMs, pump);
    QStringList names;
    if (!a.answered || a.refused || a.format != 32) return names;
    const auto* atoms = reinterpret_cast<const long*>(a.data.constData());
    for (qsizetype i = 0; i < a.data.size() / qsizetype(sizeof(long)); ++i) {
      const QString n = atomName(Atom(atoms[i]));
      if (!n.isEmpty()) names << n;
    }
    return names;
  }

 private:
  struct Held {
    Atom target;
    QByteArray data;
  };

  // True when `e` was the selection's business.
  bool handle(const XEvent& e) {
    if (e.type == SelectionClear && e.xselectionclear.window == window_ && e.xselectionclear.selection == selection_) {
      owned_ = false;
      return true;
    }
    if (e.type == SelectionRequest) {
      answer(e.xselectionrequest);
      return true;
    }
    return false;
  }

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;  // refused unless given below
    // A requestor of the old kind names no property: the target's name stands for it.
    const Atom property = r.property != None ? r.property : r.target;
    if (owned_ && r.selection == selection_) {
      if (r.target == targets_) {
        std::vector<Atom> offered{targets_};
        for (const Held& h : offers_) offered.push_back(h.target);
        XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
        reply.property = property;
      } else {
        for (const Held& h : offers_) {
          if (h.target != r.target) continue;
          XChangeProperty(display_, r.requestor, property, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(h.data.constData()), int(h.data.size()));
          reply.property = property;
          break;
        }
      }
    }
    XSendEvent(display_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // Reads the whole answer, however long, and deletes the property as the protocol asks.
  void take(Atom property, Answer& a) {
    long offset = 0;  // in 32-bit units, whatever the format
    for (;;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window_, property, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                             &count, &left, &data) != Success) {
        if (data) XFree(data);
        break;
      }
      a.format = format;
      a.type = atomName(type);
      const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format == 16 ? qsizetype(sizeof(short)) : 1;
      if (data) a.data.append(reinterpret_cast<const char*>(data), qsizetype(count) * unit);
      if (data) XFree(data);
      if (left == 0 || format == 0) break;
      offset += long(count) * (format / 8) / 4;
    }
    XDeleteProperty(display_, window_, property);
    XFlush(display_);
  }

  // Rests until the X connection has something to read or `ms` passed.
  void waitForEvents(int ms) {
    if (XPending(display_)) return;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, ms);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom selection_ = 0, targets_ = 0, property_ = 0;
  std::vector<Held> offers_;
  bool owned_ = false;
};

}  // namespace testsupport
