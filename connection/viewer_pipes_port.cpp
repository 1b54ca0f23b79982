/*
 * Turns the controller's calls, which name a viewer by host id, into calls on that host's pipe
 * client. Each call looks the client up afresh and keeps no pointer between calls, so a client
 * that has gone is simply not found. Queries and writes then answer false, and commands do
 * nothing. A viewer is started first, then registered with its process id, and only then can its
 * pipe be connected and written to.
 */
#include "connection/viewer_pipes_port.h"

#include "foundation/launchers.h"
#include "ipc/pipe_viewer.h"

namespace {
std::shared_ptr<TPipeViewer> find(const QString& id) {
  // The lookup demands an index, which nothing here uses.
  int index = -1;
  return GF_FindPipeViewer(id, index);
}
}  // namespace

void TViewerPipesPort::SetViewerContext(const TViewerContextFacts& facts) {
  // The language's web address is the window's to set; everything else comes from here.
  TPipeViewerContext context = GF_PipeViewerContext();
  context.publicIp = facts.publicIp;
  context.ownAccessPassword = facts.ownAccessPassword;
  context.deviceGuid = facts.deviceGuid;
  context.remoteGuid = facts.remoteGuid;
  context.customRecordingPath = facts.customRecordingPath;
  context.autoRecordingSession = facts.autoRecordingSession;
  context.useDefaultIce = facts.useDefaultIce;
  GF_SetPipeViewerContext(context);
}

bool TViewerPipesPort::HasViewer(const QString& hostId) { return find(hostId) != nullptr; }

bool TViewerPipesPort::IsConnected(const QString& hostId) {
  const auto v = find(hostId);
  return v && v->IsConnected();
}

// The last argument, whether a service started the program, has no effect here.
qint64 TViewerPipesPort::StartViewer(const QString& hostId, const QString& device, bool asSystem, bool) {
  return GF_StartMRDesktopViewer(hostId, device, asSystem);
}

void TViewerPipesPort::RegisterViewer(const QString& hostId, qint64 pid, const QString& hostGuid) {
  auto v = GF_GetPipeViewer(hostId);
  // If neither call yields a client, the registration is silently skipped.
  if (!v) v = find(hostId);
  if (!v) return;
  v->SetPid(uint32_t(pid));
  // An empty GUID leaves the one the client already has.
  if (!hostGuid.isEmpty()) v->SetGuidHost(hostGuid);
  // The viewer takes a moment to open its pipe: its HELLO is gathered meanwhile.
  v->PrepareHello();
}

bool TViewerPipesPort::TryToConnect(const QString& hostId) {
  const auto v = find(hostId);
  // A connected pipe counts as success without another attempt, so callers may repeat this freely.
  return v && (v->IsConnected() || v->TryToConnect());
}

bool TViewerPipesPort::WriteLine(const QString& hostId, const QByteArray& text) {
  const auto v = find(hostId);
  return v && v->WriteLine(text);
}

void TViewerPipesPort::SendDisconnectAndClose(const QString& hostId) {
  if (const auto v = find(hostId)) v->SendDiscconectAndClose();
}

void TViewerPipesPort::SendAddedToAddressBook(const QString& hostId) {
  if (const auto v = find(hostId)) v->SendAddedToAddressBook();
}

void TViewerPipesPort::BringViewerForward(const QString& hostId) {
  if (const auto v = find(hostId)) v->SendShow();
}

QStringList TViewerPipesPort::ViewerIds() {
  QStringList ids;
  for (const auto& v : GF_PipeViewers())
    if (v) ids << v->IDHost();
  return ids;
}

bool TViewerPipesPort::ViewerSharesClipboard(const QString& hostId) {
  const auto v = find(hostId);
  return v && v->ShareClipboard();
}

bool TViewerPipesPort::ViewerSharesFiles(const QString& hostId) {
  const auto v = find(hostId);
  return v && v->AllowFileSharing();
}
