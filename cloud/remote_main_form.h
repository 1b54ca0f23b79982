#pragma once
// IRemoteMainForm: how the pipe units (the master pipe server and the viewer pipe clients) and
// the connection controller's threads call back into the main window without knowing the
// window class. The main window implements it; tests implement it with a recorder.
//
// The holders keep it as a plain pointer that the main window hands over and takes back (a
// weak reference): the window's life is not tied to its users. Callers reach it from the
// user-interface thread (pipe events) and from helper threads; an operation that touches the
// window's controls carries itself over to the user-interface thread when called elsewhere.
// The operations and their order are fixed.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/session/mrtc_interfaces.h"  // TPackType

class QObject;
class QThread;
class TPeer;
using TPeerRef = std::shared_ptr<TPeer>;

class IRemoteMainForm {
 public:
  virtual ~IRemoteMainForm() = default;

  virtual void SetGroupIndex(int aValue) = 0;
  virtual int GetGroupIndex() = 0;
  virtual void SetGroupOffSet(int aValue) = 0;
  virtual int GetGroupOffSet() = 0;
  virtual void SetComputerIndex(int value) = 0;
  virtual int GetComputerIndex() = 0;
  virtual void SetComputerOffSet(int value) = 0;
  virtual int GetComputerOffSet() = 0;
  virtual void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password,
                             const QString& sender, const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                             const QString& ShareClipboard, const QString& NeedApprovation) = 0;
  virtual QString GetLastHostPwd(const QString& hostid) = 0;
  virtual void ConnectFromComputerList(const QString& PCGuid) = 0;
  virtual void ToggleComputerDetailsPanel(const QString& what) = 0;
  virtual void RemoveHostFromAddressBook(const QString& account) = 0;
  virtual void RemoveFromHistory(const QString& id, const QString& alias) = 0;
  virtual void wakeonlan(QObject* Sender, const QString& macaddresses, bool showmessages) = 0;
  virtual void WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan,
                                         const QString& idtowol) = 0;
  virtual void PopulateScrollBoxGroups() = 0;
  virtual void PopulateScrollBoxComputer(const QString& filter) = 0;
  virtual void RefreshAddressBook(QObject* Sender) = 0;
  virtual QThread* RefreshComputersInGroup() = 0;
  virtual void EnableDisableToggleEnable2FA(int st) = 0;
  virtual void EnableDisable2FASavedLogin(int st) = 0;
  virtual void disablePromptFotNoteAtTheEndOfsession() = 0;
  virtual void ShowThreadBar() = 0;
  virtual bool SendInviteToSession(const QStringList& tslIdDest, const QString& validity, const QString& note,
                                   bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard,
                                   bool NeedApprovation) = 0;
  virtual void SendToSocketServer(const QString& msg) = 0;
  virtual void Answer(const QString& id) = 0;
  virtual void SetAppInForeground(uint64_t ProcHandle) = 0;
  virtual void SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession,
                                          const QString& EffectiveTime) = 0;
  virtual void RemovePipeViewer(const QString& id) = 0;
  virtual bool AddNoteToSession(const QString& id_Session, const QString& note) = 0;
  virtual bool AddHostToAddressBook2(const QString& id_host, const QString& password_host,
                                     const QString& id_group) = 0;
  virtual void SendInviteToConnect2(const QString& id) = 0;
  virtual void BringAppToFront() = 0;
  virtual void PrintRecivedFile(const QString& TitleDoc, const QString& FileName) = 0;
  virtual void SendingfileToPrint(const QString& op, int Progress, int Sending, int ToSend) = 0;
  virtual void CloseFromTaskBar() = 0;
  virtual void ManageMorvaneService() = 0;
  virtual void AutoLogoff() = 0;
  virtual void SendClipBoardTXTToPeers(const QString& Text) = 0;
  // MSGJson: {"command":"CLIPCHANGE","numfiles":..,"file0":{..},..}.
  virtual void SendClipBoardFileToPeers(const nlohmann::ordered_json& MSGJson, bool IsFile) = 0;
  virtual bool GetPeer(const QString& PeerId, TPeerRef& Peer) = 0;
  virtual void RebootPCinSafeMode() = 0;
  virtual bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                                    uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                                    int MSTimeOut) = 0;
  virtual void StopTransferFile(const QString& idFile, char ListType, char Caller) = 0;
  virtual void StopTransferDragAndDropFile(const QString& idFile) = 0;
  virtual void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost,
                                                      const QString& DestPath, const QString& DeviceType,
                                                      bool OnFileTransfer, bool Clipboard) = 0;
  virtual void Seted_IDTargetHost(const QString& id) = 0;
  virtual void ClickConnettiButton(QObject* Sender) = 0;
  virtual void SendFileToControlPrinter(const QString& nf) = 0;
  virtual bool IsSendFileControlPrinterStopped() = 0;
  virtual void ShowRemotePrinterWindow(int MessageType, int Perc, int SendingFileN, int TotalFileToSend) = 0;
};
