#pragma once
// IRemoterdDesktopView: the viewer window's call-back interface. The pipe server, the
// window's threads and its dialogs hold the window only through it; the window's life is the
// application's, so holders keep a plain pointer and never own it.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "engine/session/mrtc_interfaces.h"
#include "viewer/viewer_globals.h"

class TMRTCWinViewer;

// The values of one History row, as CONTOHOST gives them.
struct THistoryValues {
  QString idHost;
  QString computerName;
  QString computerDescr;
  QString organization;
  QString password;
  QString ipPublic;
  QString ipLan;
  QString language;
  QString country;
  QString osVersionFull;
  QString userName;
  QString versionRemote;
  QString screenWidth;
  QString screenHeight;
  QString dateTime;  // "yyyyMMddhhmmss", local time
  QString lastConnectionPid;
  int duration = 0;
  QString macAddress;
};

class IRemoterdDesktopView {
 public:
  virtual ~IRemoterdDesktopView() = default;

  virtual TMRTCWinViewer* Viewer() = 0;
  virtual quint64 GetWindowHandle() = 0;
  virtual void DoOnPeerMessage(const QByteArray& JsonTXT) = 0;
  virtual void KOVR_SetVideoStreamingParameter(const QString& VideoQuality) = 0;
  virtual void KOVR_SetIceServers(const QMap<QString, CT_IceServer>& IceServers) = 0;
  virtual void ShowMainForm() = 0;
  virtual bool AdviceToUpdateHost(int fullVersion) = 0;
  virtual void CreateAndStartAllThread() = 0;
  virtual void UpdateConnectionInfos() = 0;
  virtual void InsertHistory(const THistoryValues& values) = 0;
  // The file-transfer window's last folders: the local one, and the host's one of this host.
  // Before the history thread runs the updates do nothing and the getter gives "".
  virtual void UpdateRemoteBrowserLastDirectiory(const QString& dir) = 0;
  virtual void UpdateBrowserLastDirectiory(const QString& dir) = 0;
  virtual QString GetRemoteBrowserLastDirectiory() = 0;
  virtual bool AddNoteToSession(const QString& id_Session, const QString& note) = 0;
  virtual void DisablePromptFotNoteAtTheEndOfsession() = 0;
  virtual void SetRTCViewer() = 0;
  virtual void InitializeWindow() = 0;
  virtual bool SecureSendPackToPeer(TPackType SendType, const QString& msg_txt, const QByteArray& msg_data,
                                    int MSTimeOut) = 0;
  virtual bool SecureSendClipboardToPeer(const QByteArray& data, int MSTimeOut) = 0;
  virtual void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceType,
                                                      bool forFileTransferWindow, bool forClipboard) = 0;
  virtual void AddToAddressBook(const QString& id_group, const QString& group_name) = 0;
  virtual void CloseConnectionAndApp(bool notify, bool toRevertConnection, bool ForceNotes) = 0;
  virtual void SetApplicationTitle() = 0;
  virtual bool QueryCanPopulateGroups() = 0;
  virtual void AssignCanPopulateGroups(bool Value) = 0;
  // True while the group dialog is open.
  virtual bool isAassignedForm_GroupPromptForAddAB() = 0;
  virtual void GetGroupsPopupMenu() = 0;
  virtual void PopulateGroupsPopupMenu() = 0;
  virtual void ResetADDBList() = 0;
  virtual void AddToADDBList(const QString& id, const QString& name) = 0;
  virtual bool QueryADBListPopulated() = 0;
  virtual void AssignADBListPopulated(bool Value) = 0;
  virtual void StartPopulateGroupsPopMenu() = 0;
  virtual void ActivateMultimonitorButtons(int numMonitors, int activeMonitor) = 0;
  virtual void BringAppToFront() = 0;
  virtual void GetConnectionStats() = 0;
};
