/*
 * Answers display questions and changes modes over one lazily opened X connection. Public calls
 * take the lock and then use the helpers ending in "Locked", which expect it to be held and must
 * not take it again. Listing modes also yields the output and CRTC that a mode change needs, so
 * testing, listing and applying share one lookup. Without a usable RandR the whole screen counts
 * as a single monitor named "default" with its current size as the only mode.
 */
#include "platform/display/display_backend_xrandr.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

#include <cmath>
#include <memory>

namespace {

// Pixel clock divided by the pixels of one full frame, blanking included: 148500000 / (2200 *
// 1125) gives 60. Double scan sends each line twice, and interlace sends half the lines per field,
// so the line total is adjusted first. Incomplete timings give 0 instead of a division by zero.
int refreshOf(const XRRModeInfo& m) {
  double vTotal = double(m.vTotal);
  if (m.modeFlags & RR_DoubleScan) vTotal *= 2;
  if (m.modeFlags & RR_Interlace) vTotal /= 2;
  if (m.hTotal == 0 || vTotal <= 0) return 0;
  return int(std::lround(double(m.dotClock) / (double(m.hTotal) * vTotal)));
}

// Outputs list their modes by id only; the timings are in the screen resources. The returned
// pointer points into res and is valid only as long as res is.
const XRRModeInfo* findMode(const XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i)
    if (res->modes[i].id == id) return &res->modes[i];
  return nullptr;
}

// The X calls return memory that needs its own matching free function. unique_ptr skips the
// deleter for null, so a failed query needs no special handling.
struct ResourcesDeleter {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputDeleter {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcDeleter {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using Output = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using Crtc = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

}  // namespace

std::shared_ptr<IDisplayBackend> CreateXRandrDisplayBackend(const QByteArray& displayName) {
  return std::make_shared<TXRandrDisplayBackend>(displayName);
}

TXRandrDisplayBackend::TXRandrDisplayBackend(const QByteArray& displayName) : displayName_(displayName) {}

TXRandrDisplayBackend::~TXRandrDisplayBackend() {
  std::lock_guard<std::mutex> lock(displayLock_);
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
}

// The caller holds displayLock_. A failed open is remembered, so later calls return null at once
// instead of trying to connect again.
Display* TXRandrDisplayBackend::displayLocked() {
  if (display_ || openFailed_) return display_;
  display_ = XOpenDisplay(displayName_.isEmpty() ? nullptr : displayName_.constData());
  if (!display_) {
    openFailed_ = true;
    return nullptr;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Monitor queries arrived with RandR 1.5, so an older server is treated as having no RandR at
  // all.
  hasRandr_ = XRRQueryExtension(display_, &eventBase, &errorBase) && XRRQueryVersion(display_, &major, &minor) &&
              (major > 1 || (major == 1 && minor >= 5));
  return display_;
}

QList<TDisplayMonitor> TXRandrDisplayBackend::readMonitorsLocked() {
  QList<TDisplayMonitor> list;
  Display* d = displayLocked();
  if (!d) return list;
  const Window root = DefaultRootWindow(d);
  int count = 0;
  // True asks for active monitors only. The order of the server's reply is kept as the monitor
  // order.
  XRRMonitorInfo* info = hasRandr_ ? XRRGetMonitors(d, root, True, &count) : nullptr;
  for (int i = 0; info && i < count; ++i) {
    TDisplayMonitor m;
    char* name = XGetAtomName(d, info[i].name);
    m.name = QString::fromUtf8(name ? name : "");
    if (name) XFree(name);
    m.geometry = QRect(info[i].x, info[i].y, info[i].width, info[i].height);
    m.primary = info[i].primary != 0;
    list << m;
  }
  if (info) XRRFreeMonitors(info);
  if (list.isEmpty()) {
    // A server without monitor information has one screen.
    TDisplayMonitor m;
    m.name = QStringLiteral("default");
    m.geometry = QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    m.primary = true;
    list << m;
  }
  return list;
}

QList<TDisplayMonitor> TXRandrDisplayBackend::monitors() {
  std::lock_guard<std::mutex> lock(displayLock_);
  const auto now = std::chrono::steady_clock::now();
  // The steady clock keeps the age right when the system time is changed.
  if (cacheValid_ && now - cachedAt_ < std::chrono::milliseconds(kMonitorCacheMs)) return cachedMonitors_;
  cachedMonitors_ = readMonitorsLocked();
  cachedAt_ = now;
  // An empty list is not cached, so the next call reads again.
  cacheValid_ = !cachedMonitors_.isEmpty();
  return cachedMonitors_;
}

// Collects the modes of every output that belongs to the named monitor. The out parameters may be
// null; otherwise they must be 0 on entry, because 0 marks them as not yet filled. They stay 0
// when the monitor has no outputs, which applyMode() takes as "cannot switch".
QList<TDisplayMode> TXRandrDisplayBackend::readModesLocked(const QString& monitorName, unsigned long* outputOut,
                                                          unsigned long* crtcOut) {
  QList<TDisplayMode> list;
  Display* d = displayLocked();
  if (!d) return list;
  // The depth belongs to the whole screen, so each listed mode carries the same value.
  const int depth = DefaultDepth(d, DefaultScreen(d));
  const Window root = DefaultRootWindow(d);
  // The monitor's outputs.
  std::vector<RROutput> outputs;
  QRect geometry;
  if (hasRandr_) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count);
    for (int i = 0; info && i < count; ++i) {
      char* name = XGetAtomName(d, info[i].name);
      const bool match = name && QString::fromUtf8(name) == monitorName;
      if (name) XFree(name);
      if (!match) continue;
      geometry = QRect(info[i].x, info[i].y, info[i].width, info[i].height);
      for (int o = 0; o < info[i].noutput; ++o) outputs.push_back(info[i].outputs[o]);
    }
    if (info) XRRFreeMonitors(info);
  }
  if (hasRandr_ && !outputs.empty()) {
    // The "Current" call returns what the server already knows, without probing the hardware for
    // changes, which can be slow.
    Resources res(XRRGetScreenResourcesCurrent(d, root));
    if (!res) return list;
    for (RROutput output : outputs) {
      Output out(XRRGetOutputInfo(d, res.get(), output));
      if (!out) continue;
      if (outputOut && !*outputOut) *outputOut = output;
      if (crtcOut && !*crtcOut) *crtcOut = out->crtc;
      for (int m = 0; m < out->nmode; ++m) {
        const XRRModeInfo* mode = findMode(res.get(), out->modes[m]);
        // An id without timings in the resources cannot be described, so it is left out.
        if (!mode) continue;
        list << TDisplayMode{int(mode->width), int(mode->height), refreshOf(*mode), depth};
      }
    }
    return list;
  }
  // A monitor without outputs of its own (or the whole screen): its current size only.
  if (geometry.isEmpty() && monitorName == QLatin1String("default"))
    geometry = QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
  // Refresh 0 marks the rate as unknown here. An unknown monitor name leaves the geometry empty
  // and so gives an empty list.
  if (!geometry.isEmpty()) list << TDisplayMode{geometry.width(), geometry.height(), 0, depth};
  return list;
}

QList<TDisplayMode> TXRandrDisplayBackend::modes(const QString& monitorName) {
  std::lock_guard<std::mutex> lock(displayLock_);
  return readModesLocked(monitorName, nullptr, nullptr);
}

bool TXRandrDisplayBackend::testMode(const QString& monitorName, const TDisplayMode& mode) {
  std::lock_guard<std::mutex> lock(displayLock_);
  Display* d = displayLocked();
  if (!d) return false;
  bool offered = false;
  // Only the size is compared, so a mode with a refresh rate that is not offered still passes.
  for (const TDisplayMode& m : readModesLocked(monitorName, nullptr, nullptr))
    if (m.width == mode.width && m.height == mode.height) offered = true;
  if (!offered) return false;
  if (!hasRandr_) return true;
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  // When the size limits cannot be read, being offered is enough.
  if (!XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minW, &minH, &maxW, &maxH)) return true;
  return mode.width <= maxW && mode.height <= maxH;
}

// Finds the monitor's output and CRTC, picks a mode id, and enlarges the screen if needed before
// switching the CRTC. The lock is held throughout, so other calls on this backend cannot use the
// connection between the steps.
bool TXRandrDisplayBackend::applyMode(const QString& monitorName, const TDisplayMode& mode) {
  std::lock_guard<std::mutex> lock(displayLock_);
  Display* d = displayLocked();
  if (!d || !hasRandr_) return false;
  const Window root = DefaultRootWindow(d);
  unsigned long output = 0, crtcId = 0;
  readModesLocked(monitorName, &output, &crtcId);
  if (!output || !crtcId) return false;
  Resources res(XRRGetScreenResourcesCurrent(d, root));
  if (!res) return false;
  RRMode chosen = 0;
  for (int i = 0; i < res->nmode; ++i) {
    const XRRModeInfo& m = res->modes[i];
    if (int(m.width) != mode.width || int(m.height) != mode.height) continue;
    Output out(XRRGetOutputInfo(d, res.get(), output));
    bool ofOutput = false;
    // The resources list the modes of all outputs together, so a matching size counts only if this
    // output offers that very id.
    for (int k = 0; out && k < out->nmode; ++k) ofOutput = ofOutput || out->modes[k] == m.id;
    if (!ofOutput) continue;
    // The first mode of the right size is the fallback, and one with the requested rate replaces
    // it. With 60 and 50 Hz listed in that order, asking for 50 ends at 50, while asking for 75 or
    // 0 keeps 60.
    if (!chosen || (mode.refreshHz && refreshOf(m) == mode.refreshHz)) chosen = m.id;
  }
  if (!chosen) return false;
  Crtc crtc(XRRGetCrtcInfo(d, res.get(), crtcId));
  if (!crtc) return false;
  // The screen must hold every CRTC at its new size before the change.
  int needW = crtc->x + mode.width, needH = crtc->y + mode.height;
  // For example, this CRTC at x 0 goes to 2560 wide while another at x 1920 is 1280 wide: the
  // screen needs max(2560, 3200) = 3200 pixels.
  for (int i = 0; i < res->ncrtc; ++i) {
    if (res->crtcs[i] == crtcId) continue;
    Crtc other(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
    // A CRTC without a mode is switched off and takes no space.
    if (!other || !other->mode) continue;
    needW = std::max(needW, other->x + int(other->width));
    needH = std::max(needH, other->y + int(other->height));
  }
  const int screen = DefaultScreen(d);
  const int curW = DisplayWidth(d, screen), curH = DisplayHeight(d, screen);
  auto setScreen = [&](int w, int h) {
    // The size in millimetres is scaled to keep the present DPI: 1080 pixels on 286 mm is about
    // 95.9, so a width of 2560 becomes 678 mm. With no physical height known, 96 is used.
    const double dpi = DisplayHeightMM(d, screen) > 0 ? 25.4 * curH / DisplayHeightMM(d, screen) : 96.0;
    XRRSetScreenSize(d, root, w, h, int(std::lround(25.4 * w / dpi)), int(std::lround(25.4 * h / dpi)));
  };
  // Growing comes first because the server refuses a CRTC that reaches beyond the screen.
  if (needW > curW || needH > curH) setScreen(std::max(needW, curW), std::max(needH, curH));
  // Position, rotation and the full output list are passed back unchanged, so outputs sharing this
  // CRTC stay attached.
  const Status status = XRRSetCrtcConfig(d, res.get(), crtcId, CurrentTime, crtc->x, crtc->y, chosen,
                                         crtc->rotation, crtc->outputs, crtc->noutput);
  // Shrinking waits for success: until the switch, the old mode may still need the larger screen.
  if (status == RRSetConfigSuccess && (needW < curW || needH < curH)) setScreen(needW, needH);
  XSync(d, False);
  // The cached geometry may no longer hold, even if the switch failed after the screen was
  // resized.
  cacheValid_ = false;
  return status == RRSetConfigSuccess;
}

bool TXRandrDisplayBackend::setMonitorPower(bool on) {
  std::lock_guard<std::mutex> lock(displayLock_);
  Display* d = displayLocked();
  if (!d) return false;
  int eventBase = 0, errorBase = 0;
  if (!DPMSQueryExtension(d, &eventBase, &errorBase) || !DPMSCapable(d)) return false;
  // A power level can be forced only while DPMS is enabled.
  DPMSEnable(d);
  const bool ok = DPMSForceLevel(d, on ? DPMSModeOn : DPMSModeOff);
  XSync(d, False);
  return ok;
}

bool TXRandrDisplayBackend::keyboardLayout(QString& layout, QString& variant) {
  std::lock_guard<std::mutex> lock(displayLock_);
  Display* d = displayLocked();
  if (!d) return false;
  // The rules names are five NUL-terminated texts: rules, model, layouts, variants, options.
  const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
  if (names == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 4096 bytes are read.
  if (XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return false;
  }
  // Layouts "us,de" and variants ",nodeadkeys" with group 1 give "de" and "nodeadkeys"; group 0
  // gives "us" and an empty variant.
  const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), int(count)).split('\0');
  XFree(data);
  if (parts.size() < 3) return false;
  // The group in use picks one of a comma-separated list.
  XkbStateRec state{};
  const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? int(state.group) : 0;
  const QList<QByteArray> layouts = parts.at(2).split(',');
  const QList<QByteArray> variants = parts.size() > 3 ? parts.at(3).split(',') : QList<QByteArray>();
  // A group beyond the list falls back to the first layout, while a missing variant becomes empty.
  layout = QString::fromLatin1(layouts.value(group, layouts.value(0))).trimmed();
  variant = QString::fromLatin1(variants.value(group)).trimmed();
  return !layout.isEmpty();
}
