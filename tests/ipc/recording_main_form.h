/*
 * Stands in for the main window in tests: each override turns its arguments into text, hands them
 * to record() and does none of the real work. Getters answer 0, an empty string or a null pointer,
 * and calls with a Boolean answer return a preset field or the outcome of a lookup. One mutex
 * guards the list of calls, so threads may call in while the test reads copies of it. The presets
 * and the peer map are outside that mutex, so set them before another thread starts calling.
 */
#pragma once
// A main window that records every call the pipes make, in order, as "Name(arg|arg|...)".
// GetPeer finds the peers put into `peers`; the other Boolean answers are fields a test sets.

#include <QMap>
#include <QStringList>
#include <mutex>

#include "cloud/remote_main_form.h"
#include "engine/core/peer.h"

// Arguments follow one notation so that expected strings stay simple: numbers are decimal, a bool
// is 1 or 0, a string list is joined with semicolons into one argument, and a QObject sender is an
// empty argument because its address changes from run to run.
class RecordingMainForm : public IRemoteMainForm {
 public:
  // Returns a copy taken under the lock, so the caller can compare or iterate while other threads
  // go on recording; later calls don't appear in it.
  QStringList calls() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }
  // Empties the record only: peers and the result_ fields keep their values, so a test can drop
  // the calls of its set-up and check just what follows.
  void clear() {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.clear();
  }
  QMap<QString, TPeerRef> peers;
  bool result_SendInviteToSession = true;
  bool result_AddNoteToSession = true;
  bool result_AddHostToAddressBook2 = true;
  bool result_SecureSendPackToPeer = true;
  bool result_IsSendFileControlPrinterStopped = false;

  // The value is recorded but not kept: after SetGroupIndex(3) the record holds "SetGroupIndex(3)"
  // and GetGroupIndex() still answers 0. The other index and offset pairs work the same way.
  void SetGroupIndex(int aValue) override {
    record("SetGroupIndex", QStringList{QString::number(aValue)});
  }
  int GetGroupIndex() override {
    record("GetGroupIndex", QStringList{});
    return 0;
  }
  void SetGroupOffSet(int aValue) override {
    record("SetGroupOffSet", QStringList{QString::number(aValue)});
  }
  int GetGroupOffSet() override {
    record("GetGroupOffSet", QStringList{});
    return 0;
  }
  void SetComputerIndex(int value) override {
    record("SetComputerIndex", QStringList{QString::number(value)});
  }
  int GetComputerIndex() override {
    record("GetComputerIndex", QStringList{});
    return 0;
  }
  void SetComputerOffSet(int value) override {
    record("SetComputerOffSet", QStringList{QString::number(value)});
  }
  int GetComputerOffSet() override {
    record("GetComputerOffSet", QStringList{});
    return 0;
  }
  // The flags arrive as strings here and are recorded exactly as passed, not turned into 1 or 0;
  // an empty one still keeps its place between two bars.
  void ConnectToHost(const QString& HostId, const QString& Pwd, const QString& Hashed_password, const QString& sender, const QString& AllowFileSharing, const QString& AllowOnlyVieving, const QString& ShareClipboard, const QString& NeedApprovation) override {
    record("ConnectToHost", QStringList{HostId, Pwd, Hashed_password, sender, AllowFileSharing, AllowOnlyVieving, ShareClipboard, NeedApprovation});
  }
  QString GetLastHostPwd(const QString& hostid) override {
    record("GetLastHostPwd", QStringList{hostid});
    return {};
  }
  void ConnectFromComputerList(const QString& PCGuid) override {
    record("ConnectFromComputerList", QStringList{PCGuid});
  }
  void ToggleComputerDetailsPanel(const QString& what) override {
    record("ToggleComputerDetailsPanel", QStringList{what});
  }
  void RemoveHostFromAddressBook(const QString& account) override {
    record("RemoveHostFromAddressBook", QStringList{account});
  }
  void RemoveFromHistory(const QString& id, const QString& alias) override {
    record("RemoveFromHistory", QStringList{id, alias});
  }
  // The empty first argument holds the sender's place: macaddresses AA with showmessages true is
  // recorded as "wakeonlan(|AA|1)".
  void wakeonlan(QObject* Sender, const QString& macaddresses, bool showmessages) override {
    record("wakeonlan", QStringList{QString(), macaddresses, QString(showmessages ? "1" : "0")});
  }
  void WakeOnLanAddBookCardClick(const QString& ipaddress_public, const QString& ipaddress_lan, const QString& idtowol) override {
    record("WakeOnLanAddBookCardClick", QStringList{ipaddress_public, ipaddress_lan, idtowol});
  }
  void PopulateScrollBoxGroups() override {
    record("PopulateScrollBoxGroups", QStringList{});
  }
  void PopulateScrollBoxComputer(const QString& filter) override {
    record("PopulateScrollBoxComputer", QStringList{filter});
  }
  void RefreshAddressBook(QObject* Sender) override {
    record("RefreshAddressBook", QStringList{QString()});
  }
  QThread* RefreshComputersInGroup() override {
    record("RefreshComputersInGroup", QStringList{});
    return nullptr;
  }
  void EnableDisableToggleEnable2FA(int st) override {
    record("EnableDisableToggleEnable2FA", QStringList{QString::number(st)});
  }
  void EnableDisable2FASavedLogin(int st) override {
    record("EnableDisable2FASavedLogin", QStringList{QString::number(st)});
  }
  void disablePromptFotNoteAtTheEndOfsession() override {
    record("disablePromptFotNoteAtTheEndOfsession", QStringList{});
  }
  void ShowThreadBar() override {
    record("ShowThreadBar", QStringList{});
  }
  // The ids share one argument: ids a and b, validity 1h, note hi and only ShareClipboard set give
  // "SendInviteToSession(a;b|1h|hi|0|0|1|0)".
  bool SendInviteToSession(const QStringList& tslIdDest, const QString& validity, const QString& note, bool AllowFileSharing, bool AllowOnlyVieving, bool ShareClipboard, bool NeedApprovation) override {
    record("SendInviteToSession", QStringList{tslIdDest.join(";"), validity, note, QString(AllowFileSharing ? "1" : "0"), QString(AllowOnlyVieving ? "1" : "0"), QString(ShareClipboard ? "1" : "0"), QString(NeedApprovation ? "1" : "0")});
    return result_SendInviteToSession;
  }
  void SendToSocketServer(const QString& msg) override {
    record("SendToSocketServer", QStringList{msg});
  }
  void Answer(const QString& id) override {
    record("Answer", QStringList{id});
  }
  void SetAppInForeground(uint64_t ProcHandle) override {
    record("SetAppInForeground", QStringList{QString::number(ProcHandle)});
  }
  void SendDisconnectHostToServer(const QString& id_target_host, const QString& IdSession, const QString& EffectiveTime) override {
    record("SendDisconnectHostToServer", QStringList{id_target_host, IdSession, EffectiveTime});
  }
  void RemovePipeViewer(const QString& id) override {
    record("RemovePipeViewer", QStringList{id});
  }
  bool AddNoteToSession(const QString& id_Session, const QString& note) override {
    record("AddNoteToSession", QStringList{id_Session, note});
    return result_AddNoteToSession;
  }
  bool AddHostToAddressBook2(const QString& id_host, const QString& password_host, const QString& id_group) override {
    record("AddHostToAddressBook2", QStringList{id_host, password_host, id_group});
    return result_AddHostToAddressBook2;
  }
  void SendInviteToConnect2(const QString& id) override {
    record("SendInviteToConnect2", QStringList{id});
  }
  void BringAppToFront() override {
    record("BringAppToFront", QStringList{});
  }
  void PrintRecivedFile(const QString& TitleDoc, const QString& FileName) override {
    record("PrintRecivedFile", QStringList{TitleDoc, FileName});
  }
  void SendingfileToPrint(const QString& op, int Progress, int Sending, int ToSend) override {
    record("SendingfileToPrint", QStringList{op, QString::number(Progress), QString::number(Sending), QString::number(ToSend)});
  }
  void CloseFromTaskBar() override {
    record("CloseFromTaskBar", QStringList{});
  }
  void ManageMorvaneService() override {
    record("ManageMorvaneService", QStringList{});
  }
  void AutoLogoff() override {
    record("AutoLogoff", QStringList{});
  }
  void SendClipBoardTXTToPeers(const QString& Text) override {
    record("SendClipBoardTXTToPeers", QStringList{Text});
  }
  // dump() writes the JSON without line breaks or extra spaces, and ordered_json keeps keys in the
  // order they were inserted, so an expected string must list them in that order.
  void SendClipBoardFileToPeers(const nlohmann::ordered_json& MSGJson, bool IsFile) override {
    record("SendClipBoardFileToPeers", QStringList{QString::fromStdString(MSGJson.dump()), QString(IsFile ? "1" : "0")});
  }
  // Peer is assigned in both cases: an unknown id replaces the reference the caller passed in with
  // a null one, so a stale peer can't survive a failed lookup.
  bool GetPeer(const QString& PeerId, TPeerRef& Peer) override {
    record("GetPeer", QStringList{PeerId});
    Peer = peers.value(PeerId);
    return Peer != nullptr;
  }
  void RebootPCinSafeMode() override {
    record("RebootPCinSafeMode", QStringList{});
  }
  // datachannel is a reference but is only read: the entry shows its value at the call, and the
  // caller's variable stays unchanged. SendType appears as its enumerator's number. msg_data is
  // decoded as UTF-8, so bytes that aren't valid UTF-8 become replacement characters and can't be
  // compared exactly.
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt, uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data, int MSTimeOut) override {
    record("SecureSendPackToPeer", QStringList{idPeer, QString::number(int(SendType)), msg_txt, QString::number(datachannel), QString(CreateDataChannel ? "1" : "0"), QString::fromUtf8(msg_data), QString::number(MSTimeOut)});
    return result_SecureSendPackToPeer;
  }
  void StopTransferFile(const QString& idFile, char ListType, char Caller) override {
    record("StopTransferFile", QStringList{idFile, QString(QChar(ListType)), QString(QChar(Caller))});
  }
  void StopTransferDragAndDropFile(const QString& idFile) override {
    record("StopTransferDragAndDropFile", QStringList{idFile});
  }
  void StartThreadPrepareToRequestRemoteFiles(const QStringList& FilesList, const QString& idHost, const QString& DestPath, const QString& DeviceType, bool OnFileTransfer, bool Clipboard) override {
    record("StartThreadPrepareToRequestRemoteFiles", QStringList{FilesList.join(";"), idHost, DestPath, DeviceType, QString(OnFileTransfer ? "1" : "0"), QString(Clipboard ? "1" : "0")});
  }
  void Seted_IDTargetHost(const QString& id) override {
    record("Seted_IDTargetHost", QStringList{id});
  }
  void ClickConnettiButton(QObject* Sender) override {
    record("ClickConnettiButton", QStringList{QString()});
  }
  void SendFileToControlPrinter(const QString& nf) override {
    record("SendFileToControlPrinter", QStringList{nf});
  }
  // Each query leaves its own entry, so code that polls this in a loop adds one per round.
  bool IsSendFileControlPrinterStopped() override {
    record("IsSendFileControlPrinterStopped", QStringList{});
    return result_IsSendFileControlPrinterStopped;
  }
  void ShowRemotePrinterWindow(int MessageType, int Perc, int SendingFileN, int TotalFileToSend) override {
    record("ShowRemotePrinterWindow", QStringList{QString::number(MessageType), QString::number(Perc), QString::number(SendingFileN), QString::number(TotalFileToSend)});
  }

 private:
  // Builds one entry and appends it under the lock; entries from several threads stand in the
  // order in which they got the lock. Bars inside arguments aren't escaped: the arguments 7 and pc
  // give "Name(7|pc)", and so does the single argument "7|pc".
  void record(const char* name, const QStringList& args) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_ << QString::fromLatin1(name) + u'(' + args.join(u'|') + u')';
  }
  // Mutable so that the const calls() can lock it. It is not recursive, so code holding it must
  // not call record(), calls() or clear().
  mutable std::mutex lock_;
  QStringList calls_;
};
