#pragma once

#include <QString>
#include <mutex>

// The last clipboard received from a peer (the viewer keeps its host's, the main program its
// controllers'), kept so it can be replayed to the file-transfer viewer. Filled by the clipboard
// event and replayed elsewhere, possibly on other threads, so every access takes clipLock_.
class TClipBoardReceived {
 public:
  TClipBoardReceived() = default;
  void setClip(const QString& id, const QString& ClipbrdFormat, const QString& AsText);
  void Clear();
  QString id() const;
  QString Format() const;  // "CLIPTXT" or "CLIPFILE"; empty when nothing is kept
  QString AsText() const;

 private:
  mutable std::mutex clipLock_;
  QString _id;
  QString _Format;
  QString _asText;
};

// The program's received-clipboard holder.
extern TClipBoardReceived GV_ClipBoardReceived;
