// What the master pipe's dispatcher calls outside its own unit, for the fuzz target only:
// the target compiles the dispatcher, the JSON reader and the line framer itself
// (instrumented) and links none of the program's libraries, so a fresh machine builds a
// handful of files. Every stand-in here is inert; the harness watches the main window, which
// is where a wrongly admitted line would show.

#include <QByteArray>
#include <QLocalSocket>
#include <QString>
#include <QStringList>
#include <memory>

#include "foundation/console_url.h"
#include "foundation/inbox_commands.h"
#include "ipc/local_link.h"
#include "ipc/pipe_viewer.h"

void GF_Log(const QString&, bool) {}
void GF_ShutdownLogs() {}
QString LF_TradStrParams(const QString& text, const QStringList&) { return text; }
QString GF_GetProductName() { return QStringLiteral("Morvane Remote"); }
QString GF_ProgramVersionText() { return QStringLiteral("4.6.0"); }
void GF_ShowTrayIconBalloon(const QString&, const QString&, int, const QString&) {}
bool GF_SetPipeAppTrayIconMenu() { return false; }
void GF_SetInboxHooks(const TInboxHooks&) {}
bool GF_HandleInboxViewerRequest(const QByteArray&, bool) { return false; }
int ipcRemoveStaleSockets() { return 0; }

namespace {
TPendingConnect pendingConnect;
}  // namespace
TPendingConnect GF_PendingConnect() { return pendingConnect; }
void GF_SetPendingConnect(const QString& id, const QString& password) {
  pendingConnect.id = id;
  pendingConnect.password = password;
}

std::shared_ptr<TPipeViewer> GF_FindPipeViewer(const QString&, int& index) {
  index = -1;
  return nullptr;
}
int GF_PipeViewerCount() { return 0; }
// The class's key function: it carries the type information the sanitizer checks against.
TPipeViewer::~TPipeViewer() = default;
void TPipeViewer::SendReceiveFileAndSendToCliboard(const QString&, int) {}
bool TPipeViewer::WriteLine(const QByteArray&) { return false; }

bool ipcListen(QLocalServer*, const QString&, QString*) { return false; }
bool ipcPeerCredentials(const QLocalSocket*, uint32_t*, qint64*) { return false; }
bool ipcPeerRunsThisProgram(qint64) { return false; }
