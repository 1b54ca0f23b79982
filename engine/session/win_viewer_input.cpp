// The controller's mouse, keys, drag-and-drop points and clipboard, turned into the host's
// input commands and clipboard packets.

#include "engine/core/datachannel_framing.h"
#include "engine/core/keyboard_layouts.h"
#include "engine/core/mrtc_global_vars.h"
#include "engine/session/text_command.h"
#include "engine/session/win_viewer.h"
#include "foundation/gui_thread.h"
#include "platform/display/display_backend.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <stdexcept>

namespace {

// Null means the button cannot be sent. SendMouseDown and SendMouseUp then stop before the packet
// and before the local click callback.
const char* buttonName(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return MRTCViewerInput::kLeft;
    case Qt::RightButton: return MRTCViewerInput::kRight;
    case Qt::MiddleButton: return MRTCViewerInput::kMiddle;
    default: return nullptr;  // the host knows no other button
  }
}

QString number(int value) { return QString::number(value); }

}  // namespace

// The answer holds only for the moment of the call. SendDesktopEvent reads the status again, so a
// link lost in between is still noticed.
bool TMRTCWinViewer::isPeerConnected() const {
  const TPeerRef peer = Peer();
  return peer && PeerStatusIsConnected(peer->ConnectionStatus());
}

// Mouse commands and the old key commands take the ANSI round trip before UTF-8, while the newer
// key commands go unchanged so that their characters are not altered. The result of
// SendDesktopEvent is not passed on.
void TMRTCWinViewer::sendInputText(const QString& text, bool throughAnsi) {
  SendDesktopEvent((throughAnsi ? ToAnsiRoundTrip(text) : text).toUtf8());
}

// ---- the input packet path ------------------------------------------------------------------

bool TMRTCWinViewer::SendDesktopEvent(const QByteArray& pack) {
  // True means sent or queued, not delivered: a queued packet can still be dropped later by
  // drainDesktopEvents.
  try {
    const TPeerRef peer = Peer();
    if (!peer) return false;
    const TPeerConnectionStatus status = peer->ConnectionStatus();
    if (PeerStatusRefusesSend(status)) return false;
    // Held across the direct send as well as the queue change. Otherwise a second thread could
    // slip its packet in between the emptiness test and the send, and the order would be lost.
    std::lock_guard<std::mutex> lock(inputLock_);
    // Straight to the peer when nothing older waits; else behind what waits, so packets
    // reach the host in the order they were made.
    if (pendingInput_.empty() && PeerStatusIsConnected(status) && peer->SendDesktopEvent(pack)) return true;
    // Reached when older packets wait, when the link is still being set up, or when the peer did
    // not take the packet. If A is waiting and B arrives on a connected link, B is queued behind A
    // and not sent first.
    pendingInput_.push_back(pack);
    // The flag keeps one drain job at a time, since two would compete for the front of the queue.
    // If the post fails the flag stays false and the packet stays queued, so the next call tries
    // to post again.
    if (!drainPosted_) drainPosted_ = sender_.post([this] { drainDesktopEvents(); });
    return drainPosted_;
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendDesktopEvent]: EX") + QString::fromUtf8(e.what()), false, false);
  }
  return false;
}

// Runs as a job on sender_ and empties pendingInput_ from the front until nothing is left, the
// connection is gone or the peer takes nothing for too long.
void TMRTCWinViewer::drainDesktopEvents() {
  using Clock = std::chrono::steady_clock;
  // Measures the time since the last packet that went through, not the length of the whole drain.
  // A long queue may take longer than kDesktopEventWaitMs as long as it keeps moving.
  auto waitingSince = Clock::now();
  for (;;) {
    const TPeerRef peer = Peer();
    {
      // Covers one attempt and is released before the sleep below, so SendDesktopEvent can add
      // packets between attempts without waiting out the pause.
      std::lock_guard<std::mutex> lock(inputLock_);
      if (pendingInput_.empty()) {
        // Must be cleared under the same lock that saw the queue empty. Otherwise a packet added
        // just after the test would find the flag still set, post no job and stay in the queue.
        drainPosted_ = false;
        return;
      }
      const TPeerConnectionStatus status = peer ? peer->ConnectionStatus() : TPeerConnectionStatus::pcCLOSED;
      bool sent = false;
      try {
        // The packet leaves the queue only after it was taken. An exception leaves sent false, so
        // it counts as a failed attempt and the same packet is tried again.
        sent = peer && PeerStatusIsConnected(status) && peer->SendDesktopEvent(pendingInput_.front());
      } catch (const std::exception& e) {
        WriteLog(QStringLiteral("[SendDesktopEvent]: EX") + QString::fromUtf8(e.what()), false, false);
      }
      if (sent) {
        pendingInput_.pop_front();
        waitingSince = Clock::now();
        continue;
      }
      // A lost connection ends the drain at once. A peer that is merely not ready gets the full
      // waiting time.
      const bool gone = !peer || PeerStatusRefusesSend(status);
      if (gone || Clock::now() - waitingSince > std::chrono::milliseconds(kDesktopEventWaitMs)) {
        WriteLog(QStringLiteral("[SendDesktopEvent] %1 input packets dropped: %2")
                     .arg(pendingInput_.size())
                     .arg(gone ? QStringLiteral("no connection") : QStringLiteral("the peer did not take them")),
                 true, false);
        // The whole queue goes, not just the front packet. With the flag cleared too, the next
        // packet starts with an empty queue and can post a new drain.
        pendingInput_.clear();
        drainPosted_ = false;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kDesktopEventRetryMs));
  }
}

// ---- mouse ------------------------------------------------------------------------------------

void TMRTCWinViewer::SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (OnlyViewing() || !isPeerConnected()) return;
  const char* name = buttonName(Button);
  if (!name) return;
  // The fields are action, X, Y, button, host width, host height and three modifier places. The
  // places are filled with kNoModifier whatever Shift holds; Shift goes only to the callback
  // below.
  sendInputText(TTextCommand::Build(MRTCInputWords::kMouse,
                                    {MRTCViewerInput::kDown, number(X), number(Y), name, number(DesktopHostWidth()),
                                     number(DesktopHostHeight()), MRTCViewerInput::kNoModifier,
                                     MRTCViewerInput::kNoModifier, MRTCViewerInput::kNoModifier},
                                    false),
                true);
  // Values are captured by copy because the callback may run after this method has returned.
  // OnMouseClick is tested there, on the thread that calls it, and it is told of the click even if
  // the packet was not accepted.
  onGuiThread([this, Button, Shift, X, Y] {
    if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Down);
  });
}

void TMRTCWinViewer::SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (OnlyViewing() || !isPeerConnected()) return;
  const char* name = buttonName(Button);
  if (!name) return;
  sendInputText(TTextCommand::Build(MRTCInputWords::kMouse,
                                    {MRTCViewerInput::kUp, number(X), number(Y), name, number(DesktopHostWidth()),
                                     number(DesktopHostHeight()), MRTCViewerInput::kNoModifier,
                                     MRTCViewerInput::kNoModifier, MRTCViewerInput::kNoModifier},
                                    false),
                true);
  onGuiThread([this, Button, Shift, X, Y] {
    if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Up);
  });
}

void TMRTCWinViewer::SendMouseMove(int X, int Y) {
  if (OnlyViewing() || !isPeerConnected()) return;
  // A move has no button field, so the width follows Y directly, and no click callback is raised.
  sendInputText(TTextCommand::Build(MRTCInputWords::kMouse,
                                    {MRTCViewerInput::kMove, number(X), number(Y), number(DesktopHostWidth()),
                                     number(DesktopHostHeight()), MRTCViewerInput::kNoModifier,
                                     MRTCViewerInput::kNoModifier, MRTCViewerInput::kNoModifier},
                                    false),
                true);
}

void TMRTCWinViewer::SendMouseWheel(int X, int Y, int Delta) {
  if (OnlyViewing() || !isPeerConnected()) return;
  // The wheel's Delta stands where a click has its button. With X 10, Y 20 and Delta -120 the
  // fields begin kWheel, 10, 20, -120 and then the host's width.
  sendInputText(TTextCommand::Build(MRTCInputWords::kMouse,
                                    {MRTCViewerInput::kWheel, number(X), number(Y), number(Delta),
                                     number(DesktopHostWidth()), number(DesktopHostHeight()),
                                     MRTCViewerInput::kNoModifier, MRTCViewerInput::kNoModifier,
                                     MRTCViewerInput::kNoModifier},
                                    false),
                true);
}

// ---- keys -------------------------------------------------------------------------------------

void TMRTCWinViewer::SetKeyboardLayoutSource(std::shared_ptr<IDisplayBackend> display) {
  std::lock_guard<std::mutex> lock(fieldsLock_);
  // Setting a null source is allowed: the next ActiveKeyboardLayoutId then creates the XRandR one.
  layoutSource_ = std::move(display);
}

// Returns an empty string when there is no source or it cannot tell the layout. The key commands
// are then still sent, with that field empty.
QString TMRTCWinViewer::ActiveKeyboardLayoutId() const {
  std::shared_ptr<IDisplayBackend> source;
  {
    std::lock_guard<std::mutex> lock(fieldsLock_);
    // The default source is created on first use, which is why a const method has to cast. The
    // lock keeps two threads from each creating one.
    if (!layoutSource_) const_cast<TMRTCWinViewer*>(this)->layoutSource_ = CreateXRandrDisplayBackend();
    // The shared copy lets the display be queried after the lock is released, and keeps the source
    // alive if SetKeyboardLayoutSource replaces it meanwhile.
    source = layoutSource_;
  }
  QString layout, variant;
  if (!source || !source->keyboardLayout(layout, variant)) return QString();
  return XkbLayoutToKLID(layout, variant);
}

// The form for hosts that IsCurrentHostGeneration does not accept. One command carries both system
// and character keys, and the layout goes as its GV_KeyboardLayouts entry, not as the id.
void TMRTCWinViewer::sendKeyOld(bool down, uint16_t vk, const QString& ch) {
  if (OnlyViewing() || !isPeerConnected()) return;
  const QString layout = GV_KeyboardLayouts.value(ActiveKeyboardLayoutId().toUpper());
  QString character;
  // A character that another key types (a dead key's result, a keypad digit) is left out.
  if (!IsKeyWithoutCharacter(vk) && ch.size() == 1 && (VirtualKeyForCharacter(ch.at(0)) & 0xFF) == (vk & 0xFF))
    character = ch;
  sendInputText(TTextCommand::Build(MRTCInputWords::kKey,
                                    {down ? MRTCViewerInput::kDown : MRTCViewerInput::kUp, number(vk), character, layout}),
                true);
}

void TMRTCWinViewer::KeyDown_(uint16_t& Key, Qt::KeyboardModifiers, const QString& ch) { sendKeyOld(true, Key, ch); }

void TMRTCWinViewer::KeyUp_(uint16_t& Key, Qt::KeyboardModifiers, const QString& ch) { sendKeyOld(false, Key, ch); }

// System keys carry the key code and the layout id but no character, so they can be sent even when
// the key typed nothing.
void TMRTCWinViewer::KeyDownSYS(uint16_t& Key) {
  if (OnlyViewing() || !isPeerConnected()) return;
  sendInputText(TTextCommand::Build(MRTCInputWords::kKeySYS, {MRTCViewerInput::kDown, number(Key), ActiveKeyboardLayoutId()},
                                    false),
                false);
}

void TMRTCWinViewer::KeyUpSYS(uint16_t& Key) {
  if (OnlyViewing() || !isPeerConnected()) return;
  sendInputText(TTextCommand::Build(MRTCInputWords::kKeySYS, {MRTCViewerInput::kUp, number(Key), ActiveKeyboardLayoutId()},
                                    false),
                false);
}

// Counts code points, not QChars: an emoji stored as two QChars still counts as one character and
// is sent, while "ab" or an empty text sends nothing.
void TMRTCWinViewer::sendKeySTD(bool down, uint16_t vk, const QString& ch) {
  if (OnlyViewing() || !isPeerConnected()) return;
  // Only a key that typed exactly one character goes as a character key.
  if (ch.isEmpty() || ch.toUcs4().size() != 1) return;
  const QString klid = ActiveKeyboardLayoutId();
  QString text;
  if (ch == QLatin1String("|")) {
    // The bar would cut the command; it travels as its own word.
    text = TTextCommand::Build(down ? MRTCInputWords::kPipeDown : MRTCInputWords::kPipeUp, {number(vk), klid}, false);
  } else {
    // The key code itself is read as a character to choose the word. Code 65 is "A" and takes
    // kKeySTD; code 32 is a space and takes kKeySPE.
    const QChar asCharacter(vk);
    const char* word =
        asCharacter.isLetter() || asCharacter.isDigit() ? MRTCInputWords::kKeySTD : MRTCInputWords::kKeySPE;
    text = TTextCommand::Build(word, {down ? MRTCViewerInput::kDown : MRTCViewerInput::kUp, number(vk), ch, klid}, false);
  }
  sendInputText(text, false);
}

void TMRTCWinViewer::KeyDownSTD(uint16_t& Key, const QString& ch) { sendKeySTD(true, Key, ch); }

void TMRTCWinViewer::KeyUpSTD(uint16_t& Key, const QString& ch) { sendKeySTD(false, Key, ch); }

// True means the key is dealt with here and must not reach the window, which includes the
// swallowed releases of a held key. False leaves it to the normal widget handling.
bool TMRTCWinViewer::ForwardKeyEvent(const QKeyEvent& event) {
  const bool down = event.type() == QEvent::KeyPress;
  if (!down && event.type() != QEvent::KeyRelease) return false;
  TViewerKey key = ViewerKeyFromEvent(event);
  // Zero marks a key with no code to send.
  if (key.vk == 0) return false;
  // A held key repeats its press only, as the host's own keyboard would.
  if (!down && event.isAutoRepeat()) return true;
  // The host's device and version choose the command family. Current hosts get system keys and
  // character keys as separate commands, the others get the old single form.
  if (IsCurrentHostGeneration(HostPC().getDevice(), HostPC().getVersionRemote())) {
    if (IsSystemKey(key.vk)) {
      if (down) KeyDownSYS(key.vk);
      else KeyUpSYS(key.vk);
    } else if (down) {
      KeyDownSTD(key.vk, key.ch);
    } else {
      KeyUpSTD(key.vk, key.ch);
    }
  } else if (down) {
    KeyDown_(key.vk, event.modifiers(), key.ch);
  } else {
    KeyUp_(key.vk, event.modifiers(), key.ch);
  }
  return true;
}

// Keys that are not forwarded go to QWidget, which ignores them by default so that a parent widget
// can still use them.
void TMRTCWinViewer::keyPressEvent(QKeyEvent* event) {
  if (ForwardKeyEvent(*event)) event->accept();
  else QWidget::keyPressEvent(event);
}

void TMRTCWinViewer::keyReleaseEvent(QKeyEvent* event) {
  if (ForwardKeyEvent(*event)) event->accept();
  else QWidget::keyReleaseEvent(event);
}

bool TMRTCWinViewer::event(QEvent* event) {
  // While the view has the focus its keys belong to the host, not to the window's shortcuts.
  if (event->type() == QEvent::ShortcutOverride) {
    // Accepting the override makes Qt deliver the key as an ordinary press, which then arrives in
    // keyPressEvent and is forwarded.
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

// QWidget offers Tab and Backtab here before keyPressEvent. Returning false reports that the focus
// did not move, so the key continues to keyPressEvent.
bool TMRTCWinViewer::focusNextPrevChild(bool) {
  return false;  // Tab goes to the host
}

void TMRTCWinViewer::SendCtrlAltCanc() {
  try {
    // Asks only for a peer, not a finished connection, so the command may wait in pendingInput_
    // while the link is being set up.
    if (OnlyViewing() || !Peer()) return;
    sendInputText(TTextCommand::Build(MRTCInputWords::kSpecialKey, {MRTCViewerInput::kCtrlAltDel}), false);
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendCtrlAltCanc]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

// ---- drag and drop ----------------------------------------------------------------------------

void TMRTCWinViewer::TrapMouseClickPath(const QPoint& pt) {
  if (!Peer()) return;
  const QString text = TTextCommand::Build(MRTCInputWords::kMouseTrap, {number(pt.x()), number(pt.y())});
  WriteLog(QStringLiteral("[TrapMouseClickPath] DRAGDROP 4 ") + text, false, false);
  // Calls SendDesktopEvent directly, not through sendInputText, because the result is needed for
  // the log. False means the packet was neither sent nor left with a running drain.
  if (!SendDesktopEvent(text.toUtf8())) WriteLog(QStringLiteral("[TrapMouseClickPath] pack not sende  "), false, false);
}

// Sends nothing to the host: it passes the path to the local OnMouseTrap handler on the
// user-interface thread.
void TMRTCWinViewer::SendPathToForm(const QString& path) {
  if (OnlyViewing() || !isPeerConnected()) return;
  WriteLog(QStringLiteral("[TMRTCWinViewer.SendPathToForm] DRAGDROP 5 - path: ") + path, false, true);
  onGuiThread([this, path] {
    if (OnMouseTrap) OnMouseTrap(path);
  });
}

// ---- clipboard --------------------------------------------------------------------------------

void TMRTCWinViewer::SendClipBoard() {
  const TPeerRef peer = Peer();
  if (!peer) return;
  const QString id = peer->Id();
  try {
    // The clipboard belongs to the user-interface thread.
    QString text;
    QList<QUrl> urls;
    bool read = false;
    // The call must block, because the lambda fills this method's local variables by reference.
    // The mime data belongs to the clipboard, so text and urls are copied out before the lambda
    // ends.
    runOnGuiThreadBlocking(this, [&] {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        if (const QMimeData* data = clipboard->mimeData()) {
          // A file manager's copy carries the paths as text too: those go as the file list only.
          if (data->hasText() && !data->hasUrls()) text = data->text();
          if (data->hasUrls()) urls = data->urls();
        }
        read = true;
      }
    });
    // False only when there was no clipboard object. An empty clipboard counts as read and simply
    // leaves nothing to send.
    if (!read) return;
    const int32_t version = peer->FullversionRemote();
    // Text is filled only when the clipboard has no urls, so one call posts either the text or the
    // file list, not both.
    if (!text.isEmpty()) {
      WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] send clipboard to ") + id, false, false);
      // In the encoding the host reads, and in pieces to a host that takes them, so a long
      // text arrives whole.
      sender_.post([this, id, text, version] {
        IDesktopControl* control = DesktopControl();
        if (!control) return;
        // A host that takes pieces gets the UTF-16LE text through the clipboard call. Other hosts
        // get a single PkT_CLipTXT packet, encoded to suit the version read before the job was
        // posted.
        if (MRTCFraming::PeerTakesClipboardPieces(version)) {
          control->SecureSendClipboardToPeer(id, MRTCFraming::ToUtf16LE(text), kSecureSendTimeoutMs);
          return;
        }
        kovr_handle noChannel = 0;
        control->SecureSendPackToPeer(id, TPackType::PkT_CLipTXT, QString(), noChannel, false,
                                      MRTCFraming::EncodeClipboardText(text, version), kSecureSendTimeoutMs);
      });
    }
    WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] BEFORE  Clipboard.HasFormat(CF_HDROP)"), false, false);
    QStringList names;
    if (!urls.isEmpty()) {
      WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] INSIDE  Clipboard.HasFormat(CF_HDROP)"), false, false);
      int index = 0;
      for (const QUrl& url : urls) {
        // Web links and other non-local urls are skipped and do not advance the logged index. If
        // nothing else was copied, names stays empty and no packet is posted.
        if (!url.isLocalFile()) continue;
        const QString name = url.toLocalFile();
        WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] CF_HDROP - file %1. %2").arg(index++).arg(name), false,
                 true);
        const QFileInfo info(name);
        // One missing entry gives up the whole list: the exception goes to the catch below before
        // any file packet is posted. Entries that exist go as absolute paths, so a folder
        // /tmp/docs becomes "./tmp/docs" and a file /tmp/a.txt stays as it is.
        if (!info.exists()) throw std::runtime_error("cannot examine " + name.toStdString());
        // A folder is marked by a leading dot.
        names << (info.isDir() ? QStringLiteral(".") + info.absoluteFilePath() : info.absoluteFilePath());
      }
    }
    if (names.isEmpty()) return;
    const QString list = names.join(QChar(0)) + QChar(0) + QChar(0);
    WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] BEFORE data "), false, false);
    WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] POST data ") + list, false, false);
    WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] data ") + list, false, false);
    // Encoded before posting, so the job owns its bytes and a later clipboard change cannot affect
    // what is sent.
    const QByteArray bytes = MRTCFraming::EncodeClipboardFileList(names);
    sender_.post([this, id, bytes] {
      IDesktopControl* control = DesktopControl();
      if (!control) return;
      kovr_handle noChannel = 0;
      control->SecureSendPackToPeer(id, TPackType::PkT_ClipFile, QString(), noChannel, false, bytes,
                                    kSecureSendTimeoutMs);
    });
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[TMRTCWinViewer.SendClipBoard] EX ") + QString::fromUtf8(e.what()), false, false);
  }
}

// Only asks the host; no clipboard content is returned from this call.
void TMRTCWinViewer::GetClipBoard() { secureSendText(TTextCommand::Build(MRTCWords::kGetClip)); }

void TMRTCWinViewer::SendReadClipbrdSignal() {
  // Covers building and posting the command. The send happens later in the sender_ job, so its
  // failures do not arrive at this catch.
  try {
    secureSendText(TTextCommand::Build(MRTCWords::kRECBR));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendReadClipbrdSignal]: EX ") + QString::fromUtf8(e.what()), false, false);
  }
}
