/*
 * Takes snapshots of the X cursor through XFixes and translates cursor theme names into standard
 * shape names. The constructor opens the connection and notes whether XFixes is there; both must
 * hold before readCursor asks the server for anything. Each read fetches the whole cursor, copies
 * it into the snapshot and frees the reply, so no read depends on an earlier one. The name lookup
 * is a plain table search that needs no display.
 */
#include "platform/x11/cursor_source_x11.h"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

struct XNameRow {
  const char* xName;
  const char* standard;
};

// Names of the common cursor themes (X core font names and the CSS names) for the shapes the
// peers know by name.
constexpr XNameRow kXNames[] = {
    {"left_ptr", "OCR_NORMAL"},        {"default", "OCR_NORMAL"},        {"arrow", "OCR_NORMAL"},
    {"top_left_arrow", "OCR_NORMAL"},  {"xterm", "OCR_IBEAM"},           {"text", "OCR_IBEAM"},
    {"ibeam", "OCR_IBEAM"},            {"watch", "OCR_WAIT"},            {"wait", "OCR_WAIT"},
    {"crosshair", "OCR_CROSS"},        {"cross", "OCR_CROSS"},           {"tcross", "OCR_CROSS"},
    {"up_arrow", "OCR_UP"},            {"sb_up_arrow", "OCR_UP"},        {"center_ptr", "OCR_UP"},
    {"bottom_right_corner", "OCR_SIZENWSE"}, {"top_left_corner", "OCR_SIZENWSE"},
    {"size_fdiag", "OCR_SIZENWSE"},    {"nwse-resize", "OCR_SIZENWSE"},  {"nw-resize", "OCR_SIZENWSE"},
    {"se-resize", "OCR_SIZENWSE"},     {"bottom_left_corner", "OCR_SIZENESW"},
    {"top_right_corner", "OCR_SIZENESW"}, {"size_bdiag", "OCR_SIZENESW"}, {"nesw-resize", "OCR_SIZENESW"},
    {"ne-resize", "OCR_SIZENESW"},     {"sw-resize", "OCR_SIZENESW"},    {"sb_h_double_arrow", "OCR_SIZEWE"},
    {"size_hor", "OCR_SIZEWE"},        {"ew-resize", "OCR_SIZEWE"},      {"col-resize", "OCR_SIZEWE"},
    {"left_side", "OCR_SIZEWE"},       {"right_side", "OCR_SIZEWE"},     {"e-resize", "OCR_SIZEWE"},
    {"w-resize", "OCR_SIZEWE"},        {"sb_v_double_arrow", "OCR_SIZENS"}, {"size_ver", "OCR_SIZENS"},
    {"ns-resize", "OCR_SIZENS"},       {"row-resize", "OCR_SIZENS"},     {"top_side", "OCR_SIZENS"},
    {"bottom_side", "OCR_SIZENS"},     {"n-resize", "OCR_SIZENS"},       {"s-resize", "OCR_SIZENS"},
    {"fleur", "OCR_SIZEALL"},          {"size_all", "OCR_SIZEALL"},      {"move", "OCR_SIZEALL"},
    {"all-scroll", "OCR_SIZEALL"},     {"crossed_circle", "OCR_NO"},     {"not-allowed", "OCR_NO"},
    {"forbidden", "OCR_NO"},           {"no-drop", "OCR_NO"},            {"circle", "OCR_NO"},
    {"hand2", "OCR_HAND"},             {"hand1", "OCR_HAND"},            {"hand", "OCR_HAND"},
    {"pointer", "OCR_HAND"},           {"pointing_hand", "OCR_HAND"},    {"left_ptr_watch", "OCR_APPSTARTING"},
    {"progress", "OCR_APPSTARTING"},   {"half-busy", "OCR_APPSTARTING"},
};

}  // namespace

// Names must match exactly, including case. For an unknown name the snapshot still carries the
// cursor's image, only without a standard name.
QString XCursorNameToStandardName(const QString& xName) {
  for (const XNameRow& row : kXNames)
    if (xName == QLatin1String(row.xName)) return QString::fromLatin1(row.standard);
  return {};
}

TX11CursorSource::TX11CursorSource(const QByteArray& display) {
  display_ = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
  // The object stays usable without a display: isAvailable() is then false and each read fails.
  if (!display_) return;
  int eventBase = 0, errorBase = 0;
  hasXFixes_ = XFixesQueryExtension(display_, &eventBase, &errorBase);
}

TX11CursorSource::~TX11CursorSource() {
  if (display_) XCloseDisplay(display_);
}

bool TX11CursorSource::readCursor(TCursorSnapshot& out) {
  if (!isAvailable()) return false;
  // The reply, with its pixels and its name, is released by the one XFree at the end, so whatever
  // is kept has to be copied before that.
  XFixesCursorImage* img = XFixesGetCursorImage(display_);
  if (!img) return false;
  // Cleared only once there is a new image, so a failed read leaves the caller's snapshot
  // untouched.
  out = TCursorSnapshot{};
  out.handle = TCursorHandle(img->cursor_serial);
  // This is where the hot spot lies on the screen; the image's top left corner is at x - xhot, y -
  // yhot.
  out.position = QPoint(img->x, img->y);
  out.standardName = img->name ? XCursorNameToStandardName(QString::fromLatin1(img->name)) : QString();
  QImage image(img->width, img->height, QImage::Format_ARGB32_Premultiplied);
  bool anyVisible = false;
  for (int y = 0; y < img->height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < img->width; ++x) {
      // Each pixel is a 32-bit premultiplied ARGB value stored in an unsigned long.
      const QRgb px = QRgb(img->pixels[y * img->width + x] & 0xFFFFFFFFu);
      line[x] = px;
      if (qAlpha(px) != 0) anyVisible = true;
    }
  }
  out.showing = anyVisible;
  out.iconInfo.xHotspot = img->xhot;
  out.iconInfo.yHotspot = img->yhot;
  // Undoes the premultiplication: a half transparent red stored as 0x80800000 becomes 0x80FF0000.
  out.iconInfo.hbmColor = image.convertToFormat(QImage::Format_ARGB32);
  XFree(img);
  return true;
}
