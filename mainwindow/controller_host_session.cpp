/*
 * Lets the window set up and use a session component that may not exist yet. Both adapters share
 * one THostSessionSlot: a setter stores its value and also passes it on when the component is
 * there. When Made() announces a new component, the handlers each adapter registered replay the
 * stored values through apply(). Gone() clears only the pointers, so the same values reach the
 * next component too. With no component, queries return idle answers and the pack and file calls
 * log that there is no session.
 */
#include "mainwindow/controller_host_session.h"

#include "engine/session/desktop_control.h"
#include "engine/session/file_transfer.h"
#include "foundation/txt_file_log.h"

namespace {

// For example, operation "StopTransferFile" with what "7" logs "[TPrimaryForm.StopTransferFile] no
// session: 7".
void logNoSession(const char* operation, const QString& what) {
  GF_Log(QStringLiteral("[TPrimaryForm.") + QString::fromLatin1(operation) + QStringLiteral("] no session: ") + what,
         true);
}

// Copies the engine's monitor into the window's own type field by field; note that the height goes
// from Height to a member spelled Heigth.
CT_Monitor windowMonitor(const MRTCMonitor& m) {
  CT_Monitor out;
  out.id = m.id;
  out.name = m.name;
  out.Primary = m.Primary;
  for (const MRTCTDisplayMode& mode : m.DisplayModes) {
    CT_DisplayMode d;
    d.Width = mode.Width;
    d.Heigth = mode.Height;
    d.Frequences = mode.Frequences;
    d.BitMode = mode.BitMode;
    out.DisplayModes << d;
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------------- the slot ---

void THostSessionSlot::Made(TMRTCDesktopControl& component, TMRTCFileTransfer& transfer) {
  // Both pointers are set before the handlers run, so a handler that asks the slot already finds
  // the new component. The handlers stay in the list and run again for each later one.
  component_ = &component;
  transfer_ = &transfer;
  for (const auto& handler : onMade_)
    if (handler) handler(component, transfer);
}

// The handlers are kept; from here on the adapters see null and behave as idle.
void THostSessionSlot::Gone() {
  component_ = nullptr;
  transfer_ = nullptr;
}

// Only adds to the list: a handler registered after Made() is not called for the present
// component, just for the next one.
void THostSessionSlot::OnMade(std::function<void(TMRTCDesktopControl&, TMRTCFileTransfer&)> handler) {
  onMade_ << std::move(handler);
}

// ---------------------------------------------------------------- the session port ---

TControllerHostSession::TControllerHostSession(std::shared_ptr<THostSessionSlot> slot) : slot_(std::move(slot)) {
  // The slot may outlive this adapter (the controller holds it too).
  slot_->OnMade([this, alive = std::weak_ptr<int>(alive_)](TMRTCDesktopControl& component, TMRTCFileTransfer&) {
    // The handler stays in the slot after the adapter is destroyed. alive_ dies with the adapter,
    // so lock() then gives null and the dangling this is not touched.
    if (alive.lock()) apply(component);
  });
}

// An optional that was never set is skipped, which leaves the component's own value in place.
void TControllerHostSession::apply(TMRTCDesktopControl& c) {
  if (settings_) {
    c.SetWinUserName(settings_->WinUserName);
    c.SetLogPath(settings_->LogPath);
    c.SetLogActive(settings_->LogActive);
    c.SetDebugOn(settings_->debugOn);
    c.SetTemporaryPath(settings_->TempPath);
    c.SetTemporaryClipPath(settings_->TempClipPath);
    c.SetDesktopPath(settings_->DesktopPath);
    // An empty recorder path is not passed on, unlike the other paths, which are handed over even
    // when empty.
    if (!settings_->VideoRecorderDLLPath.isEmpty()) c.SetVideoRecorderDLLPath(settings_->VideoRecorderDLLPath);
  }
  // The flag set later wins over the one the settings carried.
  if (debugOn_) c.SetDebugOn(*debugOn_);
  if (password_) c.SetPassword(*password_);
  if (allowChangeResolution_) c.SetAllowChangeResolution(*allowChangeResolution_);
  // Only a stop is replayed; a start asked for while idle just clears the flag.
  if (printStopped_) c.StopSendFileToControlPrinter();
}

void TControllerHostSession::Configure(const THostSessionSettings& settings) {
  settings_ = settings;
  // Drops an earlier SetDebugOn so that the newest call wins. SetDebugOn(true) followed by
  // settings with false ends as false; in the reverse order apply() sets false, then true.
  debugOn_.reset();
  if (auto* c = slot_->Component()) apply(*c);
}

void TControllerHostSession::SetPassword(const QString& password) {
  // Kept even when a component exists, because a later one has to receive it as well.
  password_ = password;
  if (auto* c = slot_->Component()) c->SetPassword(password);
}

void TControllerHostSession::SetAllowChangeResolution(bool allow) {
  allowChangeResolution_ = allow;
  if (auto* c = slot_->Component()) c->SetAllowChangeResolution(allow);
}

void TControllerHostSession::SetDebugOn(bool on) {
  debugOn_ = on;
  if (auto* c = slot_->Component()) c->SetDebugOn(on);
}

QList<CT_Monitor> TControllerHostSession::MonitorInfo() {
  QList<CT_Monitor> out;
  // Idle: the window keeps the screens the desktop reports.
  auto* c = slot_->Component();
  if (!c) return out;
  for (const MRTCMonitor& m : c->MonitorInfo()) out << windowMonitor(m);
  return out;
}

int TControllerHostSession::ControllerCount() {
  auto* c = slot_->Component();
  // Counts the connected control ids; idle gives 0.
  return c ? int(c->ControlIds().size()) : 0;
}

void TControllerHostSession::SendMonitorsUpdate(int activeMonitor) {
  // Without a component the update is dropped silently and not kept for a later session;
  // SendChangeResolution does the same.
  if (auto* c = slot_->Component()) c->SendMonitorsUpdate(activeMonitor);
}

void TControllerHostSession::SendChangeResolution(int width, int height) {
  if (auto* c = slot_->Component()) c->SendChangeResolution(width, height);
}

void TControllerHostSession::StartSendFileToControlPrinter() {
  printStopped_ = false;
  if (auto* c = slot_->Component()) c->StartSendFileToControlPrinter();
}

void TControllerHostSession::StopSendFileToControlPrinter() {
  printStopped_ = true;
  if (auto* c = slot_->Component()) c->StopSendFileToControlPrinter();
}

bool TControllerHostSession::StopSendFileControlPrinter() {
  auto* c = slot_->Component();
  // A live component answers for itself; the stored flag only speaks while there is none.
  return c ? c->SendFileControlPrinterStopped() : printStopped_;
}

bool TControllerHostSession::SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                                  uint64_t& datachannel, bool CreateDataChannel,
                                                  const QByteArray& msg_data, int MSTimeOut) {
  auto* c = slot_->Component();
  if (!c) {
    logNoSession("SecureSendPackToPeer", idPeer);
    return false;
  }
  // The engine uses its own handle type, so the value passes through a local and is written back
  // whether or not the send succeeded. With no session the caller's datachannel stays untouched.
  kovr_handle channel = kovr_handle(datachannel);
  const bool sent = c->SecureSendPackToPeer(idPeer, SendType, msg_txt, channel, CreateDataChannel, msg_data, MSTimeOut);
  datachannel = uint64_t(channel);
  return sent;
}

// ------------------------------------------------------------ the file-transfer port ---

TControllerFileTransfer::TControllerFileTransfer(std::shared_ptr<THostSessionSlot> slot) : slot_(std::move(slot)) {
  slot_->OnMade([this, alive = std::weak_ptr<int>(alive_)](TMRTCDesktopControl&, TMRTCFileTransfer& transfer) {
    if (alive.lock()) apply(transfer);
  });
}

void TControllerFileTransfer::apply(TMRTCFileTransfer& t) {
  if (settings_) {
    t.SetLogPath(settings_->logPath);
    t.SetLogActive(settings_->logActive);
    // An empty temporary path leaves the transfer with the one it has.
    if (!settings_->tempPath.isEmpty()) t.SetTempPath(settings_->tempPath);
  }
  if (debugOn_) t.SetDebugOn(*debugOn_);
}

void TControllerFileTransfer::Configure(const QString& logPath, bool logActive, bool debugOn, const QString& tempPath) {
  settings_ = Settings{logPath, logActive, tempPath};
  // The debug flag lives outside Settings, so debugOn_ holds the latest value from either this
  // call or SetDebugOn, and apply() needs no precedence rule.
  debugOn_ = debugOn;
  if (auto* t = slot_->Transfer()) apply(*t);
}

void TControllerFileTransfer::SetDebugOn(bool on) {
  debugOn_ = on;
  if (auto* t = slot_->Transfer()) t->SetDebugOn(on);
}

void TControllerFileTransfer::StopTransferFile(const QString& idFile, char ListType, char Caller) {
  // A stop is meaningful only for a running transfer, so without one it is logged and not
  // remembered.
  if (auto* t = slot_->Transfer())
    t->StopTransferFile(idFile, ListType, Caller);
  else
    logNoSession("StopTransferFile", idFile);
}

void TControllerFileTransfer::StopTransferDragAndDropFile(const QString& idFile) {
  if (auto* t = slot_->Transfer())
    t->StopTransferDragAndDropFile(idFile);
  else
    logNoSession("StopTransferDragAndDropFile", idFile);
}

void TControllerFileTransfer::StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList,
                                                                     const QString& idHost, const QString& DestPath,
                                                                     const QString& DeviceType, bool OnFileTransfer,
                                                                     bool Clipboard) {
  // The request is not queued: without a session it is lost, and the log names the host but not
  // the files.
  if (auto* t = slot_->Transfer())
    t->StartThreadPrepareToRequestRemoteFiles(FilesList, idHost, DestPath, DeviceType, OnFileTransfer, Clipboard);
  else
    logNoSession("StartThreadPrepareToRequestRemoteFiles", idHost);
}
