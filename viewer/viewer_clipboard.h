#pragma once
// The desktop viewer's half of the shared clipboard. When the viewer's application becomes
// active it asks a current host for its clipboard (or sends the local text to an old host);
// when it goes to the background it asks an old host for its clipboard or hands a held file
// list on. What a current host sends is kept in the program's received-clipboard holder and
// handed to the main program as PREPARECLIPFILE (the file-transfer viewer puts it on the
// local clipboard); an old host's text goes straight onto the local clipboard with the
// program's marker, so no watcher sends it back.
//
// Thread: the user-interface thread only; the window queues the engine's clipboard events to it.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class TMRTCWinViewer;
class TPeer;
using TPeerRef = std::shared_ptr<TPeer>;

// Host versions at which the clipboard exchange changes. A host at exactly the old version
// counts as old when the viewer goes to the background and as current when it comes back.
inline constexpr int kOldClipboardHostVersion = 40301001;

// The PREPARECLIPFILE line for the main program: "CLIPTXT" with the text, or "CLIPFILE" with
// the files of a received list (only entries with a name and a size above 0). Empty when
// there is nothing to hand on (no file, an unreadable list, an unknown type).
QByteArray GF_PrepareClipboardLine(const QString& Text, const QString& Peer, const QString& Device,
                                   const QString& ClipboardType);

class TViewerClipboard {
 public:
  struct THooks {
    std::function<TMRTCWinViewer*()> viewer;
    std::function<void(const QByteArray&)> toMainProgram;
    // The viewer window is the foreground window of the desktop.
    std::function<bool()> inForeground;
  };
  explicit TViewerClipboard(THooks hooks);

  // The viewer's application was activated (true) or went to the background (false).
  void ApplicationActivated(bool active);
  // The session component's clipboard event.
  void KOVRDeskControlReceiveClipboard(const TPeerRef& Sender, const QString& ClipbrdFormat, const QString& Values);
  // Hands the holder's contents to the main program and empties the holder.
  void CFU_SetClipboardFromCache(const QString& Device);
  // Sends one PREPARECLIPFILE line; false when nothing went out.
  bool GF_SendPrepareClipboardToFileViewer(const QString& Text, const QString& Peer, const QString& Device,
                                           const QString& ClipboardType);

 private:
  void putTextOnLocalClipboard(const QString& text);

  THooks hooks_;
};
