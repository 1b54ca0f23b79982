/*
 * Turns what the display backend reports into monitor records, and writes and reads the resolution
 * list and the cursor packet. BuildMonitorList supplies the modes that ScreenResolutionsOf
 * numbers; JoinScreenResolutions writes those entries as text and ParseScreenResolutions reads
 * them back. An id is only a position in DisplayModes, so it has meaning only against a list in
 * the same order. No state is kept between calls.
 */
#include "engine/session/monitor_list.h"

#include "engine/session/text_command.h"
#include "platform/display/display_backend.h"

#include <algorithm>

namespace {
constexpr int kCursorNameBytes = 6;
constexpr int kHotspotBytes = 4;
// 6 + 4 + 1 = 11, so a packet needs at least one image byte.
constexpr int kMinCursorPacket = kCursorNameBytes + kHotspotBytes + 1;
}  // namespace

QList<MRTCMonitor> BuildMonitorList(IDisplayBackend& display) {
  QList<MRTCMonitor> list;
  const QList<TDisplayMonitor> monitors = display.monitors();
  for (int i = 0; i < monitors.size(); ++i) {
    const TDisplayMonitor& m = monitors.at(i);
    MRTCMonitor rec;
    rec.id = i;
    rec.name = m.name;
    rec.Primary = m.primary;
    rec.wdith = m.geometry.width();
    rec.height = m.geometry.height();
    for (const TDisplayMode& mode : display.modes(m.name)) {
      // 1920x1080 at 60 and 75 Hz becomes one entry with two rates. Once a size is accepted its
      // further rates are not tested; after a failed test, the next mode of that size gets its own
      // try.
      auto same = std::find_if(rec.DisplayModes.begin(), rec.DisplayModes.end(), [&](const MRTCTDisplayMode& d) {
        return d.Width == mode.width && d.Height == mode.height;
      });
      if (same != rec.DisplayModes.end()) {
        if (!same->Frequences.contains(mode.refreshHz)) same->Frequences << mode.refreshHz;
        continue;
      }
      if (!display.testMode(m.name, mode)) continue;
      MRTCTDisplayMode d;
      d.Width = mode.width;
      d.Height = mode.height;
      d.Frequences << mode.refreshHz;
      d.BitMode << mode.bitsPerPixel;
      rec.DisplayModes << d;
    }
    list << rec;
  }
  return list;
}

TMRTCScreenResolutions ScreenResolutionsOf(const MRTCMonitor& monitor) {
  TMRTCScreenResolutions list;
  for (int i = 0; i < monitor.DisplayModes.size(); ++i) {
    const MRTCTDisplayMode& d = monitor.DisplayModes.at(i);
    list << TMRTCScreenResolution{QString::number(i), QStringLiteral("%1x%2").arg(d.Width).arg(d.Height)};
  }
  return list;
}

QString JoinScreenResolutions(const TMRTCScreenResolutions& list) {
  QString text;
  // The last entry ends in the separator too; the parser skips the empty piece this leaves.
  for (const TMRTCScreenResolution& r : list) text += r.id + QLatin1Char(':') + r.Name + QLatin1Char('<');
  return text;
}

TMRTCScreenResolutions ParseScreenResolutions(const QString& text, QList<int>* rejectedParts) {
  TMRTCScreenResolutions list;
  for (const QString& piece : text.split(QLatin1Char('<'), Qt::SkipEmptyParts)) {
    const QStringList parts = piece.split(QLatin1Char(':'));
    if (parts.size() == 2 && !parts.at(1).isEmpty()) {
      list << TMRTCScreenResolution{parts.at(0), parts.at(1)};
    } else if (rejectedParts) {
      *rejectedParts << int(parts.size());
    }
  }
  return list;
}

QByteArray BuildCustomCursorPacket(const QString& name, int xHotspot, int yHotspot, const QByteArray& image) {
  if (image.isEmpty()) return QByteArray();
  // Keeps the width at two digits: 7 gives 07, 120 gives 99 and -3 gives 00.
  auto two = [](int v) { return QStringLiteral("%1").arg(std::clamp(v, 0, 99), 2, 10, QLatin1Char('0')); };
  // Cut and padded in bytes after the conversion, because the reader finds the hot spot at a fixed
  // byte offset.
  QByteArray nameBytes = name.toUtf8().left(kCursorNameBytes);
  nameBytes = nameBytes.leftJustified(kCursorNameBytes, ' ');
  return nameBytes + (two(xHotspot) + two(yHotspot)).toUtf8() + image;
}

TCustomCursorPacket ParseCustomCursorPacket(const QByteArray& payload) {
  TCustomCursorPacket p;
  if (payload.size() < kMinCursorPacket) return p;
  p.valid = true;
  p.name = QString::fromUtf8(payload.left(kCursorNameBytes));
  // The digits 0705 give x 7 and y 5.
  const QString hot = QString::fromUtf8(payload.mid(kCursorNameBytes, kHotspotBytes));
  // Two digits each: a sign or anything else is not a hot spot.
  p.xHotspot = std::max(0, DecimalOr(hot.left(2), 0));
  p.yHotspot = std::max(0, DecimalOr(hot.mid(2, 2), 0));
  p.image = payload.mid(kCursorNameBytes + kHotspotBytes);
  return p;
}
