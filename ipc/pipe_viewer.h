#pragma once
// TPipeViewer: the main program's client of one desktop viewer's pipe ("desktopviewerpipe" +
// the viewer's pid), one per controlled host, kept in the viewer registry by host id.
//
// Through it the main program configures the viewer (HELLO), relays the host's peer messages,
// answers the viewer's requests (cloud calls, history rows, the thumbnail in shared memory,
// connection statistics) and forwards chat, clipboard, file and print events.
//
// Thread: every TPipeViewer and its socket live on the user-interface thread; its events are
// delivered there. WriteLine may be called from any thread (the write is carried over). The
// thumbnail worker of UPDSST does its database work on a thread of its own and hands its reply
// back. The registry (under registryLock) hands out shared references: a handler that waits
// for a cloud call holds one, so removing the entry never frees an object a handler still
// uses; the object is deleted on the user-interface thread when the last reference goes.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "cloud/custom_types.h"
#include "foundation/json_message.h"
#include "foundation/line_framer.h"

class IRemoteMainForm;
class QLocalSocket;

// What HELLO, the gateway re-wrap and the statistics need that the main window knows.
struct TPipeViewerContext {
  QString publicIp;                  // "Ip" of HELLO, "ipaddress_public" of the re-wrap
  QString domainBasedOnLanguageName; // the web address chosen for the current language
  QString customRecordingPath;       // the operator's recording folder, empty for the default
  bool autoRecordingSession = false; // the operator's automatic recording
  bool useDefaultIce = false;        // "UseDefaultICE": the gateway in use is not the built-in one
  QString deviceGuid;                // setting "Device_GUID"
  QString remoteGuid;                // this computer's GUID
  QString ownAccessPassword;         // this computer's access password as kept for cloud calls
};
void GF_SetPipeViewerContext(const TPipeViewerContext& context);
TPipeViewerContext GF_PipeViewerContext();

class TPipeViewer : public QObject, public std::enable_shared_from_this<TPipeViewer> {
 public:
  TPipeViewer(const QString& IDRemoteHost, const QString& DBPath, IRemoteMainForm* PrimaryForm, uint64_t MHandle);
  ~TPipeViewer() override;

  QString IDHost() const { return _IDHost; }
  // The viewer has said it is closing (its disconnect word) or its pipe has gone. Its entry
  // stays a moment for the work it still finishes, but it no longer stands for its host: a
  // new CONNECT to that host opens a new viewer instead of bringing this one forward.
  bool Leaving() const { return leaving_.load(); }
  QString GuidHost() const { return _guid_host; }
  void SetGuidHost(const QString& guid) { _guid_host = guid; }
  uint32_t Pid() const { return _pid; }
  void SetPid(uint32_t pid) { _pid = pid; }
  bool ShareClipboard() const { return _shareClipboard; }
  bool AllowControl() const { return _allowControl; }
  bool AllowFileSharing() const { return _allowFileSharing; }
  QString IdStats() const { return _id_stats; }
  bool IsConnected() const;

  // One connection attempt; false when already connected or the attempt failed.
  bool TryToConnect();

  // Writes one line (CR LF added); false when not connected. Any thread.
  bool WriteLine(const QByteArray& line);

  void SendShow();
  void SendAddedToAddressBook();
  void SendDiscconectAndClose();
  void SendReceiveFileAndSendToCliboard(const QString& namefile, int filesize);

  // The pipe events.
  void DoOnConnected();
  void DataIn(const QByteArray& text);
  void DoOnDisconnected();

  // The HELLO line for the current state.
  QByteArray BuildHello();
  // Starts gathering the part of HELLO that takes time (the user database's values, whose
  // opening derives its key, and the ICE servers from the cloud) on a worker, while the viewer
  // just started opens its pipe: the first HELLO then goes out as soon as the pipe connects.
  // Later HELLOs (a reconnected viewer) gather afresh.
  void PrepareHello();
  // Delay before the registry entry of a disconnected viewer goes (200 ms); tests shorten it.
  int removalDelayMs = 200;

 private:
  void handleLine(const QByteArray& line);
  void DoControlConnectToHost();
  void DoGetADBGRoup();
  void DoRegConnectionStats(const MorvaneJson::Json& message);
  void DoCloseConnectionStats();
  void handleScreenshot(const MorvaneJson::Json& message);
  void handlePrepareClipFile(const MorvaneJson::Json& message);
  void relayChatMessage(const MorvaneJson::Json& message);
  void rewrapForGateway(const QString& word, const MorvaneJson::Json& message);

  IRemoteMainForm* _PrimaryForm = nullptr;
  QString _IDHost;
  QString _guid_host;
  QString _id_stats;
  // One statistics record per viewer connection: a second report of the route (the viewer
  // sends one whenever it learns it) changes nothing, and a record whose opening was under way
  // when the viewer went is closed as soon as its id comes.
  bool statsOpening_ = false;
  bool statsDone_ = false;   // a record was opened for this connection (closed or not)
  bool viewerGone_ = false;
  std::atomic<bool> leaving_{false};
  uint32_t _pid = 0;
  TLineFramer _completeMSG;
  QString _pathDB;
  uint64_t _MHandle = 0;
  bool _shareClipboard = true;
  bool _allowControl = true;
  bool _allowFileSharing = true;
  std::unique_ptr<QLocalSocket> socket_;
  struct THelloFacts {
    QString hostLastDirectory, lastPath, speed;
    bool promptForNote = false, fitToWindow = false;
    CT_IceServerDict ice;
  };
  static THelloFacts GatherHelloFacts(const QString& pathDB, const QString& hostId);
  std::future<THelloFacts> preparedHello_;
};

// ---- the viewer registry ----
// A host's viewer that is not leaving; the registry may meanwhile still hold the old viewer of
// that host, which is on its way out.
std::shared_ptr<TPipeViewer> GF_FindPipeViewer(const QString& id, int& index);
// Creates and registers the entry of a host; null when a viewer that is not leaving exists.
std::shared_ptr<TPipeViewer> GF_GetPipeViewer(const QString& id);
// Removes a host's entry: a leaving one first, so the old viewer's late removal leaves the new
// viewer of the same host in place.
bool GF_RemovePipeViewer(const QString& id);
int GF_PipeViewerCount();
QList<std::shared_ptr<TPipeViewer>> GF_PipeViewers();
// The main window and its handle for new entries (GF_GetPipeViewer).
void GF_SetPipeViewerOwner(IRemoteMainForm* form, const QString& userDbFolder);

// Tries to connect a registered viewer every stepMs for up to totalMs. A viewer that never
// opened its pipe is removed from the registry, so the host can get a new viewer later.
bool GF_ConnectPipeViewer(const std::shared_ptr<TPipeViewer>& viewer, int totalMs = 10000, int stepMs = 200);

// Maps byteCount bytes of the named mapping read-only; empty when it does not exist, belongs
// to another account or is smaller than byteCount.
QByteArray GF_LoadIMGFromMappedFile(const QString& mappingName, qint64 byteCount);

// The ICE servers HELLO carries: "ICEServers.ini" in the program folder, else the cloud's list,
// else the program's default list.
CT_IceServerDict GF_ViewerIceServers();
