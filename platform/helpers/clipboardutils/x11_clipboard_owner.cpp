/*
 * Holds the X CLIPBOARD through a private connection and an unmapped window, and turns X events
 * into the callbacks OnRequest and OnLost. Open must come first, then Take; from there readEvents
 * drains the queue, and handleRequest answers the fixed targets itself or passes the request on.
 * An accepted request may be answered much later, because Request carries all that the reply
 * needs. Each reply ends in notify, with a property for data or None for a refusal. owned_ and
 * ownedSince_ decide which requests are served.
 */
#include "platform/helpers/clipboardutils/x11_clipboard_owner.h"

#include <QSocketNotifier>
#include <QTimer>

#include "foundation/pipe_protocol.h"

// Xlib's macros clash with Qt's names: after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace ClipboardUtils {

namespace {

// The header keeps the connection as void* so that its users need no Xlib include.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// A requesting window may be gone by the time a slow paste answers it; Xlib's default
// handler would end the program for that.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

TX11ClipboardOwner::TX11ClipboardOwner(QObject* parent) : QObject(parent) {}

TX11ClipboardOwner::~TX11ClipboardOwner() {
  if (!display_) return;
  Release();
  XDestroyWindow(dpy(display_), Window(window_));
  XCloseDisplay(dpy(display_));
}

bool TX11ClipboardOwner::Open(const QString& display, QString* error) {
  const QByteArray name = display.toLocal8Bit();
  // A null name makes Xlib use $DISPLAY.
  Display* d = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
  if (!d) {
    if (error) *error = QStringLiteral("cannot open the display ") + (display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display);
    return false;
  }
  // Xlib has one error handler per process, so this covers every X connection in the program.
  XSetErrorHandler(ignoreXError);
  display_ = d;
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  // serverTime waits for a property event on this window; without this mask it would block
  // forever.
  XSelectInput(d, Window(window_), PropertyChangeMask);
  clipboard_ = XInternAtom(d, "CLIPBOARD", False);
  targets_ = XInternAtom(d, "TARGETS", False);
  timestamp_ = XInternAtom(d, "TIMESTAMP", False);
  multiple_ = XInternAtom(d, "MULTIPLE", False);
  marker_ = XInternAtom(d, PipeProtocol::kClipboardMarkerFormat, False);
  atomType_ = XA_ATOM;
  integer_ = XA_INTEGER;
  stampProperty_ = XInternAtom(d, "MORVANE_CLIPBOARD_UTILS_TIME", False);
  notifier_ = new QSocketNotifier(ConnectionNumber(d), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
  return true;
}

unsigned long TX11ClipboardOwner::serverTime() {
  // The time of a change to our own window: a real server time, as owners are asked to use.
  Display* d = dpy(display_);
  // Appending zero bytes leaves the property's content alone but still makes the server send a
  // PropertyNotify with its time. XWindowEvent takes only that event; others stay queued.
  const unsigned char none = 0;
  XChangeProperty(d, Window(window_), Atom(stampProperty_), XA_STRING, 8, PropModeAppend, &none, 0);
  XEvent e;
  XWindowEvent(d, Window(window_), PropertyChangeMask, &e);
  return e.xproperty.time;
}

bool TX11ClipboardOwner::Take(QString* error) {
  if (!display_) {
    if (error) *error = QStringLiteral("no display");
    return false;
  }
  Display* d = dpy(display_);
  ownedSince_ = serverTime();
  XSetSelectionOwner(d, Atom(clipboard_), Window(window_), Time(ownedSince_));
  // XSetSelectionOwner reports no failure, so asking for the owner is the only way to learn
  // whether it worked.
  owned_ = XGetSelectionOwner(d, Atom(clipboard_)) == Window(window_);
  if (!owned_ && error) *error = QStringLiteral("the X server gave the CLIPBOARD to another program");
  // Events queued during the round trips are read from the event loop, so no callback runs inside
  // Take.
  QTimer::singleShot(0, this, [this] { readEvents(); });
  return owned_;
}

void TX11ClipboardOwner::Release() {
  if (!display_ || !owned_) return;
  Display* d = dpy(display_);
  // Cleared first, so the SelectionClear caused by our own release is skipped in readEvents and
  // does not raise OnLost.
  owned_ = false;
  // Only while it is still ours: another program's copy is never taken away.
  if (XGetSelectionOwner(d, Atom(clipboard_)) == Window(window_))
    XSetSelectionOwner(d, Atom(clipboard_), None, Time(ownedSince_));
  // Waits until the server has processed the release; False keeps the queued events.
  XSync(d, False);
  readQueuedEventsLater();
}

void TX11ClipboardOwner::readEvents() {
  if (!display_) return;
  Display* d = dpy(display_);
  // Loops until nothing is left, because the notifier does not fire for events Xlib has already
  // read from the socket.
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionClear && e.xselectionclear.selection == Atom(clipboard_)) {
      if (!owned_) continue;
      // Set before OnLost, so a Release called from that callback returns at once.
      owned_ = false;
      if (OnLost) OnLost();
    } else if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      // Old clients may send no property; by convention the target's atom then names it.
      handleRequest(Request{r.requestor, r.selection, r.target, r.property ? r.property : r.target, r.time});
    }
  }
}

// With ownedSince_ at 5000, a request stamped 4990 is refused, while one stamped CurrentTime (0)
// passes as having no known time.
void TX11ClipboardOwner::handleRequest(const Request& request) {
  Display* d = dpy(display_);
  // A request from before we took the selection, or after we gave it up, is not ours to serve.
  if (!owned_ || request.selection != clipboard_ || (request.time != CurrentTime && request.time < ownedSince_)) {
    Refuse(request);
    return;
  }
  if (request.target == targets_) {
    // Two formats give five atoms. Xlib expects 32-bit property items as C longs, which Atom
    // already is, so the list's buffer can be passed directly.
    QList<Atom> offered{Atom(targets_), Atom(timestamp_), Atom(marker_)};
    for (const QString& f : formats_) offered.append(XInternAtom(d, f.toLatin1().constData(), False));
    XChangeProperty(d, Window(request.requestor), Atom(request.property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered.constData()), int(offered.size()));
    notify(request, request.property);
    return;
  }
  if (request.target == timestamp_) {
    // A long for the same reason, even where long has 64 bits.
    const long stamp = long(ownedSince_);
    XChangeProperty(d, Window(request.requestor), Atom(request.property), XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    notify(request, request.property);
    return;
  }
  if (request.target == marker_) {
    Answer(request, QByteArray());
    return;
  }
  // formats_ holds names, so the atom is turned back into one; Xlib allocated the string, hence
  // XFree.
  char* name = XGetAtomName(d, Atom(request.target));
  const QString format = name ? QString::fromLatin1(name) : QString();
  if (name) XFree(name);
  if (!formats_.contains(format) || !OnRequest) {
    Refuse(request);
    return;
  }
  OnRequest(request, format);
}

bool TX11ClipboardOwner::Answer(const Request& request, const QByteArray& data) {
  if (!display_) return false;
  Display* d = dpy(display_);
  // One property of 8-bit data: a list of paths stays far below the request limit; more
  // would need the incremental transfer, which a file list never needs.
  const long limit = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  // The limit counts 4-byte units: 65535 units allow 262140 - 1024 = 261116 bytes, the 1024
  // leaving room for the request's own header.
  if (data.size() > limit * 4 - 1024) {
    if (OnLog) OnLog(QStringLiteral("[TX11ClipboardOwner.Answer] answer of %1 bytes too large, refused").arg(data.size()));
    Refuse(request);
    return false;
  }
  // The data must be in place before notify, since the requestor reads the property as soon as it
  // gets the event.
  XChangeProperty(d, Window(request.requestor), Atom(request.property), Atom(request.target), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.constData()), int(data.size()));
  notify(request, request.property);
  return true;
}

void TX11ClipboardOwner::Refuse(const Request& request) {
  if (!display_) return;
  notify(request, None);
}

// Selection, target and time are echoed unchanged so the requestor can match the reply to its
// request.
void TX11ClipboardOwner::notify(const Request& request, unsigned long property) {
  Display* d = dpy(display_);
  XSelectionEvent answer{};
  answer.type = SelectionNotify;
  answer.display = d;
  answer.requestor = Window(request.requestor);
  answer.selection = Atom(request.selection);
  answer.target = Atom(request.target);
  answer.property = Atom(property);
  answer.time = Time(request.time);
  XSendEvent(d, Window(request.requestor), False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
  // Sends the reply now instead of leaving it in Xlib's output buffer until some later call.
  XFlush(d);
  readQueuedEventsLater();
}

void TX11ClipboardOwner::readQueuedEventsLater() {
  // QueuedAlready only counts what Xlib holds, without touching the socket.
  if (!display_ || XEventsQueued(dpy(display_), QueuedAlready) == 0) return;
  QTimer::singleShot(0, this, [this] { readEvents(); });
}

}  // namespace ClipboardUtils
