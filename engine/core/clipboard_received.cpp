/*
 * Holds the program's single record of the last received clipboard, replaced whole by each new
 * one.
 */
#include "engine/core/clipboard_received.h"

TClipBoardReceived GV_ClipBoardReceived;

void TClipBoardReceived::setClip(const QString& id, const QString& ClipbrdFormat,
                                 const QString& AsText) {
  // One lock covers all three assignments, so no reader sees a half-written field.
  std::lock_guard<std::mutex> lock(clipLock_);
  _id = id;
  _Format = ClipbrdFormat;
  _asText = AsText;
}

void TClipBoardReceived::Clear() {
  std::lock_guard<std::mutex> lock(clipLock_);
  _id.clear();
  _Format.clear();
  _asText.clear();
}

// Returns a copy, which a later setClip or Clear leaves untouched.
QString TClipBoardReceived::id() const {
  std::lock_guard<std::mutex> lock(clipLock_);
  return _id;
}

QString TClipBoardReceived::Format() const {
  std::lock_guard<std::mutex> lock(clipLock_);
  return _Format;
}

QString TClipBoardReceived::AsText() const {
  std::lock_guard<std::mutex> lock(clipLock_);
  return _asText;
}
