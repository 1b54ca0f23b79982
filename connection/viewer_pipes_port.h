#pragma once
// The registry of desktop-viewer pipe clients (TPipeViewer, ipc/pipe_viewer.h) as the
// connection controller's port: it starts a viewer program for a host, registers and connects
// its pipe client, writes lines to it and reads the session rights the viewer was given.
//
// Called on the user-interface thread, where the pipe clients live.

#include "connection/connection_ports.h"

class TViewerPipesPort : public IViewerPipes {
 public:
  void SetViewerContext(const TViewerContextFacts& facts) override;
  bool HasViewer(const QString& hostId) override;
  bool IsConnected(const QString& hostId) override;
  qint64 StartViewer(const QString& hostId, const QString& device, bool asSystem, bool startedByService) override;
  void RegisterViewer(const QString& hostId, qint64 pid, const QString& hostGuid) override;
  bool TryToConnect(const QString& hostId) override;
  bool WriteLine(const QString& hostId, const QByteArray& text) override;
  void SendDisconnectAndClose(const QString& hostId) override;
  void SendAddedToAddressBook(const QString& hostId) override;
  void BringViewerForward(const QString& hostId) override;
  QStringList ViewerIds() override;
  bool ViewerSharesClipboard(const QString& hostId) override;
  bool ViewerSharesFiles(const QString& hostId) override;
};
