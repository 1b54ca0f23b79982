#pragma once
// What the host's main window does with the events of its WebRTC client and session
// component: relays its offer and candidates to the controller through the gateway, keeps the
// registry of connected controllers with their history rows, balloons, tiles and chat rooms,
// forwards chat, clipboard and print events, runs a controller's maintenance commands, follows
// monitor changes, ends controller sessions with a close word, and prepares the client before
// a session (video parameters, ICE servers).
//
// Every handler runs on the user-interface thread: the session component's adapter queues its
// engine-thread events there. The registry (_ControlConnected) is still guarded by _CS, since
// the pipe units read it. A controller's add and remove are serialised per ID: a removal that
// arrives while the add still waits for the cloud's facts runs once the add has finished, so
// the registry never keeps a controller that left.

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <optional>

#include "connection/connection_environment.h"
#include "connection/connection_ports.h"
#include "connection/connection_services.h"
#include "engine/session/file_transfer.h"
#include "engine/core/video_quality.h"

// The close word that tells a controller why its session ends; empty for the reasons that
// have none.
QString GF_CloseWordForReason(CT_TReasonsToDisconnect reason);

// "P2P" for a direct candidate type, "TURN" for a relayed one.
QString GF_ConnectionKindOfCandidate(const QString& candidateType);

// The RECEIVECHATMSG line for the chat program from a controller's chat JSON; empty when it
// cannot be read.
QByteArray GF_ChatMessageForChatProgram(const QString& msg);

// A print file's id from a peer is used in a file name: only letters and digits, at most 64.
bool GF_IsValidPrintFileId(const QString& idFile);

// The video preset with the "Video" section of the program folder's configuration file laid
// over it (a missing file or key keeps the preset's value).
TMRTCVideoQualityParameter GF_VideoParametersWithOverrides(const TMRTCVideoQualityParameter& preset,
                                                           const QString& confFile);
// The ICE servers of an "ICEServers.ini" file, keyed by section number.
CT_IceServerDict GF_ReadIceServersFile(const QString& file);
// The URL the engine gets for one server: type ":" url [":" port] ["?transport=" transport].
QString GF_IceServerUrl(const CT_IceServer& server);
// A file of the program folder found without regard to letter case; empty when there is none.
QString GF_ProgramFolderFile(const QString& folder, const QString& name);

class THostSessionEvents {
 public:
  struct Deps {
    IConnectionEnvironment& env;
    IConnectionWindow& window;
    IMRTCDesktopControl& desktop;
    IRtcClient& rtc;
    ICloudCalls& cloud;
    ICompanionPrograms& companions;
    IConnectionStore& store;
    // Builds a peer envelope and writes it to the gateway.
    std::function<void(const QString& to, const QString& type, const QString& payload)> sendPeerMessage;
    std::function<void()> updateDisplaySettings;
    // The update a controller asked for (download, check, then leave and start the updater).
    std::function<void()> runRequestedUpdate;
  };
  explicit THostSessionEvents(const Deps& deps);

  // ---- the WebRTC client
  void rtcClientError(const QString& error);
  void rtcClientSdpCreateSuccess(const QString& peerId, const QString& sdpType, const QString& sdpDescription);
  void rtcClientIceCandidate(const QString& peerId, int aLabel, const QString& Aid, const QString& ACandidate);
  void rtcClientGetStats(const QString& peerId, qint64 ts, const QString& type, const QString& key,
                         const QString& value);

  // ---- the session component
  void RTCDesktopControlAddControl(const TControlConnected& ControlConnected);
  void RTCDesktopControlDeleteControl(const QString& id);
  void RTCDesktopControlPeerEvent(const QString& id, TPerrEvent EventType);
  void RTCDesktopControlReceiveChatMessage(const QString& idPeer, const QString& Msg);
  void RTCDesktopControlReceiveClipboard(const TSessionPeer& sender, const QString& ClipbrdFormat,
                                         const QString& Values);
  void RTCDesktopControlReceiveCMDAppMessage(const QString& idPeer, const QString& Msg);
  void RTCDesktopControlReceiveFileToPrint(const QString& id, const QString& idFile, const QString& TitleDoc,
                                           TFileToPrintStatus Status, const QByteArray& fileToPrint);
  void RTCDesktopControlSendingfileToPrint(const QString& id, const QString& idFile, TFileToPrintStatus Status,
                                           int Progress, int ToSend, int Sending);
  void RTCDesktopControlActiveMonitorChange(int ActiveMonitor);
  void RTCDesktopControlStopStreaming(int ActiveMonitor);

  // ---- ending sessions
  void DisconnectControl(const QString& id, CT_TReasonsToDisconnect Reason);
  void CloseAllConrtolConnection(CT_TReasonsToDisconnect Reason);

  // ---- preparing the client
  void KOVR_SetVideoStreamingParameter();
  // Fills the client's ICE servers; `done` runs when they are set (at once unless the cloud
  // is asked).
  void KOVR_LoadIceServers(bool UseDefaultList, std::function<void()> done = nullptr);

  // ---- the host's file transfer: a controller's clipboard files fetched for a paste here
  // Progress and end of a file go to the file-transfer viewer (FILETRANS), which tells the
  // clipboard helper when its file is there.
  void ViewerTrasnferFileHostEvent(const QString& idFile, const QString& idHost, qint64 fileSize,
                                   const QString& FileName, const QString& DestPath, TTRansferType TransferType,
                                   TMRTCFileTrasnferStatus FileStatus, qint64 BytesSended,
                                   qint64 TotalBytesSendedOfFile, TFT_Event Event, bool OnClipboard,
                                   bool DragAndDropFile);
  // The controller will not serve the paste: the file-transfer viewer stops its helpers (STOCLIP).
  void FileTransferOnStopReceiveClipboardFiles();

  // ---- the registry, for the other parts of the window
  QStringList ConnectedControllerIds() const;
  QList<TControlConnected> ConnectedControllers() const;
  std::optional<TControlConnected> ConnectedController(const QString& id) const;

  // Where a received print file goes (the program's temporary folder).
  QString temporaryFolder;
  // The program folder, where "sConf.ini" and "ICEServers.ini" may be.
  QString programFolder;

 private:
  struct Pending {
    bool adding = false;          // the add waits for the cloud's facts
    bool removeRequested = false;  // a removal arrived meanwhile
  };
  void addControlWithRecord(const TControlConnected& record);
  void balloon(const QString& text, int icon);
  void log(const QString& line, bool always = false) const;

  IConnectionEnvironment& env_;
  IConnectionWindow& window_;
  IMRTCDesktopControl& desktop_;
  IRtcClient& rtc_;
  ICloudCalls& cloud_;
  ICompanionPrograms& companions_;
  IConnectionStore& store_;
  std::function<void(const QString&, const QString&, const QString&)> sendPeerMessage_;
  std::function<void()> updateDisplaySettings_;
  std::function<void()> runRequestedUpdate_;

  mutable QMutex _CS;  // guards _ControlConnected
  QList<TControlConnected> _ControlConnected;  // in the order the controllers came
  QHash<QString, Pending> pending_;
};
