#pragma once
// The invitation inbox's window (qxinbox): the invitations this computer received, one row
// each with the sender, the expiry and the time left; Connect sends OTPCONN and hides the
// inbox, Delete sends DELETEBYID, "Clear list" asks and sends DELETEALL.
//
// The main program keeps the invitations and sends the whole list (INVITELIST); the inbox only
// shows it. Everything here runs on the user-interface thread; TTHUpdateInvite only sets the
// pace of the list passes (see invite_queue.h).

#include <QFrame>
#include <QWidget>
#include <functional>
#include <memory>

#include "companions/common/companion_program.h"
#include "companions/common/companion_threads.h"
#include "companions/common/companion_window.h"
#include "companions/inbox/invite_queue.h"
#include "foundation/json_message.h"

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class TMasterPipeClient;
class TParentWatch;
class TRowList;
class TTitleBar;

namespace Inbox {

// The inbox window's interface for its rows.
class IMainForm {
 public:
  virtual ~IMainForm() = default;
  virtual void SendConnectionCommand(const QString& id, const QString& connectioncode, const QString& AllowFileSharing,
                                     const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                     const QString& NeedApprovation) = 0;
  virtual void SendSingleFrameDeleteCommand(const QString& id) = 0;
  virtual void SendDeleteAll() = 0;
  virtual void RemoveFrame(const QString& id) = 0;
  // The row's "Delete": the request to the main program, then the mark in the queue.
  virtual void MarkInviteToRemove(const QString& id) = 0;
};

// One invitation's row, 498 x 90.
class TFrameSingleInvite : public QFrame {
 public:
  TFrameSingleInvite(QWidget* parent, IMainForm* pf, const QString& id, const QString& code, const QString& note,
                     const QString& remoteIdFrom, const QString& arrivalDate, const QString& timeLeftStr,
                     const QString& AllowFileSharing, const QString& AllowOnlyVieving, const QString& ShareClipboard,
                     const QString& NeedApprovation);

  QString Id() const { return id_; }
  void SetTexts(const QString& bold, const QString& sender, const QString& expiry, const QString& connectHint);
  void SetColors(const QColor& strip, const QColor& fill);
  QColor StripColor() const;
  QColor FillColor() const;

  QLabel* TextLabel() const { return scGPLabel_Text; }
  QLabel* SenderLabel() const { return scGPLabel_IDAndName; }
  QLabel* ExpireLabel() const { return scGPLabel_Expire; }
  QLabel* NoteLabel() const { return scGPLabel_Note; }
  QToolButton* ConnectButton() const { return scGPCharGlyphButton_Connect; }
  QMenu* PopupMenu() const { return menu_; }

  void Connect();
  void Delete();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  IMainForm* _fmain;
  QString id_, code_, note_, remoteIdFrom_, arrivalDate_, timeLeftStr_;
  QString AllowFileSharing_, AllowOnlyVieving_, ShareClipboard_, NeedApprovation_;
  QWidget* strip_ = nullptr;
  QFrame* scGPPanel_MainBackround = nullptr;
  QLabel* scGPLabel_Text = nullptr;
  QLabel* scGPLabel_IDAndName = nullptr;
  QLabel* scGPLabel_Expire = nullptr;
  QLabel* scGPLabel_Note = nullptr;
  QToolButton* scGPCharGlyphButton_Connect = nullptr;
  QMenu* menu_ = nullptr;
};

class TFmain;

// Sets the pace of the list passes: every 200 ms (5 ms slices) one pass runs on the
// user-interface thread. Ends with the close flag.
class TTHUpdateInvite : public TCompanionThread {
 public:
  TTHUpdateInvite(TFmain* window, TCompanionFlags& flags);
  ~TTHUpdateInvite() override;

 protected:
  void execute() override;

 private:
  TFmain* window_;
  TCompanionFlags& flags_;
};

class TFmain : public TCompanionWindow, public IMainForm {
 public:
  explicit TFmain(const TCompanionSettings& settings, QWidget* parent = nullptr);
  ~TFmain() override;

  // The window frame: the master pipe, closing, coming to the front.
  bool ConnectToMasterPipe();
  void CloseButtonClick();
  void GF_BringAppToFront();
  bool SendWakeUpMe();

  // Rows.
  void SendConnectionCommand(const QString& id, const QString& connectioncode, const QString& AllowFileSharing,
                             const QString& AllowOnlyVieving, const QString& ShareClipboard,
                             const QString& NeedApprovation) override;
  void SendSingleFrameDeleteCommand(const QString& id) override;
  void SendDeleteAll() override;
  void RemoveFrame(const QString& id) override;
  void MarkInviteToRemove(const QString& id) override;
  bool UpdateRow(const TInviteInQueue& invite);
  TFrameSingleInvite* FindFileToSendInScrollBoxByID(const QString& id) const;
  void ClearListClick();

  // One pass of the list thread: rows made, refreshed and removed; deleted entries leave.
  void InviteRowPass();
  // One received line of the main program.
  void PipeClientInboxDataIn(const QByteArray& line);

  // Tests and the program: the queue, the rows in order from the top, the pipe.
  const TInviteQueue& InviteQueue() const { return InviteQueue_; }
  QList<TFrameSingleInvite*> Rows() const;
  TMasterPipeClient* PipeClientInbox() const { return PipeClientInbox_; }
  QPushButton* ClearListButton() const { return scGPButton_ClearList; }
  QLabel* TitleLabel() const;

  // The Yes/No question of "Clear list"; the standard message box by default.
  std::function<bool(const QString& title, const QString& text)> AskYesNo;

 protected:
  void translateTexts() override;

 private:
  void FormClose();
  void handleInviteList(const MorvaneJson::Json& message);
  bool ensurePipe(const QString& routine);

  TInviteQueue InviteQueue_;
  TMasterPipeClient* PipeClientInbox_ = nullptr;
  TTitleBar* titleBar_ = nullptr;
  TRowList* scScrollBox_Invites = nullptr;
  QPushButton* scGPButton_ClearList = nullptr;
  TParentWatch* parentWatch_ = nullptr;
  std::unique_ptr<TTHUpdateInvite> _THUpdateInvite;
  std::unique_ptr<TTHUpdateLanguage> _THUpdateLanguage;
  std::unique_ptr<TTHCloseAPP> _THCloseAPP;
};

}  // namespace Inbox
