#pragma once
// The host's monitors as the session describes them to controllers, built from the
// display backend, and the two small peer-facing formats of the screen: the list of
// selectable resolutions ("id:WxH<" per mode) and the custom cursor packet ("CUSTOM",
// the hot spot as two two-digit numbers, the image).

#include "engine/core/mrtc_utils.h"
#include "engine/session/mrtc_interfaces.h"

#include <QByteArray>
#include <QList>
#include <QString>

class IDisplayBackend;

struct MRTCTDisplayMode {
  int Width = 0;
  int Height = 0;
  QList<int> Frequences;  // each rate once, in the order found
  QList<int> BitMode;     // the bit depth of the first mode of this size
};

struct MRTCMonitor {
  int id = 0;
  QString name;
  int wdith = 0;
  int height = 0;
  QList<MRTCTDisplayMode> DisplayModes;
  bool Primary = false;
};

// Every monitor with its modes: one mode per size (rates merged), a size kept only when
// the backend's test of it passes.
QList<MRTCMonitor> BuildMonitorList(IDisplayBackend& display);

// id = index in DisplayModes, Name = Width + "x" + Height.
TMRTCScreenResolutions ScreenResolutionsOf(const MRTCMonitor& monitor);
// "id:Name<" for each entry.
QString JoinScreenResolutions(const TMRTCScreenResolutions& list);
// Cuts a list at "<" and each piece at ":"; a piece of exactly two parts with a non-empty
// name is an entry; the part counts of the other non-empty pieces go to rejectedParts.
TMRTCScreenResolutions ParseScreenResolutions(const QString& text, QList<int>* rejectedParts = nullptr);

// The '6' payload of a custom cursor; empty when there is no image. A hot spot outside
// 0..99 does not fit its two digits and is clamped to the edge.
QByteArray BuildCustomCursorPacket(const QString& name, int xHotspot, int yHotspot, const QByteArray& image);
struct TCustomCursorPacket {
  bool valid = false;  // at least 11 bytes
  QString name;
  int xHotspot = 0;
  int yHotspot = 0;
  QByteArray image;
};
TCustomCursorPacket ParseCustomCursorPacket(const QByteArray& payload);
