#pragma once
// What a person does on one of the pair's displays, and what the test puts there: the
// top-level windows with their names and places, a click (focus first, as a window manager
// gives it to the window clicked), typing through XTest, the places of the accent-filled
// buttons in a grab, and a small window with a known two-colour pattern that records what
// is typed into it.
// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "tests/e2e/installation_pair.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace e2e {

// The colour of the programs' primary buttons (and of switches that are on).
constexpr QRgb kAccent = 0xF4430C;

// Polls `done` every `periodMs` (the event loop running meanwhile) until it holds or the
// limit passed: for checks that grab a screen, which a tight loop would repeat needlessly.
inline bool pollUntil(const std::function<bool()>& done, int limitMs, int periodMs = 100) {
  return testsupport::waitUntil(
      done, {.limit = std::chrono::milliseconds(limitMs), .step = [periodMs] { testsupport::runEventsFor(periodMs); }});
}

struct TopLevel {
  Window id = 0;
  QString name;
  QRect rect;  // on the root window
};

// A window can close between being listed and being asked about (a viewer or a question a
// person just closed): Xlib's default handler would end the whole test program on that error.
// The call that failed reports nothing found, which the callers take as "gone".
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The X pixel value of a colour on a display's default colour map (for windows the tests draw).
inline unsigned long colourPixel(Display* display, QRgb rgb) {
  XColor c{};
  c.red = quint16(qRed(rgb) * 257);
  c.green = quint16(qGreen(rgb) * 257);
  c.blue = quint16(qBlue(rgb) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &c);
  return c.pixel;
}

// One connection to a display, for input and for looking at its windows.
class DisplayDriver {
 public:
  explicit DisplayDriver(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData())) {
    XSetErrorHandler(ignoreXError);
  }
  ~DisplayDriver() {
    if (display_) XCloseDisplay(display_);
  }
  DisplayDriver(const DisplayDriver&) = delete;
  DisplayDriver& operator=(const DisplayDriver&) = delete;

  bool ok() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }
  Display* display() const { return display_; }
  QRect screen() const {
    const int s = DefaultScreen(display_);
    return QRect(0, 0, DisplayWidth(display_, s), DisplayHeight(display_, s));
  }

  // The mapped top-level windows, bottom first, with their names and places.
  QList<TopLevel> topLevels() const {
    QList<TopLevel> windows;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &rootReturn, &parent, &children, &count)) return windows;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
      TopLevel w;
      w.id = children[i];
      w.rect = QRect(a.x, a.y, a.width, a.height);
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        w.name = QString::fromUtf8(name);
        XFree(name);
      }
      windows << w;
    }
    if (children) XFree(children);
    return windows;
  }
  // The mapped top-level window `id` as it is now; nothing once it is gone.
  std::optional<TopLevel> window(Window id) const {
    for (const TopLevel& w : topLevels())
      if (w.id == id) return w;
    return std::nullopt;
  }
  // The largest mapped top-level window that is not among `before` and has at least `min`
  // in both directions (a menu or a tooltip is smaller): a window a program just opened.
  std::optional<TopLevel> newWindow(const QList<Window>& before, QSize min) const {
    std::optional<TopLevel> found;
    for (const TopLevel& w : topLevels()) {
      if (before.contains(w.id) || w.rect.width() < min.width() || w.rect.height() < min.height()) continue;
      if (!found || w.rect.width() * w.rect.height() > found->rect.width() * found->rect.height()) found = w;
    }
    return found;
  }
  QList<Window> windowIds() const {
    QList<Window> ids;
    for (const TopLevel& w : topLevels()) ids << w.id;
    return ids;
  }
  // Above the other windows, as a window manager shows a window that opens.
  void raise(Window id) {
    XRaiseWindow(display_, id);
    XSync(display_, False);
  }

  // A left click at a point of the root window. The window under it gets the keyboard
  // first, as a window manager gives it; there is none on these displays.
  void click(QPoint at, unsigned int button = 1) {
    XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
    XSync(display_, False);
    if (const Window top = topLevelAt(at)) {
      XSetInputFocus(display_, top, RevertToParent, CurrentTime);
      XSync(display_, False);
    }
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  // The display's one output switched to a mode of `size` (made when it has none), as a
  // person changes the resolution: the screen follows. False when the server refused.
  bool setOutputMode(QSize size) {
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* res = XRRGetScreenResources(display_, root);
    if (!res || res->noutput < 1 || res->ncrtc < 1) {
      if (res) XRRFreeScreenResources(res);
      return false;
    }
    RRMode mode = 0;
    for (int i = 0; i < res->nmode; ++i)
      if (int(res->modes[i].width) == size.width() && int(res->modes[i].height) == size.height()) mode = res->modes[i].id;
    if (!mode) {
      QByteArray name = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
      XRRModeInfo info{};
      info.width = unsigned(size.width());
      info.height = unsigned(size.height());
      info.hTotal = info.width;
      info.vTotal = info.height;
      info.dotClock = 60ul * info.hTotal * info.vTotal;
      info.name = name.data();
      info.nameLength = unsigned(name.size());
      mode = XRRCreateMode(display_, root, &info);
      XRRAddOutputMode(display_, res->outputs[0], mode);
    }
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, res, res->crtcs[0]);
    const Rotation rotation = crtc ? crtc->rotation : RR_Rotate_0;
    if (crtc) XRRFreeCrtcInfo(crtc);
    XGrabServer(display_);
    const Status status = XRRSetCrtcConfig(display_, res, res->crtcs[0], CurrentTime, 0, 0, mode, rotation,
                                           res->outputs, 1);
    const int s = DefaultScreen(display_);
    XRRSetScreenSize(display_, root, size.width(), size.height(),
                     DisplayWidthMM(display_, s) * size.width() / qMax(1, DisplayWidth(display_, s)),
                     DisplayHeightMM(display_, s) * size.height() / qMax(1, DisplayHeight(display_, s)));
    XUngrabServer(display_);
    XSync(display_, False);
    XRRFreeScreenResources(res);
    return status == RRSetConfigSuccess;
  }

  // A right click (a context menu) at a point of the root window.
  void rightClick(QPoint at) { click(at, 3); }
  // The window's close button, as a window manager passes it on: WM_DELETE_WINDOW.
  void close(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &e);
    XSync(display_, False);
  }
  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // Until no program holds the keyboard: a viewer that was in front keeps it until it has
  // noticed that another window has the focus, and keys typed before would go to the viewer.
  // The probe grab is made on the focused window itself, so the focus does not move.
  bool waitForFreeKeyboard(int limitMs = 20000) {
    return waitUntil([&] {
      Window focused = 0;
      int revert = 0;
      XGetInputFocus(display_, &focused, &revert);
      const Window on = focused > PointerRoot ? focused : DefaultRootWindow(display_);
      const int status = XGrabKeyboard(display_, on, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
      XSync(display_, False);
      return status == GrabSuccess;
    }, limitMs);
  }

  // One key, pressed and released, with Shift where the symbol needs it.
  bool tap(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (!code) return false;
    const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym && XkbKeycodeToKeysym(display_, code, 0, 1) == sym;
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    XSync(display_, False);
    return true;
  }
  // A key pressed while a modifier is held (Control+A, ...).
  bool chord(KeySym modifier, KeySym sym) {
    const KeyCode mod = XKeysymToKeycode(display_, modifier);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (!mod || !code) return false;
    XTestFakeKeyEvent(display_, mod, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XTestFakeKeyEvent(display_, mod, False, CurrentTime);
    XSync(display_, False);
    return true;
  }
  // Printable ASCII only, which is what the tests type.
  bool type(const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 0x20 || c.unicode() > 0x7E || !tap(KeySym(c.unicode()))) return false;
      // Key by key, as a person types: a burst can overtake the focus change it follows.
      waitUntil([] { return false; }, 15);
    }
    return true;
  }

  // A part of the screen as the X server holds it (24-bit colour).
  QImage grab(const QRect& rect) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x(), rect.y(), unsigned(rect.width()),
                              unsigned(rect.height()), AllPlanes, ZPixmap);
    QImage result;
    if (image && image->bits_per_pixel == 32)
      result = QImage(reinterpret_cast<const uchar*>(image->data), rect.width(), rect.height(), image->bytes_per_line,
                      QImage::Format_RGB32)
                   .copy();
    if (image) XDestroyImage(image);
    return result;
  }

 private:
  Window topLevelAt(QPoint at) const {
    const QList<TopLevel> all = topLevels();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
      if (it->rect.contains(at)) return it->id;
    return 0;
  }

  Display* display_ = nullptr;
};

// The bounding boxes of the areas filled with one colour (8-connected), largest first;
// areas smaller than minPixels are left out (anti-aliased edges, a text's accent).
inline QList<QRect> colourAreas(const QImage& image, QRgb colour, int minPixels = 60) {
  const int w = image.width(), h = image.height();
  std::vector<char> seen(size_t(w) * size_t(h), 0);
  auto is = [&](int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF); };
  QList<std::pair<int, QRect>> found;
  std::vector<QPoint> stack;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (seen[size_t(y) * w + x] || !is(x, y)) continue;
      int count = 0;
      QRect box(x, y, 1, 1);
      stack.assign(1, QPoint(x, y));
      seen[size_t(y) * w + x] = 1;
      while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        ++count;
        box = box.united(QRect(p, QSize(1, 1)));
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = p.x() + dx, ny = p.y() + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx] || !is(nx, ny)) continue;
            seen[size_t(ny) * w + nx] = 1;
            stack.emplace_back(nx, ny);
          }
      }
      if (count >= minPixels) found.append({count, box});
    }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  QList<QRect> boxes;
  for (const auto& f : found) boxes << f.second;
  return boxes;
}

// The line-edit boxes stacked above a point of a form, nearest first: the rows between
// pairs of runs that differ from the form's background, on a vertical line going up.
inline QList<QRect> boxesAbove(const QImage& image, QPoint from, int wanted) {
  QList<QRect> boxes;
  const QRgb background = image.pixel(from) & 0xFFFFFF;
  QList<std::pair<int, int>> runs;  // [bottom, top] of each run of frame rows
  int runBottom = -1;
  for (int y = from.y(); y >= 0 && runs.size() < wanted * 2; --y) {
    const bool frame = (image.pixel(from.x(), y) & 0xFFFFFF) != background;
    if (frame && runBottom < 0) runBottom = y;
    if (!frame && runBottom >= 0) {
      runs.append({runBottom, y + 1});
      runBottom = -1;
    }
  }
  for (int i = 0; i + 1 < runs.size(); i += 2) {
    const int bottom = runs[i].first, top = runs[i + 1].first;
    boxes << QRect(from.x(), top, 1, bottom - top + 1);
  }
  return boxes;
}

// A small window of the test on a display: its left half magenta, its right half cyan. It
// takes the keyboard when shown and keeps what is typed into it.
class PatternWindow {
 public:
  static constexpr QRgb kLeft = 0xFF00FF;
  static constexpr QRgb kRight = 0x00FFFF;

  PatternWindow(const QString& display, const QRect& rect) : display_(XOpenDisplay(display.toLatin1().constData())) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), rect.x(), rect.y(), unsigned(rect.width()),
                                  unsigned(rect.height()), 0, pixel(kLeft), pixel(kLeft));
    // Placed by the test, not by a window manager.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &a);
    XSelectInput(display_, window_, KeyPressMask | ExposureMask | StructureNotifyMask);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    size_ = rect.size();
    XMapRaised(display_, window_);
    XSync(display_, False);
    paint();
    drain();
  }
  ~PatternWindow() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  Window id() const { return window_; }
  // Above every other window, with the keyboard.
  void raiseAndFocus() {
    XRaiseWindow(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    paint();
  }
  // Everything typed into the window so far, read without waiting.
  QString typed() {
    drain();
    return text_;
  }

 private:
  unsigned long pixel(QRgb rgb) { return colourPixel(display_, rgb); }
  void paint() {
    XSetForeground(display_, gc_, pixel(kLeft));
    XFillRectangle(display_, window_, gc_, 0, 0, unsigned(size_.width() / 2), unsigned(size_.height()));
    XSetForeground(display_, gc_, pixel(kRight));
    XFillRectangle(display_, window_, gc_, size_.width() / 2, 0, unsigned(size_.width() - size_.width() / 2),
                   unsigned(size_.height()));
    XSync(display_, False);
  }
  void drain() {
    bool exposed = false;
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type == Expose || e.type == MapNotify) exposed = true;
      if (e.type != KeyPress) continue;
      char buffer[8] = {};
      KeySym sym = NoSymbol;
      if (XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr) > 0) text_ += QString::fromLatin1(buffer);
    }
    if (exposed) paint();
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  QSize size_;
  QString text_;
};

// Where a colour shows in an image: its share of the pixels and the centre of its pixels.
// Near colours count: the picture went through a video coder on its way.
struct ColourShare {
  double share = 0;
  QPointF centre;
};
inline ColourShare colourShare(const QImage& image, QRgb colour, int tolerance = 60) {
  ColourShare r;
  if (image.isNull()) return r;
  qint64 count = 0;
  double sx = 0, sy = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(colour)) < tolerance && std::abs(qGreen(p) - qGreen(colour)) < tolerance &&
          std::abs(qBlue(p) - qBlue(colour)) < tolerance) {
        ++count;
        sx += x;
        sy += y;
      }
    }
  const qint64 all = qint64((image.width() + 1) / 2) * ((image.height() + 1) / 2);
  r.share = all ? double(count) / double(all) : 0;
  if (count) r.centre = QPointF(sx / double(count), sy / double(count));
  return r;
}

}  // namespace e2e
