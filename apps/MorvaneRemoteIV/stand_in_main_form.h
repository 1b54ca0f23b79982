/*
 * Fills the whole main-form interface with neutral answers, so code that holds an IRemoteMainForm
 * can call it without a full window behind it. Requests that would return data give 0, an empty
 * string or a null pointer, and those that report success give false. The few methods with an
 * effect are defined in the .cpp file and work on the window pointer and the stored target ID.
 */
#pragma once
// The stand-in main window's side of IRemoteMainForm: what the pipes may ask of a main window
// that has no pages yet. Bringing the window forward works; the connection operations record
// the request in the log; the others do nothing.

#include "cloud/remote_main_form.h"

class QWidget;

class TStandInMainForm : public IRemoteMainForm {
 public:
  // The window is not owned and not checked for null, so pass a real one that outlives this
  // object.
  explicit TStandInMainForm(QWidget* window) : window_(window) {}

  void SetGroupIndex(int) override {}
  // The setters drop their value, so after SetGroupIndex(3) this still returns 0; the three
  // getters below behave alike.
  int GetGroupIndex() override { return 0; }
  void SetGroupOffSet(int) override {}
  int GetGroupOffSet() override { return 0; }
  void SetComputerIndex(int) override {}
  int GetComputerIndex() override { return 0; }
  void SetComputerOffSet(int) override {}
  int GetComputerOffSet() override { return 0; }
  void ConnectToHost(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&,
                     const QString&, const QString&) override {}
  QString GetLastHostPwd(const QString&) override { return {}; }
  void ConnectFromComputerList(const QString&) override {}
  void ToggleComputerDetailsPanel(const QString&) override {}
  void RemoveHostFromAddressBook(const QString&) override {}
  void RemoveFromHistory(const QString&, const QString&) override {}
  void wakeonlan(QObject*, const QString&, bool) override {}
  void WakeOnLanAddBookCardClick(const QString&, const QString&, const QString&) override {}
  void PopulateScrollBoxGroups() override {}
  void PopulateScrollBoxComputer(const QString&) override {}
  void RefreshAddressBook(QObject*) override {}
  // Null because no refresh thread is started; a caller has to test it before waiting on it.
  QThread* RefreshComputersInGroup() override { return nullptr; }
  void EnableDisableToggleEnable2FA(int) override {}
  void EnableDisable2FASavedLogin(int) override {}
  void disablePromptFotNoteAtTheEndOfsession() override {}
  void ShowThreadBar() override {}
  bool SendInviteToSession(const QStringList&, const QString&, const QString&, bool, bool, bool, bool) override {
    return false;
  }
  void SendToSocketServer(const QString&) override {}
  void Answer(const QString&) override {}
  void SetAppInForeground(uint64_t) override {}
  void SendDisconnectHostToServer(const QString&, const QString&, const QString&) override {}
  void RemovePipeViewer(const QString& id) override;
  bool AddNoteToSession(const QString&, const QString&) override { return false; }
  bool AddHostToAddressBook2(const QString&, const QString&, const QString&) override { return false; }
  void SendInviteToConnect2(const QString&) override {}
  void BringAppToFront() override;
  void PrintRecivedFile(const QString&, const QString&) override {}
  void SendingfileToPrint(const QString&, int, int, int) override {}
  void CloseFromTaskBar() override;
  void ManageMorvaneService() override {}
  void AutoLogoff() override {}
  void SendClipBoardTXTToPeers(const QString&) override {}
  void SendClipBoardFileToPeers(const nlohmann::ordered_json&, bool) override {}
  // False also means that the TPeerRef was left as the caller passed it, so it must not be read as
  // a found peer.
  bool GetPeer(const QString&, TPeerRef&) override { return false; }
  void RebootPCinSafeMode() override {}
  // Nothing is sent and the uint64_t reference keeps the caller's value.
  bool SecureSendPackToPeer(const QString&, TPackType, const QString&, uint64_t&, bool, const QByteArray&,
                            int) override {
    return false;
  }
  void StopTransferFile(const QString&, char, char) override {}
  void StopTransferDragAndDropFile(const QString&) override {}
  void StartThreadPrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool,
                                              bool) override {}
  // Has to come before ClickConnettiButton, which takes no ID of its own and uses the last one
  // stored here.
  void Seted_IDTargetHost(const QString& id) override;
  void ClickConnettiButton(QObject*) override;
  void SendFileToControlPrinter(const QString&) override {}
  // True, unlike the other bool answers: SendFileToControlPrinter starts nothing, so no send is
  // ever under way.
  bool IsSendFileControlPrinterStopped() override { return true; }
  void ShowRemotePrinterWindow(int, int, int, int) override {}

 private:
  QWidget* window_;
  // Empty until the first Seted_IDTargetHost; each later call replaces it, and ClickConnettiButton
  // does not clear it.
  QString targetId_;
};
